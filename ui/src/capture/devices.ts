// Recognising the virtual cable and loopback inputs by their names.

export interface VirtualPair {
  render: string;
  capture: string;
}

// The cables looked for when routing through one: on Linux the program's own
// (a null sink and a source on its monitor, both "Ondara Audio", see the
// README). Other systems' cable names still count as virtual devices below.
export const VIRTUAL_PAIRS: readonly VirtualPair[] = [{ render: "Ondara Audio", capture: "Ondara Audio" }];

const VIRTUAL_WORDS = ["cable", "vb-audio", "vb audio", "voicemeeter", "blackhole", "ondara audio"];
const LOOPBACK_WORDS = ["stereo mix", "what u hear", "loopback", "wave out"];

export function isVirtualDevice(name: string | null | undefined): boolean {
  if (!name) return false;
  const lower = name.toLowerCase();
  if (VIRTUAL_WORDS.some((word) => lower.includes(word))) return true;
  return VIRTUAL_PAIRS.some(
    (pair) => lower.includes(pair.render.toLowerCase()) || lower.includes(pair.capture.toLowerCase()),
  );
}

export function isLoopbackInput(name: string | null | undefined): boolean {
  if (isVirtualDevice(name)) return true;
  const lower = (name ?? "").toLowerCase();
  return LOOPBACK_WORDS.some((word) => lower.includes(word));
}

// True when the name is one of the cable pairs' render sides, which is how
// a previous run's routing shows up as the system default.
export function isCableRender(name: string | null | undefined): boolean {
  if (!name) return false;
  const lower = name.toLowerCase();
  return VIRTUAL_PAIRS.some((pair) => lower.includes(pair.render.toLowerCase()));
}

// Device names are numbered " (n)" when a name repeats within one list.
function splitNumbering(name: string): [string, string] {
  const match = /^(.*?)( \(\d+\))?$/.exec(name);
  return [match?.[1] ?? name, match?.[2] ?? ""];
}

// True when listening to `input` while playing on `output` would record the
// program's own sound: the output's monitor, or the cable's two sides.
export function feedsCapture(input: string | null | undefined, output: string | null | undefined): boolean {
  if (!input || !output) return false;
  const [inputBase, inputNumber] = splitNumbering(input.toLowerCase());
  const [outputBase, outputNumber] = splitNumbering(output.toLowerCase());
  if (inputNumber !== outputNumber) return false;
  if (inputBase === `monitor of ${outputBase}`) return true;
  return inputBase === outputBase && isVirtualDevice(input);
}
