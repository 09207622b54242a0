import { afterEach, describe, expect, it, vi } from "vitest";
import { argsOf, freshPage, settle } from "../testing/fresh_page";
import { logListeningEvent, logListeningEventDebounced, withOrigin } from "./events";

afterEach(() => vi.useRealTimers());

function logged(fake: ReturnType<typeof freshPage>): Array<Record<string, unknown>> {
  return argsOf(fake, "log_listening_event").map((a) => JSON.parse(a.eventJson as string));
}

describe("listening events", () => {
  it("writes the event's fields, then the context, which wins a clash", async () => {
    const fake = freshPage(
      { get_now_playing: { title: "Song", artist: "Band", playing: true, album: "A" } },
      { kq_active_app_profile: "browser", kq_active_env: "Hall", kq_arrangement: "Stereo" },
    );
    await logListeningEvent("loud_guard", { enabled: true, env: "mine", t: 1 });
    const [event] = logged(fake);
    expect(Object.keys(event)).toEqual(["type", "origin", "enabled", "env", "t", "track", "profile", "arrangement"]);
    expect(event).toMatchObject({
      type: "loud_guard",
      origin: "user",
      enabled: true,
      env: "Hall",
      track: { title: "Song", artist: "Band" },
      profile: "browser",
      arrangement: "Stereo",
    });
    expect(event.t).not.toBe(1);
  });

  it("takes the origin of the surrounding work, restored afterwards even on failure", async () => {
    const fake = freshPage({ get_now_playing: null });
    await expect(
      withOrigin("remote", async () => {
        await logListeningEvent("a");
        throw new Error("boom");
      }),
    ).rejects.toThrow("boom");
    await logListeningEvent("b");
    expect(logged(fake).map((e) => [e.type, e.origin, e.track])).toEqual([
      ["a", "remote", null],
      ["b", "user", null],
    ]);
  });

  it("logs nothing when listening insights are off", async () => {
    const fake = freshPage({}, { kq_listen_log: "0" });
    await logListeningEvent("a");
    expect(fake.calls).toEqual([]);
  });

  it("logs only the last call of a type within 900 ms of quiet", async () => {
    vi.useFakeTimers();
    const fake = freshPage({ get_now_playing: null });
    logListeningEventDebounced("volume", { v: 1 });
    await vi.advanceTimersByTimeAsync(500);
    logListeningEventDebounced("volume", { v: 2 });
    logListeningEventDebounced("balance", { b: 1 });
    await vi.advanceTimersByTimeAsync(899);
    expect(logged(fake)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await settle();
    expect(logged(fake).map((e) => [e.type, e.v ?? e.b])).toEqual([
      ["volume", 2],
      ["balance", 1],
    ]);
  });
});
