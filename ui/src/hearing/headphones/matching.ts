import { type SearchEntry, curatedEntries, normalisedName, search } from "./catalog";

// Finds the headphone an output device is named after.

const tokensOf = (text: string) => [...new Set(text.toLowerCase().split(/[^a-z0-9]+/).filter(Boolean))];

export function matchDevice(device: string, list: SearchEntry[]): SearchEntry | null {
  const n = device.toLowerCase().replace(/[^a-z0-9]/g, "");
  if (!n) return null;
  const candidates = search(device, list, 200);
  const exact = candidates.find((c) => normalisedName("", c.model) === n || normalisedName(c.brand, c.model) === n);
  if (exact) return exact;
  if (candidates.length === 1) return candidates[0];
  const wanted = tokensOf(device);
  if (wanted.length < 2 || !wanted.some((token) => /[0-9]/.test(token))) return null;
  let best: SearchEntry | null = null;
  let bestExtra = Infinity;
  let ambiguous = false;
  for (const entry of [...curatedEntries(), ...list]) {
    const own = tokensOf(`${entry.brand} ${entry.model}`);
    if (!wanted.every((token) => own.includes(token))) continue;
    const extra = own.length - wanted.length;
    if (extra < bestExtra) {
      best = entry;
      bestExtra = extra;
      ambiguous = false;
    } else if (extra === bestExtra && best && normalisedName(best.brand, best.model) !== normalisedName(entry.brand, entry.model)) {
      ambiguous = true;
    }
  }
  return ambiguous ? null : best;
}
