import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ONBOARDED, argsOf, freshPage, settle } from "../testing/fresh_page";
import { installRootReactions } from "../shell/reactions";
import { shellState } from "../shell/shell_state";
import { currentToasts } from "../shell/toast";
import { applyProfile, recentProfiles, toggleAB } from "../shell/operations";
import { ROUTES } from "../shell/routes";
import { providePage, provideWorkspace } from "../shell/pages";
import { Root } from "./Root";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(cleanup);

describe("navigation", () => {
  it("shows each route's title and follows kq:navigate with aliases", async () => {
    freshPage({}, ONBOARDED);
    render(<Root />);
    for (const route of ROUTES) {
      fireEvent.click(screen.getByRole("button", { name: route.title }));
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(route.title);
    }
    for (const [name, title] of [["equalizer", "Personalization"], ["home", "Home"], ["tune", "Personalization"], ["nowhere", "Personalization"]]) {
      act(() => void window.dispatchEvent(new CustomEvent("kq:navigate", { detail: name })));
      expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title);
    }
    await act(settle);
  });

  it.each([
    ["2", "spaces"],
    ["5", "personalization"],
    ["6", "home"],
    ["7", "home"],
  ])("Ctrl+%s goes to %s", (key, route) => {
    freshPage();
    const undo = installRootReactions();
    window.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true }));
    undo();
    expect(shellState().route).toBe(route);
  });
});

describe("pages", () => {
  it("shows an installed page in place of the title, and keeps the workspace mounted", async () => {
    freshPage({}, ONBOARDED);
    let mounts = 0;
    providePage("headphones", () => <p>Headphone list</p>);
    provideWorkspace(({ visible }) => {
      if (mounts === 0) mounts = 1;
      return <div data-testid="workspace" hidden={!visible} />;
    });
    render(<Root />);
    expect((screen.getByTestId("workspace") as HTMLElement).hidden).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Mix" }));
    expect((screen.getByTestId("workspace") as HTMLElement).hidden).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Headphones" }));
    expect(screen.getByText("Headphone list")).toBeTruthy();
    expect(screen.queryByRole("heading", { level: 1 })).toBeNull();
    expect(screen.getByTestId("workspace")).toBeTruthy();
    await act(settle);
  });
});

describe("settings", () => {
  it("the navigation's Settings opens the phone remote's card and closes it again", async () => {
    freshPage({ remote_start: { host: "127.0.0.1", hosts: ["127.0.0.1"], port: 47215, token: "a".repeat(64) } }, ONBOARDED);
    render(<Root />);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Control from your phone" }));
    await act(settle);
    expect(screen.getByRole("img", { name: "Pairing code" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    // The server keeps running with the dialog closed.
    expect(localStorage.getItem("kq_remote_enabled")).toBe("1");
    await act(settle);
  });
});

describe("reactions", () => {
  it.each([
    ["gaming", null, null],
    ["music", "Switched to Music profile", "music"],
    ["browser", "Switched to Browser profile", "browser"],
  ])("tray-profile %s", async (id, toastTitle, active) => {
    const fake = freshPage();
    const undo = installRootReactions();
    fake.emit("tray-profile", id);
    await settle();
    undo();
    expect(localStorage.getItem("kq_active_app_profile")).toBe(active);
    expect(currentToasts().some((t) => t.title === toastTitle)).toBe(toastTitle !== null);
  });

  it("the cable's volume change moves the interface volume", async () => {
    const fake = freshPage({}, { brelvantine_preferences: JSON.stringify({ loudnessComp: false }) });
    const undo = installRootReactions();
    fake.emit("default-volume-changed", { name: "CABLE Input", volume: 0.5, muted: false });
    await settle();
    undo();
    expect(shellState().volume).toBe(50);
    expect(argsOf(fake, "set_volume")).toEqual([{ volume: 0.5 }]);
  });

  it("follows the mini player's bypass and volume through storage", () => {
    freshPage();
    const undo = installRootReactions();
    window.dispatchEvent(new StorageEvent("storage", { key: "kq_bypass_state", newValue: "1" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "kq_volume", newValue: "37" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "kq_volume", newValue: "loud" }));
    undo();
    expect(shellState()).toMatchObject({ bypassed: true, volume: 37 });
  });

  it("Ctrl+Shift+M mutes, and the window's blur marks the page idle", async () => {
    const fake = freshPage({}, { brelvantine_preferences: JSON.stringify({ loudnessComp: false }) });
    const undo = installRootReactions();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "M", ctrlKey: true, shiftKey: true }));
    window.dispatchEvent(new Event("blur"));
    const idle = document.documentElement.hasAttribute("data-idle");
    window.dispatchEvent(new Event("focus"));
    await settle();
    undo();
    expect(shellState().muted).toBe(true);
    expect(argsOf(fake, "set_volume")).toEqual([{ volume: 0 }]);
    expect(idle).toBe(true);
    expect(document.documentElement.hasAttribute("data-idle")).toBe(false);
  });
});

describe("shared controls", () => {
  it("A/B sends a flat profile the engine accepts, and back the active one", async () => {
    const mine = { profile_name: "Mine", explanation: "", bands: [{ freq: 100, gain_db: 2, q: 1 }] };
    const fake = freshPage({}, { kq_active_profile: JSON.stringify(mine) });
    await toggleAB();
    await toggleAB();
    const sent = argsOf(fake, "apply_eq").map((a) => JSON.parse(a.profileJson as string));
    expect(sent[0]).toMatchObject({ profile_name: "Bypass", bands: [{ freq: 1000, gain_db: 0, q: 1 }] });
    expect(sent[1]).toEqual(mine);
  });

  it("applying a profile keeps the five most recent, unique by name", async () => {
    freshPage({}, {
      brelvantine_preferences: JSON.stringify({ loudnessComp: false }),
      kq_profile_history: JSON.stringify([{ profile_name: "My House Sound", explanation: "", bands: [] }]),
    });
    expect(recentProfiles().map((p) => p.profile_name)).toEqual(["Your Signature"]);
    for (const name of ["a", "b", "c", "a", "d", "e", "f"]) {
      await applyProfile({ profile_name: name, explanation: "", bands: [{ freq: 100, gain_db: 1, q: 1 }] });
    }
    const history = JSON.parse(localStorage.getItem("kq_profile_history")!).map((p: { profile_name: string }) => p.profile_name);
    expect(history).toEqual(["f", "e", "d", "a", "c"]);
    expect(currentToasts().at(-1)?.title).toBe("Applied “f”");
  });
});

describe("error boundary", () => {
  it("shows the recovery message instead of a broken page", () => {
    const Broken = () => {
      throw new Error("render exploded");
    };
    const quiet = console.error;
    console.error = () => {};
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    console.error = quiet;
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("render exploded")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload Ondara" })).toBeTruthy();
  });
});
