import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { currentToasts } from "../shell/toast";
import { freshPage, names, settle } from "../testing/fresh_page";
import { NO_NETWORK_TEXT, PhoneRemoteCard } from "./PhoneRemoteCard";

afterEach(cleanup);

const INFO = { host: "192.168.1.5", hosts: ["192.168.1.5"], port: 47215, token: "a".repeat(64) };

describe("phone remote card", () => {
  it("switching on shows the pairing code and address; off stops the server and clears it", async () => {
    const fake = freshPage({ remote_start: INFO, remote_regenerate: { ...INFO, token: "b".repeat(64) } });
    render(<PhoneRemoteCard />);
    fireEvent.click(screen.getByRole("switch", { name: "Control from your phone" }));
    await act(settle);
    const firstCode = (screen.getByRole("img", { name: "Pairing code" }) as HTMLImageElement).src;
    expect(firstCode.startsWith("data:image/")).toBe(true);
    expect(screen.getByText("192.168.1.5:47215")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "New pairing code" }));
    await act(settle);
    expect((screen.getByRole("img", { name: "Pairing code" }) as HTMLImageElement).src).not.toBe(firstCode);
    expect(currentToasts().some((t) => t.title === "New pairing code")).toBe(true);

    fireEvent.click(screen.getByRole("switch"));
    await act(settle);
    expect(screen.queryByRole("img", { name: "Pairing code" })).toBeNull();
    expect(names(fake)).toContain("remote_stop");
    expect(localStorage.getItem("kq_remote_enabled")).toBe("0");
  });

  it("a failed start turns the switch back off with an error", async () => {
    freshPage({ remote_start: { reject: "no port free" } });
    render(<PhoneRemoteCard />);
    fireEvent.click(screen.getByRole("switch"));
    await act(settle);
    expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(false);
    expect(currentToasts().some((t) => t.kind === "error" && t.title === "Could not start the remote server")).toBe(true);
  });

  it("opening with the remote enabled fetches the code", async () => {
    const fake = freshPage({ remote_start: INFO }, { kq_remote_enabled: "1" });
    render(<PhoneRemoteCard />);
    await act(settle);
    expect(names(fake)[0]).toBe("remote_start");
    expect(screen.getByRole("img", { name: "Pairing code" })).toBeTruthy();
  });

  it.each([
    { case: "a network outside the private ranges", hosts: ["192.0.2.2"], host: "192.0.2.2", shown: "192.0.2.2:47215", warned: false },
    { case: "loopback listed first", hosts: ["127.0.0.1", "192.168.1.5"], host: "127.0.0.1", shown: "192.168.1.5:47215", warned: false },
    { case: "an answer without hosts", hosts: undefined, host: "10.0.0.3", shown: "10.0.0.3:47215", warned: false },
    { case: "loopback alone", hosts: ["127.0.0.1"], host: "127.0.0.1", shown: "127.0.0.1:47215", warned: true },
  ])("shows the address a phone can reach: $case", async ({ hosts, host, shown, warned }) => {
    freshPage({ remote_start: { ...INFO, host, hosts } }, { kq_remote_enabled: "1" });
    render(<PhoneRemoteCard />);
    await act(settle);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByText(NO_NETWORK_TEXT) !== null).toBe(warned);
  });
});
