// A recording stand-in for the desktop shell's bridge, used by the unit
// tests and, through Playwright's addInitScript, by the page tests. It must
// stay self-contained (no imports, no outer names): Playwright sends the
// function's source text into the page.

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

// An answer is either a value or {reject: text}.
export type FakeAnswer = unknown;

export interface FakeBridgeControl {
  calls: FakeCall[];
  setAnswer(name: string, answer: FakeAnswer): void;
  // Answers given in turn; the last one repeats.
  setAnswers(name: string, answers: FakeAnswer[]): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

declare global {
  interface Window {
    __ONDARA_FAKE__?: FakeBridgeControl;
  }
}

export function installFakeBridge(answers: Record<string, FakeAnswer>): void {
  const queued: Record<string, FakeAnswer[]> = {};
  for (const name of Object.keys(answers)) queued[name] = [answers[name]];
  const listeners: Record<string, Array<(payload: unknown) => void>> = {};
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const isRejection = (a: unknown): a is { reject: string } =>
    typeof a === "object" && a !== null && "reject" in a && Object.keys(a).length === 1;

  const control = {
    calls,
    setAnswer(name: string, answer: unknown) {
      queued[name] = [answer];
    },
    setAnswers(name: string, list: unknown[]) {
      queued[name] = list.slice();
    },
    emit(event: string, payload: unknown) {
      for (const handler of (listeners[event] || []).slice()) handler(payload);
    },
    listenerCount(event: string) {
      return (listeners[event] || []).length;
    },
  };

  window.__ONDARA__ = {
    invoke(name: string, args: object) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      const list = queued[name];
      const answer = list && list.length ? (list.length > 1 ? list.shift() : list[0]) : null;
      if (isRejection(answer)) return Promise.reject(answer.reject);
      return Promise.resolve(answer === undefined ? null : JSON.parse(JSON.stringify(answer)));
    },
    listen(event: string, handler: (payload: unknown) => void) {
      (listeners[event] = listeners[event] || []).push(handler);
      return () => {
        listeners[event] = (listeners[event] || []).filter((h) => h !== handler);
      };
    },
  };
  window.__ONDARA_FAKE__ = control;
}
