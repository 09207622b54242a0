import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { argsOf, freshPage, names, settle } from "../testing/fresh_page";
import { AudioSetupDialog } from "./AudioSetupDialog";

afterEach(cleanup);

const DEVICES = {
  driverless_supported: false,
  list_input_devices: ["Microphone", "Stereo Mix (Realtek)", "Ondara Audio"],
  list_output_devices: ["Ondara Audio", "Speakers", "Headphones"],
};

async function openDialog(answers: Record<string, unknown>) {
  const fake = freshPage(answers);
  let closed = false;
  render(<AudioSetupDialog onClose={() => (closed = true)} />);
  await act(settle);
  return { fake, closed: () => closed };
}

describe("audio setup dialog", () => {
  it("preselects the first loopback input and the first real output", async () => {
    await openDialog(DEVICES);
    const [input, output] = screen.getAllByRole("combobox") as HTMLSelectElement[];
    expect(input.value).toBe("Stereo Mix (Realtek)");
    expect(output.value).toBe("Speakers");
  });

  it("connects through the cable and then pins the chosen output", async () => {
    const { fake, closed } = await openDialog({
      ...DEVICES,
      find_virtual_device: { id: "cable", name: "Ondara Audio" },
      get_default_output: { id: "spk", name: "Speakers" },
      get_output_volume: 1,
    });
    fireEvent.change(screen.getAllByRole("combobox")[1], { target: { value: "Headphones" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await act(settle);
    expect(argsOf(fake, "set_default_output")).toEqual([{ id: "cable" }]);
    expect(argsOf(fake, "set_output_device").at(-1)).toEqual({ deviceName: "Headphones" });
    expect(localStorage.getItem("kq_output_device")).toBe("Headphones");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(localStorage.getItem("kq_audio_setup_done")).toBe("true");
    expect(closed()).toBe(true);
  });

  it("falls back to the listener's own choice when no cable is found", async () => {
    const { fake } = await openDialog({ ...DEVICES, find_virtual_device: null, get_output_volume: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await act(settle);
    expect(argsOf(fake, "set_input_device")).toEqual([{ deviceName: "Stereo Mix (Realtek)" }]);
    expect(argsOf(fake, "set_output_device")).toEqual([{ deviceName: "Speakers" }]);
    expect(localStorage.getItem("kq_input_device")).toBe("Stereo Mix (Realtek)");
    // The manual start goes through the same capture start as the page's.
    expect(names(fake).slice(-1)).toEqual(["get_output_volume"]);
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
  });

  it("never offers or accepts an output together with its own monitor", async () => {
    const connect = () => screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    await openDialog({ list_input_devices: ["Monitor of Built-in Audio"], list_output_devices: ["Built-in Audio"] });
    expect(screen.getByRole("alert").textContent).toBe(
      '"Monitor of Built-in Audio" records what "Built-in Audio" plays, so Ondara would hear its own sound and ' +
        'play it again, louder each time. Add the virtual cable "Ondara Audio", let applications play into it ' +
        "and listen to it here.",
    );
    expect(connect().disabled).toBe(true);
    cleanup();

    await openDialog({
      list_input_devices: ["Monitor of Speakers", "Monitor of Ondara Audio", "Ondara Audio"],
      list_output_devices: ["Ondara Audio", "Speakers", "Headphones"],
    });
    const [input, output] = screen.getAllByRole("combobox") as HTMLSelectElement[];
    expect([input.value, output.value]).toEqual(["Monitor of Ondara Audio", "Speakers"]);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.change(input, { target: { value: "Monitor of Speakers" } });
    expect(screen.getByRole("alert").textContent).toContain(
      'Listen to "Monitor of Ondara Audio" instead: applications play into it and Ondara plays on "Speakers".',
    );
    expect(connect().disabled).toBe(true);
    fireEvent.change(output, { target: { value: "Headphones" } });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(connect().disabled).toBe(false);
  });

  it("reaches its last step even when every command is rejected", async () => {
    const reject = { reject: "engine gone" };
    await openDialog({
      list_input_devices: reject,
      list_output_devices: reject,
      driverless_supported: reject,
      find_virtual_device: reject,
      set_output_device: reject,
      start_passthrough: reject,
    });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await act(settle);
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
  });
});
