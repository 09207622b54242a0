// The speaker arrangements: the table that start-up, the phone remote and
// the assistant build from, and the picker's table on the Mix page.

export interface SpeakerRow {
  name: string;
  az: number;
  el: number;
  dist: number;
  role?: string;
  gain?: number;
}

export interface Arrangement {
  label: string;
  rows: SpeakerRow[];
}

type Row = [name: string, az: number, el: number, dist: number, role?: string, gain?: number];
const rows = (list: Row[]): SpeakerRow[] =>
  list.map(([name, az, el, dist, role, gain]) => {
    const row: SpeakerRow = { name, az, el, dist };
    if (role !== undefined) row.role = role;
    if (gain !== undefined) row.gain = gain;
    return row;
  });

const roundRing = rows([
  ["Front L", -22.5, 0, 2.2, "direct_l"],
  ["Front R", 22.5, 0, 2.2, "direct_r"],
  ["Side L", -67.5, 0, 2.2, "ambient_l"],
  ["Side R", 67.5, 0, 2.2, "ambient_r"],
  ["Rear L", -112.5, 0, 2.2, "ambient_l"],
  ["Rear R", 112.5, 0, 2.2, "ambient_r"],
  ["Back L", -157.5, 0, 2.2, "ambient_l"],
  ["Back R", 157.5, 0, 2.2, "ambient_r"],
]);

export const ondaraRing = rows([
  ["Center", 0, 0, 2.5, "center"],
  ["Left", -30, 0, 2.5, "direct_l"],
  ["Right", 30, 0, 2.5, "direct_r"],
  ["Wide L", -60, 0, 2.8, "ambient_l", 0.3],
  ["Wide R", 60, 0, 2.8, "ambient_r", 0.3],
  ["Side L", -95, 0, 3, "ambient_l", 0.4],
  ["Side R", 95, 0, 3, "ambient_r", 0.4],
  ["Rear L", -140, 0, 3.5, "ambient_l", 0.3],
  ["Rear R", 140, 0, 3.5, "ambient_r", 0.3],
  ["Top Front L", -45, 45, 2.6, "height_l"],
  ["Top Front R", 45, 45, 2.6, "height_r"],
  ["Top Rear L", -135, 45, 3, "ambient_l", 0.25],
  ["Top Rear R", 135, 45, 3, "ambient_r", 0.25],
]);

const seven = rows([
  ["Left", -30, 0, 2],
  ["Right", 30, 0, 2],
  ["Center", 0, 0, 2],
  ["Side L", -90, 0, 2.2],
  ["Side R", 90, 0, 2.2],
  ["Back L", -150, 0, 2.4],
  ["Back R", 150, 0, 2.4],
]);

export const arrangementTable: Record<string, Arrangement> = {
  stereo: { label: "Stereo", rows: rows([["Left", -30, 0, 2], ["Right", 30, 0, 2]]) },
  surround51: {
    label: "5.1",
    rows: rows([["Left", -30, 0, 2], ["Right", 30, 0, 2], ["Center", 0, 0, 2], ["Surround L", -110, 0, 2.2], ["Surround R", 110, 0, 2.2]]),
  },
  surround71: { label: "7.1", rows: seven },
  atmos: { label: "Atmos", rows: [...seven, ...rows([["Top L", -45, 45, 2.2], ["Top R", 45, 45, 2.2]])] },
  round: { label: "In The Round", rows: roundRing.map(({ name, az, el, dist }) => ({ name, az, el, dist })) },
  ondara: { label: "The Ondara", rows: ondaraRing },
};

const presetSeven = rows([
  ["Center", 0, 0, 2.5, "center"],
  ["Front-L", -30, 0, 2.5, "direct_l"],
  ["Front-R", 30, 0, 2.5, "direct_r"],
  ["Side-L", -90, 0, 3, "ambient_l"],
  ["Side-R", 90, 0, 3, "ambient_r"],
  ["Rear-L", -150, 0, 3.5, "ambient_l"],
  ["Rear-R", 150, 0, 3.5, "ambient_r"],
]);

export const mixerPresetTable: Record<string, Arrangement> = {
  stereo: { label: "Stereo", rows: rows([["Left", -30, 0, 2.5, "direct_l"], ["Right", 30, 0, 2.5, "direct_r"]]) },
  surround51: {
    label: "5.1",
    rows: rows([
      ["Center", 0, 0, 2.5, "center"],
      ["Front-L", -30, 0, 2.5, "direct_l"],
      ["Front-R", 30, 0, 2.5, "direct_r"],
      ["Surround-L", -110, 0, 3, "ambient_l"],
      ["Surround-R", 110, 0, 3, "ambient_r"],
    ]),
  },
  surround71: { label: "7.1", rows: presetSeven },
  atmos: {
    label: "Atmos",
    rows: [...presetSeven, ...rows([["Height-L", -60, 50, 2.5, "height_l"], ["Height-R", 60, 50, 2.5, "height_r"]])],
  },
  inTheRound: { label: "In The Round", rows: roundRing.map((row) => ({ ...row, dist: 2.5 })) },
  theOndara: { label: "The Ondara", rows: ondaraRing },
};

export function keyForLabel(table: Record<string, Arrangement>, label: string | null): string | null {
  return Object.keys(table).find((key) => table[key].label === label) ?? null;
}

export function arrangementLabels(): Array<{ id: string; label: string }> {
  return Object.entries(arrangementTable).map(([id, a]) => ({ id, label: a.label }));
}

// "l", "left" or "l" with one digit, as a word of its own.
function side(words: string[], letter: "l" | "r", word: string): boolean {
  const pattern = new RegExp(`^${letter}\\d?$`);
  return words.some((w) => w === word || pattern.test(w));
}

// A channel role read from a speaker's name; null when none fits.
export function inferChannelRole(name: string): string | null {
  const n = name.toLowerCase();
  if (n.includes("lfe") || n.includes("sub")) return "lfe";
  if (n.includes("center") || n.includes("centre")) return "center";
  const words = n.split(/[^a-z0-9]+/).filter(Boolean);
  const rear = ["surround", "side", "back", "rear"].some((w) => n.includes(w));
  const high = ["top", "height", "ceiling"].some((w) => n.includes(w));
  const left = side(words, "l", "left");
  const right = side(words, "r", "right");
  if (high && left) return "height_l";
  if (high && right) return "height_r";
  if (rear && left) return "ambient_l";
  if (rear && right) return "ambient_r";
  if (left) return "direct_l";
  if (right) return "direct_r";
  return null;
}
