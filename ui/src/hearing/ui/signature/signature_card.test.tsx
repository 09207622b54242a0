import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { APP_PROFILES } from "../../../options/app_profiles";
import { currentToasts } from "../../../shell/toast";
import { freshPage, names, settle } from "../../../testing/fresh_page";
import { SignatureCard } from "./SignatureCard";

afterEach(cleanup);

const MUSIC = APP_PROFILES[0];

describe("signature card notices", () => {
  it("applying the Signature says which one now plays", async () => {
    const fake = freshPage();
    render(<SignatureCard profile={MUSIC} score={0.5} onExport={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Apply your Signature" }));
    await act(settle);
    expect(names(fake)).toContain("apply_eq");
    expect(currentToasts().map((t) => [t.kind, t.title])).toContainEqual(["info", "Applied “Your Signature · Music”"]);
  });

  it.each([
    {
      case: "saved: where the file is",
      event: "download-saved",
      payload: { path: "/home/a/Downloads/personalization-2026-12-18.ondara" },
      toast: { kind: "info", title: "Exported your data", message: "Saved as /home/a/Downloads/personalization-2026-12-18.ondara" },
    },
    {
      case: "failed: why",
      event: "download-failed",
      payload: { path: "/home/a/Downloads/x.ondara", error: "No space left on device" },
      toast: { kind: "error", title: "Could not export your data", message: "No space left on device" },
    },
  ])("exporting says what the shell did with the file, $case", async ({ event, payload, toast }) => {
    const fake = freshPage();
    let exported = 0;
    render(<SignatureCard profile={MUSIC} score={0.5} onExport={() => exported++} />);
    const seen = Math.max(0, ...currentToasts().map((t) => t.id));
    const shown = () => currentToasts().filter((t) => t.id > seen).map(({ kind, title, message }) => ({ kind, title, message }));
    fireEvent.click(screen.getByRole("button", { name: "Export my data" }));
    expect(exported).toBe(1);
    await act(settle);
    expect(shown()).toEqual([]);
    await act(async () => {
      fake.emit(event, payload);
      await settle();
    });
    expect(shown()).toEqual([toast]);
    expect(fake.listenerCount("download-saved") + fake.listenerCount("download-failed")).toBe(0);
  });
});
