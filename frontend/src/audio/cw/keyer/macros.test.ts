import { describe, expect, it } from "vitest";

import {
  appendTx,
  busyLimitMs,
  EMPTY_CONTEXT,
  esmAction,
  expand,
  expectedMs,
  MacroEngine,
  splitAtLogQSO,
  typedEdit,
  type Clock,
  type Macro,
  type MacroContext,
  type MacroDeps,
} from "./macros";

const ctx: MacroContext = {
  ...EMPTY_CONTEXT,
  myCall: "k1abc",
  operator: "Ann",
  myGrid: "FN42",
  myCity: "Boston",
  call: " w1aw ",
  rstSent: "599",
  rstRcvd: "509",
  hisName: "Hiram",
  stx: "001",
};

describe("filling a macro", () => {
  it.each([
    ["the default Report macro, RST 599", "<CALL> UR <STX> <STX> = ", "W1AW UR 5NN 5NN ="],
    ["the default CQ macro", "CQ CQ DE <MY_CALL> <MY_CALL> K", "CQ CQ DE K1ABC K1ABC K"],
    ["a repeat marker sends the text three times", "<MY_CALL> <3>", "K1ABC K1ABC K1ABC"],
    ["only the first repeat marker counts, every one is removed", "QRZ <2> ? <3>", "QRZ ? QRZ ?"],
    ["an unknown capital placeholder vanishes", "TU <NOPE> 73", "TU 73"],
    ["a lower-case placeholder stays as written", "TU <call> 73", "TU <call> 73"],
    ["* is the station's call and ! the entered one", "! DE *", "W1AW DE K1ABC"],
    ["cut numbers and the reports as typed", "<STRX> <RST_R> <STXF> <STRXF>", "5TN 5TN 599 509"],
    ["the operator's name, the other one's, the city", "NAME <MY_NAME> QTH <MY_QTH> = <HIS_NAME>", "NAME Ann QTH Boston = Hiram"],
    ["the exchange sent and the grid", "<CONT_TX> <GRID>", "001 FN42"],
    ["white space is single and trimmed", "  CQ\t\tTEST \n K  ", "CQ TEST K"],
  ])("%s", (_, text, out) => expect(expand(text, ctx)).toBe(out));

  it("the operator's call falls back to the station's", () => {
    expect(expand("<MY_OPCALL>", { ...ctx, operator: "" })).toBe("K1ABC");
    expect(expand("<MY_OPCALL>", ctx)).toBe("Ann");
  });

  it("splits at every log mark, in any letter case, keeping empty pieces", () => {
    expect(splitAtLogQSO("TU<logQSO>QRZ<LOGQSO>")).toEqual(["TU", "QRZ", ""]);
    expect(splitAtLogQSO("<LOGQSO>")).toEqual(["", ""]);
  });
});

describe("how long a message takes", () => {
  it("CQ CQ DE and a six-letter call twice and K at 25 WPM: 10,080 ms, a busy keyer waited for up to 16,612", () => {
    const text = "CQ CQ DE K1ABCD K1ABCD K";
    expect(expectedMs(text, 25)).toBe(10_080);
    expect(busyLimitMs(expectedMs(text, 25))).toBe(16_612);
  });

  it("an unset speed counts as 25 and a very slow one as 5", () => {
    expect(expectedMs("E", 0)).toBe(480);
    expect(expectedMs("E", 2)).toBe(2400);
  });
});

// A clock that only moves when the engine sleeps.
function fakeClock(): Clock & { t: number } {
  const c = {
    t: 0,
    now: () => c.t,
    sleep: async (ms: number) => {
      c.t += ms;
      await Promise.resolve();
    },
  };
  return c;
}

type Event = [string, ...unknown[]];

interface Opts {
  macros?: Macro[];
  busyUntil?: number;
  failSend?: string;
  autoCall?: boolean;
  gap?: number;
  rigKeyer?: boolean;
  /** Called as each piece is handed over. */
  onSend?: (engine: MacroEngine) => void;
}

function rig(opts: Opts = {}) {
  const clock = fakeClock();
  const events: Event[] = [];
  let active = true;
  const deps: MacroDeps = {
    send: async (text) => {
      events.push(["send", text, clock.t]);
      opts.onSend?.(engine);
      if (opts.failSend) throw new Error(opts.failSend);
    },
    stop: async () => void events.push(["stop", clock.t]),
    busy: () => clock.t < (opts.busyUntil ?? 0),
    reportsBusy: () => !opts.rigKeyer,
    wpm: () => 25,
    context: () => ctx,
    macros: () => opts.macros ?? [],
    autoCallOn: () => opts.autoCall ?? false,
    gapSecs: () => opts.gap ?? 3,
    active: () => active,
    log: async () => void events.push(["log", clock.t]),
    showTx: () => {},
    failed: (text) => void events.push(["failed", text]),
    clock,
  };
  const engine = new MacroEngine(deps);
  return { engine, events, clock, sends: () => events.filter((e) => e[0] === "send"), deactivate: () => (active = false) };
}

describe("sending a text", () => {
  it.each([
    ["logs right after the text before the mark, without waiting", "TU 73<LOGQSO>", [["send", "TU 73 ", 0], ["log", 0]]],
    ["a mark alone logs at once and sends nothing", "<LOGQSO>", [["log", 0]]],
    ["the text after a mark goes out after the log", "5NN<LOGQSO>QRZ", [["send", "5NN ", 0], ["log", 0], ["send", "QRZ ", 0]]],
    ["two marks log twice", "TU<LOGQSO><LOGQSO>", [["send", "TU ", 0], ["log", 0], ["log", 0]]],
    ["nothing at all", "   ", []],
  ])("%s", async (_, text, expected) => {
    const r = rig({ rigKeyer: true });
    await r.engine.sendText(text);
    expect(r.events).toEqual(expected);
  });

  it("a failed piece is shown and the message goes on, logging included", async () => {
    const r = rig({ failSend: "winkeyer: not connected" });
    await r.engine.sendText("TU<LOGQSO>QRZ");
    expect(r.events.map((e) => e[0])).toEqual(["send", "failed", "log", "send", "failed"]);
    expect(r.events[1]).toEqual(["failed", "winkeyer: not connected"]);
  });

  it("a rig's keyer is waited for the text's length and 600 ms", async () => {
    const r = rig({ rigKeyer: true });
    await r.engine.sendText("CQ CQ DE K1ABCD K1ABCD K");
    expect(r.clock.t).toBe(10_680);
  });

  it.each([
    ["a keyer busy for ever is waited for 16,612 ms at most", 1e9, 16_612],
    ["a keyer that goes idle early ends the wait when its length is over", 0, 10_080],
    ["a keyer still busy after the length is waited for until it goes idle", 12_030, 12_030],
  ])("%s", async (_, busyUntil, end) => {
    const r = rig({ busyUntil });
    await r.engine.sendText("CQ CQ DE K1ABCD K1ABCD K");
    expect(r.clock.t).toBe(end);
  });

  it("a newer send cuts off the wait and the pieces left of the older one", async () => {
    const r = rig({ onSend: (engine) => engine.stop() });
    await r.engine.sendText("CQ CQ CQ DE K1ABC<LOGQSO>QRZ");
    expect(r.events.map((e) => e[0])).toEqual(["send", "stop"]);
  });

  it("a stop while the last piece goes out ends its wait at once", async () => {
    const r = rig({ busyUntil: 1e9, onSend: (engine) => engine.stop() });
    await r.engine.sendText("CQ CQ CQ DE K1ABC");
    expect(r.clock.t).toBe(0);
  });
});

describe("auto-call", () => {
  const macros: Macro[] = [
    { label: "CQ", text: "cq cq de K1ABCD K1ABCD k" },
    { label: "Report", text: "<CALL> UR <STX> <STX> = " },
  ];

  it("repeats a CQ in lower case: the next one starts after the busy wait and the gap", async () => {
    const r = rig({ macros, autoCall: true, busyUntil: 1e9, gap: 2 });
    r.engine.fire(0);
    while (r.sends().length < 3) await r.clock.sleep(0);
    expect(r.sends().map((e) => e[2])).toEqual([0, 18_612, 37_224]);
    expect(r.engine.repeatedMacro).toBe(0);
    r.engine.stopAll();
  });

  it.each([
    ["another macro, sent once", (r: ReturnType<typeof rig>) => r.engine.fire(1), 2],
    ["Stop (and Esc)", (r: ReturnType<typeof rig>) => r.engine.stopAll(), 1],
    ["the first letter of a callsign", (r: ReturnType<typeof rig>) => r.engine.callsignChanged("", "W"), 1],
  ])("%s ends the loop at once", async (_, cut, sendsAfter) => {
    const r = rig({ macros, autoCall: true, busyUntil: 1e9, gap: 0 });
    r.engine.fire(0);
    await r.clock.sleep(1000);
    cut(r);
    expect(r.engine.repeatedMacro).toBe(-1);
    for (let i = 0; i < 2000; i++) await r.clock.sleep(50);
    expect(r.sends()).toHaveLength(sendsAfter);
  });

  it("a stop on the first letter of a call, not on the letters after it", () => {
    const r = rig();
    r.engine.callsignChanged("", "W");
    r.engine.callsignChanged("W", "W1");
    r.engine.callsignChanged("W1", "");
    expect(r.events.filter((e) => e[0] === "stop")).toHaveLength(1);
  });

  it("with auto-call off a CQ goes once", async () => {
    const r = rig({ macros, autoCall: false });
    r.engine.fire(0);
    for (let i = 0; i < 1000; i++) await r.clock.sleep(50);
    expect(r.sends()).toHaveLength(1);
  });

  it("ends when the keyer stops being active", async () => {
    const r = rig({ macros, autoCall: true, gap: 0 });
    r.engine.fire(0);
    await r.clock.sleep(0);
    r.deactivate();
    for (let i = 0; i < 1000; i++) await r.clock.sleep(50);
    expect(r.sends()).toHaveLength(1);
    expect(r.engine.repeatedMacro).toBe(-1);
  });

  it("a key without a macro, or with an empty one, does nothing and leaves a CQ running", async () => {
    const r = rig({ macros: [...macros, { label: "", text: "" }], autoCall: true, busyUntil: 1e9 });
    r.engine.fire(0);
    r.engine.fire(2);
    r.engine.fire(11);
    expect(r.engine.repeatedMacro).toBe(0);
    r.engine.stopAll();
  });
});

describe("the keys and the text field", () => {
  it.each([
    ["empty call: F1", { field: "callsign", callsign: "" }, { macro: 1, toRstSent: false }],
    ["filled call: F2, then RST sent", { field: "callsign", callsign: "W1AW" }, { macro: 2, toRstSent: true }],
    ["RST sent: F3", { field: "rst_sent" }, { macro: 3, toRstSent: false }],
    ["RST received: F3", { field: "rst_rcvd" }, { macro: 3, toRstSent: false }],
    ["another field logs", { field: "name" }, null],
    ["not CW: Enter logs", { field: "callsign", mode: "SSB" }, null],
    ["ESM off", { field: "callsign", esm: false }, null],
    ["keyer not active", { field: "callsign", active: false }, null],
  ])("ESM, %s", (_, s, out) =>
    expect(esmAction({ esm: true, active: true, mode: "CW", callsign: "", ...s })).toEqual(out),
  );

  it.each([
    ["typing appends", "CQ", "CQ T", { append: " T" }],
    ["deleting from the end", "CQ TE", "CQ", { backspaces: 3 }],
    ["an edit in the middle sends nothing", "CQ TEST", "CX TEST", null],
    ["no change", "CQ", "CQ", null],
  ])("send-on-type: %s", (_, before, after, out) => expect(typedEdit(before, after)).toEqual(out));

  it("the TX line keeps its last 160 characters", () => {
    const line = appendTx("A".repeat(159), "BC");
    expect(line).toHaveLength(160);
    expect(line.endsWith("ABC")).toBe(true);
  });
});
