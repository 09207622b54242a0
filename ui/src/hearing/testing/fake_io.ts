import { type HearingIo, desktopIo } from "../io";
import { seededRandom } from "./listener";

// The desktop bridge (the recording fake in tests) with a clock that moves
// only when the test says so.

export interface ManualIo extends HearingIo {
  // Runs every timer due within ms, in order, letting promises settle between.
  advance(ms: number): Promise<void>;
  pending(): number;
}

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

export function manualIo(seed = 1, start = new Date("2026-12-17T12:00:00Z")): ManualIo {
  let clock = 0;
  let order = 0;
  let timers: Array<{ at: number; order: number; fn: () => void }> = [];
  const random = seededRandom(seed);
  return {
    invoke: desktopIo.invoke,
    listen: desktopIo.listen,
    after(ms, fn) {
      const timer = { at: clock + ms, order: order++, fn };
      timers.push(timer);
      return () => {
        timers = timers.filter((t) => t !== timer);
      };
    },
    now: () => new Date(start.getTime() + clock),
    random,
    async advance(ms) {
      const end = clock + ms;
      await flush();
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.order - b.order)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        clock = due.at;
        due.fn();
        await flush();
      }
      clock = end;
      await flush();
    },
    pending: () => timers.length,
  };
}
