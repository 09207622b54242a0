import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OPTIONAL_ASSESSMENTS, TEST_KEYS, optionalAssessmentTaken, thresholdPredatesCurrent } from "../hearing/catalogue";
import { provideHearing } from "../neighbours/hearing";
import { page } from "../shell/onboarding_gate";
import { provideOnboarding } from "../shell/pages";
import { installRootReactions } from "../shell/reactions";
import { shellState } from "../shell/shell_state";
import { scheduleStartNotices } from "../shell/start_notices";
import { forgetStartupRun } from "../shell/startup_once";
import { currentToasts } from "../shell/toast";
import { ONBOARDED, freshPage, names, settle } from "../testing/fresh_page";
import { Root } from "./Root";
import { Toasts } from "./Toasts";

afterEach(() => {
  cleanup();
  forgetStartupRun();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const thresholdOf = (version: number | undefined) =>
  JSON.stringify({ version, completed_at: "2026-01-02T10:00:00Z", thresholds: [{ freq: 1000, threshold_db: -60 }] });

describe("onboarding gate", () => {
  it.each([
    ["nothing stored", {}, true],
    ["completed at version 1", ONBOARDED, false],
    ["completed at a later version", { ...ONBOARDED, brelvantine_onboarding_version: "3" }, false],
    ["completed at version 0", { ...ONBOARDED, brelvantine_onboarding_version: "0" }, true],
    ["completed without a version", { brelvantine_onboarding_completed: "true" }, true],
    ["a version but not completed", { brelvantine_onboarding_version: "1" }, true],
  ])("%s: onboarding shown %s", async (_case, stored, needed) => {
    const fake = freshPage({ driverless_supported: true, get_output_volume: 0.5 }, stored);
    forgetStartupRun();
    provideOnboarding(() => <p>Onboarding here</p>);
    render(<Root />);
    await act(settle);
    expect(screen.queryByText("Onboarding here") !== null).toBe(needed);
    expect(screen.queryByRole("navigation", { name: "Main" }) === null).toBe(needed);
    // The start-up's capture waits for the onboarding's own audio step.
    expect(names(fake).includes("start_driverless")).toBe(!needed);
    expect(localStorage.getItem("kq_last_version") !== null).toBe(!needed);
  });
});

describe("start-up notices", () => {
  const hearingReads = () => provideHearing({ thresholdPredatesCurrent, optionalAssessmentTaken });

  it.each([
    ["a threshold result without a version", { [TEST_KEYS.threshold]: thresholdOf(undefined) }, true],
    ["a threshold result of version 1", { [TEST_KEYS.threshold]: thresholdOf(1) }, true],
    ["a current threshold result", { [TEST_KEYS.threshold]: thresholdOf(2) }, false],
    ["no threshold result", {}, false],
    ["an old result, already offered", { [TEST_KEYS.threshold]: thresholdOf(1), kq_migration_prompted: "1" }, false],
  ])("retake offer with %s", async (_case, stored, shown) => {
    vi.useFakeTimers();
    // An optional result keeps the other notice away.
    freshPage({}, { ...ONBOARDED, ...stored, [TEST_KEYS.spatialTune]: JSON.stringify({ head_radius: 0.09, cue_strength: 0.5, pinna_scale: 1 }) });
    hearingReads();
    const reload = vi.spyOn(page, "reload").mockImplementation(() => {});
    render(<Toasts />);
    const title = "Improved hearing assessment available";
    scheduleStartNotices();
    await vi.advanceTimersByTimeAsync(1799);
    expect(currentToasts().some((t) => t.title === title)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const toast = currentToasts().find((t) => t.title === title);
    expect(toast !== undefined).toBe(shown);
    if (!toast) return;
    expect(toast.message).toBe("The hearing assessment is now more precise. Retake it for more accurate results.");
    expect(localStorage.getItem("kq_migration_prompted")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(9999);
    expect(currentToasts()).toContain(toast);
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Retake assessment" })));
    expect(localStorage.getItem("brelvantine_onboarding_completed")).toBeNull();
    expect(reload).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(currentToasts()).not.toContain(toast);
  });

  const nudgeCases: Array<[string, Record<string, string>, boolean]> = [
    ["no optional result", {}, true],
    ...OPTIONAL_ASSESSMENTS.map((id): [string, Record<string, string>, boolean] => [`a ${id} result`, { [TEST_KEYS[id]]: JSON.stringify(optionalRecord(id)) }, false]),
    ["no optional result, already nudged", { kq_personalize_nudged: "1" }, false],
  ];
  it.each(nudgeCases)("finish nudge with %s", async (_case, stored, shown) => {
    vi.useFakeTimers();
    freshPage({}, { ...ONBOARDED, ...stored });
    hearingReads();
    render(<Toasts />);
    const title = "Finish your Signature";
    scheduleStartNotices();
    await vi.advanceTimersByTimeAsync(4199);
    expect(currentToasts().some((t) => t.title === title)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const toast = currentToasts().find((t) => t.title === title);
    expect(toast !== undefined).toBe(shown);
    if (!toast) return;
    expect(toast.message).toBe("Complete the optional hearing assessments for more accurate sound.");
    await act(async () => {});
    act(() => void fireEvent.click(screen.getByRole("button", { name: "Open" })));
    expect(shellState().route).toBe("personalization");
    await vi.advanceTimersByTimeAsync(8999);
    expect(currentToasts()).toContain(toast);
    await vi.advanceTimersByTimeAsync(1);
    expect(currentToasts()).not.toContain(toast);
  });

  it("neither notice while the onboarding runs", async () => {
    vi.useFakeTimers();
    freshPage({}, { [TEST_KEYS.threshold]: thresholdOf(1) });
    forgetStartupRun();
    hearingReads();
    provideOnboarding(() => <p>Onboarding here</p>);
    render(<Root />);
    await vi.advanceTimersByTimeAsync(15000);
    expect(currentToasts().map((t) => t.title)).toEqual([]);
    expect(localStorage.getItem("kq_migration_prompted")).toBeNull();
  });
});

function optionalRecord(id: (typeof OPTIONAL_ASSESSMENTS)[number]): Record<string, unknown> {
  switch (id) {
    case "loudness":
      return { equal_loudness_points: [] };
    case "masking":
      return { results: [], signature: {} };
    case "spatial":
      return { profile: {} };
    case "spatialTune":
      return { head_radius: 0.09, cue_strength: 0.5, pinna_scale: 1 };
  }
}

describe("settings keys", () => {
  it("Ctrl+, opens the settings, Escape closes them, with or without Ctrl", async () => {
    freshPage({}, ONBOARDED);
    render(<Root />);
    const key = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", init)));
    key({ key: ",", shiftKey: false });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    key({ key: ",", ctrlKey: true });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    key({ key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    key({ key: ",", metaKey: true });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    key({ key: "Escape", ctrlKey: true });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    await act(settle);
  });

  it("Escape without open settings leaves the shell alone", () => {
    freshPage({}, ONBOARDED);
    const undo = installRootReactions();
    const before = shellState();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    undo();
    expect(shellState()).toBe(before);
  });
});
