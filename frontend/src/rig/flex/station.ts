// The station around the FlexRadio as its console shows it: the amplifier
// list with each running client's status, the first PowerGenius's status
// for the fan choice, and the Tuner Genius with its settings. Each is
// polled at its own pace; an operation the core does not know (its service
// not built in) reads as nothing configured, so its card stays hidden.
import { localGet, localSet } from "../../core/prefs/storage";
import { Store } from "../../logbook/qso/store";
import { ampsOf, pgxlOf, type AmpStatus, type PGXLStatus } from "../../station/amps";
import { PeakHold, PEAK_HOLD_MS } from "./holds";
import { flag, isObj, num, opt, str } from "../../readers";

// The amplifier records are the amplifier views' own; the console reads them the same way.
export { ampsOf, pgxlOf };
export type { ACOMStatus, AmpStatus, PGXLStatus, SPEStatus } from "../../station/amps";

export const AMPS_POLL_MS = 1500;
export const PGXL_POLL_MS = 2000;
export const TUNER_POLL_MS = 500;
export const AMP_SEL_KEY = "karvex.ampSel.flex";

export interface TunerChannel {
  ptt: boolean;
  mode_str: string;
  freq_mhz: number;
  antenna: number;
}

/** Tuner Genius `Status`: the members the console reads. */
export interface TunerStatus {
  connected: boolean;
  host?: string;
  operate: boolean;
  bypass: boolean;
  tuning: boolean;
  message?: string;
  active: number;
  three_way: boolean;
  fwd_w: number;
  vswr: number;
  a: TunerChannel;
  b: TunerChannel;
}


function channelOf(v: unknown): TunerChannel {
  const c = isObj(v) ? v : {};
  return { ptt: flag(c.ptt), mode_str: str(c.mode_str), freq_mhz: num(c.freq_mhz), antenna: num(c.antenna) };
}

export function tunerOf(v: unknown): TunerStatus {
  const s = isObj(v) ? v : {};
  return {
    connected: flag(s.connected),
    host: opt(s.host),
    operate: flag(s.operate),
    bypass: flag(s.bypass),
    tuning: flag(s.tuning),
    message: opt(s.message),
    active: num(s.active),
    three_way: flag(s.three_way),
    fwd_w: num(s.fwd_w),
    vswr: num(s.vswr),
    a: channelOf(s.a),
    b: channelOf(s.b),
  };
}

/** The amplifier shown: the stored choice while it is listed, else the first. */
export function shownAmp(amps: readonly AmpStatus[], stored: string | null): AmpStatus | undefined {
  return amps.find((a) => a.id === stored) ?? amps[0];
}

export interface StationView {
  amps: AmpStatus[];
  /** The first PowerGenius's status; null until one answered. */
  pgxl: PGXLStatus | null;
  tunerEnabled: boolean;
  tuner: TunerStatus | null;
  /** The tuner's forward power as shown (peak held). */
  tunerFwd: number;
  /** The SWR shown: the last one seen with power for 2 s after the power dropped. */
  tunerSwr: number;
  selected: string | null;
}

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;

// The bridge's word for an operation no service registered.
const unknownOp = (e: unknown) => (e instanceof Error ? e.message : String(e)).startsWith("unknown operation");

export class StationModel {
  readonly view = new Store<StationView>({ amps: [], pgxl: null, tunerEnabled: false, tuner: null, tunerFwd: 0, tunerSwr: 0, selected: localGet(AMP_SEL_KEY) });
  private readonly timers: ReturnType<typeof setInterval>[] = [];
  private readonly busy = new Set<string>();
  private readonly fwdPeak: PeakHold<string>;
  private swrWithPower: { vswr: number; at: number } | null = null;

  constructor(
    private readonly call: Call,
    private readonly now: () => number = Date.now,
  ) {
    this.fwdPeak = new PeakHold(now);
  }

  start(): void {
    if (this.timers.length) return;
    const every = (ms: number, f: () => Promise<void>) => {
      void f();
      this.timers.push(setInterval(() => void f(), ms));
    };
    every(AMPS_POLL_MS, () => this.pollAmps());
    every(PGXL_POLL_MS, () => this.pollPGXL());
    every(TUNER_POLL_MS, () => this.pollTuner());
  }

  stop(): void {
    for (const t of this.timers.splice(0)) clearInterval(t);
  }

  /** Runs one poll unless the previous one of its kind is still out. */
  private async once(kind: string, f: () => Promise<void>): Promise<void> {
    if (this.busy.has(kind)) return;
    this.busy.add(kind);
    try {
      await f();
    } finally {
      this.busy.delete(kind);
    }
  }

  pollAmps(): Promise<void> {
    return this.once("amps", async () => {
      try {
        this.view.set({ amps: ampsOf(await this.call("GetAmpStatuses")) });
      } catch (e) {
        if (unknownOp(e)) this.view.set({ amps: [] });
      }
    });
  }

  pollPGXL(): Promise<void> {
    return this.once("pgxl", async () => {
      try {
        this.view.set({ pgxl: pgxlOf(await this.call("GetPGXLStatus")) });
      } catch (e) {
        if (unknownOp(e)) this.view.set({ pgxl: null });
      }
    });
  }

  pollTuner(): Promise<void> {
    return this.once("tuner", async () => {
      const [settings, status] = await Promise.allSettled([this.call("GetTunerGeniusSettings"), this.call("GetTunerGeniusStatus")]);
      if (settings.status === "fulfilled") this.view.set({ tunerEnabled: isObj(settings.value) && settings.value.enabled === true });
      else if (unknownOp(settings.reason)) this.view.set({ tunerEnabled: false });
      if (status.status === "fulfilled") this.takeTuner(tunerOf(status.value));
      else if (unknownOp(status.reason)) this.view.set({ tuner: null });
    });
  }

  private takeTuner(t: TunerStatus): void {
    const now = this.now();
    const fwd = this.fwdPeak.shown("fwd", t.fwd_w);
    let swr = t.vswr;
    if (t.fwd_w >= 1) this.swrWithPower = { vswr: t.vswr, at: now };
    else if (this.swrWithPower && now - this.swrWithPower.at <= PEAK_HOLD_MS) swr = this.swrWithPower.vswr;
    this.view.set({ tuner: t, tunerFwd: fwd, tunerSwr: swr });
  }

  select(id: string): void {
    localSet(AMP_SEL_KEY, id);
    this.view.set({ selected: id });
  }

  /** A switch of the cards: its failure is dropped, the next poll shows the effect. */
  send(op: string, ...args: unknown[]): void {
    this.call(op, ...args).catch(() => {});
  }
}
