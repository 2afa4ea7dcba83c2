import { afterEach, describe, expect, it } from "vitest";

import { rigStore } from "../../../rig/cat/rig";
import { KeyerController } from "./controller";
import { engineOf, engineOps, numberOr, padMacros, rigMismatch, shownStatus, stepSpeed, winkeyerPart, NO_STATUS, type WinkeyerSettings } from "./model";

// The core as the panel sees it: records every call, fails the ops named.
function core(failing: Record<string, string> = {}, answers: Record<string, unknown> = {}) {
  const calls: [string, ...unknown[]][] = [];
  const call = async (op: string, ...args: unknown[]) => {
    calls.push([op, ...args]);
    if (op in failing) throw new Error(failing[op]);
    return answers[op] ?? null;
  };
  return { calls, call };
}

describe("the engines", () => {
  it.each([
    ["winkeyer", ["WinkeyerSend", "WinkeyerStop", "WinkeyerSetSpeed", "WinkeyerBackspace"]],
    ["serial", ["WinkeyerSend", "WinkeyerStop", "WinkeyerSetSpeed", "WinkeyerBackspace"]],
    ["icom", ["IcomSendCW", "IcomStopCW", "IcomSetKeySpeed"]],
    ["yaesu", ["YaesuSendCW", "YaesuStopCW", "SetYaesuKeySpeed"]],
    ["flex", ["FlexSendCW", "FlexStopCW", "FlexSetKeySpeed", "FlexBackspaceCW"]],
  ] as const)("%s keys through its own operations", async (engine, ops) => {
    const c = core();
    const e = engineOps(engine, c.call);
    await e.send("CQ ");
    await e.stop();
    await e.setSpeed(30, "icom-net");
    await e.backspace();
    expect(c.calls.map((x) => x[0])).toEqual(ops);
  });

  it.each([
    ["winkeyer", "yaesu", [["WinkeyerSetSpeed", 27], ["SetYaesuKeySpeed", 27]]],
    ["flex", "yaesu", [["FlexSetKeySpeed", 27], ["SetYaesuKeySpeed", 27]]],
    ["yaesu", "yaesu", [["SetYaesuKeySpeed", 27]]],
    ["winkeyer", "icom", [["WinkeyerSetSpeed", 27]]],
  ] as const)("speed with engine %s and a %s rig", async (engine, backend, calls) => {
    const c = core();
    await engineOps(engine, c.call).setSpeed(27, backend);
    expect(c.calls).toEqual(calls);
  });

  it.each([
    ["winkeyer", "WinkeyerSend"],
    ["icom", "IcomSendCW"],
  ] as const)("a failed send of %s rejects with the core's error", async (engine, op) => {
    const c = core({ [op]: "cat not running" });
    await expect(engineOps(engine, c.call).send("CQ ")).rejects.toThrow("cat not running");
  });

  it("a FlexRadio takes back one character with a count of 1", async () => {
    const c = core();
    await engineOps("flex", c.call).backspace();
    expect(c.calls).toEqual([["FlexBackspaceCW", 1]]);
  });

  it.each([
    ["icom", "icom", true, "CI-V"],
    ["yaesu", "yaesu", true, "CAT"],
    ["flex", "flex", true, "CWX"],
    ["icom", "yaesu", false, "CI-V"],
  ] as const)("a %s engine on a %s rig is connected: %s", (engine, backend, connected, port) => {
    const s = shownStatus(engine, NO_STATUS, { enabled: true, connected: true, backend }, 31);
    expect(s).toEqual({ connected, busy: false, wpm: 31, version: 0, port });
  });

  it("the WinKeyer's own status is shown as it is", () => {
    const own = { connected: true, busy: true, wpm: 28, version: 23, port: "/dev/ttyUSB0" };
    expect(shownStatus("winkeyer", own, { enabled: false, connected: false }, 20)).toBe(own);
  });

  it.each([
    ["", "winkeyer"],
    ["tci", "winkeyer"],
    ["serial", "serial"],
    ["flex", "flex"],
  ])("the stored engine %j is %s", (stored, engine) => expect(engineOf(stored)).toBe(engine));
});

describe("the settings' rules", () => {
  it.each([
    ["30", 30],
    [" 30 ", 30],
    ["", 25],
    ["fast", 25],
    ["3.5", 25],
  ])("the number %j", (text, n) => expect(numberOr(text, 25)).toBe(n));

  it("pads the macro list with empty rows", () => {
    expect(padMacros([{ label: "CQ", text: "CQ" }], 3)).toEqual([
      { label: "CQ", text: "CQ" },
      { label: "", text: "" },
      { label: "", text: "" },
    ]);
    expect(padMacros(null)).toHaveLength(9);
  });

  it.each([
    [50, 1, 50],
    [5, -1, 5],
    [25, 1, 26],
    [0, -1, 24],
  ] as const)("the speed arrows from %s by %s", (from, by, to) => expect(stepSpeed(from, by)).toBe(to));

  it.each([
    ["icom", { enabled: true, backend: "icom" }, null],
    ["icom", { enabled: true, backend: "icom-net" }, null],
    ["icom", { enabled: false, backend: "icom" }, "disabled"],
    ["yaesu", { enabled: true, backend: "" }, "none"],
    ["flex", { enabled: true, backend: "yaesu" }, "yaesu"],
    ["winkeyer", { enabled: false, backend: "" }, null],
  ] as const)("the rig warning of %s with %j", (engine, cat, out) => expect(rigMismatch(engine, cat)).toBe(out));
});

const SETTINGS: WinkeyerSettings = {
  enabled: true,
  port: "/dev/pts/9",
  baud: 1200,
  wpm: 25,
  weight: 50,
  lead_in_ms: 10,
  tail_ms: 50,
  ratio: 50,
  farnsworth: 0,
  sidetone_hz: 600,
  mode: "iambic_b",
  swap: false,
  autospace: true,
  use_ptt: false,
  serial_echo: true,
  cw_key_line: "",
  cw_invert: false,
  engine: "winkeyer",
  esc_clears_call: true,
  send_on_type: true,
  esm: false,
  macros: [{ label: "CQ", text: "CQ" }],
};

describe("the panel's work", () => {
  afterEach(() => rigStore.set({ enabled: false, connected: false, backend: undefined }));

  async function panel(settings: Partial<WinkeyerSettings>, failing: Record<string, string> = {}) {
    const stored = { ...SETTINGS, ...settings };
    const c = core(failing, { GetWinkeyerSettings: stored, GetWinkeyerStatus: { ...NO_STATUS, connected: true, version: 23 } });
    const notes: string[] = [];
    const k = new KeyerController(c.call, () => () => {}, (t) => void notes.push(t));
    await k.loadSettings();
    k.store.set({ status: { ...NO_STATUS, connected: true, version: 23 } });
    c.calls.length = 0;
    return { k, calls: c.calls, notes, stored };
  }

  it.each([
    ["winkeyer", [["WinkeyerSend", "A"], ["WinkeyerSend", "B"], ["WinkeyerBackspace"], ["WinkeyerBackspace"]]],
    ["flex", [["FlexSendCW", "A"], ["FlexSendCW", "B"], ["FlexBackspaceCW", 1], ["FlexBackspaceCW", 1]]],
  ] as const)("send-on-type with %s: each typed piece at once, one backspace per deleted character", async (engine, calls) => {
    rigStore.set({ enabled: true, connected: true, backend: "flex" });
    const { k, calls: got } = await panel({ engine });
    k.edited("", "A");
    k.edited("A", "AB");
    k.edited("AB", "");
    // With send-on-type Enter only clears: nothing more goes out.
    k.submit("AB");
    await Promise.resolve();
    expect(got).toEqual(calls);
  });

  it("without send-on-type Enter sends the line through the macros", async () => {
    const { k, calls } = await panel({ send_on_type: false });
    k.edited("", "A");
    k.submit("  cq <3>  ");
    await Promise.resolve();
    expect(calls).toEqual([["WinkeyerSend", "cq cq cq "]]);
  });

  it("a saved setting replaces only its field in the record read from the core", async () => {
    const { k, calls, stored } = await panel({ port: "/dev/ttyS3" });
    await k.saveSetting({ wpm: 31 });
    expect(calls).toEqual([["GetWinkeyerSettings"], ["SaveWinkeyerSettings", { ...stored, wpm: 31 }]]);
  });

  it("a failed save shows its error on the message line and the panel goes back to what is stored", async () => {
    const { k, notes } = await panel({}, { SaveWinkeyerSettings: "set winkeyer.send_on_type: disk full" });
    const saving = k.saveSetting({ send_on_type: false });
    expect(k.store.get().settings?.send_on_type).toBe(false);
    await saving;
    expect(notes).toEqual(["set winkeyer.send_on_type: disk full"]);
    expect(k.store.get().settings?.send_on_type).toBe(true);
  });

  it("switching the panel off disconnects the keyer and saves the setting", async () => {
    const { k, calls } = await panel({});
    await k.setEnabled(false);
    expect(calls.map((c) => c[0])).toEqual(["WinkeyerDisconnect", "GetWinkeyerSettings", "SaveWinkeyerSettings"]);
    expect(k.enabled()).toBe(false);
  });

  it("a speed on a Yaesu rig with the WinKeyer goes to both and is saved", async () => {
    rigStore.set({ enabled: true, connected: true, backend: "yaesu" });
    const { k, calls } = await panel({});
    await k.setSpeed(stepSpeed(25, 1));
    expect(calls.slice(0, 2)).toEqual([["WinkeyerSetSpeed", 26], ["SetYaesuKeySpeed", 26]]);
    expect(calls[3]).toEqual(["SaveWinkeyerSettings", { ...SETTINGS, wpm: 26 }]);
  });

  it.each([
    { engine: "flex", wpm: 31, follows: true },
    { engine: "flex", wpm: 0, follows: false },
    { engine: "winkeyer", wpm: 31, follows: false },
  ])("the FlexRadio's own speed $wpm with the engine $engine", async ({ engine, wpm, follows }) => {
    const { k, calls } = await panel({ engine });
    const before = k.store.get().wpm;
    await k.followRadioSpeed(wpm);
    expect(k.store.get().wpm).toBe(follows ? wpm : before);
    // The radio has the speed already: nothing goes back to it, only the setting is saved.
    expect(calls.map((c) => c[0])).toEqual(follows ? ["GetWinkeyerSettings", "SaveWinkeyerSettings"] : []);
    calls.length = 0;
    await k.followRadioSpeed(wpm);
    expect(calls).toEqual([]);
  });

  it("a failed connect shows its error", async () => {
    const { k, notes } = await panel({}, { WinkeyerConnect: "winkeyer: no serial port selected" });
    await k.connect();
    expect(notes).toEqual(["winkeyer: no serial port selected"]);
  });
});

describe("the Preferences' keyer section", () => {
  // The core's stored record, which the panel writes while the dialog is open.
  function storedCore(first: WinkeyerSettings) {
    let stored = first;
    const saved: WinkeyerSettings[] = [];
    const call = async (op: string, ...args: unknown[]) => {
      if (op === "GetWinkeyerSettings") return structuredClone(stored);
      if (op === "SaveWinkeyerSettings") {
        stored = args[0] as WinkeyerSettings;
        saved.push(JSON.parse(JSON.stringify(stored)));
        return null;
      }
      throw new Error(`unexpected ${op}`);
    };
    return { call, saved, panel: (patch: Partial<WinkeyerSettings>) => (stored = { ...stored, ...patch }) };
  }

  it.each([
    ["panel toggled on, dialog edited the speed", { enabled: true }, { wpm: 31 }, { enabled: true, wpm: 31 }],
    ["panel toggled off, dialog changed nothing", { enabled: false }, {}, { enabled: false, wpm: SETTINGS.wpm }],
    ["dialog switched it on, panel left it", {}, { enabled: true }, { enabled: true }],
    ["panel changed the speed, dialog the port", { wpm: 40 }, { port: "/dev/ttyUSB9" }, { wpm: 40, port: "/dev/ttyUSB9" }],
  ])("%s", async (_name, byPanel, byDialog, want) => {
    const core = storedCore({ ...SETTINGS, enabled: false });
    const draft = await winkeyerPart.load(core.call);
    core.panel(byPanel);
    await winkeyerPart.save(core.call, { ...draft, ...byDialog });
    expect(core.saved).toHaveLength(1);
    expect(core.saved[0]).toMatchObject(want);
    expect(Object.getOwnPropertySymbols(core.saved[0])).toEqual([]);
  });

  it("a macro edited in the dialog is saved with the panel's toggle", async () => {
    const core = storedCore({ ...SETTINGS, enabled: true });
    const draft = await winkeyerPart.load(core.call);
    core.panel({ enabled: false });
    const macros = padMacros(draft.macros, 12).map((m, i) => (i === 0 ? { label: "CQ", text: "CQ TEST" } : m));
    await winkeyerPart.save(core.call, { ...draft, macros });
    expect(core.saved[0].enabled).toBe(false);
    expect(core.saved[0].macros?.[0]).toEqual({ label: "CQ", text: "CQ TEST" });
  });
});
