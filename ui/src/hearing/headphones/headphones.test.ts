import { afterEach, describe, expect, it } from "vitest";
import { CURATED, SHORTLIST, characterOf, correctionIdByName, fetchDatabase, forgetDatabase, lookup, resolveCorrectionId, search } from "./catalog";
import { parseDeviceName } from "./device_name";
import fixture from "./headphones-autoeq.fixture.json";
import { matchDevice } from "./matching";

afterEach(() => forgetDatabase());

const respond = (status: number, body: string) => (async () => new Response(body, { status })) as unknown as typeof fetch;

describe("device names", () => {
  it.each([
    ["Headphones (WH-1000XM4 Hands-Free AG Audio)", null, "headphone", "WH-1000XM4"],
    ["Speakers (Realtek High Definition Audio)", null, "speakers", "Realtek High Definition Audio"],
    ["Headset (2- Jabra Elite 75t Stereo)", null, "headphone", "Jabra Elite 75t"],
    ["CABLE Input (VB-Audio Virtual Cable)", null, "virtual", "CABLE Input (VB-Audio Virtual Cable)"],
    ["Ondara Audio", null, "virtual", "Ondara Audio"],
    ["", null, "unknown", ""],
    // The sound server's descriptions: a profile suffix, no "Kind (device)" form.
    ["Built-in Audio Analog Stereo", "builtin", "unknown", "Built-in Audio"],
    ["HDA Intel PCH Digital Stereo (HDMI)", null, "unknown", "HDA Intel PCH"],
    ["WH-1000XM4", "bluetooth", "unknown", "WH-1000XM4"],
    ["USB Headset Analog Stereo", "usb", "headphone", "USB Headset"],
    ["Laptop Speaker Analog Surround 5.1", null, "speakers", "Laptop Speaker"],
    ["Null Output", "virtual", "virtual", "Null Output"],
  ])("%s", (name, transport, kind, device) => {
    expect(parseDeviceName(name, transport)).toEqual({ raw: name, kind, device });
  });
});

describe("the correction database", () => {
  it("registers every record of the fixture and answers the search list", async () => {
    const list = await fetchDatabase(respond(200, JSON.stringify(fixture)));
    expect(list).toHaveLength(fixture.length);
    expect(list[0]).toEqual({ id: fixture[0].id, brand: fixture[0].manufacturer, model: fixture[0].name, source: fixture[0].source });
    expect(lookup("sennheiser-hd-600")?.character).toBe("AutoEq correction (oratory1990)");
  });

  it.each([
    ["missing (404)", respond(404, "")],
    ["not an array", respond(200, "{}")],
    ["cut off", respond(200, JSON.stringify(fixture).slice(0, 500))],
  ])("%s leaves the curated presets only", async (_case, fetcher) => {
    expect(await fetchDatabase(fetcher)).toEqual([]);
    expect(lookup("sennheiser-hd-600")).toBeNull();
    expect(lookup("sennheiser-hd600")?.manufacturer).toBe("Sennheiser");
  });

  it("skips a record of the wrong shape alone", async () => {
    const bad = { ...fixture[1], filters: fixture[1].filters.slice(0, 9) };
    const infinite = JSON.stringify({ ...fixture[2], preampGain: 0 }).replace('"preampGain":0', '"preampGain":1e999');
    const body = `[${JSON.stringify(fixture[0])},${JSON.stringify(bad)},${infinite},${JSON.stringify(fixture[3])}]`;
    const list = await fetchDatabase(respond(200, body));
    expect(list.map((e) => e.id)).toEqual([fixture[0].id, fixture[3].id]);
  });
});

describe("curated presets", () => {
  it("hold the listed ids that have a record, each with ten filters and a type", () => {
    const ids = CURATED.map((r) => r.id);
    expect(ids).toEqual(expect.arrayContaining(["sennheiser-hd6xx", "hifiman-ananda-nano", "beats-studio-pro"]));
    expect(ids).not.toContain("sennheiser-hd550");
    expect(ids).not.toContain("fostex-t50rp-mk4");
    expect(CURATED).toHaveLength(25);
    // Every preset of the onboarding's shortlist has its record.
    expect(SHORTLIST.filter((id) => !ids.includes(id))).toEqual([]);
    for (const record of CURATED) expect(record.filters).toHaveLength(10);
    expect(CURATED.filter((r) => r.type === "wired-closed").map((r) => r.id)).toEqual(["akg-k371", "beyerdynamic-dt770-pro", "audio-technica-ath-m50x"]);
  });

  it.each([
    [[], "Small corrections toward neutral"],
    [[{ freq: 60, gain_db: 6, q: 0.7, filter_type: "lowshelf" }], "Added bass"],
    [
      [
        { freq: 105, gain_db: -8, q: 0.7, filter_type: "lowshelf" },
        { freq: 3000, gain_db: 6, q: 1.4 },
        { freq: 8000, gain_db: -12, q: 0.7, filter_type: "highshelf" },
      ],
      "Reduced the bass, brought vocals forward and softened the treble",
    ],
  ])("character of %j", (filters, text) => {
    expect(characterOf(filters)).toBe(text);
  });

  it("resolves ids, aliases and names", () => {
    expect([resolveCorrectionId("hd600"), resolveCorrectionId("nope"), resolveCorrectionId("sony-wh1000xm4")]).toEqual([
      "sennheiser-hd600",
      null,
      "sony-wh1000xm4",
    ]);
    expect(correctionIdByName("sennheiser hd 600")).toBe("sennheiser-hd600");
  });
});

describe("search and matching", () => {
  it("keeps one of entries that normalise alike and stops at the limit", async () => {
    const list = await fetchDatabase(respond(200, JSON.stringify(fixture)));
    const found = search("hd 6", list);
    expect(found.filter((e) => e.model.replace(/\W/g, "").toLowerCase() === "hd600")).toHaveLength(1);
    expect(search("  ", list)).toEqual([]);
    expect(search("o", list, 3)).toHaveLength(3);
  });

  it.each([
    ["WH-1000XM4", "sony-wh1000xm4"],
    ["Sony WH-1000XM4", "sony-wh1000xm4"],
    ["Realtek High Definition Audio", null],
    ["Pixel", "google-pixel-buds"],
    ["Built-in Audio", null],
    ["Galaxy Buds 2", null],
    // Two curated presets say HD (HD 600, HD 6XX): no single candidate.
    ["HD", null],
    ["HD 6XX", "sennheiser-hd6xx"],
    ["Sennheiser HD 600", "sennheiser-hd600"],
  ])("device %s matches %s", async (device, id) => {
    const list = await fetchDatabase(respond(200, JSON.stringify(fixture)));
    expect(matchDevice(device, list)?.id ?? null).toBe(id);
  });
});
