import { spatial } from "../../neighbours/spatial";
import { dispatch } from "../../store/events";
import { isRecord, writeJson } from "../../store/local";
import { type HearingIo, quietly, wait } from "../io";
import { parseStored, text } from "../records";
import { readOutputLevel } from "../test_volume";
import { storedContext } from "../stored_context";
import { GENERIC_ID, type SearchEntry, loadDatabase } from "./catalog";
import { type ChosenEntry, entryForId, selectHeadphone } from "./choice";
import { parseDeviceName } from "./device_name";
import { matchDevice } from "./matching";

// The headphone follows the default output: each output device is bound to
// a headphone (or to generic) the first time it is seen, by its name or by
// asking the listener, and the binding is applied whenever it becomes the
// default again.

export const BINDINGS_KEY = "kq_device_bindings";
export const RECHECKED_KEY = "kq_device_rechecked";
export const DEVICE_SWITCHED = "ondara-device-switched";
export const DEVICE_UNKNOWN = "ondara-device-unknown";
const CONFIRM_MS = 1500;
const EVERY_MS = 3000;
const RECHECKED_KEPT = 200;

export function readBinding(device: string): string | null {
  const stored = parseStored(BINDINGS_KEY);
  if (!isRecord(stored) || !Object.prototype.hasOwnProperty.call(stored, device)) return null;
  return text(stored[device]);
}

function storeBinding(device: string, id: string): void {
  const stored = parseStored(BINDINGS_KEY);
  const table: Record<string, unknown> = isRecord(stored) ? { ...stored } : {};
  Object.defineProperty(table, device, { value: id, enumerable: true, writable: true, configurable: true });
  writeJson(BINDINGS_KEY, table);
}

function rechecked(): string[] {
  const stored = parseStored(RECHECKED_KEY);
  return Array.isArray(stored) ? stored.filter((name): name is string => typeof name === "string") : [];
}

function markRechecked(device: string): void {
  const list = rechecked().filter((name) => name !== device);
  list.push(device);
  writeJson(RECHECKED_KEY, list.slice(-RECHECKED_KEPT));
}

async function defaultOutputName(io: HearingIo): Promise<string | null> {
  const answer = await quietly(io, "get_default_output");
  if (!isRecord(answer)) return null;
  const name = text(answer.name);
  return name && name.trim() ? name : null;
}

export class DeviceWatcher {
  private lastHandled: string | null = null;
  private checking = false;
  private pausedBy = 0;
  private readonly askedAbout = new Set<string>();
  private stops: Array<() => void> = [];
  private running = false;

  constructor(
    private readonly io: HearingIo,
    private readonly database: () => Promise<SearchEntry[]> = () => loadDatabase(),
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    const tick = () => {
      void this.check();
      this.stops.push(this.io.after(EVERY_MS, tick));
    };
    tick();
    const onFocus = () => void this.check();
    const onAccount = () => {
      this.lastHandled = null;
      void this.check();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("ondara:account-changed", onAccount);
    this.stops.push(() => window.removeEventListener("focus", onFocus), () => window.removeEventListener("ondara:account-changed", onAccount));
  }

  stop(): void {
    for (const stop of this.stops) stop();
    this.stops = [];
    this.running = false;
  }

  pause(): void {
    this.pausedBy += 1;
  }

  resume(): void {
    this.pausedBy = Math.max(0, this.pausedBy - 1);
    if (this.pausedBy === 0) void this.check();
  }

  get paused(): boolean {
    return this.pausedBy > 0;
  }

  async check(): Promise<void> {
    if (this.paused || this.checking) return;
    this.checking = true;
    try {
      const name = await defaultOutputName(this.io);
      if (!name || name === this.lastHandled) return;
      // Reading the level remembers the device's transport (bluetooth, virtual, ...).
      await readOutputLevel(this.io);
      const parsed = parseDeviceName(name, storedContext().transportOf(name));
      if (parsed.kind === "virtual") return;
      await wait(this.io, CONFIRM_MS);
      if (this.paused || this.lastHandled === name || (await defaultOutputName(this.io)) !== name) return;
      this.lastHandled = name;
      await this.applyBinding(name, parsed.kind, parsed.device);
      await spatial.startHeadTracking();
    } finally {
      this.checking = false;
    }
  }

  private async switched(endpoint: string, choice: ChosenEntry | null, headphone: string): Promise<void> {
    await selectHeadphone(choice);
    dispatch(DEVICE_SWITCHED, { endpoint, headphone });
  }

  private async applyBinding(name: string, kind: string, device: string): Promise<void> {
    const list = await this.database();
    const bound = readBinding(name);
    if (bound === GENERIC_ID && kind === "speakers" && !rechecked().includes(name)) {
      markRechecked(name);
      const match = matchDevice(device, list);
      if (match) {
        storeBinding(name, match.id);
        await this.switched(name, match, match.id);
        return;
      }
    }
    if (bound) {
      await this.switched(name, bound === GENERIC_ID ? null : entryForId(bound, list), bound);
      return;
    }
    const match = matchDevice(device, list);
    if (match) {
      markRechecked(name);
      storeBinding(name, match.id);
      await this.switched(name, match, match.id);
      return;
    }
    if (kind === "speakers") {
      markRechecked(name);
      storeBinding(name, GENERIC_ID);
      await this.switched(name, null, GENERIC_ID);
      return;
    }
    if (this.askedAbout.has(name)) return;
    this.askedAbout.add(name);
    dispatch(DEVICE_UNKNOWN, { endpoint: name, suggested: device });
  }

  // The listener's answer to the unknown-device question.
  async bindEndpoint(endpoint: string, choice: ChosenEntry | null): Promise<void> {
    const id = choice && choice.id !== GENERIC_ID ? choice.id : GENERIC_ID;
    storeBinding(endpoint, id);
    if ((await defaultOutputName(this.io)) !== endpoint) {
      this.lastHandled = null;
      await this.check();
      return;
    }
    await this.switched(endpoint, id === GENERIC_ID ? null : choice, id);
  }
}
