import { describe, expect, it } from "vitest";

import { naturalOrder, newRef, pickerSearch, type AwardRef } from "./refs";

const row = (code: string): AwardRef => ({ code, name: "", dxcc: 0, group: "", subgrp: "", valid: true });

/** A search that answers from a table and notes every call. */
function recorder(answers: Record<number, AwardRef[]>) {
  const calls: [string, string, number, number][] = [];
  const search = async (code: string, text: string, dxcc: number, limit: number) => {
    calls.push([code, text, dxcc, limit]);
    return answers[dxcc] ?? [];
  };
  return { calls, search };
}

describe("pickerSearch", () => {
  it.each([
    ["opening", "", true, 291, [["WAS", "", 0, 101]]],
    ["one character is still the opening search", " c", true, 291, [["WAS", "", 0, 101]]],
    ["typed text", " cal ", true, 291, [["WAS", "cal", 0, 50]]],
    ["own entity finds something", "ab", false, 291, [["IOTA", "ab", 291, 50]]],
    ["own entity finds nothing, then all", "ab", false, 230, [["IOTA", "ab", 230, 50], ["IOTA", "ab", 0, 50]]],
    ["no entity on the contact", "", false, 0, [["IOTA", "", 0, 101]]],
  ] as const)("%s", async (_name, typed, predefined, dxcc, want) => {
    const r = recorder({ 291: [row("A")], 0: [row("B")] });
    const code = predefined ? "WAS" : "IOTA";
    await pickerSearch(r.search, code, typed, predefined, dxcc);
    expect(r.calls).toEqual(want);
  });
});

describe("newRef", () => {
  it("upper-cases the code and leaves the rest empty but valid", () => {
    expect(newRef(" k-0001 ")).toEqual({ code: "K-0001", name: "", dxcc: 0, group: "", subgrp: "", valid: true });
  });
});

describe("naturalOrder", () => {
  it("orders codes as the award table does: digit runs by value", () => {
    const codes = ["K-0010", "D10", "K-0002", "D2", "D01", "F-100", "F-20", "EU-5", "D1A"];
    expect(naturalOrder(codes.map(row)).map((r) => r.code)).toEqual(["D01", "D1A", "D2", "D10", "EU-5", "F-20", "F-100", "K-0002", "K-0010"]);
  });
});
