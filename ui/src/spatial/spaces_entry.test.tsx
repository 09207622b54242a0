import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { freshPage } from "../testing/fresh_page";
import { forgetSpatial } from "./forget";
import { SpacesPage } from "./pages/SpacesPage";

afterEach(() => {
  cleanup();
  forgetSpatial();
});

const delays = () => [...document.querySelectorAll<HTMLElement>(".env-slot")].map((slot) => parseFloat(slot.style.animationDelay));

describe("the environment cards' entry", () => {
  it.each([
    ["the built-in rooms", 0],
    ["eight custom rooms before them", 8],
  ])("with %s, every card rises 0.04 s after the one before, the Phonebooth too, at most 0.3 s", (_case, customs) => {
    const rooms = Array.from({ length: customs }, (_, i) => ({
      id: `custom-${i}`,
      name: `Room ${i}`,
      room: { width: 4, length: 5, height: 2.7, absorption: 0.3 },
      created_at: 1000 - i,
    }));
    freshPage({}, customs ? { kq_custom_rooms: JSON.stringify(rooms) } : {});
    render(<SpacesPage />);
    const shown = delays();
    const phonebooth = document.querySelector(".env-slot:has([data-art=phonebooth])");
    expect(phonebooth).not.toBeNull();
    expect(shown).toHaveLength(customs + 6);
    shown.forEach((delay, i) => expect(delay).toBeCloseTo(Math.min(i * 0.04, 0.3), 6));
  });
});
