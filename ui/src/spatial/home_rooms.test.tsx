import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { currentToasts } from "../shell/toast";
import { freshPage, settle } from "../testing/fresh_page";
import { installFakeSpatialEngine } from "../testing/fake_spatial_engine";
import { forgetSpatial } from "./forget";
import { HomeRooms } from "./pages/HomeRooms";

afterEach(() => {
  cleanup();
  forgetSpatial();
});

const pressed = (name: string) => screen.getByRole("button", { name }).getAttribute("aria-pressed");

describe("home room tiles", () => {
  it("mark the room that plays and say that a tap applied one", async () => {
    freshPage({}, { kq_active_env_id: "recording-studio" });
    installFakeSpatialEngine();
    render(<HomeRooms />);
    expect(pressed("Recording Studio")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Concert Hall" }));
    await act(settle);
    expect([pressed("Recording Studio"), pressed("Concert Hall")]).toEqual(["false", "true"]);
    expect(currentToasts().map((t) => [t.kind, t.title])).toContainEqual(["info", "Applied “Concert Hall”"]);
  });

  it("a room the engine refuses stays unpressed and only its error shows", async () => {
    freshPage({ set_virtual_room: { reject: "room dimensions must be positive" } });
    render(<HomeRooms />);
    const seen = Math.max(0, ...currentToasts().map((t) => t.id));
    fireEvent.click(screen.getByRole("button", { name: "Screening Room" }));
    await act(settle);
    expect(pressed("Screening Room")).toBe("false");
    const shown = currentToasts().filter((t) => t.id > seen);
    expect(shown.map((t) => [t.kind, t.title])).toEqual([["error", "This room could not be applied"]]);
  });
});
