import { invoke, listen } from "../bridge/bridge";

// What the assessments need of the outside world, injected so that their
// logic runs under test with a recording bridge, a fake clock and seeded
// randomness.

export interface HearingIo {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  // Runs fn after ms; answers a cancel.
  after(ms: number, fn: () => void): () => void;
  now(): Date;
  random(): number;
}

export const desktopIo: HearingIo = {
  invoke: (name, args = {}) => invoke(name, args),
  listen: (event, handler) => listen(event, handler),
  after: (ms, fn) => {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  now: () => new Date(),
  random: () => Math.random(),
};

export function wait(io: HearingIo, ms: number): Promise<void> {
  return new Promise((resolve) => io.after(ms, resolve));
}

// Invokes and ignores a rejection: the assessments carry on without a tone.
export async function quietly(io: HearingIo, name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return await io.invoke(name, args);
  } catch {
    return undefined;
  }
}
