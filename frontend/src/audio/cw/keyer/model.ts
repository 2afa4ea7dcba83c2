// The CW keyer on the page, apart from React: the settings record of the
// core as a part of the Preferences, the five engines and the operations
// each one keys through, the status the panel shows, and the auto-call
// preferences kept in page storage.
import { clampWPM, RigKeyer, rigKeyerConnected, speedTargets, type RigKeyerKind } from "../../../rig/cat/keyer";
import type { RigState } from "../../../rig/cat/rig";
import { autoCqSecs } from "../../service/dvk";
import { localGet } from "../../../core/prefs/storage";
import type { SettingsPart } from "../../../core/settings/parts";
import { DEFAULT_WPM, type Macro } from "./macros";

export type Engine = "winkeyer" | "serial" | RigKeyerKind;

/** `WinkeyerSettings` of the core. */
export interface WinkeyerSettings {
  enabled: boolean;
  port: string;
  baud: number;
  wpm: number;
  weight: number;
  lead_in_ms: number;
  tail_ms: number;
  ratio: number;
  farnsworth: number;
  sidetone_hz: number;
  mode: string;
  swap: boolean;
  autospace: boolean;
  use_ptt: boolean;
  serial_echo: boolean;
  type?: string;
  cw_key_line: string;
  cw_invert: boolean;
  engine: string;
  esc_clears_call: boolean;
  send_on_type: boolean;
  esm: boolean;
  macros: Macro[] | null;
}

/** The keyer's `Status` ("winkeyer:status"); `error` only when there is one. */
export interface KeyerStatus {
  connected: boolean;
  busy: boolean;
  wpm: number;
  version: number;
  port: string;
  error?: string;
}

export const NO_STATUS: KeyerStatus = { connected: false, busy: false, wpm: DEFAULT_WPM, version: 0, port: "" };

/** The numbers of the settings and what a field that does not parse takes. */
export const NUMBER_DEFAULTS = {
  wpm: 25,
  weight: 50,
  ratio: 50,
  lead_in_ms: 10,
  tail_ms: 50,
  farnsworth: 0,
  sidetone_hz: 600,
  baud: 1200,
} as const;

/** A number typed into a settings field: whole, or the field's default. */
export function numberOr(text: string, fallback: number): number {
  const s = text.trim();
  if (!/^[+-]?\d+$/.test(s)) return fallback;
  return Number(s);
}

/** The macro list with empty rows up to `n`, so every function key has its row. */
export function padMacros(list: readonly Macro[] | null | undefined, n = 9): Macro[] {
  const out = (list ?? []).map((m) => ({ label: String(m?.label ?? ""), text: String(m?.text ?? "") }));
  while (out.length < n) out.push({ label: "", text: "" });
  return out;
}

/** The record as the page holds it: the macros padded to nine. */
export function withPaddedMacros(s: WinkeyerSettings): WinkeyerSettings {
  return { ...s, macros: padMacros(s.macros) };
}

/**
 * The record as the dialog read it, kept on the dialog's copy under a symbol:
 * the section's edits spread the copy, which keeps it, and no message to the
 * core carries it.
 */
const AS_READ = Symbol("as read");
type DialogRecord = WinkeyerSettings & { [AS_READ]?: WinkeyerSettings };

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * What the dialog saves: the fields it changed since it read the record, over
 * the record stored now. The panel writes some of the same record while the
 * dialog is open (its on/off toggle, the speed), and a dialog that did not
 * touch those must not put back the values it read.
 */
export function dialogChanges(stored: WinkeyerSettings, draft: DialogRecord): WinkeyerSettings {
  const read = draft[AS_READ];
  const { [AS_READ]: _, ...edited } = draft;
  if (!read) return edited;
  const out: Record<string, unknown> = { ...stored };
  for (const [k, v] of Object.entries(edited)) {
    if (!same(v, (read as unknown as Record<string, unknown>)[k])) out[k] = v;
  }
  return out as unknown as WinkeyerSettings;
}

export const winkeyerPart: SettingsPart<WinkeyerSettings> = {
  key: "winkeyer",
  ops: ["GetWinkeyerSettings", "SaveWinkeyerSettings"],
  load: async (call) => {
    const read = withPaddedMacros(await call("GetWinkeyerSettings"));
    return { ...read, [AS_READ]: read } as DialogRecord;
  },
  save: async (call, s) => {
    const stored = withPaddedMacros(await call("GetWinkeyerSettings"));
    await call("SaveWinkeyerSettings", dialogChanges(stored, s as DialogRecord));
  },
  // The settings are the profile's: the one switched to must not get the old one's.
  reloadOn: ["profile:changed"],
};

/** The engine a stored value names; anything unknown is the WinKeyer. */
export function engineOf(stored: string | undefined): Engine {
  return stored === "icom" || stored === "flex" || stored === "yaesu" || stored === "serial" ? stored : "winkeyer";
}

export function isRigEngine(e: Engine): e is RigKeyerKind {
  return e === "icom" || e === "yaesu" || e === "flex";
}

const RIG_PORT: Record<RigKeyerKind, string> = { icom: "CI-V", yaesu: "CAT", flex: "CWX" };

/** What the panel shows as the keyer's status: the keyer's own, or for a rig engine one made from the rig state. */
export function shownStatus(engine: Engine, keyer: KeyerStatus, rig: RigState, panelWpm: number): KeyerStatus {
  if (!isRigEngine(engine)) return keyer;
  return { connected: rigKeyerConnected(engine, rig), busy: false, wpm: panelWpm, version: 0, port: RIG_PORT[engine] };
}

/** The engines whose panel offers send-on-type. */
export function typesAhead(e: Engine): boolean {
  return e === "winkeyer" || e === "serial" || e === "flex";
}

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;

/** What the panel keys through, for one engine. */
export interface EngineOps {
  /** Rejects with the keyer's error. */
  send(text: string): Promise<void>;
  stop(): Promise<void>;
  /** The engine's speed, and the Yaesu radio's keyer when rig control runs one. */
  setSpeed(wpm: number, backend: string | undefined): Promise<void>;
  backspace(): Promise<void>;
  /** The WinKeyer and serial keyers say when they are busy. */
  reportsBusy: boolean;
}

const failing = (text: string) => {
  if (text) throw new Error(text);
};

export function engineOps(engine: Engine, call: Call): EngineOps {
  const rigSpeed = async (wpm: number, backend: string | undefined) => {
    for (const op of speedTargets(engine, backend)) await call(op, clampWPM(wpm)).catch(() => {});
  };
  if (isRigEngine(engine)) {
    const rig = new RigKeyer(engine, call);
    return {
      send: async (text) => failing(await rig.sendText(text)),
      stop: async () => void (await rig.stop()),
      setSpeed: rigSpeed,
      backspace: async () => void (await rig.backspace()),
      reportsBusy: false,
    };
  }
  return {
    send: async (text) => void (await call("WinkeyerSend", text)),
    stop: async () => void (await call("WinkeyerStop").catch(() => {})),
    setSpeed: async (wpm, backend) => {
      await call("WinkeyerSetSpeed", wpm).catch(() => {});
      await rigSpeed(wpm, backend);
    },
    backspace: async () => void (await call("WinkeyerBackspace").catch(() => {})),
    reportsBusy: true,
  };
}

export const SPEED_MIN = 5;
export const SPEED_MAX = 50;

/** One step of the panel's speed arrows. */
export function stepSpeed(wpm: number, by: 1 | -1): number {
  const base = Number.isFinite(wpm) && wpm > 0 ? Math.round(wpm) : DEFAULT_WPM;
  return Math.min(SPEED_MAX, Math.max(SPEED_MIN, base + by));
}

export const WK_AUTO_CALL_KEY = "karvex.wkAutoCall";
export const WK_AUTO_CALL_SECS_KEY = "karvex.wkAutoCallSecs";
/** The auto-call gap in whole seconds, 0 to 120, 3 when not a number: the voice keyer's rule. */
export const gapSecs = autoCqSecs;

export function storedAutoCall(): { on: boolean; secs: number } {
  return { on: localGet(WK_AUTO_CALL_KEY) === "1", secs: gapSecs(localGet(WK_AUTO_CALL_SECS_KEY)) };
}

/**
 * The rig-settings warning of the section for a rig engine: null when rig
 * control runs that engine's radio, else the backend to name ("disabled"
 * when rig control is off, "none" when it names no backend).
 */
export function rigMismatch(engine: Engine, cat: { enabled?: boolean; backend?: string } | null): string | null {
  if (!isRigEngine(engine)) return null;
  if (!cat || !cat.enabled) return "disabled";
  const b = (cat.backend ?? "").trim();
  // The Icom on the network is keyed over the same CI-V as one on a cable.
  if (b === engine || (engine === "icom" && b === "icom-net")) return null;
  return b === "" ? "none" : b;
}
