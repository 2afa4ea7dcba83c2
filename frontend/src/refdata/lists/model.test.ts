import { describe, expect, it } from "vitest";

import { lotwTone, shown, solarTone } from "./model";

describe("LoTW badge colour", () => {
  it.each([
    [0, "good"],
    [6, "good"],
    [7, "warn"],
    [29, "warn"],
    [30, "bad"],
    [400, "bad"],
  ] as const)("%d days ago is %s", (days, tone) => expect(lotwTone(days)).toBe(tone));
});

describe("propagation strip colours", () => {
  it.each([
    ["sfi", "120", "good"],
    ["sfi", "119.5", "plain"],
    ["sfi", "90", "plain"],
    ["sfi", "89", "warn"],
    ["sfi", "", "plain"],
    ["sfi", "n/a", "plain"],
    ["ssn", "80", "good"],
    ["ssn", "79", "plain"],
    ["a", "7", "good"],
    ["a", "15", "warn"],
    ["a", "16", "bad"],
    ["k", "2", "good"],
    ["k", "3", "warn"],
    ["k", "4", "bad"],
    ["geomag", "MINOR STORM", "bad"],
    ["geomag", "severe", "bad"],
    ["geomag", "ACTIVE", "warn"],
    ["geomag", "UNSETTLED", "warn"],
    ["geomag", "QUIET", "good"],
    ["geomag", "", "plain"],
  ] as const)("%s %j is %s", (which, value, tone) => expect(solarTone[which](value)).toBe(tone));

  it("shows a dash for an empty value", () => {
    expect(shown(" ")).toBe("—");
    expect(shown(" 142 ")).toBe("142");
  });
});
