import { describe, expect, it } from "vitest";
import { argsOf, freshPage, settle } from "../testing/fresh_page";
import { registerGlobalShortcuts } from "./global_shortcuts";
import { shellState } from "./shell_state";

describe("system-wide shortcuts", () => {
  it("registers both, acts on presses only, and unregisters", async () => {
    const fake = freshPage({}, { brelvantine_preferences: JSON.stringify({ loudnessComp: false }) });
    const undo = registerGlobalShortcuts();
    expect(argsOf(fake, "shell_shortcut_register")).toEqual([
      { shortcut: "CommandOrControl+Shift+A" },
      { shortcut: "CommandOrControl+Shift+M" },
    ]);
    fake.emit("shortcut", { shortcut: "CommandOrControl+Shift+M", state: "Released" });
    fake.emit("shortcut", { shortcut: "CommandOrControl+Shift+Q", state: "Pressed" });
    await settle();
    expect(shellState()).toMatchObject({ muted: false, abActive: false });
    fake.emit("shortcut", { shortcut: "CommandOrControl+Shift+M", state: "Pressed" });
    fake.emit("shortcut", { shortcut: "CommandOrControl+Shift+A", state: "Pressed" });
    await settle();
    expect(shellState()).toMatchObject({ muted: true, abActive: true });
    undo();
    expect(fake.listenerCount("shortcut")).toBe(0);
    expect(argsOf(fake, "shell_shortcut_unregister")).toHaveLength(2);
  });
});
