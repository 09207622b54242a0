import { describe, expect, it } from "vitest";
import { provideSpatial, type ArrangementSnapshot } from "../neighbours/spatial";
import { argsOf, freshPage, names } from "../testing/fresh_page";
import { sameValue, changedKeys } from "./same_value";
import { readSoundState } from "./read";
import { applyChanges, soundHistory, undo } from "./sound_state";

const NO_COMPENSATION = { brelvantine_preferences: JSON.stringify({ loudnessComp: false }) };

describe("sameValue", () => {
  it.each([
    [1, 1.00005, true],
    [1, 1.001, false],
    [null, undefined, true],
    [null, 0, false],
    [[1, 2], [1, 2.00001], true],
    [[1, 2], [1, 2, 3], false],
    [[1], { 0: 1 }, false],
    [{ a: 1, b: undefined }, { a: 1 }, true],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [{ a: { b: [1] } }, { a: { b: [1] } }, true],
    ["x", "x", true],
    ["1", 1, false],
  ])("%j vs %j: %s", (a, b, same) => {
    expect(sameValue(a, b)).toBe(same);
  });

  it("lists only defined keys that really differ", () => {
    expect(changedKeys({ a: 1, b: 2, c: 3 }, { a: 1.00001, b: 5, c: undefined })).toEqual(["b"]);
  });
});

describe("applyChanges", () => {
  it("records nothing for a partial equal to the current state", async () => {
    const fake = freshPage({}, NO_COMPENSATION);
    const current = await readSoundState();
    expect(await applyChanges({ balance: current.balance + 0.00005, volume: current.volume }, "assistant")).toBeNull();
    expect(soundHistory()).toEqual([]);
    expect(names(fake)).toEqual([]);
  });

  it("applies the changed keys in the fixed order, whatever order the caller gave", async () => {
    const fake = freshPage({}, NO_COMPENSATION);
    const volumes: unknown[] = [];
    window.addEventListener("kq:set-volume", (e) => volumes.push((e as CustomEvent).detail));
    const record = await applyChanges(
      {
        volume: 40,
        calls: { enabled: false, force: false, duck: true, duckDb: 20 },
        balance: 0.2,
        bass: { enabled: true, amount: 0.8 },
        tinnitus: { freq: 6000, enabled: true },
      },
      "remote",
      { reason: "evening" },
    );
    expect(names(fake)).toEqual(["set_bass_enhance", "set_user_balance", "set_tinnitus_notch", "set_call_mode"]);
    expect(volumes).toEqual([40]);
    expect(record).toMatchObject({ id: 1, origin: "remote", reason: "evening", changed: ["bass", "balance", "tinnitus", "calls", "volume"] });
    expect(record!.before.balance).toBe(0);
    expect(record!.after.balance).toBe(0.2);
  });

  it("sends the boost as 1 whatever the target", async () => {
    const fake = freshPage({}, NO_COMPENSATION);
    await applyChanges({ boost: 1.5 }, "assistant");
    expect(argsOf(fake, "set_volume_boost")).toEqual([{ gain: 1 }]);
  });

  it("re-sends the EQ after an EQ change, a missing profile as Flat", async () => {
    const fake = freshPage({}, {
      ...NO_COMPENSATION,
      kq_active_profile: JSON.stringify({ profile_name: "Mine", explanation: "", bands: [{ freq: 100, gain_db: 2, q: 1 }] }),
    });
    await applyChanges({ eq: null }, "assistant");
    expect(localStorage.getItem("kq_active_profile")).toBeNull();
    expect(JSON.parse(argsOf(fake, "apply_eq")[0].profileJson as string)).toEqual({
      profile_name: "Flat",
      explanation: "",
      bands: [{ freq: 1000, gain_db: 0, q: 1 }],
    });
  });

  it("keeps the last 30 records", async () => {
    freshPage({}, NO_COMPENSATION);
    for (let i = 1; i <= 31; i++) await applyChanges({ balance: (i % 2 ? 1 : -1) * i * 0.01 }, "test");
    const history = soundHistory();
    expect(history).toHaveLength(30);
    expect(history[0].id).toBe(2);
    expect(history[29].id).toBe(31);
  });

  it("runs changes one after another, and a failed change does not block the next", async () => {
    const fake = freshPage({}, NO_COMPENSATION);
    let calls = 0;
    provideSpatial({
      captureArrangement: async () => {
        calls += 1;
        if (calls === 1) throw new Error("sources unavailable");
        return null;
      },
    });
    const first = applyChanges({ balance: 0.3 }, "assistant");
    const second = applyChanges({ balance: -0.3 }, "remote");
    await expect(first).rejects.toThrow("sources unavailable");
    expect(await second).toMatchObject({ origin: "remote", changed: ["balance"] });
    expect(argsOf(fake, "set_user_balance")).toEqual([{ balance: -0.3 }]);
  });

  it("keeps applying the other keys when one key's step throws", async () => {
    const fake = freshPage({}, NO_COMPENSATION);
    provideSpatial({ applyEnvironment: () => Promise.reject(new Error("no room")) });
    const record = await applyChanges({ room: "hall", balance: 0.5 }, "assistant");
    expect(record?.changed).toEqual(["balance", "room"]);
    expect(argsOf(fake, "set_user_balance")).toEqual([{ balance: 0.5 }]);
  });
});

describe("undo", () => {
  it("returns null on an empty history", async () => {
    freshPage({}, NO_COMPENSATION);
    expect(await undo()).toBeNull();
  });

  it("sets the changed keys back, without recording the undo", async () => {
    const fake = freshPage({}, { ...NO_COMPENSATION, kq_balance: "0.1" });
    const undone: unknown[] = [];
    window.addEventListener("kq:sound-undo", (e) => undone.push((e as CustomEvent).detail));
    const first = await applyChanges({ balance: 0.4 }, "assistant");
    await applyChanges({ loudGuard: { enabled: false, strength: 0.25 } }, "assistant");
    const result = await undo(first!.id);
    expect(result).toMatchObject({ origin: "undo", reason: "undo 1", changed: ["balance"] });
    expect(argsOf(fake, "set_user_balance").at(-1)).toEqual({ balance: 0.1 });
    expect(soundHistory().map((r) => r.id)).toEqual([2]);
    expect(undone).toEqual([{ id: 1 }]);
    await undo();
    expect(argsOf(fake, "set_loud_guard").at(-1)).toEqual({ enabled: true, strength: 0.25 });
    expect(soundHistory()).toEqual([]);
  });
});

describe("mix", () => {
  const source = (name: string, gain: number) => ({ name, azimuth: 30, elevation: 0, distance: 2, gain, muted: false });
  const snapshot = (label: string, gains: number[], extra: Partial<ArrangementSnapshot> = {}): ArrangementSnapshot => ({
    label,
    sources: gains.map((g, i) => source(`S${i}`, g)),
    spread: 1,
    ...extra,
  });

  it("changes only what differs when the layout matches", async () => {
    const fake = freshPage({ get_all_sources: JSON.stringify([{ id: 7 }, { id: 9 }]) }, NO_COMPENSATION);
    const restored: unknown[] = [];
    provideSpatial({
      captureArrangement: async () => snapshot("Stereo", [1, 1]),
      restoreArrangement: async (s) => void restored.push(s),
    });
    await applyChanges({ mix: snapshot("Stereo", [1, 0.5], { spread: 1.4 }) }, "assistant");
    expect(argsOf(fake, "set_source_gain")).toEqual([{ sourceId: 9, gain: 0.5 }]);
    expect(argsOf(fake, "set_object_spread")).toEqual([{ spread: 1.4 }]);
    expect(names(fake)).not.toContain("set_source_3d_position");
    expect(restored).toEqual([]);
  });

  it("rebuilds the whole snapshot when the layout differs", async () => {
    const fake = freshPage({ get_all_sources: JSON.stringify([{ id: 7 }, { id: 9 }]) }, NO_COMPENSATION);
    const restored: ArrangementSnapshot[] = [];
    provideSpatial({
      captureArrangement: async () => snapshot("Stereo", [1, 1]),
      restoreArrangement: async (s) => void restored.push(s),
    });
    await applyChanges({ mix: snapshot("5.1", [1, 1, 1]) }, "assistant");
    expect(restored.map((s) => s.label)).toEqual(["5.1"]);
    expect(Number.isNaN(Date.parse(String(restored[0].savedAt)))).toBe(false);
    expect(names(fake)).not.toContain("set_source_gain");
  });
});
