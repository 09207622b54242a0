import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, freshPage, settle } from "../testing/fresh_page";
import { LoudGuardPanel } from "./LoudGuardPanel";

afterEach(cleanup);

describe("loud guard panel", () => {
  it("changes the guard through the sound state and tells the last intervention", async () => {
    const fake = freshPage({}, { brelvantine_preferences: JSON.stringify({ loudnessComp: false }) });
    render(<LoudGuardPanel />);
    fireEvent.change(screen.getByRole("slider", { name: "Guard strength" }), { target: { value: "0.6" } });
    await act(settle);
    expect(argsOf(fake, "set_loud_guard")).toEqual([{ enabled: true, strength: 0.6 }]);

    act(() => fake.emit("audio-levels", { guard_cut_db: 0.5 }));
    expect(screen.queryByText(/Last stepped in/)).toBeNull();
    act(() => fake.emit("audio-levels", { guard_cut_db: 4.2 }));
    expect(screen.getByText("Last stepped in just now, turning a moment down 4 dB.")).toBeTruthy();

    fireEvent.click(screen.getByRole("switch", { name: "Loud sound guard" }));
    await act(settle);
    expect(argsOf(fake, "set_loud_guard").at(-1)).toEqual({ enabled: false, strength: 0.6 });
    expect(screen.queryByRole("slider")).toBeNull();
  });
});
