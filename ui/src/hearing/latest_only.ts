// Sends values one call at a time; values that arrive meanwhile collapse to
// the latest, which goes out when the call in flight settles.
export function latestOnly<T>(send: (value: T) => Promise<unknown>): (value: T) => Promise<void> {
  let inFlight: Promise<void> | null = null;
  let queued: { value: T } | null = null;
  const run = async (value: T): Promise<void> => {
    try {
      await send(value);
    } catch {
      /* the next value tries again */
    }
    if (queued) {
      const next = queued.value;
      queued = null;
      await run(next);
    }
  };
  return (value: T) => {
    if (inFlight) {
      queued = { value };
      return inFlight;
    }
    inFlight = run(value).finally(() => {
      inFlight = null;
    });
    return inFlight;
  };
}
