import type { ReactElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setPageStorage, type KVStorage } from "../../core/prefs/storage";
import { FlexConsoleModel, INITIAL_STATE, type FlexTXState } from "./model";
import { AmpCard, TunerCard } from "./StationCards";
import { AMP_SEL_KEY, AMPS_POLL_MS, ampsOf, StationModel, TUNER_POLL_MS } from "./station";

type Script = Record<string, unknown>;

/**
 * A bridge that answers from `script` (an Error rejects); an operation the
 * script lacks is unknown to it, as one whose service is not built in.
 */
function stubBridge(script: Script) {
  const calls: { op: string; args: unknown[] }[] = [];
  const call = (op: string, ...args: unknown[]): Promise<unknown> => {
    calls.push({ op, args });
    if (!(op in script)) return Promise.reject(new Error(`unknown operation "${op}"`));
    const v = script[op];
    return v instanceof Error ? Promise.reject(v) : Promise.resolve(typeof v === "function" ? v() : v);
  };
  return { call, calls, of: (op: string) => calls.filter((c) => c.op === op) };
}

function memoryStorage(init: Record<string, string> = {}): KVStorage & { data: Record<string, string> } {
  const data = { ...init };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
}

/** The console model with a radio state already shown. */
function radio(state: Partial<FlexTXState>): FlexConsoleModel {
  const m = new FlexConsoleModel(
    () => Promise.resolve(),
    () => () => {},
  );
  m.view.set({ state: { ...INITIAL_STATE, available: true, ...state } });
  return m;
}

async function polled(script: Script) {
  const bridge = stubBridge(script);
  const station = new StationModel(bridge.call);
  station.start();
  await vi.advanceTimersByTimeAsync(0);
  return { bridge, station };
}

const html = (el: ReactElement) => renderToStaticMarkup(el);
const widthOf = (markup: string, name: string) => {
  const m = new RegExp(`data-meter="${name}".*?style="width:([\\d.]+)%"`).exec(markup);
  return m ? Number(m[1]) : undefined;
};

const ACOM_TCP = { connected: true, port_open: true, transport: "tcp", model: "700S", state: "RECEIVE", operate: true, fwd_w: 400, swr: 1.3, temp_c: 41, band: "20m", fan: 3, max_w: 0 };

describe("station cards", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    setPageStorage(memoryStorage());
  });
  afterEach(() => {
    vi.useRealTimers();
    setPageStorage(undefined);
  });

  it("stay hidden while the accessory operations are unknown", async () => {
    const { bridge, station } = await polled({});
    await vi.advanceTimersByTimeAsync(AMPS_POLL_MS);
    expect(bridge.of("GetAmpStatuses").length).toBeGreaterThan(0);
    expect(bridge.of("GetTunerGeniusSettings").length).toBeGreaterThan(0);
    expect(html(<AmpCard console={radio({})} station={station} />)).toBe("");
    expect(html(<TunerCard station={station} />)).toBe("");
    station.stop();
  });

  it("poll at their own pace: amplifiers 1.5 s, PowerGenius 2 s, tuner 500 ms", async () => {
    const { bridge, station } = await polled({ GetAmpStatuses: [], GetPGXLStatus: {}, GetTunerGeniusSettings: { enabled: false }, GetTunerGeniusStatus: {} });
    await vi.advanceTimersByTimeAsync(6000);
    expect([bridge.of("GetAmpStatuses").length, bridge.of("GetPGXLStatus").length, bridge.of("GetTunerGeniusStatus").length]).toEqual([5, 4, 13]);
    station.stop();
    await vi.advanceTimersByTimeAsync(6000);
    expect(bridge.of("GetAmpStatuses").length).toBe(5);
  });

  it("keep the last status through a failed poll", async () => {
    let answer: unknown = [{ id: "a1", name: "SPE", type: "spe2k", spe: { connected: true, model: "2K-FA", output_w: 900 } }];
    const { station } = await polled({ GetAmpStatuses: () => (answer instanceof Error ? Promise.reject(answer) : answer) });
    answer = new Error("db not initialized");
    await vi.advanceTimersByTimeAsync(AMPS_POLL_MS);
    expect(station.view.get().amps.map((a) => a.id)).toEqual(["a1"]);
    station.stop();
  });

  it("show an ACOM on a network bridge with its power-on disabled and the bridge hint, bar to 800 W without a maximum", async () => {
    const { station } = await polled({ GetAmpStatuses: [{ id: "a1", name: "ACOM 700S", type: "acom700", acom: ACOM_TCP }] });
    const out = html(<AmpCard console={radio({})} station={station} />);
    expect(out).toContain('title="Power-on needs the serial DTR/RTS lines — not available over a network bridge" disabled=""');
    expect(out).toContain("20m · 400W · SWR 1.3 · 41°C · Fan 3");
    expect(widthOf(out, "amp-output")).toBe(50);
    station.stop();
  });

  it("enable an ACOM's power-on on an open serial port and scale to its maximum", async () => {
    const acom = { ...ACOM_TCP, transport: "serial", max_w: 2000, connected: false, err_text: "<b>Hot switching</b>" };
    const { station } = await polled({ GetAmpStatuses: [{ id: "a1", name: "ACOM 2020S", type: "acom2020", acom }] });
    const out = html(<AmpCard console={radio({})} station={station} />);
    expect(out).toMatch(/data-control="amp-on" title="Power on \(DTR\/RTS pulse — needs the power-on pins wired\)" class/);
    expect(out).toContain("ACOM offline");
    expect(widthOf(out, "amp-output")).toBe(20);
    // A device's text is shown as text.
    expect(out).toContain("⚠ &lt;b&gt;Hot switching&lt;/b&gt;");
    station.stop();
  });

  it.each([
    ["EXPERT 2K-FA", 2000, 50],
    ["EXPERT 1.3K-FA", 1300, (1000 / 1300) * 100],
  ])("show an SPE %s with an output bar to %s W", async (model, max, pct) => {
    const spe = { connected: true, model, operate: true, tx: true, band: "40m", power_level: "M", output_w: 1000, swr_ant: 1.25, temp_c: 38, warnings: "W1" };
    const { station } = await polled({ GetAmpStatuses: [{ id: "s", name: "SPE", type: "spe2k", spe }] });
    const out = html(<AmpCard console={radio({})} station={station} />);
    expect(widthOf(out, "amp-output")).toBeCloseTo(pct, 5);
    expect(out).toContain(`1000 / ${max} W`);
    expect(out).toContain("40m · 1000W · SWR 1.3 · 38°C · Mid");
    expect(out).toContain(">TX<");
    expect(out).toContain("⚠ W1");
    station.stop();
  });

  it("show the amplifier stored under karvex.ampSel.flex, else the first, and store a new choice", async () => {
    const storage = memoryStorage({ [AMP_SEL_KEY]: "b" });
    setPageStorage(storage);
    const amps = [
      { id: "a", name: "First SPE", type: "spe13" },
      { id: "b", name: "Second ACOM", type: "acom600" },
    ];
    const { station } = await polled({ GetAmpStatuses: amps });
    let out = html(<AmpCard console={radio({})} station={station} />);
    expect(out).toContain('data-amp-box="acom"');
    expect(out).toContain("<select");
    station.select("a");
    expect(storage.data[AMP_SEL_KEY]).toBe("a");
    out = html(<AmpCard console={radio({})} station={station} />);
    expect(out).toContain('data-amp-box="spe"');
    expect(out).toContain("SPE offline");
    station.stop();
    // A stored id no longer listed falls back to the first.
    setPageStorage(memoryStorage({ [AMP_SEL_KEY]: "gone" }));
    const again = await polled({ GetAmpStatuses: amps });
    expect(html(<AmpCard console={radio({})} station={again.station} />)).toContain('data-amp-box="spe"');
    again.station.stop();
  });

  it("show the radio's own amplifier with the PowerGenius fan choice and its dot", async () => {
    const { station } = await polled({
      GetAmpStatuses: [{ id: "p", name: "PGXL", type: "pgxl", pgxl: { connected: true, host: "10.0.0.9" } }],
      GetPGXLStatus: { connected: true, host: "10.0.0.9", fan_mode: "BROADCAST" },
    });
    await vi.advanceTimersByTimeAsync(0);
    const meters = [
      { id: 40, src: "AMP", name: "FWD", unit: "dBm", slice: -1, value: 60, lo: 0, hi: 70 },
      { id: 41, src: "AMP", name: "RL", unit: "dB", slice: -1, value: 20, lo: 0, hi: 40 },
      { id: 42, src: "AMP", name: "ID", unit: "Amps", slice: -1, value: 12.5, lo: 0, hi: 10 },
    ];
    const console = radio({ amp_available: true, amp_operate: true, amp_fault: "HIGH SWR", meters });
    const out = html(<AmpCard console={console} station={station} />);
    expect(out).toContain("Amplifier is in line (transmitting through PA).");
    expect(out).toContain('title="PowerGenius connected"');
    expect(out).toMatch(/aria-pressed="true"[^>]*>Broadcast</);
    expect(out).toContain("FAULT: HIGH SWR");
    expect(widthOf(out, "amp-40")).toBe(50);
    expect(widthOf(out, "amp-41")).toBeUndefined();
    expect(widthOf(out, "amp-42")).toBe(50);
    station.stop();
  });

  it("show the PowerGenius offline dot with its last error, and CONTEST while no fan mode is known", async () => {
    const { station } = await polled({
      GetAmpStatuses: [{ id: "p", name: "PGXL", type: "pgxl" }],
      GetPGXLStatus: { connected: false, host: "10.0.0.9", last_error: "dial: refused" },
    });
    const out = html(<AmpCard console={radio({ amp_available: true, amp_fault: "NONE" })} station={station} />);
    expect(out).toContain('title="dial: refused"');
    expect(out).toMatch(/aria-pressed="true" disabled=""[^>]*>Contest</);
    expect(out).toContain("Amplifier bypassed (standby).");
    expect(out).not.toContain("FAULT");
    station.stop();
  });

  it("show the Tuner Genius while enabled, with its host, channels and power", async () => {
    let status: Record<string, unknown> = {
      connected: true,
      host: "tg.local",
      operate: true,
      bypass: false,
      active: 2,
      fwd_w: 500,
      vswr: 1.5,
      message: "<i>high swr</i>",
      a: { ptt: false, mode_str: "CW", freq_mhz: 7.0123, antenna: 1 },
      b: { ptt: true, mode_str: "SSB", freq_mhz: 14.25, antenna: 2 },
    };
    const { station } = await polled({ GetTunerGeniusSettings: { enabled: true, host: "tg.local" }, GetTunerGeniusStatus: () => status });
    let out = html(<TunerCard station={station} />);
    expect(out).toContain("Tuner Genius · tg.local");
    expect(out).toContain("In line");
    expect(out).toContain("⚠ &lt;i&gt;high swr&lt;/i&gt;");
    expect(out).toMatch(/data-tuner-channel="B" aria-pressed="true"[^>]*bg-danger/);
    expect(out).toContain("7.012 MHz");
    expect(out).toContain("500 W");
    expect(out).toContain("1.50:1");

    // The power drops: the last SWR seen with power stays 2 s, the power its peak.
    status = { ...status, fwd_w: 0, vswr: 3.2 };
    await vi.advanceTimersByTimeAsync(TUNER_POLL_MS);
    out = html(<TunerCard station={station} />);
    expect(out).toContain("1.50:1");
    expect(out).toContain("500 W");
    await vi.advanceTimersByTimeAsync(2500);
    out = html(<TunerCard station={station} />);
    expect(out).toContain("3.20:1");
    expect(out).not.toContain('data-meter="tg-fwd"');

    status = { ...status, connected: false, bypass: true };
    await vi.advanceTimersByTimeAsync(TUNER_POLL_MS);
    out = html(<TunerCard station={station} />);
    expect(out).toContain("offline");
    expect(out).not.toContain("data-tuner-channel");
    station.stop();
  });

  it("hide the Tuner Genius card while its settings say disabled", async () => {
    const { station } = await polled({ GetTunerGeniusSettings: { enabled: false }, GetTunerGeniusStatus: { connected: true } });
    expect(html(<TunerCard station={station} />)).toBe("");
    station.stop();
  });

  it("read only amplifier entries with an id, and a status only for their running client", () => {
    expect(ampsOf([{ id: "", name: "x" }, { id: "a", name: "A", type: "spe13" }, "junk", { id: "b", type: "acom600", acom: { max_w: 700 } }])).toEqual([
      { id: "a", name: "A", type: "spe13" },
      expect.objectContaining({ id: "b", acom: expect.objectContaining({ max_w: 700, connected: false }) }),
    ]);
    expect(ampsOf(null)).toEqual([]);
  });
});
