import { describe, expect, it } from "vitest";

import {
  bandOf,
  clampRIT,
  freqText,
  icomAttSteps,
  icomS,
  icomSWR,
  rstFromS,
  rxFreq,
  shownState,
  sText,
  yaesuModeLabel,
  yaesuModeToSend,
  yaesuS,
  yaesuSWR,
} from "./display";

describe("frequency text", () => {
  it.each([
    [14_074_000, "14.074.00"],
    [7_000_010, "7.000.01"],
    [144_300_500, "144.300.50"],
    [1_840_005, "1.840.00"],
    [0, "––.–––.––"],
    [undefined, "––.–––.––"],
    [-5, "––.–––.––"],
  ])("%s Hz reads %s", (hz, text) => expect(freqText(hz)).toBe(text));
});

describe("S-meter text and the RST it suggests", () => {
  it.each([
    // value, Icom text, RST in CW, RST in SSB
    [0, "S0", "519", "51"],
    [26, "S5", "559", "55"],
    [46, "S9", "599", "59"],
    [47, "S9", "599", "59"],
    [48, "S9+1", "599", "59+5"],
    [60, "S9+17", "599", "59+20"],
    [94, "S9+60", "599", "59+60"],
  ])("Icom %s", (v, text, cw, ssb) => {
    expect(sText(icomS(v))).toBe(text);
    expect(rstFromS(icomS(v), "CW")).toBe(cw);
    expect(rstFromS(icomS(v), "USB")).toBe(ssb);
  });

  it.each([
    [0, "S0"],
    [27, "S4"],
    [49, "S8"],
    [50, "S9"],
    [60, "S9+12"],
  ])("Yaesu %s reads %s", (v, text) => expect(sText(yaesuS(v))).toBe(text));

  it.each(["FT8", "FT4", "RTTY", "PSK31", "JS8", "MFSK", "OLIVIA", "DATA-U", "DIGITALVOICE", "CW-L", "JT65"])(
    "%s is reported with a tone digit",
    (mode) => expect(rstFromS({ s: 7, over: 0 }, mode)).toBe("579"),
  );

  it.each(["AM", "FM", "LSB", "FT"])("%s is reported without one", (mode) => expect(rstFromS({ s: 7, over: 0 }, mode)).toBe("57"));
});

describe("SWR labels", () => {
  it.each([
    [0, "1.0"],
    [33.3, "2.0"],
    [50, "2.5"],
    [-3, "1.0"],
  ])("Icom %s reads %s", (v, text) => expect(icomSWR(v)).toBe(text));
  it.each([
    [0, "1.0"],
    [1.54, "1.5"],
    [undefined, "1.0"],
  ])("Yaesu %s reads %s", (v, text) => expect(yaesuSWR(v)).toBe(text));
});

describe("band highlight", () => {
  it.each([
    [1_800_000, "160"],
    [2_000_000, "160"],
    [2_000_001, ""],
    [14_074_000, "20"],
    [14_350_000, "20"],
    [18_068_000, "17"],
    [10_150_000, "30"],
    [5_300_000, "60"],
    [432_100_000, "70"],
    [0, ""],
  ])("%s Hz is on %s", (hz, band) => expect(bandOf(hz)).toBe(band));

  it("reads the receive frequency while split", () => {
    expect(rxFreq({ split: true, freq_hz: 14_200_000, freq_rx_hz: 14_195_000 })).toBe(14_195_000);
    expect(rxFreq({ split: true, freq_hz: 14_200_000, freq_rx_hz: 0 })).toBe(14_200_000);
    expect(rxFreq({ split: false, freq_hz: 14_200_000, freq_rx_hz: 14_195_000 })).toBe(14_200_000);
  });
});

describe("Icom console limits", () => {
  it.each([
    ["IC-7610", [0, 6, 12, 18]],
    ["IC-7851", [0, 6, 12, 18]],
    ["IC-9700", [0, 10]],
    ["IC-7300", [0, 20]],
    [undefined, [0, 20]],
  ])("attenuator of %s", (model, steps) => expect(icomAttSteps(model)).toEqual(steps));

  it.each([
    [12_000, 9999],
    [9995 + 10, 9999],
    [-20_000, -9999],
    [Number.NaN, 0],
    [120, 120],
  ])("RIT %s is sent as %s", (hz, sent) => expect(clampRIT(hz)).toBe(sent));
});

describe("Yaesu sideband choice", () => {
  it.each([
    // button, active raw mode, frequency, sent, label
    ["SSB", "USB", 7_100_000, "LSB", "SSB"],
    ["SSB", "LSB", 14_200_000, "USB", "SSB"],
    ["SSB", "", 0, "USB", "SSB"],
    ["CW", "USB", 7_020_000, "CW-L", "CW-L"],
    ["CW", "CW-L", 7_020_000, "CW-U", "CW-L"],
    ["CW", "CW-U", 14_020_000, "CW-L", "CW-U"],
    ["RTTY", "USB", 14_080_000, "RTTY-U", "RTTY-U"],
    ["DIGI", "DATA-U", 14_074_000, "DATA-L", "DIGI-U"],
    ["PSK", "USB", 3_580_000, "DATA-L", "PSK-L"],
    ["AM", "USB", 7_100_000, "AM", "AM"],
    ["FM", "", 29_600_000, "FM", "FM"],
  ])("%s with %s at %s Hz sends %s", (button, raw, hz, sent, label) => {
    expect(yaesuModeToSend(button, raw, hz)).toBe(sent);
    expect(yaesuModeLabel(button, raw, hz)).toBe(label);
  });
});

describe("a change on the view holds the display for 1.2 s", () => {
  const polled = { af_gain: 10, nb: false };
  it.each([
    [0, { af_gain: 80, nb: false }],
    [1199, { af_gain: 80, nb: false }],
    [1200, polled],
    [5000, polled],
  ])("%s ms after the change", (after, shown) => expect(shownState(polled, { af_gain: 80 }, 1000, 1000 + after)).toEqual(shown));
});
