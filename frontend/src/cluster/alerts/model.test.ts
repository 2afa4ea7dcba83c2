import { describe, expect, it } from "vitest";

import { commasToList, firedFrom, linesToList, newRule, ruleFrom, withList } from "./model";

describe("alert rules in the dialog", () => {
  it("starts a new rule as the core expects it", () => {
    expect(newRule("New alert")).toEqual({
      id: "",
      name: "New alert",
      enabled: true,
      sound: true,
      visual: true,
      email: false,
      again_after_min: 0,
      skip_worked: false,
    });
  });

  it("splits call patterns by line and other lists by comma, dropping blanks", () => {
    expect(linesToList(" IW3* \r\n\n*/P\n  ")).toEqual(["IW3*", "*/P"]);
    expect(commasToList(" 20m, ,40M ,")).toEqual(["20m", "40M"]);
    expect(withList(withList(newRule("x"), "bands", ["20m"]), "bands", [])).not.toHaveProperty("bands");
  });

  it("reads rules and alerts defensively", () => {
    const r = ruleFrom({ id: "a", name: "n", calls: ["K1*"], bands: [], again_after_min: "x", spotter_call: "" });
    expect(r).toMatchObject({ id: "a", calls: ["K1*"], again_after_min: 0 });
    expect(r).not.toHaveProperty("bands");
    expect(r).not.toHaveProperty("spotter_call");
    expect(firedFrom(null)).toBeNull();
    expect(firedFrom({ rule: "r", call: "<b>K1</b>", sound: "yes" })).toMatchObject({ call: "<b>K1</b>", sound: false });
  });
});
