import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { HoldTable, PeakHold } from "./holds";
import { FlexConsoleModel, INITIAL_STATE, POLL_MS, stateOf, type FlexTXState } from "./model";

/** A core whose GetFlexState answer the test changes; every call is kept. */
function fakeCore(first: Partial<FlexTXState> = {}) {
  const calls: { op: string; args: unknown[] }[] = [];
  let answer: unknown = { ...INITIAL_STATE, available: true, rx_avail: true, ...first };
  let failing = false;
  const handlers = new Map<string, (p: unknown) => void>();
  const call = (op: string, ...args: unknown[]): Promise<unknown> => {
    calls.push({ op, args });
    if (op === "GetFlexState") return failing ? Promise.reject(new Error("cat busy")) : Promise.resolve(answer);
    return Promise.reject(new Error("flex: not connected"));
  };
  const on = (event: string, h: (p: unknown) => void) => {
    handlers.set(event, h);
    return () => handlers.delete(event);
  };
  return {
    call,
    on,
    sent: () => calls.filter((c) => c.op !== "GetFlexState"),
    report(change: Partial<FlexTXState>) {
      answer = { ...(answer as object), ...change };
    },
    fail(on: boolean) {
      failing = on;
    },
    emit: (event: string) => handlers.get(event)?.(null),
  };
}

async function started(first: Partial<FlexTXState> = {}, host = {}) {
  const core = fakeCore(first);
  const m = new FlexConsoleModel(core.call, core.on, host);
  m.start();
  await vi.advanceTimersByTimeAsync(0);
  return { core, m };
}

describe("the console state", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("holds the documented values before the first answer", () => {
    const m = new FlexConsoleModel(fakeCore().call, fakeCore().on);
    const s = m.state;
    expect([s.available, s.cw_speed, s.cw_pitch, s.cw_break_in_delay, s.cw_sidetone]).toEqual([false, 25, 600, 30, true]);
    expect([s.rf_power, s.rit_freq, s.mic_level, s.transmitting, s.rit, s.model]).toEqual([0, 0, 0, false, false, ""]);
  });

  it("reads the core's answer with its empty members left out", () => {
    const s = stateOf({ available: true, rf_power: 50, slices: [{ index: 1, letter: "B", freq_hz: 7_074_000, active: true, tx: false }, "junk"], meters: [{ id: 3, name: "SWR", slice: 0, value: 1.2, lo: 1, hi: 3 }] });
    expect(s.available).toBe(true);
    expect(s.rf_power).toBe(50);
    expect([s.model, s.mode, s.mic_profiles, s.ant_list, s.rx_freq_hz]).toEqual(["", "", [], [], 0]);
    expect(s.slices).toEqual([{ index: 1, letter: "B", freq_hz: 7_074_000, mode: "", band: "", active: true, tx: false }]);
    expect(s.meters[0]).toMatchObject({ id: 3, name: "SWR", value: 1.2, src: "" });
    // A member of the wrong kind takes its empty value rather than breaking the view.
    expect(stateOf({ rf_power: "50", model: 7, rit: "yes" })).toMatchObject({ rf_power: 0, model: "", rit: false });
    expect(stateOf(null)).toEqual(INITIAL_STATE);
  });

  it("polls every 400 ms, and a failed poll changes nothing", async () => {
    const { core, m } = await started({ rf_power: 40 });
    expect(m.state.rf_power).toBe(40);
    core.fail(true);
    core.report({ rf_power: 70 });
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(m.state.rf_power).toBe(40);
    core.fail(false);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(m.state.rf_power).toBe(70);
    m.stop();
  });
});

describe("holds", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps a changed control for 900 ms against polls that still report the old value; a later poll wins", async () => {
    const { core, m } = await started({ rf_power: 40, nb: false });
    m.set("rf_power", 80, "FlexSetPower");
    m.set("nb", true, "FlexSetNB");
    expect(core.sent()).toEqual([
      { op: "FlexSetPower", args: [80] },
      { op: "FlexSetNB", args: [true] },
    ]);
    await vi.advanceTimersByTimeAsync(800);
    expect([m.state.rf_power, m.state.nb]).toEqual([80, true]);
    // The radio has not taken it (or refused it): once the hold is over, its report wins.
    await vi.advanceTimersByTimeAsync(400);
    expect([m.state.rf_power, m.state.nb]).toEqual([40, false]);
    m.stop();
  });

  it("holds the mic profile 2 s", async () => {
    const { m } = await started({ mic_profile: "Default", mic_profiles: ["Default", "DX"] });
    m.setMicProfile("DX");
    await vi.advanceTimersByTimeAsync(1900);
    expect(m.state.mic_profile).toBe("DX");
    await vi.advanceTimersByTimeAsync(500);
    expect(m.state.mic_profile).toBe("Default");
    m.stop();
  });

  it("holds a TX filter edge being typed 8 s, sends both edges once committed, then holds 900 ms", async () => {
    const { core, m } = await started({ tx_filter_low: 100, tx_filter_high: 2900 });
    m.typeTXFilter("tx_filter_high", 2700);
    await vi.advanceTimersByTimeAsync(7500);
    expect(m.state.tx_filter_high).toBe(2700);
    expect(core.sent()).toEqual([]);
    m.commitTXFilter();
    expect(core.sent()).toEqual([{ op: "FlexSetTXFilter", args: [100, 2700] }]);
    await vi.advanceTimersByTimeAsync(800);
    expect(m.state.tx_filter_high).toBe(2700);
    await vi.advanceTimersByTimeAsync(400);
    expect(m.state.tx_filter_high).toBe(2900);
    m.stop();
  });

  it("keeps the held fields only: the rest follows every poll", async () => {
    const { core, m } = await started({ rf_power: 40, mic_level: 10 });
    m.set("rf_power", 80, "FlexSetPower");
    core.report({ mic_level: 33 });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect([m.state.rf_power, m.state.mic_level]).toEqual([80, 33]);
    m.stop();
  });

  it("a hold table without holds hands the poll back untouched", () => {
    const h = new HoldTable<{ a: number }>(() => 0);
    const polled = { a: 1 };
    expect(h.merge(polled, { a: 2 })).toBe(polled);
  });
});

describe("meter peaks", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("shows a rising reading at once and keeps a falling one under its peak for 2 s", () => {
    let now = 0;
    const p = new PeakHold(() => now);
    const seen = ([
      [0, -60],
      [400, -80],
      [1900, -70],
      [2000, -50],
      [3000, -90],
      [4001, -90],
      [4100, -95],
    ] as const).map(([t, v]) => {
      now = t;
      return p.shown(1, v);
    });
    expect(seen).toEqual([-60, -60, -60, -50, -50, -90, -90]);
    // Each meter keeps its own peak.
    expect(p.shown(2, -100)).toBe(-100);
  });

  it("peak-holds the polled meters by id", async () => {
    const level = (value: number) => [{ id: 7, src: "SLC", name: "LEVEL", slice: 0, value, lo: -150, hi: 20 }];
    const { core, m } = await started({ meters: level(-60) });
    core.report({ meters: level(-90) });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(m.view.get().peaks[7]).toBe(-60);
    expect(m.state.meters[0].value).toBe(-90);
    await vi.advanceTimersByTimeAsync(2000);
    expect(m.view.get().peaks[7]).toBe(-90);
    m.stop();
  });
});

describe("controls", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("moves RIT and XIT only while they are on, within ±99999", async () => {
    const { core, m } = await started({ rit: false, rit_freq: 0, xit: true, xit_freq: 99_990 });
    m.stepOffset("rit", 10);
    expect(m.state.rit_freq).toBe(0);
    m.stepOffset("xit", 100);
    expect(m.state.xit_freq).toBe(99_999);
    m.set("rit", true, "FlexSetRIT");
    m.stepOffset("rit", -100);
    m.stepOffset("rit", -10);
    expect(m.state.rit_freq).toBe(-110);
    expect(core.sent()).toEqual([
      { op: "FlexSetXITFreq", args: [99_999] },
      { op: "FlexSetRIT", args: [true] },
      { op: "FlexSetRITFreq", args: [-100] },
      { op: "FlexSetRITFreq", args: [-110] },
    ]);
    m.stop();
  });

  it.each([
    ["RIT on with an offset", { rit: true, rit_freq: 120 }, [{ op: "FlexSetRITFreq", args: [0] }]],
    ["RIT off with an offset", { rit: false, rit_freq: 120 }, []],
    ["RIT on at 0", { rit: true, rit_freq: 0 }, []],
  ])("a logged contact with %s resets as it should", async (_, first, sent) => {
    const { core, m } = await started(first);
    core.emit("qso:logged");
    expect(core.sent()).toEqual(sent);
    m.stop();
    // Stopped, the view no longer listens.
    core.emit("qso:logged");
    expect(core.sent()).toEqual(sent);
  });

  it.each([
    ["LSB", 0, 0, 2400, "FlexSetFilter", [-2500, -100], { filter_lo: -2500, filter_hi: -100 }],
    ["USB", 0, 0, 2400, "FlexSetFilter", [100, 2500], { filter_lo: 100, filter_hi: 2500 }],
    ["CW", 400, 800, 300, "FlexSetCWFilter", [300], { filter_lo: 450, filter_hi: 750 }],
  ])("in %s with edges %s, %s the %s Hz preset sends %s and shows the passband at once", async (mode, lo, hi, w, op, args, shown) => {
    const { core, m } = await started({ mode, filter_lo: lo, filter_hi: hi });
    if (op === "FlexSetCWFilter") m.cwFilter(w);
    else m.ssbFilter(w);
    expect(core.sent()).toEqual([{ op, args }]);
    expect(m.state).toMatchObject(shown);
    m.stop();
  });

  it("tells the host each new CW speed: set on the view, or a new one from the radio", async () => {
    const speeds: number[] = [];
    const { core, m } = await started({ cw_speed: 22 }, { onCWSpeed: (w: number) => speeds.push(w) });
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    m.setCWSpeed(30);
    core.report({ cw_speed: 30 });
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    core.report({ cw_speed: 0 });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    core.report({ cw_speed: 18 });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(speeds).toEqual([22, 30, 30, 18]);
    expect(core.sent()).toEqual([{ op: "FlexSetCWSpeed", args: [30] }]);
    m.stop();
  });

  it("moves the active and the transmit slice at once", async () => {
    const slices = [
      { index: 0, letter: "A", freq_hz: 14_074_000, active: true, tx: true },
      { index: 1, letter: "B", freq_hz: 14_076_000, active: false, tx: false },
    ];
    const { core, m } = await started({ slices });
    m.setActiveSlice(1);
    m.setTXSlice(1);
    expect(m.state.slices.map((x) => [x.active, x.tx])).toEqual([
      [false, false],
      [true, true],
    ]);
    expect(core.sent()).toEqual([
      { op: "FlexSetActiveSlice", args: [1] },
      { op: "FlexSetTXSlice", args: [1] },
    ]);
    m.stop();
  });
});
