import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { argsOf, freshPage, names, settle } from "../testing/fresh_page";
import { HeadTrackingPanel } from "./HeadTrackingPanel";
import { angleText, headTiming, loadShaping, sendShaping, setHeadTrackingOn, startHeadTracking } from "./head_tracking";

afterEach(cleanup);
beforeEach(() => {
  headTiming.repairSettleMs = 0;
  headTiming.statusPollMs = 60_000;
});

const ACTIVE = { active: true, device: "WH-1000XM5", yaw: 5.4, pitch: -12, roll: 0, problem: null, headset: "WH-1000XM5" };

describe("head tracking client", () => {
  it("shaping: stored fields over the defaults, garbage ignored, all three sent", async () => {
    const cases: Array<[string | undefined, object]> = [
      ['{"deadzone":4}', { deadzone: 4, strength: 0.85, recenter: 20 }],
      ["not json", { deadzone: 10, strength: 0.85, recenter: 20 }],
      ['{"deadzone":"x","strength":1e999}', { deadzone: 10, strength: 0.85, recenter: 20 }],
      ["[1,2]", { deadzone: 10, strength: 0.85, recenter: 20 }],
    ];
    for (const [stored, expected] of cases) {
      const fake = freshPage({}, { kq_head_shaping: stored });
      expect(loadShaping()).toEqual(expected);
      await sendShaping();
      expect(argsOf(fake, "head_tracking_set_shaping")).toEqual([expected]);
    }
  });

  it("angles read with a sign and three places", () => {
    expect(angleText(5.4)).toBe("+  5");
    expect(angleText(-12)).toBe("-12");
    expect(angleText(0)).toBe("+  0");
  });

  it("switching off during the retries of a start stops them and stops the tracker", async () => {
    const fake = freshPage({ head_tracking_start: { reject: "no Sony head tracker found" } });
    const started = startHeadTracking(4, 5);
    await settle();
    localStorage.setItem("kq_head_tracking", "0");
    expect(await started).toBeNull();
    expect(names(fake).filter((n) => n === "head_tracking_start").length).toBeLessThan(4);
    expect(names(fake).at(-1)).toBe("head_tracking_stop");
  });

  it("switching on stores the switch, watches, then starts; off stops", async () => {
    const fake = freshPage({ head_tracking_start: "WH-1000XM5" });
    await setHeadTrackingOn(true);
    expect(names(fake)).toEqual(["head_tracking_watch", "head_tracking_start"]);
    await setHeadTrackingOn(false);
    expect(names(fake).slice(2)).toEqual(["head_tracking_watch", "head_tracking_stop"]);
    expect(argsOf(fake, "head_tracking_watch")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(localStorage.getItem("kq_head_tracking")).toBe("0");
  });
});

describe("head tracking card", () => {
  it("shows the live pose from the events and recenters", async () => {
    const fake = freshPage({ head_tracking_status: ACTIVE, head_tracking_repair_installed: false });
    render(<HeadTrackingPanel />);
    await act(settle);
    expect(screen.getByText("Tracking with WH-1000XM5.")).toBeTruthy();
    expect(document.querySelector(".pose-text")?.textContent).toBe("yaw +  5° \u00a0 pitch -12°");
    act(() => fake.emit("head-pose", { ...ACTIVE, yaw: -30.2 }));
    expect(document.querySelector(".pose-text")?.textContent).toBe("yaw -30° \u00a0 pitch -12°");
    fireEvent.click(screen.getByRole("button", { name: "Recenter" }));
    await act(settle);
    expect(names(fake)).toContain("head_tracking_recenter");
  });

  it("offers the repair, reports a declined approval, and hides 'every time' once installed", async () => {
    const problem = "Headphones connected, but the system keeps the head tracker from Ondara. Repair below.";
    const fake = freshPage({
      head_tracking_status: { ...ACTIVE, active: false, device: null, problem },
      head_tracking_repair_installed: false,
      head_tracking_repair_driver: { reject: "the administrator prompt was declined or could not be shown" },
    });
    render(<HeadTrackingPanel />);
    await act(settle);
    expect(screen.getByText(problem).className).toBe("warning");
    expect(screen.getByText(/^Headphones connected but not tracking\? The system keeps/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Repair once" }));
    await act(settle);
    expect(screen.getByText("The approval was declined.", { exact: false })).toBeTruthy();

    fake.setAnswer("head_tracking_install_repair", null);
    fake.setAnswer("head_tracking_repair_installed", true);
    fireEvent.click(screen.getByRole("button", { name: "Repair every time" }));
    await act(settle);
    await act(settle);
    expect(screen.queryByRole("button", { name: "Repair every time" })).toBeNull();
    expect(screen.getByText(/^Automatic repair is on\./)).toBeTruthy();
  });

  it("off without a headset: the switch waits for one", async () => {
    freshPage({ head_tracking_status: null }, { kq_head_tracking: "0" });
    render(<HeadTrackingPanel />);
    await act(settle);
    expect(screen.getByText("Connect a supported headset to turn this on.")).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Show all" }));
    expect(screen.getByText(/Sony WH-1000XM5, Sony WH-1000XM6, .*Sony ULT WEAR$/)).toBeTruthy();
  });

  it("sliders save the shaping and Reset brings the defaults back", async () => {
    const fake = freshPage({ head_tracking_status: null });
    render(<HeadTrackingPanel />);
    await act(settle);
    fireEvent.change(screen.getByRole("slider", { name: "Head tracking sensitivity" }), { target: { value: "50" } });
    await act(settle);
    expect(JSON.parse(localStorage.getItem("kq_head_shaping")!)).toEqual({ deadzone: 10, strength: 0.5, recenter: 20 });
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await act(settle);
    expect(argsOf(fake, "head_tracking_set_shaping").at(-1)).toEqual({ deadzone: 10, strength: 0.85, recenter: 20 });
  });
});
