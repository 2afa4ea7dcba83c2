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
    ["", "DL1ABC", false, "QSOAudioBegin"],
    ["DL1ABC", "DL1ABC", false, "QSOAudioBegin"],
    ["DL1ABC", "K1ABC", false, "QSOAudioRestart"],
    // Left the field, stopped, then the lookup answers: the paused window stays.
    ["DL1ABC", "DL1ABC", true, null],
    ["DL1ABC", "K1ABC", true, "QSOAudioRestart"],
  ])("begun for %j, then %j (recording %s): %s", (before, call, recording, op) =>
    expect(beginOperation(before, call, recording)).toBe(op),
  );

  it.each([
    [0, "00:00"],
    [59, "00:59"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "60:00"],
  ])("%d s shows %s", (s, want) => expect(clockText(s)).toBe(want));
});
