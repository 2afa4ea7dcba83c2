import { describe, expect, it } from "vitest";

import {
  acomMaxWatts,
  ampKind,
  ampMeters,
  arrowOffsetDelta,
  atuText,
  barPercent,
  clampOffset,
  cwPassband,
  cwWidthLit,
  dbmToWatts,
  isPhoneMode,
  meterBars,
  offsetText,
  paTempMeter,
  paTempTone,
  reportOf,
  sMeterOf,
  sMeterText,
  sMeterTone,
  speMaxWatts,
  splitText,
  ssbEdges,
  ssbWidthLit,
  supplyMeter,
  type FlexMeter,
} from "./display";

const meter = (id: number, name: string, extra: Partial<FlexMeter> = {}): FlexMeter => ({ id, name, src: "RAD", slice: -1, value: 0, lo: 0, hi: 0, ...extra });

describe("S-meter", () => {
  it.each([
    // dBm, text, report in SSB, report in CW
    [-73, "S9", "59", "599"],
    [-63, "S9+10", "59+10", "599"],
    [-61, "S9+12", "59+15", "599"],
    [-109, "S3", "53", "539"],
    [-85, "S7", "57", "579"],
    [-140, "S0", "51", "519"],
    [-72.6, "S9", "59+5", "599"],
  ])("%s dBm reads %s and reports %s in SSB, %s in CW", (dbm, text, ssb, cwReport) => {
    expect(sMeterText(dbm)).toBe(text);
    expect(reportOf(dbm, "USB")).toBe(ssb);
    expect(reportOf(dbm, "CW")).toBe(cwReport);
  });

  it.each([
    ["FT8", "599"],
    ["DIGU", "599"],
    ["RTTY", "599"],
    ["JS8", "599"],
    ["AM", "59+15"],
    ["FM", "59+15"],
  ])("a report at S9+12 in %s is %s", (mode, rst) => expect(reportOf(-61, mode)).toBe(rst));

  it("colours the bar green below S9, amber to S9+20, red beyond", () => {
    expect([-74, -73, -54, -52].map(sMeterTone)).toEqual(["ok", "warn", "warn", "bad"]);
  });

  it("reads the active slice's level from a slice source, else the first level, else a signal meter", () => {
    const a = meter(1, "LEVEL", { src: "SLC", slice: 0 });
    const b = meter(2, "LEVEL", { src: "SLC", slice: 1 });
    const amp = meter(3, "LEVEL", { src: "AMP", slice: 1 });
    const sig = meter(4, "SIGNAL", { src: "SLC", slice: 1 });
    expect(sMeterOf([a, b, amp], 1)?.id).toBe(2);
    expect(sMeterOf([a, b], 7)?.id).toBe(1);
    expect(sMeterOf([amp, sig], 1)?.id).toBe(4);
    expect(sMeterOf([meter(5, "level", { src: "SLC", slice: 0 })], 0)?.id).toBe(5);
    expect(sMeterOf([meter(6, "FWDPWR")], 0)).toBeUndefined();
  });
});

describe("meters card", () => {
  const meters = [
    meter(1, "LEVEL", { src: "SLC", slice: 0, value: -73 }),
    meter(2, "FWDPWR", { src: "TX-", unit: "dBm" }),
    meter(3, "SWR", { src: "TX-" }),
    meter(4, "MICPEAK", { src: "COD-" }),
    meter(5, "COMP", { src: "COD-" }),
    meter(6, "COMPPEAK", { src: "COD-" }),
    meter(7, "FWDPWR", { src: "AMP", unit: "dBm" }),
  ];

  it.each([
    ["USB", ["s", "pwr", "swr", "mic", "comp"]],
    ["DFM", ["s", "pwr", "swr", "mic", "comp"]],
    ["CW", ["s", "pwr", "swr"]],
    ["DIGU", ["s", "pwr", "swr"]],
  ])("in %s shows %j", (mode, keys) => expect(meterBars(meters, mode, 0).map((b) => b.key)).toEqual(keys));

  it("takes COMPPEAK before COMP, and the radio's forward power, not the amplifier's", () => {
    const bars = meterBars(meters, "USB", 0);
    expect(bars.find((b) => b.key === "comp")?.meterId).toBe(6);
    expect(bars.find((b) => b.key === "pwr")?.meterId).toBe(2);
  });

  it("shows forward power in watts from dBm on a 120 W bar", () => {
    const pwr = meterBars(meters, "USB", 0).find((b) => b.key === "pwr")!;
    expect(pwr.text(50)).toBe("100 W");
    expect(barPercent(pwr.value(50), pwr.lo, pwr.hi)).toBeCloseTo(83.33, 1);
  });

  it("shows the level as S text and dBm on a 19 unit bar", () => {
    const s = meterBars(meters, "USB", 0)[0];
    expect(s.text(-63.4)).toBe("S9+10 | -63");
    expect(barPercent(s.value(-73), s.lo, s.hi)).toBeCloseTo((9 / 19) * 100, 5);
  });

  it("colours the mic bar amber from 70 % and red from 80 %", () => {
    const mic = meterBars(meters, "LSB", 0).find((b) => b.key === "mic")!;
    expect([-13, -12, -8, -7].map(mic.tone)).toEqual(["ok", "warn", "bad", "bad"]);
    expect(mic.text(-20)).toBe("-20 dB");
  });

  it("leaves the amplifier's RL and DRV out of its meters", () => {
    const amp = [meter(1, "FWD", { src: "AMP" }), meter(2, "RL", { src: "AMP" }), meter(3, "drv", { src: "AMP" }), meter(4, "TEMP", { src: "AMP" }), meter(5, "SWR")];
    expect(ampMeters(amp).map((m) => m.id)).toEqual([1, 4]);
  });
});

describe("header readings", () => {
  it("takes the 13.8 V meter before another voltage, and never an amplifier's", () => {
    expect(supplyMeter([meter(1, "VOLTS"), meter(2, "+13.8A")])?.id).toBe(2);
    expect(supplyMeter([meter(3, "+13.8B", { src: "AMP" }), meter(1, "VOLTS")])?.id).toBe(1);
    expect(paTempMeter([meter(4, "PATEMP", { src: "AMP" }), meter(5, "PA TEMP")])?.id).toBe(5);
  });

  it.each([
    [54.9, "ok"],
    [55, "warn"],
    [69.9, "warn"],
    [70, "bad"],
  ])("a PA at %s °C is %s", (c, tone) => expect(paTempTone(c)).toBe(tone));
});

describe("power and bars", () => {
  it.each([
    [30, 1],
    [50, 100],
    [60, 1000],
    [0, 0.001],
  ])("%s dBm is %s W", (dbm, w) => expect(dbmToWatts(dbm)).toBeCloseTo(w, 6));

  it.each([
    [5, 0, 10, 50],
    [-1, 0, 10, 0],
    [11, 0, 10, 100],
    [2, 1, 3, 50],
    [5, 5, 5, 0],
    [Number.NaN, 0, 10, 0],
  ])("%s on a bar %s to %s fills %s per cent", (v, lo, hi, pct) => expect(barPercent(v, lo, hi)).toBe(pct));

  it.each([
    ["EXPERT 2K-FA", 2000],
    ["EXPERT 20K", 2000],
    ["EXPERT 1.5K-FA", 1300],
    ["15K", 1500],
    ["1.3K-FA", 1300],
    [undefined, 1300],
  ])("an SPE %s tops its bar at %s W", (model, w) => expect(speMaxWatts(model)).toBe(w));

  it("tops an ACOM bar at its maximum, 800 W without one", () => {
    expect([acomMaxWatts(2000), acomMaxWatts(0), acomMaxWatts(undefined)]).toEqual([2000, 800, 800]);
  });

  it.each([
    ["", "pgxl"],
    ["pgxl", "pgxl"],
    ["acom700", "acom"],
    ["spe2k", "spe"],
    ["other", "spe"],
  ])("type %j is a %s amplifier", (type, kind) => expect(ampKind(type)).toBe(kind));

  it("tells voice modes by word", () => {
    expect(["USB", "LSB", "AM", "SAM", "NFM", "DFM", "CW", "DIGU", "FT8"].map(isPhoneMode)).toEqual([true, true, true, false, true, true, false, false, false]);
  });
});

describe("filters", () => {
  it.each([
    // width, lo, hi, mode, sent
    [2400, 0, 0, "LSB", { lo: -2500, hi: -100 }],
    [2400, 0, 0, "USB", { lo: 100, hi: 2500 }],
    [1800, -2800, -300, "LSB", { lo: -2100, hi: -300 }],
    [2700, 200, 2600, "USB", { lo: 200, hi: 2900 }],
    [2400, -2500, -100, "USB", { lo: 100, hi: 2500 }],
    [6000, 0, 0, "AM", { lo: 100, hi: 6100 }],
  ])("a %s Hz preset with edges %s, %s in %s sends %j", (w, lo, hi, mode, sent) => expect(ssbEdges(w, lo, hi, mode)).toEqual(sent));

  it.each([
    // width, lo, hi, pitch, shown
    [300, 400, 800, 600, { lo: 450, hi: 750 }],
    [100, 0, 0, 700, { lo: 650, hi: 750 }],
    [500, 0, 0, 0, { lo: 350, hi: 850 }],
    [200, 401, 800, 600, { lo: 501, hi: 701 }],
  ])("the CW %s Hz preset with edges %s, %s and pitch %s shows %j", (w, lo, hi, pitch, shown) => expect(cwPassband(w, lo, hi, pitch)).toEqual(shown));

  it("lights the CW width within 1 Hz and the nearest phone width", () => {
    expect([cwWidthLit(450, 750), cwWidthLit(450, 751), cwWidthLit(450, 752)]).toEqual([300, 300, undefined]);
    expect([ssbWidthLit(100, 2500), ssbWidthLit(-2600, -100), ssbWidthLit(100, 5200), ssbWidthLit(0, 0)]).toEqual([2400, 2400, 6000, undefined]);
  });
});

describe("split, offsets and the tuner status", () => {
  it.each([
    [14_076_000, 14_074_000, "TX 14.076 (+2.0 kHz)"],
    [14_073_500, 14_074_000, "TX 14.074 (-0.5 kHz)"],
    [7_000_000, 7_000_000, "TX 7.000 (+0.0 kHz)"],
    [14_076_000, 0, "TX 14.076"],
  ])("transmit on %s, receive on %s reads %s", (tx, rx, text) => expect(splitText(tx, rx)).toBe(text));

  it.each([
    [120, 120, "+120 Hz"],
    [-40, -40, "-40 Hz"],
    [0, 0, "0 Hz"],
    [100_000, 99_999, "+99999 Hz"],
    [-123_456, -99_999, "-99999 Hz"],
    [12.6, 13, "+13 Hz"],
    [Number.NaN, 0, "0 Hz"],
  ])("an offset of %s is kept at %s and reads %s", (hz, kept, text) => {
    expect(clampOffset(hz)).toBe(kept);
    expect(offsetText(hz)).toBe(text);
  });

  it.each([
    ["ArrowUp", false, 10],
    ["ArrowRight", true, 100],
    ["ArrowDown", false, -10],
    ["ArrowLeft", true, -100],
    ["Enter", false, 0],
  ])("%s (big step %s) moves a focused offset %s Hz", (key, big, delta) => expect(arrowOffsetDelta(key, big)).toBe(delta));

  it.each([
    ["TUNE_IN_PROGRESS", "flex.atu.tuning", undefined],
    ["TUNE_SUCCESSFUL", "flex.atu.tuned", "ok"],
    ["TUNE_OK", "flex.atu.tuned", "ok"],
    ["TUNE_FAIL", "flex.atu.failed", "bad"],
    ["TUNE_FAIL_BYPASS", "flex.atu.failed", "bad"],
    ["TUNE_BYPASS", "flex.atu.bypassed", undefined],
    ["TUNE_MANUAL_BYPASS", "flex.atu.bypassed", undefined],
    ["TUNE_ABORTED", "flex.atu.aborted", undefined],
    ["TUNE_NOT_STARTED", "flex.atu.notTuned", undefined],
    ["NONE", "flex.atu.notTuned", undefined],
    ["", "flex.atu.notTuned", undefined],
  ])("ATU status %j reads %s", (status, key, tone) => expect(atuText(status)).toEqual({ key, tone }));

  it("shows any other ATU status as it comes", () => expect(atuText("TUNE_WEIRD")).toEqual({ key: "", text: "TUNE_WEIRD" }));
});
