import { invoke } from "../bridge/bridge";
import { readJson, readText, removeKey, writeJson, writeText, isRecord } from "../store/local";
import { VIRTUAL_PAIRS, isCableRender, isVirtualDevice } from "./devices";
import { fixEndpointVolume } from "./endpoint_volume";
import {
  KEY_INPUT_DEVICE,
  KEY_OUTPUT_DEVICE,
  KEY_REAL_DEFAULT_OUTPUT,
  KEY_ROUTING_DISABLED,
} from "./keys";

export interface RenderEndpoint {
  id: string;
  name: string;
}

export interface FoundPair {
  renderId: string;
  renderName: string;
  captureName: string;
}

export type RoutingResult = { ok: true } | { ok: false; reason: "no-device" | "error" };

function asEndpoint(value: unknown): RenderEndpoint | null {
  if (!isRecord(value) || typeof value.id !== "string") return null;
  return { id: value.id, name: typeof value.name === "string" ? value.name : "" };
}

function asNames(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((n): n is string => typeof n === "string") : [];
}

function describe(endpoint: RenderEndpoint): string {
  return `${endpoint.name || "(no name)"}  [${endpoint.id}]`;
}

export async function findVirtualPair(): Promise<FoundPair | null> {
  let inputs: string[] = [];
  try {
    inputs = asNames(await invoke("list_input_devices"));
  } catch {
    console.log("[routing] list_input_devices failed");
  }
  let endpoints: RenderEndpoint[] = [];
  try {
    const answer = await invoke("list_render_endpoints");
    endpoints = (Array.isArray(answer) ? answer : []).map(asEndpoint).filter((e): e is RenderEndpoint => e !== null);
  } catch {
    console.log("[routing] list_render_endpoints failed");
  }
  console.log("[routing] OUTPUT endpoints:", endpoints.map(describe));
  console.log("[routing] INPUT devices:", inputs);

  for (const pair of VIRTUAL_PAIRS) {
    let render: RenderEndpoint | null = null;
    try {
      render = asEndpoint(await invoke("find_virtual_device", { name: pair.render }));
    } catch (error) {
      console.log("[routing] find_virtual_device failed", error);
    }
    console.log(`[routing] candidate render "${pair.render}" →`, render ? describe(render) : "not found");
    if (!render) continue;
    const wanted = pair.capture.toLowerCase();
    const capture = inputs.find((name) => name.toLowerCase().includes(wanted));
    console.log(`[routing] candidate capture "${pair.capture}" →`, capture ?? "not found");
    if (capture) return { renderId: render.id, renderName: render.name, captureName: capture };
  }
  console.log("[routing] no virtual device matched any candidate");
  return null;
}

function storedRealDefault(): RenderEndpoint | null {
  return asEndpoint(readJson<unknown>(KEY_REAL_DEFAULT_OUTPUT, null));
}

// Picks the engine's real output: the listener's last choice, else the
// device that was default before routing, else the first real device.
function chooseOutput(devices: string[], current: RenderEndpoint | null, stored: RenderEndpoint | null): string | null {
  const real = devices.filter((name) => !isVirtualDevice(name));
  const pinned = readText(KEY_OUTPUT_DEVICE);
  if (pinned && real.includes(pinned)) return pinned;
  if (current && !isVirtualDevice(current.name) && real.includes(current.name)) return current.name;
  if (stored && real.includes(stored.name)) return stored.name;
  return real[0] ?? null;
}

export async function activateRouting(): Promise<RoutingResult> {
  const pair = await findVirtualPair();
  if (!pair) return { ok: false, reason: "no-device" };
  try {
    const current = asEndpoint(await invoke("get_default_output"));
    console.log("[routing] current default output:", current ? describe(current) : null);
    if (current && !isVirtualDevice(current.name)) writeJson(KEY_REAL_DEFAULT_OUTPUT, current);
    const stored = storedRealDefault();

    const restoreId = current && !isVirtualDevice(current.name) ? current.id : (stored?.id ?? null);
    if (restoreId) {
      try {
        await invoke("arm_restore", { id: restoreId });
      } catch {
        /* exit simply leaves the default where it is */
      }
    }

    let devices: string[] = [];
    try {
      devices = asNames(await invoke("list_output_devices"));
    } catch {
      devices = [];
    }
    const output = chooseOutput(devices, current, stored);
    console.log("[routing] chosen Ondara output:", output ?? "(system default)");

    await invoke("set_input_device", { deviceName: pair.captureName });
    await invoke("set_output_device", { deviceName: output });
    writeText(KEY_INPUT_DEVICE, pair.captureName);
    if (output) writeText(KEY_OUTPUT_DEVICE, output);

    await invoke("start_passthrough");
    await fixEndpointVolume();

    console.log("[routing] calling set_default_output →", pair.renderId);
    await invoke("set_default_output", { id: pair.renderId });
    console.log(`[routing] set_default_output succeeded — the system's default output should now be the cable "${pair.renderName}"`);
    removeKey(KEY_ROUTING_DISABLED);
    return { ok: true };
  } catch (error) {
    console.log("[routing] activateRouting failed at a step:", error);
    return { ok: false, reason: "error" };
  }
}

// A previous run may have left the cable as the system default; hand the
// default back to the real device remembered then.
export async function restoreRealDefault(): Promise<void> {
  try {
    const current = asEndpoint(await invoke("get_default_output"));
    if (!current || !isCableRender(current.name)) return;
    const stored = storedRealDefault();
    if (stored && stored.id !== current.id) await invoke("set_default_output", { id: stored.id });
  } catch {
    /* nothing more can be done from here */
  }
}

export async function autoRoute(): Promise<void> {
  if (readText(KEY_ROUTING_DISABLED) === "1") {
    await restoreRealDefault();
    return;
  }
  const result = await activateRouting();
  if (!result.ok) {
    if (result.reason === "no-device") console.log("[routing] auto-route skipped — no virtual cable detected");
    await restoreRealDefault();
  }
}
