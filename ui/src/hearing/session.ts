import { type HearingIo, wait } from "./io";

// The screen an assessment shows and the answers it waits for. Procedures
// are plain async functions over a Session; the view only renders the
// current screen and passes button presses back. Closing the session ends
// the procedure at its next wait.

export interface Button {
  label: string;
  value: string;
}

export interface Screen {
  step: string;
  title?: string;
  text?: string;
  header?: string;
  buttons?: Button[];
  // 0…1 of the countdown bar, or null when none is shown.
  countdown?: number | null;
  progress?: number;
  pulse?: number;
  feedback?: string;
  score?: string;
  data?: unknown;
}

export class Cancelled extends Error {
  constructor() {
    super("assessment closed");
  }
}

const COUNTDOWN_TICK_MS = 40;

export class Session {
  screen: Screen = { step: "intro" };
  private pending: ((value: string) => void) | null = null;
  private cancels = new Set<() => void>();
  private closed = false;
  private listeners = new Set<(screen: Screen) => void>();
  private pulses = 0;

  constructor(readonly io: HearingIo) {}

  get isClosed(): boolean {
    return this.closed;
  }

  subscribe(listener: (screen: Screen) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  show(screen: Screen): void {
    this.guard();
    this.screen = screen;
    for (const listener of this.listeners) listener(screen);
  }

  update(partial: Partial<Screen>): void {
    this.show({ ...this.screen, ...partial });
  }

  // A new pulse of the on-screen indicator.
  pulse(): void {
    this.update({ pulse: ++this.pulses });
  }

  // Shows the screen and waits for one of its buttons.
  ask(screen: Screen): Promise<string> {
    this.show(screen);
    return new Promise<string>((resolve, reject) => {
      const cancel = () => reject(new Cancelled());
      this.cancels.add(cancel);
      this.pending = (value) => {
        this.cancels.delete(cancel);
        resolve(value);
      };
    });
  }

  // A press while nothing awaits an answer, or a second press, is ignored.
  press(value: string): void {
    if (this.closed || !this.pending) return;
    const answer = this.pending;
    this.pending = null;
    // The answer is taken: its buttons go until the next question.
    this.update({ buttons: [] });
    answer(value);
  }

  get awaiting(): boolean {
    return this.pending !== null;
  }

  async sleep(ms: number): Promise<void> {
    this.guard();
    await new Promise<void>((resolve, reject) => {
      const cancel = () => reject(new Cancelled());
      this.cancels.add(cancel);
      wait(this.io, ms).then(() => {
        this.cancels.delete(cancel);
        resolve();
      });
    });
    this.guard();
  }

  // The bar fills over a random time between lo and hi ms.
  async countdown(lo: number, hi: number, screen: Screen): Promise<void> {
    const total = lo + this.io.random() * (hi - lo);
    this.show({ ...screen, countdown: 0, buttons: [] });
    for (let elapsed = 0; elapsed < total; ) {
      const step = Math.min(COUNTDOWN_TICK_MS, total - elapsed);
      await this.sleep(step);
      elapsed += step;
      this.update({ countdown: Math.min(1, elapsed / total) });
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.pending = null;
    for (const cancel of this.cancels) cancel();
    this.cancels.clear();
  }

  private guard(): void {
    if (this.closed) throw new Cancelled();
  }
}
