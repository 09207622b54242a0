import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopIo } from "../io";
import { argsOf, freshPage, settle } from "../../testing/fresh_page";
import { TasteView } from "./TasteView";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Role queries walk the accessibility tree, which is slow in jsdom.
const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;

describe("the taste questions without a content type", () => {
  it("weighs genres and wishes, stores the taste result and hands the view's sound back", async () => {
    const fake = freshPage();
    const updates: unknown[] = [];
    let closed = 0;
    const view = render(<TasteView contentType={null} io={desktopIo} update={(p) => updates.push(p)} onClose={() => (closed += 1)} />);
    for (const label of ["Pop", "Rock", "Lo-fi / Chill"]) fireEvent.click(button(label));
    // A second press takes a genre back out.
    fireEvent.click(button("Lo-fi / Chill"));
    expect(button("Lo-fi / Chill").getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(button("Build your sound"));
    await act(settle);

    const stored = JSON.parse(localStorage.getItem("brelvantine_taste")!);
    expect(stored.vector).toMatchObject({ bass_quantity: 0.15, presence: 0.35, brightness: 0.2, midrange_forwardness: 0.13, dynamic_range: 0.1 });
    expect(stored).toMatchObject({ raw_responses: [], derived_profile_name: "Natural & Balanced" });
    expect(updates).toEqual([{ tasteTest: stored }]);
    expect(document.querySelector(".taste-view h2")?.textContent).toBe("Natural & Balanced");
    await vi.waitFor(() => expect(screen.getByText("Your Signature: forward presence.")).toBeTruthy(), { timeout: 5000 });

    fireEvent.click(button("Continue"));
    expect(closed).toBe(1);
    view.unmount();
    await act(settle);
    // Nothing was played, so the main EQ was never replaced.
    expect(argsOf(fake, "apply_eq")).toEqual([]);
    expect(fake.calls.map((c) => c.name)).toEqual(expect.arrayContaining(["stop_tone", "resume_after_test"]));
  });
});

describe("the taste result text", () => {
  it("is typed out one character every 16 ms", async () => {
    vi.useFakeTimers();
    freshPage();
    render(<TasteView contentType={null} io={desktopIo} onClose={() => {}} />);
    fireEvent.click(button("Pop"));
    fireEvent.click(button("Build your sound"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    const text = "Your Signature: clean and natural.";
    const shown = () => screen.getByLabelText(text).textContent;
    expect(shown()).toBe("");
    await act(() => vi.advanceTimersByTimeAsync(16 * 10));
    expect(shown()).toBe(text.slice(0, 10));
    await act(() => vi.advanceTimersByTimeAsync(16 * text.length));
    expect(shown()).toBe(text);
  });
});
