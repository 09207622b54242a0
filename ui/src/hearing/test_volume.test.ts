import { describe, expect, it } from "vitest";
import { argsOf, freshPage } from "../testing/fresh_page";
import { forgetTransportCache } from "./stored_context";
import { latestOnly } from "./latest_only";
import { TestVolume, finishTestVolume } from "./test_volume";
import { manualIo } from "./testing/fake_io";

const level = (scalar: number, device = "Headphones", transport = "usb") => ({ device, scalar, db: null, transport });
const HEADPHONE = { name: "Sony WH-1000XM4", id: "sony-wh1000xm4" };

function setup(levels: unknown[], stored: Record<string, string> = {}) {
  const fake = freshPage({}, stored);
  forgetTransportCache();
  fake.setAnswers("get_output_level", levels);
  return { fake, io: manualIo() };
}

describe("test-volume capture", () => {
  it("starts with the record, the pending hand-back and the transport", async () => {
    const { io } = setup([level(0.5)]);
    const record = await new TestVolume(io, HEADPHONE).start();
    expect(record).toEqual({
      mode: "own", scalar: 0.5, db: null, device: "Headphones", headphone: "Sony WH-1000XM4", headphone_id: "sony-wh1000xm4", listen_scalar: 0.5, listen_db: null,
    });
    expect(JSON.parse(localStorage.getItem("kq_test_volume_pending")!)).toEqual({ device: "Headphones", scalar: 0.5 });
    expect(JSON.parse(localStorage.getItem("kq_output_transports")!)).toEqual({ Headphones: "usb" });
  });

  it.each([
    ["a failing read", { reject: "no output" }],
    ["an unreadable scalar", { device: "Headphones", scalar: null }],
  ])("%s gives nulls and an inert capture", async (_case, answer) => {
    const { fake, io } = setup([answer]);
    const volume = new TestVolume(io, HEADPHONE);
    expect((await volume.start()).scalar).toBeNull();
    await volume.hold(1);
    await volume.end();
    expect(volume.drift()).toBe(0);
    expect(argsOf(fake, "set_output_volume")).toEqual([]);
    expect(localStorage.getItem("kq_test_volume_pending")).toBeNull();
  });

  it.each([
    ["a move of 0.01 is overridden at the end", 0.51, [{ scalar: 0.5 }], 0.5],
    ["a move of 0.02 becomes the volume to restore", 0.52, [], 0.52],
  ])("%s", async (_case, moved, sets, pending) => {
    const { fake, io } = setup([level(0.5)]);
    const volume = new TestVolume(io, HEADPHONE);
    await volume.start();
    fake.setAnswers("get_output_level", [level(moved)]);
    fake.emit("default-volume-changed", { volume: moved * 100 });
    await io.advance(100);
    fake.emit("default-volume-changed", { volume: moved * 100 });
    await io.advance(250);
    expect(JSON.parse(localStorage.getItem("kq_test_volume_pending")!).scalar).toBe(pending);
    await volume.end();
    expect(argsOf(fake, "set_output_volume")).toEqual(sets);
    expect(localStorage.getItem("kq_test_volume_pending")).toBeNull();
  });

  it("holds full volume, measures the drift and hands the start volume back", async () => {
    const { fake, io } = setup([level(0.5)]);
    const volume = new TestVolume(io, HEADPHONE);
    await volume.start();
    fake.setAnswers("get_output_level", [level(0.5), level(1)]);
    await volume.hold(1);
    expect(volume.drift()).toBeCloseTo(12.04, 2);
    await volume.end();
    expect(argsOf(fake, "set_output_volume")).toEqual([{ scalar: 1 }, { scalar: 0.5 }]);
  });

  it("another output device stops the capture, sets nothing there and keeps the pending record", async () => {
    const { fake, io } = setup([level(0.5)]);
    let lost = 0;
    const volume = new TestVolume(io, HEADPHONE, () => lost++);
    await volume.start();
    fake.setAnswers("get_output_level", [level(0.3, "Speakers")]);
    await volume.hold(1);
    await volume.end();
    expect([lost, volume.isLost]).toEqual([1, true]);
    expect(argsOf(fake, "set_output_volume")).toEqual([]);
    expect(localStorage.getItem("kq_test_volume_pending")).not.toBeNull();
  });
});

describe("hand-back at start-up", () => {
  const pending = JSON.stringify({ device: "Headphones", scalar: 0.5 });
  it.each([
    ["the same device gets its volume back", [level(1)], [{ scalar: 0.5 }], null],
    ["another device keeps the record", [level(1, "Speakers")], [], pending],
    ["an unreadable level keeps the record", [{ reject: "x" }], [], pending],
  ])("%s", async (_case, levels, sets, left) => {
    const { fake, io } = setup(levels, { kq_test_volume_pending: pending });
    await finishTestVolume(io);
    expect(argsOf(fake, "set_output_volume")).toEqual(sets);
    expect(localStorage.getItem("kq_test_volume_pending")).toBe(left);
  });

  it.each([["{"], ['{"device":"Headphones","scalar":1e999}'], ['"text"']])("drops an unusable record %s", async (raw) => {
    const { fake, io } = setup([level(1)], { kq_test_volume_pending: raw });
    await finishTestVolume(io);
    expect(argsOf(fake, "set_output_volume")).toEqual([]);
    expect(localStorage.getItem("kq_test_volume_pending")).toBeNull();
  });

  it("clamps a scalar above 1", async () => {
    const { fake, io } = setup([level(0.2)], { kq_test_volume_pending: JSON.stringify({ device: "Headphones", scalar: 1.4 }) });
    await finishTestVolume(io);
    expect(argsOf(fake, "set_output_volume")).toEqual([{ scalar: 1 }]);
  });
});

describe("slider sends", () => {
  it("keep one call in flight and send the latest value when it settles", async () => {
    const sent: number[] = [];
    const settle: Array<() => void> = [];
    const send = latestOnly((value: number) => {
      sent.push(value);
      return new Promise<void>((resolve) => settle.push(resolve));
    });
    const first = send(0.1);
    void send(0.2);
    void send(0.3);
    expect(sent).toEqual([0.1]);
    settle.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(sent).toEqual([0.1, 0.3]);
    settle.shift()!();
    await first;
    void send(0.4);
    expect(sent).toEqual([0.1, 0.3, 0.4]);
  });
});
