import { describe, expect, it } from "vitest";

import { bearings, defaultPort, dialBearing, turnTarget, typedHeading } from "./rotator";

describe("a turn the page asks for", () => {
  it.each([
    ["90", 90],
    [" 370 ", 10],
    ["-90", 270],
    ["359.6", 0],
    [720, 0],
    ["", null],
    ["north", null],
  ])("%j turns to %j", (typed, want) => expect(turnTarget(typed)).toBe(want));

  // The card's field: one turn at most, and only a number ("1e9" turned the
  // rotator to 280°, an empty field did nothing without a word).
  it.each([
    ["90", 90],
    [" 359.6 ", 0],
    ["360", 0],
    ["0", 0],
    ["", null],
    ["abc", null],
    ["1e9", null],
    ["370", null],
    ["-5", null],
    ["12abc", null],
  ])("typed %j is %j", (typed, want) => expect(typedHeading(typed)).toBe(want));

  it.each([
    [0, -10, 0],
    [10, 0, 90],
    [0, 10, 180],
    [-10, 0, 270],
    [10, -10, 45],
  ])("a click at (%d, %d) from the dial's centre is %d°", (dx, dy, want) => expect(dialBearing(dx, dy)).toBe(want));
});

describe("the bearing pill", () => {
  it("needs both locators", () => {
    expect(bearings("JN18", "")).toBeNull();
    expect(bearings("", "FN31")).toBeNull();
    expect(bearings("JN18", "XX99")).toBeNull();
  });
  it("gives the short path and the long path opposite it", () => {
    // Paris towards New England: north-west, the long path south-east.
    const b = bearings("JN18EU", "FN31PR")!;
    expect(b.short).toBeGreaterThan(285);
    expect(b.short).toBeLessThan(300);
    expect(b.long).toBe((b.short + 180) % 360);
  });
});

describe("choosing a rotator type", () => {
  it.each([
    ["pst", 12000],
    ["rotgenius", 9006],
    ["arco", 4001],
    ["other", 12000],
  ])("%s starts on port %d", (type, port) => expect(defaultPort(type)).toBe(port));
});
