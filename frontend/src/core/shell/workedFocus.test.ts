import { describe, expect, it } from "vitest";

import type { WBState } from "../../logbook/qso/controller";
import type { WorkedBeforeAnswer } from "../../logbook/qso/types";
import type { TabId } from "./tabs";
import { WorkedFocus, workedCount } from "./workedFocus";

function answer(callsign: string, count: number): WorkedBeforeAnswer {
  return { callsign, count, first: "", last: "", entries: [] };
}

/** The panel's state once the answer for `call` has come (count null: still asking). */
function wbFor(call: string, count: number | null, asked = call.trim()): WBState {
  return { call, asked, answer: count === null ? null : answer(asked.toUpperCase(), count), pending: count === null };
}

describe("workedCount", () => {
  it.each<[string, WBState, number]>([
    ["a worked call", wbFor("dl1abc", 3), 3],
    ["typed with blanks around it", wbFor(" dl1abc ", 2), 2],
    ["a new call", wbFor("DL1ABC", 0), 0],
    ["still asking", wbFor("DL1ABC", null), 0],
    ["an answer for the call before the last keystroke", wbFor("DL1ABCD", 4, "DL1ABC"), 0],
    ["an emptied entry", { call: "", asked: "", answer: null, pending: false }, 0],
  ])("%s", (_, wb, n) => {
    expect(workedCount(wb)).toBe(n);
  });
});

describe("WorkedFocus", () => {
  it.each<[string, TabId, string | null, boolean]>([
    ["switch never set (on by default)", "recent", null, true],
    ["switch on", "main", "1", true],
    ["switch off", "recent", "0", false],
    ["watching the cluster", "cluster", null, false],
    ["in the QSL manager", "qslmgr", null, false],
    ["already there", "worked", null, false],
    ["on the awards", "awards", null, true],
  ])("a worked call, %s: jump %s", (_, active, pref, jump) => {
    expect(new WorkedFocus().shouldJump(wbFor("DL1ABC", 2), active, pref)).toBe(jump);
  });

  it("does not jump for a new call or before the answer", () => {
    const f = new WorkedFocus();
    expect(f.shouldJump(wbFor("DL1ABC", null), "recent", null)).toBe(false);
    expect(f.shouldJump(wbFor("DL1ABC", 0), "recent", null)).toBe(false);
  });

  it("jumps once per call, again for another call, and afresh after the entry is emptied", () => {
    const f = new WorkedFocus();
    expect(f.shouldJump(wbFor("DL1ABC", 2), "recent", null)).toBe(true);
    // The operator went back to the log; the answer is asked again after an edit.
    expect(f.shouldJump(wbFor("DL1ABC", 3), "recent", null)).toBe(false);
    expect(f.shouldJump(wbFor("dl1abc ", 3), "recent", null)).toBe(false);
    expect(f.shouldJump(wbFor("DL1ABD", 1), "recent", null)).toBe(true);
    f.shouldJump({ call: "", asked: "", answer: null, pending: false }, "worked", null);
    expect(f.shouldJump(wbFor("DL1ABC", 3), "recent", null)).toBe(true);
  });

  it("lets the first worked answer of a call decide, even when it stayed", () => {
    const f = new WorkedFocus();
    expect(f.shouldJump(wbFor("DL1ABC", 2), "cluster", null)).toBe(false);
    expect(f.shouldJump(wbFor("DL1ABC", 2), "recent", null)).toBe(false);
  });
});
