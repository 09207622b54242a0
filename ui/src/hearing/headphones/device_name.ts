// Output device names as the sound server describes them, reduced to a kind
// and the model part used to match a headphone.

export type DeviceKind = "virtual" | "headphone" | "speakers" | "unknown";

export interface ParsedDevice {
  raw: string;
  kind: DeviceKind;
  device: string;
}

const VIRTUAL_WORDS = ["cable", "vb-audio", "vb audio", "voicemeeter", "blackhole", "ondara audio"];
export const CABLE_NAMES = ["CABLE Input", "CABLE Output", "Ondara Audio"];

// The server's profile suffix: "Analog Stereo", "Digital Stereo (HDMI)", ...
const PROFILE_SUFFIX =
  /\s+(?:analog stereo|analog mono|digital stereo|analog surround[^()]*|digital surround[^()]*|multichannel[^()]*)(?:\s*\([^()]*\))?\s*$/i;
const TRAILING = /\s*(?:hands[- ]?free(?:\s+ag)?(?:\s+audio)?|stereo|a2dp(?:\s+sink)?)\s*$/i;

function kindOfPrefix(prefix: string): DeviceKind {
  if (/^(headphone|headset|earphone|earbud)/.test(prefix)) return "headphone";
  if (/^speaker/.test(prefix)) return "speakers";
  return "unknown";
}

function kindOfPlainName(name: string): DeviceKind {
  const lower = name.toLowerCase();
  if (/headphone|headset|earphone|earbud/.test(lower)) return "headphone";
  if (lower.includes("speaker")) return "speakers";
  return "unknown";
}

// transport: what get_output_level reported for this device, when known.
export function parseDeviceName(raw: string, transport: string | null = null): ParsedDevice {
  const name = raw.trim();
  if (!name) return { raw, kind: "unknown", device: "" };
  const lower = name.toLowerCase();
  if (VIRTUAL_WORDS.some((word) => lower.includes(word)) || CABLE_NAMES.includes(name)) return { raw, kind: "virtual", device: name };
  const stripped = name.replace(PROFILE_SUFFIX, "").trim() || name;
  const split = /^(.*?)\s+\((.+)\)$/.exec(stripped);
  let prefix = "";
  let inner = stripped;
  if (split) {
    prefix = split[1].toLowerCase();
    inner = split[2];
  }
  inner = inner.replace(/^\d+\s*-\s*/, "");
  for (let i = 0; i < 3; i++) inner = inner.replace(TRAILING, "");
  inner = inner.trim();
  let kind: DeviceKind = split ? kindOfPrefix(prefix) : kindOfPlainName(inner);
  if (!split && kind === "unknown" && transport === "virtual") kind = "virtual";
  return { raw, kind, device: inner };
}
