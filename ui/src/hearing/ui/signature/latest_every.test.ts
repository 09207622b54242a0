import { afterEach, describe, expect, it, vi } from "vitest";
import { latestEvery } from "./TasteSliders";

afterEach(() => vi.useRealTimers());

describe("sending slider moves at most every 60 ms", () => {
  it("sends the first move at once and only the latest of the moves that follow", () => {
    vi.useFakeTimers();
    const sent: number[] = [];
    const sender = latestEvery<number>(60, (v) => sent.push(v));
    sender.push(1);
    sender.push(2);
    sender.push(3);
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(59);
    expect(sent).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([1, 3]);
    vi.advanceTimersByTime(200);
    sender.push(4);
    expect(sent).toEqual([1, 3, 4]);
    sender.push(5);
    sender.cancel();
    vi.advanceTimersByTime(200);
    expect(sent).toEqual([1, 3, 4]);
    // Going away sends what waits at once.
    sender.push(6);
    sender.push(7);
    sender.flush();
    expect(sent).toEqual([1, 3, 4, 6, 7]);
    vi.advanceTimersByTime(200);
    expect(sent).toEqual([1, 3, 4, 6, 7]);
  });
});
