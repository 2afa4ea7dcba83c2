import { describe, expect, it } from "vitest";

import { appendText, levelPercent, pitchArg, readStatus, shouldRun, shown, wordsOf, KEEP_CHARS } from "./model";

describe("decoded text", () => {
  it("joins the payloads and keeps the last 200 characters", () => {
    let text = "";
    for (const c of ["C", "Q", " ", "D", "E"]) text = appendText(text, c);
    expect(text).toBe("CQ DE");
    const long = appendText("x".repeat(KEEP_CHARS), "K");
    expect(long.length).toBe(KEEP_CHARS);
    expect(long.endsWith("xK")).toBe(true);
  });

  it("ignores payloads that are no text", () => {
    expect(appendText("CQ", 5)).toBe("CQ");
    expect(appendText("CQ", null)).toBe("CQ");
  });

  it("gives the words between blanks", () => {
    expect(wordsOf(" CQ  DE K1ABC ")).toEqual(["CQ", "DE", "K1ABC"]);
    expect(wordsOf("")).toEqual([]);
  });
});

describe("pitch field", () => {
  it.each([
    ["", 0],
    ["auto", 0],
    ["650", 650],
    [" 700 ", 700],
    ["612.7", 612],
    ["-5", -5],
  ])("sends %j as %d", (field, want) => {
    expect(pitchArg(field)).toBe(want);
  });
});

describe("strip", () => {
  it("runs only while on and the entry is in CW", () => {
    expect(shouldRun(true, "CW")).toBe(true);
    expect(shouldRun(true, "USB")).toBe(false);
    expect(shouldRun(false, "CW")).toBe(false);
  });

  it("shows 0 as a dash and bounds the level bar", () => {
    expect(shown(0)).toBe("–");
    expect(shown(22)).toBe("22");
    expect(levelPercent(0.25)).toBe(25);
    expect(levelPercent(3)).toBe(100);
    expect(levelPercent(Number.NaN)).toBe(0);
  });

  it("reads a status with anything missing as idle", () => {
    expect(readStatus({ wpm: 20, pitch: 700, level: 0.5, active: true })).toEqual({ wpm: 20, pitch: 700, level: 0.5, active: true });
    expect(readStatus({ wpm: "x" })).toEqual({ wpm: 0, pitch: 0, level: 0, active: false });
    expect(readStatus(null)).toEqual({ wpm: 0, pitch: 0, level: 0, active: false });
  });
});
