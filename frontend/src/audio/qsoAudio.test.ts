import { describe, expect, it } from "vitest";

import { beginOperation, clockText, playsOnAir, showsRecordControls } from "./qsoAudio";

describe("the recording controls of the entry strip", () => {
  it.each([
    ["SSB", true, true],
    ["usb", true, true],
    ["DV", true, true],
    ["CW", true, false],
    ["FT8", false, false],
    ["RTTY", false, false],
    ["", false, false],
  ])("%j: controls %s, play on the air %s", (mode, controls, play) => {
    expect(showsRecordControls(mode)).toBe(controls);
    expect(playsOnAir(mode)).toBe(play);
  });

  it.each([
    ["", "DL1ABC", "QSOAudioBegin"],
    ["DL1ABC", "DL1ABC", "QSOAudioBegin"],
    ["DL1ABC", "K1ABC", "QSOAudioRestart"],
  ])("begun for %j, then %j: %s", (before, call, op) => expect(beginOperation(before, call)).toBe(op));

  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "60:00"],
  ])("%d s shows %s", (s, want) => expect(clockText(s)).toBe(want));
});
