import { describe, expect, it } from "vitest";

import { RigKeyer, sendingMs, speedTargets } from "./keyer";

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
  const waits: number[] = [];
  const k = new RigKeyer(kind, {
    call: c.call,
    logQSO: () => void c.calls.push(["<log>"]),
    sleep: async (ms) => void waits.push(ms),
  });
  return { k, calls: c.calls, waits };
}

describe("sending text through the radio's keyer", () => {
  it.each([
    ["icom", "CQ TEST<LOGQSO>TU", [["IcomSendCW", "CQ TEST "], ["<log>"], ["IcomSendCW", "TU "]]],
    ["yaesu", "CQ TEST<LOGQSO>TU", [["YaesuSendCW", "CQ TEST "], ["<log>"], ["YaesuSendCW", "TU "]]],
    ["flex", "CQ TEST<LOGQSO>TU", [["FlexSendCW", "CQ TEST "], ["<log>"], ["FlexSendCW", "TU "]]],
    ["icom", "TU<LOGQSO>", [["IcomSendCW", "TU "], ["<log>"]]],
    ["icom", "<LOGQSO>", [["<log>"]]],
    ["icom", "5NN<LOGQSO><LOGQSO>QRZ", [["IcomSendCW", "5NN "], ["<log>"], ["<log>"], ["IcomSendCW", "QRZ "]]],
    ["icom", "", []],
  ] as const)("%s: %j", async (kind, text, expected) => {
    const { k, calls } = keyer(kind);
    expect(await k.send(text, 25)).toBe("");
    expect(calls).toEqual(expected);
  });

  it("waits the text's sending time and 600 ms after the last part", async () => {
    const { k, waits } = keyer("icom");
    await k.send("PARIS", 12);
    // "PARIS " is six characters: 1.2 words at 12 wpm.
    expect(waits).toEqual([sendingMs("PARIS ", 12) + 600]);
    expect(sendingMs("PARIS", 12)).toBe(5000);
  });

  it("stops at a failed part and gives its error to show", async () => {
    const { k, calls } = keyer("icom", { IcomSendCW: "cat not running" });
    expect(await k.send("CQ<LOGQSO>TU", 25)).toBe("cat not running");
    // No contact is logged for text that never went out.
    expect(calls).toEqual([["IcomSendCW", "CQ "]]);
  });

  it("a stop keeps the parts not yet sent from going out", async () => {
    const c = core();
    let k: RigKeyer;
    k = new RigKeyer("icom", { call: c.call, logQSO: () => void k.stop(), sleep: async () => {} });
    await k.send("CQ<LOGQSO>TU", 25);
    expect(c.calls).toEqual([["IcomSendCW", "CQ "], ["IcomStopCW"]]);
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
