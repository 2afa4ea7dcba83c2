import { describe, expect, it } from "vitest";

import { RigKeyer, speedTargets } from "./keyer";

// The core as the keyer sees it: records every call, fails the ops named.
function core(failing: Record<string, string> = {}) {
  const calls: [string, ...unknown[]][] = [];
  const call = async (op: string, ...args: unknown[]) => {
    calls.push([op, ...args]);
    if (op in failing) throw new Error(failing[op]);
    return null;
  };
  return { calls, call };
}

function keyer(kind: "icom" | "yaesu" | "flex", failing: Record<string, string> = {}) {
  const c = core(failing);
  return { k: new RigKeyer(kind, c.call), calls: c.calls };
}

describe("sending text through the radio's keyer", () => {
  it.each([
    ["icom", ["IcomSendCW", "CQ TEST "]],
    ["yaesu", ["YaesuSendCW", "CQ TEST "]],
    ["flex", ["FlexSendCW", "CQ TEST "]],
  ] as const)("%s hands the text over as it is", async (kind, expected) => {
    const { k, calls } = keyer(kind);
    expect(await k.sendText("CQ TEST ")).toBe("");
    expect(calls).toEqual([expected]);
  });

  it("gives the radio's error of a send", async () => {
    const { k } = keyer("icom", { IcomSendCW: "cat not running" });
    expect(await k.sendText("CQ ")).toBe("cat not running");
  });
});

describe("speed and break-in", () => {
  it.each([
    ["icom", 60, ["IcomSetKeySpeed", 50]],
    ["icom", 2, ["IcomSetKeySpeed", 5]],
    ["yaesu", 28, ["SetYaesuKeySpeed", 28]],
    ["flex", 30, ["FlexSetKeySpeed", 30]],
  ] as const)("%s at %s wpm", async (kind, wpm, expected) => {
    const { k, calls } = keyer(kind);
    await k.setSpeed(wpm);
    expect(calls).toEqual([expected]);
  });

  it.each([
    ["icom", 2, ["IcomSetBreakIn", 2]],
    ["icom", 0, ["IcomSetBreakIn", 0]],
    ["yaesu", 1, ["SetYaesuBreakIn", true]],
    ["yaesu", 0, ["SetYaesuBreakIn", false]],
  ] as const)("%s break-in %s", async (kind, mode, expected) => {
    const { k, calls } = keyer(kind);
    expect(await k.setBreakIn(mode)).toBe("");
    expect(calls).toEqual([expected]);
  });

  it("a FlexRadio has no break-in switch here: nothing is sent", async () => {
    const { k, calls } = keyer("flex");
    expect(await k.setBreakIn(1)).toBe("");
    expect(calls).toEqual([]);
  });

  it.each([
    ["flex", [["FlexBackspaceCW", 1]]],
    ["icom", []],
    ["yaesu", []],
  ] as const)("%s erases one character at a time", async (kind, expected) => {
    const { k, calls } = keyer(kind);
    expect(await k.backspace()).toBe("");
    expect(calls).toEqual(expected);
  });

  it("gives the radio's error of an erase", async () => {
    const { k } = keyer("flex", { FlexBackspaceCW: "cat busy" });
    expect(await k.backspace()).toBe("cat busy");
  });

  it("stops a FlexRadio's keyer", async () => {
    const { k, calls } = keyer("flex");
    expect(await k.stop()).toBe("");
    expect(calls).toEqual([["FlexStopCW"]]);
  });

  it("gives the radio's error of a stop", async () => {
    const { k } = keyer("yaesu", { YaesuStopCW: "cat busy" });
    expect(await k.stop()).toBe("cat busy");
  });

  it.each([
    ["icom", "icom", ["IcomSetKeySpeed"]],
    ["yaesu", "yaesu", ["SetYaesuKeySpeed"]],
    ["winkeyer", "yaesu", ["SetYaesuKeySpeed"]],
    ["winkeyer", "icom", []],
    ["flex", "flex", ["FlexSetKeySpeed"]],
    ["winkeyer", "flex", []],
  ])("engine %s with backend %s", (engine, backend, ops) => expect(speedTargets(engine, backend)).toEqual(ops));
});
