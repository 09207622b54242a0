import { afterEach, describe, expect, it, vi } from "vitest";
import { freshPage } from "../testing/fresh_page";
import { currentToasts } from "./toast";
import { appVersion, showVersionNotice } from "./version_notice";

afterEach(() => vi.useRealTimers());

describe("version notice", () => {
  it.each([
    ["an older version", "0.0.1", true],
    ["the same version", appVersion(), false],
    ["a first start (no version stored)", undefined, false],
  ])("after %s", async (_case, stored, shown) => {
    vi.useFakeTimers();
    freshPage({}, { kq_last_version: stored });
    const before = currentToasts().length;
    showVersionNotice();
    await vi.advanceTimersByTimeAsync(2499);
    expect(currentToasts().length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(currentToasts().some((t) => t.title === `Updated to Ondara ${appVersion()}`)).toBe(shown);
    expect(localStorage.getItem("kq_last_version")).toBe(appVersion());
    await vi.advanceTimersByTimeAsync(12000);
  });
});
