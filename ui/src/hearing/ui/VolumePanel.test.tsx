import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { desktopIo } from "../io";
import { freshPage, names, settle } from "../../testing/fresh_page";
import { VolumePanel } from "./VolumePanel";

afterEach(cleanup);

const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;

// A sample leaves the engine idle; what was playing must come back whether the
// sample is stopped or the view left while it plays.
describe("the listening volume's sample", () => {
  it.each([
    ["stopped", () => fireEvent.click(button("Stop"))],
    ["left", (view: ReturnType<typeof render>) => view.unmount()],
  ])("%s: the tone stops, then processing resumes", async (_name, end) => {
    const fake = freshPage();
    const view = render(<VolumePanel io={desktopIo} />);
    fireEvent.click(button("Play a sample"));
    await act(settle);
    expect(names(fake)).toContain("play_band_complex");
    end(view);
    await act(settle);
    const after = names(fake).slice(names(fake).indexOf("play_band_complex") + 1);
    expect(after.filter((n) => n === "stop_tone" || n === "resume_after_test")).toEqual(["stop_tone", "resume_after_test"]);
  });

  it("left without a sample: nothing to resume (the test's own end resumes)", async () => {
    const fake = freshPage();
    render(<VolumePanel io={desktopIo} />).unmount();
    await act(settle);
    expect(names(fake)).not.toContain("resume_after_test");
  });
});
