import { describe, expect, it } from "vitest";
import { freshPage } from "../testing/fresh_page";
import { NO_BRIDGE_TEXT, invoke, invokeQuietly, listen } from "./bridge";

describe("bridge", () => {
  it("sends the name and the arguments without absent keys, and answers the parsed answer", async () => {
    const fake = freshPage({ get_output_volume: 0.42 });
    expect(await invoke("get_output_volume", { a: 1, b: undefined, c: null })).toBe(0.42);
    expect(fake.calls).toEqual([{ name: "get_output_volume", args: { a: 1, c: null } }]);
  });

  it("throws the backend's rejection text unchanged", async () => {
    freshPage({ apply_eq: { reject: "EQ profile must contain at least one band" } });
    await expect(invoke("apply_eq", {})).rejects.toThrow(/^EQ profile must contain at least one band$/);
    expect(await invokeQuietly("apply_eq", {})).toBeUndefined();
  });

  it("rejects every call when the page runs outside the desktop window", async () => {
    freshPage();
    delete window.__ONDARA__;
    await expect(invoke("get_output_volume")).rejects.toThrow(NO_BRIDGE_TEXT);
    expect(() => listen("tray-profile", () => {})()).not.toThrow();
  });

  it("delivers events until unlistened, and survives a failing registration", () => {
    const fake = freshPage();
    const seen: unknown[] = [];
    const unlisten = listen("tray-profile", (p) => seen.push(p));
    fake.emit("tray-profile", "music");
    unlisten();
    fake.emit("tray-profile", "browser");
    expect(seen).toEqual(["music"]);

    window.__ONDARA__!.listen = () => {
      throw new Error("no such event");
    };
    expect(() => listen("head-pose", () => {})()).not.toThrow();
  });
});
