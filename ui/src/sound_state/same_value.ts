// Equality of sound-state values: numbers within 0.0001, null and absent
// alike, arrays element by element, objects by their defined members.

const TOLERANCE = 0.0001;

function definedKeys(value: Record<string, unknown>): string[] {
  return Object.keys(value).filter((key) => value[key] !== undefined);
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (typeof a === "number" && typeof b === "number") return a === b || Math.abs(a - b) <= TOLERANCE;
  if (a === b) return true;
  if (a === null || a === undefined || b === null || b === undefined) {
    return (a === null || a === undefined) && (b === null || b === undefined);
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, i) => sameValue(item, b[i]));
  }
  if (typeof a === "object" && typeof b === "object") {
    const first = a as Record<string, unknown>;
    const second = b as Record<string, unknown>;
    const keys = definedKeys(first);
    if (keys.length !== definedKeys(second).length) return false;
    return keys.every((key) => sameValue(first[key], second[key]));
  }
  return false;
}

export function changedKeys<T extends object>(current: T, next: Partial<T>): Array<keyof T> {
  return (Object.keys(next) as Array<keyof T>).filter(
    (key) => next[key] !== undefined && !sameValue(current[key], next[key]),
  );
}
