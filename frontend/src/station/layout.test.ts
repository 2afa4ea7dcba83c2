import { describe, expect, it } from "vitest";

import { moveCard, orderCards, parseColumns, parseOrder } from "./layout";

describe("station card order", () => {
  it.each([
    { ids: ["amp-1", "rotator"], stored: [], want: ["amp-1", "rotator"] },
    { ids: ["amp-1", "rotator"], stored: ["rotator", "amp-1"], want: ["rotator", "amp-1"] },
    // A card no longer configured is skipped; a new one goes last.
    { ids: ["amp-1", "tuner", "rotator"], stored: ["gone", "rotator", "amp-1"], want: ["rotator", "amp-1", "tuner"] },
    { ids: ["a", "b"], stored: ["b", "b", "a"], want: ["b", "a"] },
  ])("$stored over $ids gives $want", ({ ids, stored, want }) => {
    expect(orderCards(ids, stored)).toEqual(want);
  });

  it.each([
    { order: ["a", "b", "c", "d"], moved: "a", target: "c", want: ["b", "c", "a", "d"] },
    { order: ["a", "b", "c", "d"], moved: "d", target: "b", want: ["a", "d", "b", "c"] },
    { order: ["a", "b", "c"], moved: "b", target: "b", want: ["a", "b", "c"] },
    { order: ["a", "b", "c"], moved: "x", target: "b", want: ["a", "b", "c"] },
  ])("dropping $moved on $target", ({ order, moved, target, want }) => {
    expect(moveCard(order, moved, target)).toEqual(want);
  });

  it.each([
    { raw: null, want: [] },
    { raw: "not json", want: [] },
    { raw: '{"a":1}', want: [] },
    { raw: '["a",3,"b"]', want: ["a", "b"] },
  ])("stored order $raw", ({ raw, want }) => {
    expect(parseOrder(raw)).toEqual(want);
  });

  it.each([
    { raw: null, want: 2 },
    { raw: "3", want: 3 },
    { raw: "0", want: 2 },
    { raw: "9", want: 2 },
    { raw: "x", want: 2 },
  ])("stored columns $raw", ({ raw, want }) => {
    expect(parseColumns(raw)).toBe(want);
  });
});
