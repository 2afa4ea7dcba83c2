import { describe, expect, it } from "vitest";

import { audioPart, deviceOptions, prerollValue, sliderLevel, slotState, type AudioSettings } from "./model";

describe("the pre-roll field", () => {
  it.each([
    ["", 0],
    ["-3", 0],
    ["abc", 0],
    ["8", 8],
    ["7.9", 7],
    ["60", 60],
    ["75", 60],
  ])("%j keeps %d", (text, want) => expect(prerollValue(text)).toBe(want));
});

describe("the level sliders", () => {
  it.each([
    [100, 100],
    [0, 10],
    [400, 300],
    [152, 150],
    [153, 155],
  ])("%d shows as %d", (pct, want) => expect(sliderLevel(pct)).toBe(want));
});

describe("the device pickers", () => {
  const devices = [
    { id: "hw:0", name: "Built-in", default: true },
    { id: "hw:1", name: "USB Audio CODEC", default: false },
  ];
  it("offer the default first and mark the system's default", () => {
    expect(deviceOptions(devices, "hw:1", "— none / system default —", "(default)")).toEqual([
      { value: "", label: "— none / system default —" },
      { value: "hw:0", label: "Built-in (default)" },
      { value: "hw:1", label: "USB Audio CODEC" },
    ]);
  });
  it("keep a saved device that is unplugged, under its id", () => {
    const options = deviceOptions(devices, "hw:7", "none", "(default)");
    expect(options.at(-1)).toEqual({ value: "hw:7", label: "hw:7" });
  });
});

describe("the audio part", () => {
  it("saves the record as the form holds it", async () => {
    const calls: unknown[][] = [];
    const s = { from_radio: "hw:1", preroll_seconds: 0 } as AudioSettings;
    await audioPart.save(async (...args) => void calls.push(args), s);
    expect(calls).toEqual([["SaveAudioSettings", s]]);
  });
});

describe("a voice-keyer slot", () => {
  it.each([
    [{ slot: 1, label: "", has_audio: false, duration_sec: 0 }, "—"],
    [{ slot: 2, label: "CQ", has_audio: true, duration_sec: 1 }, "✓ 1.0 s"],
    [{ slot: 3, label: "", has_audio: true, duration_sec: 2.46 }, "✓ 2.5 s"],
  ])("%j shows %j", (m, want) => expect(slotState(m)).toBe(want));
});
