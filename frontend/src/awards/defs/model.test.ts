import { describe, expect, it } from "vitest";

import { catalogVersion, defsForSave, groupExplained, importPlan, isOwn, metaFor, nextVersion, sortedFields, updateFor } from "./model";

describe("the award definitions editor", () => {
  it("saves trimmed upper-case codes, drops blank ones and sends [] for missing source lists", () => {
    const sent = defsForSave([
      { code: " was ", name: "States", confirm: ["lotw"], extra: 1 },
      { code: "   ", name: "blank" },
      { code: "mine", name: "Mine", confirm: null, validate: undefined },
    ]);
    expect(sent).toEqual([
      { code: "WAS", name: "States", confirm: ["lotw"], validate: [], extra: 1 },
      { code: "MINE", name: "Mine", confirm: [], validate: [] },
    ]);
  });

  it("marks codes the catalog lacks as the user's and finds updates and list state without regard to case", () => {
    expect([isOwn("was", ["WAS"]), isOwn(" MINE ", ["WAS"])]).toEqual([false, true]);
    const updates = [{ code: "H26", name: "H26", from: 1, to: 3 }];
    expect(updateFor(" h26", updates)).toBe(updates[0]);
    expect(updateFor("WAS", updates)).toBeUndefined();
    const metas = [{ code: "POTA", count: 5, updated_at: "", can_update: true }];
    expect(metaFor("pota", metas)).toBe(metas[0]);
  });

  it("takes a catalog version only as a whole number of at least 1, preset to the definition's plus one", () => {
    const cases: [string, number | null][] = [
      ["4", 4],
      [" 12 ", 12],
      ["0", null],
      ["-1", null],
      ["1.5", null],
      ["2e3", null],
      ["", null],
      ["x", null],
    ];
    for (const [text, want] of cases) expect(catalogVersion(text), text).toBe(want);
    expect([nextVersion({ code: "A", name: "" }), nextVersion({ code: "A", name: "", version: 3 })]).toEqual([1, 4]);
  });

  it("imports at once when no award of the file exists, else preselects skip for existing ones", () => {
    const entry = (code: string, exists: boolean) => ({ code, name: code, references: 0, exists, mine_name: "", mine_refs: 0, protected: false });
    expect(importPlan({ path: "/x", awards: [entry("A", false), entry("B", false)] })).toEqual({
      direct: true,
      choices: { A: "replace", B: "replace" },
    });
    expect(importPlan({ path: "/x", awards: [entry("A", true), entry("B", false)] })).toEqual({
      direct: false,
      choices: { A: "skip", B: "replace" },
    });
  });

  it("groups QSOs whose explanations are identical, in the order first met", () => {
    const ok = { steps: [{ text: "matched" }] };
    const no = { steps: [{ text: "out of scope" }] };
    const groups = groupExplained([
      { qso: { call: "A" }, explanation: ok },
      { qso: { call: "B" }, explanation: no },
      { qso: { call: "C" }, explanation: { steps: [{ text: "matched" }] } },
    ]);
    expect(groups.map((g) => g.qsos.map((q) => q.call))).toEqual([["A", "C"], ["B"]]);
  });

  it("offers the fields in alphabetical order", () => {
    expect(sortedFields(["state", "cqz", "dxcc"])).toEqual(["cqz", "dxcc", "state"]);
    expect(sortedFields(null)).toEqual([]);
  });
});
