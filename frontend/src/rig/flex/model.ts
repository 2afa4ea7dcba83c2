// The FlexRadio console's state outside React: the radio's console state
// polled every 400 ms, the controls changed on the view (shown at once and
// held against older polls), the meters' peaks, the RIT reset after a
// logged contact and the CW speed handed to the host.
import { localGet, localSet } from "../../core/prefs/storage";
import { Store } from "../../logbook/qso/store";
import { clampOffset, cwPassband, ssbEdges, type FlexMeter, type FlexSlice } from "./display";
import { HOLD_MS, HoldTable, PeakHold, PROFILE_HOLD_MS, TYPING_HOLD_MS } from "./holds";
import { isObj, num, str } from "../../readers";

/** `FlexTXState` of the core, members left out when empty filled in. */
export interface FlexTXState {
  available: boolean;
  model: string;
  slices: FlexSlice[];
  rf_power: number;
  tune_power: number;
  tune: boolean;
  transmitting: boolean;
  vox_enable: boolean;
  vox_level: number;
  vox_delay: number;
  proc_enable: boolean;
  proc_level: number;
  mon: boolean;
  mon_level: number;
  mic_level: number;
  tx_filter_low: number;
  tx_filter_high: number;
  mic_profile: string;
  mic_profiles: string[];
  atu_status: string;
  atu_memories: boolean;
  rx_avail: boolean;
  split: boolean;
  rx_freq_hz: number;
  tx_freq_hz: number;
  agc_mode: string;
  agc_threshold: number;
  audio_level: number;
  mute: boolean;
  rx_ant: string;
  tx_ant: string;
  ant_list: string[];
  tx_ant_list: string[];
  nb: boolean;
  nb_level: number;
  nr: boolean;
  nr_level: number;
  anf: boolean;
  anf_level: number;
  wnb: boolean;
  wnb_level: number;
  lms_nr: boolean;
  lms_nr_level: number;
  lms_anf: boolean;
  lms_anf_level: number;
  speex_nr: boolean;
  speex_nr_level: number;
  rnn: boolean;
  anft: boolean;
  nrf: boolean;
  nrf_level: number;
  dsp_v4: boolean;
  dax_ch: number;
  tx_dax: boolean;
  rit: boolean;
  rit_freq: number;
  xit: boolean;
  xit_freq: number;
  mode: string;
  cw_speed: number;
  cw_pitch: number;
  cw_break_in_delay: number;
  cw_sidetone: boolean;
  cw_mon_level: number;
  apf: boolean;
  apf_level: number;
  filter_lo: number;
  filter_hi: number;
  amp_available: boolean;
  amp_model: string;
  amp_operate: boolean;
  amp_fault: string;
  meters: FlexMeter[];
}

/** What the view holds before the radio's first answer. */
export const INITIAL_STATE: FlexTXState = {
  available: false,
  model: "",
  slices: [],
  rf_power: 0,
  tune_power: 0,
  tune: false,
  transmitting: false,
  vox_enable: false,
  vox_level: 0,
  vox_delay: 0,
  proc_enable: false,
  proc_level: 0,
  mon: false,
  mon_level: 0,
  mic_level: 0,
  tx_filter_low: 0,
  tx_filter_high: 0,
  mic_profile: "",
  mic_profiles: [],
  atu_status: "",
  atu_memories: false,
  rx_avail: false,
  split: false,
  rx_freq_hz: 0,
  tx_freq_hz: 0,
  agc_mode: "",
  agc_threshold: 0,
  audio_level: 0,
  mute: false,
  rx_ant: "",
  tx_ant: "",
  ant_list: [],
  tx_ant_list: [],
  nb: false,
  nb_level: 0,
  nr: false,
  nr_level: 0,
  anf: false,
  anf_level: 0,
  wnb: false,
  wnb_level: 0,
  lms_nr: false,
  lms_nr_level: 0,
  lms_anf: false,
  lms_anf_level: 0,
  speex_nr: false,
  speex_nr_level: 0,
  rnn: false,
  anft: false,
  nrf: false,
  nrf_level: 0,
  dsp_v4: false,
  dax_ch: 0,
  tx_dax: false,
  rit: false,
  rit_freq: 0,
  xit: false,
  xit_freq: 0,
  mode: "",
  cw_speed: 25,
  cw_pitch: 600,
  cw_break_in_delay: 30,
  cw_sidetone: true,
  cw_mon_level: 0,
  apf: false,
  apf_level: 0,
  filter_lo: 0,
  filter_hi: 0,
  amp_available: false,
  amp_model: "",
  amp_operate: false,
  amp_fault: "",
  meters: [],
};

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function sliceOf(v: Record<string, unknown>): FlexSlice {
  return {
    index: num(v.index),
    letter: str(v.letter),
    freq_hz: num(v.freq_hz),
    mode: str(v.mode),
    band: str(v.band),
    active: v.active === true,
    tx: v.tx === true,
  };
}

function meterOf(v: Record<string, unknown>): FlexMeter {
  return { id: num(v.id), src: str(v.src), name: str(v.name), unit: str(v.unit), slice: num(v.slice, -1), value: num(v.value), lo: num(v.lo), hi: num(v.hi) };
}

/**
 * The core's answer as a whole state: a member left out (the core omits
 * empty ones) or of another kind takes its empty value.
 */
export function stateOf(v: unknown): FlexTXState {
  const src = isObj(v) ? v : {};
  const out: Record<string, unknown> = {};
  for (const [k, d] of Object.entries(INITIAL_STATE)) {
    const got = src[k];
    if (k === "slices") out[k] = Array.isArray(got) ? got.filter(isObj).map(sliceOf) : [];
    else if (k === "meters") out[k] = Array.isArray(got) ? got.filter(isObj).map(meterOf) : [];
    else if (Array.isArray(d)) out[k] = texts(got);
    else if (typeof d === "number") out[k] = num(got, k in src ? 0 : d);
    else if (typeof d === "boolean") out[k] = typeof got === "boolean" ? got : k in src ? false : d;
    else out[k] = str(got);
  }
  return out as unknown as FlexTXState;
}

/** The index of the active slice, when the radio lists one. */
export function activeSliceIndex(s: Pick<FlexTXState, "slices">): number | undefined {
  return s.slices.find((x) => x.active)?.index;
}

export const POLL_MS = 400;

export const DSP_OPEN_KEY = "karvex.flexDspOpen";
export const CARD_OPEN_PREFIX = "karvex.cardOpen.";
export const TXRX_CARD = "txrx";

/** A card is open unless its key holds "0". */
export function cardOpen(key: string): boolean {
  return localGet(CARD_OPEN_PREFIX + key) !== "0";
}

export function storeCardOpen(key: string, open: boolean): void {
  localSet(CARD_OPEN_PREFIX + key, open ? "1" : "0");
}

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;
type On = (event: string, handler: (payload: unknown) => void) => () => void;

export interface ConsoleView {
  state: FlexTXState;
  /** The meters' values as shown, by meter id (peaks held). */
  peaks: Record<number, number>;
}

export interface ConsoleHost {
  /** A new CW speed (the host keeps its keyer at the radio's speed). */
  onCWSpeed?: (wpm: number) => void;
}

export class FlexConsoleModel {
  readonly view = new Store<ConsoleView>({ state: INITIAL_STATE, peaks: {} });
  private readonly holds: HoldTable<FlexTXState>;
  private readonly peaks: PeakHold;
  private timer: ReturnType<typeof setInterval> | null = null;
  private asking = false;
  private off: (() => void) | null = null;
  private lastPolledSpeed = 0;

  constructor(
    private readonly call: Call,
    private readonly on: On,
    private readonly host: ConsoleHost = {},
    now: () => number = Date.now,
  ) {
    this.holds = new HoldTable(now);
    this.peaks = new PeakHold(now);
  }

  get state(): FlexTXState {
    return this.view.get().state;
  }

  start(): void {
    if (this.timer) return;
    this.off = this.on("qso:logged", () => this.qsoLogged());
    void this.poll();
    this.timer = setInterval(() => void this.poll(), POLL_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.off?.();
    this.off = null;
  }

  /** One poll: the answer replaces the shown state except the held fields; a failure changes nothing. */
  async poll(): Promise<void> {
    // A slow core must not pile polls up behind each other.
    if (this.asking) return;
    this.asking = true;
    try {
      const got = stateOf(await this.call("GetFlexState"));
      this.take(got);
    } catch {
      // The radio or the core is away for a moment; the view keeps what it shows.
    } finally {
      this.asking = false;
    }
  }

  private take(polled: FlexTXState): void {
    const state = this.holds.merge(polled, this.state);
    const peaks: Record<number, number> = {};
    for (const m of state.meters) peaks[m.id] = this.peaks.shown(m.id, m.value);
    this.view.set({ state, peaks });
    if (polled.cw_speed > 0 && polled.cw_speed !== this.lastPolledSpeed) {
      this.lastPolledSpeed = polled.cw_speed;
      this.host.onCWSpeed?.(polled.cw_speed);
    }
  }

  private patch(change: Partial<FlexTXState>, ms: number = HOLD_MS): void {
    for (const k of Object.keys(change) as (keyof FlexTXState)[]) this.holds.hold(k, ms);
    this.view.set({ state: { ...this.state, ...change } });
  }

  private send(op: string, ...args: unknown[]): void {
    // Every failure is dropped: the next poll shows what the radio did.
    this.call(op, ...args).catch(() => {});
  }

  /** A control changed on the view: shown at once, held 900 ms, sent. */
  set<K extends keyof FlexTXState>(field: K, value: FlexTXState[K], op: string, arg: unknown = value): void {
    this.patch({ [field]: value } as Partial<FlexTXState>);
    this.send(op, arg);
  }

  setCWSpeed(wpm: number): void {
    this.set("cw_speed", wpm, "FlexSetCWSpeed");
    this.host.onCWSpeed?.(wpm);
  }

  setMicProfile(name: string): void {
    this.patch({ mic_profile: name }, PROFILE_HOLD_MS);
    this.send("FlexSetMicProfile", name);
  }

  /** A TX filter edge being typed: shown, held long, not sent yet. */
  typeTXFilter(edge: "tx_filter_low" | "tx_filter_high", hz: number): void {
    this.patch({ [edge]: hz } as Partial<FlexTXState>, TYPING_HOLD_MS);
  }

  /** The TX filter box left or Enter pressed: both edges go together. */
  commitTXFilter(): void {
    const { tx_filter_low: lo, tx_filter_high: hi } = this.state;
    this.patch({ tx_filter_low: lo, tx_filter_high: hi });
    this.send("FlexSetTXFilter", lo, hi);
  }

  /** RIT or XIT offset: changes only while its function is on. */
  setOffset(which: "rit" | "xit", hz: number): void {
    if (!this.state[which]) return;
    const field = which === "rit" ? "rit_freq" : "xit_freq";
    const v = clampOffset(hz);
    this.set(field, v, which === "rit" ? "FlexSetRITFreq" : "FlexSetXITFreq");
  }

  stepOffset(which: "rit" | "xit", delta: number): void {
    this.setOffset(which, this.state[which === "rit" ? "rit_freq" : "xit_freq"] + delta);
  }

  /** A logged contact ends the RIT offset used for it. */
  qsoLogged(): void {
    if (this.state.rit && this.state.rit_freq !== 0) this.setOffset("rit", 0);
  }

  cwFilter(width: number): void {
    const s = this.state;
    const band = cwPassband(width, s.filter_lo, s.filter_hi, s.cw_pitch);
    this.patch({ filter_lo: band.lo, filter_hi: band.hi });
    this.send("FlexSetCWFilter", width);
  }

  ssbFilter(width: number): void {
    const s = this.state;
    const edges = ssbEdges(width, s.filter_lo, s.filter_hi, s.mode);
    this.patch({ filter_lo: edges.lo, filter_hi: edges.hi });
    this.send("FlexSetFilter", edges.lo, edges.hi);
  }

  setActiveSlice(index: number): void {
    this.patch({ slices: this.state.slices.map((x) => ({ ...x, active: x.index === index })) });
    this.send("FlexSetActiveSlice", index);
  }

  setTXSlice(index: number): void {
    this.patch({ slices: this.state.slices.map((x) => ({ ...x, tx: x.index === index })) });
    this.send("FlexSetTXSlice", index);
  }

  /** A button without a shown value (ATU start and bypass). */
  press(op: string): void {
    this.send(op);
  }
}
