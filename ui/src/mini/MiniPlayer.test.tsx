import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, freshPage, settle } from "../testing/fresh_page";
import { MiniPlayer } from "./MiniPlayer";
import { readNowPlaying, titleLine } from "./now_playing";

afterEach(cleanup);

const TRACK = { title: "Song", artist: "Band", playing: true, thumb: "data:image/png;base64,AAAA", art_unchanged: false };

describe("now playing", () => {
  it.each([
    [null, "Nothing playing"],
    [{ title: "Song", artist: "", playing: true, thumb: null }, "Song"],
    [{ title: "Song", artist: "Band", playing: true, thumb: null }, "Song by Band"],
    [{ title: "", artist: "Band", playing: false, thumb: null }, "Nothing playing"],
  ])("%j reads as %s", (track, line) => {
    expect(titleLine(track)).toBe(line);
  });

  it("keeps the previous picture when the art is unchanged, and accepts only inline images", async () => {
    const fake = freshPage({ get_now_playing: TRACK });
    const first = await readNowPlaying(null);
    fake.setAnswer("get_now_playing", { ...TRACK, thumb: null, art_unchanged: true });
    expect((await readNowPlaying(first))?.thumb).toBe(TRACK.thumb);
    fake.setAnswer("get_now_playing", { ...TRACK, thumb: "https://example.invalid/a.png" });
    expect((await readNowPlaying(first))?.thumb).toBeNull();
  });
});

describe("mini player", () => {
  it("renders nothing playing, then the track, and flips play at once", async () => {
    const fake = freshPage({ get_now_playing: null });
    render(<MiniPlayer />);
    await act(settle);
    expect(screen.getByText("Nothing playing")).toBeTruthy();
    fake.setAnswer("get_now_playing", TRACK);
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      await settle();
    });
    expect(screen.getByText("Song by Band")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    expect(fake.calls.map((c) => c.name)).toContain("media_play_pause");
  });

  it("moves the volume through the same model as the main window", async () => {
    const fake = freshPage({ get_now_playing: null }, {
      kq_driverless_supported: "1",
      brelvantine_preferences: JSON.stringify({ loudnessComp: false }),
    });
    render(<MiniPlayer />);
    await act(settle);
    fireEvent.change(screen.getByRole("slider", { name: "Volume" }), { target: { value: "35" } });
    await act(settle);
    expect(argsOf(fake, "set_output_volume")).toEqual([{ scalar: 0.35 }]);
    expect(argsOf(fake, "set_volume")).toEqual([{ volume: 1 }]);
    expect(localStorage.getItem("kq_volume")).toBe("35");
  });

  it("cycles the application profile and toggles bypass", async () => {
    const fake = freshPage({ get_now_playing: null });
    render(<MiniPlayer />);
    fireEvent.click(screen.getByRole("button", { name: "Profile" }));
    fireEvent.click(screen.getByRole("button", { name: "Bypass" }));
    await act(settle);
    expect(localStorage.getItem("kq_active_app_profile")).toBe("browser");
    expect(argsOf(fake, "set_bypass")).toEqual([{ bypassed: true }]);
    expect(localStorage.getItem("kq_bypass_state")).toBe("1");
  });
});
