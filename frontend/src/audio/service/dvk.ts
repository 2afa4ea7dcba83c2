// The voice keyer panel's rules, apart from React: what its page-storage
// keys hold, which modes it transmits on, how a slot button reads, and the
// automatic CQ loop that repeats a "CQ" message until stopped.
import { Store } from "../../logbook/qso/store";
import { localGet, localSet } from "../../core/prefs/storage";
import { playsOnAir } from "./qsoAudio";

export const DVK_ENABLED_KEY = "karvex.dvkEnabled";
export const DVK_AUTO_CQ_KEY = "karvex.dvkAutoCq";
export const DVK_AUTO_CQ_SECS_KEY = "karvex.dvkAutoCqSecs";
export const AUTO_CQ_DEFAULT_SECS = 3;
export const AUTO_CQ_MAX_SECS = 120;

export interface DVKMessage {
  slot: number;
  label: string;
  has_audio: boolean;
  duration_sec: number;
}

export interface DVKStatus {
  recording: boolean;
  playing: boolean;
  rec_slot: number;
}

/** The panel's state as the menu and the keys need it. */
export const voiceKeyerStore = new Store<{ enabled: boolean; playing: boolean; looping: boolean }>({
  enabled: localGet(DVK_ENABLED_KEY) === "1",
  playing: false,
  looping: false,
});

export function setVoiceKeyerEnabled(on: boolean): void {
  localSet(DVK_ENABLED_KEY, on ? "1" : "0");
  voiceKeyerStore.set({ enabled: on });
}

/** The voice keyer transmits on the phone modes only. */
export const transmitsOn = playsOnAir;

/** The gap of the CQ loop in whole seconds, 0 to 120; anything unreadable is the default. */
export function autoCqSecs(text: string | null): number {
  const n = text === null || text.trim() === "" ? NaN : Number(text);
  if (!Number.isFinite(n)) return AUTO_CQ_DEFAULT_SECS;
  return Math.min(AUTO_CQ_MAX_SECS, Math.max(0, Math.round(n)));
}

export function isCqLabel(label: string): boolean {
  return label.toUpperCase().includes("CQ");
}

/** A slot button's text: "F1 CQ contest 2.4s"; a slot without a label says `unnamed`. */
export function slotText(m: DVKMessage, unnamed: string): string {
  return `F${m.slot} ${m.label.trim() || unnamed} ${m.duration_sec.toFixed(1)}s`;
}

/** What the loop needs of the world; the panel gives the real ones, tests their own. */
export interface LoopDeps {
  play(slot: number): Promise<unknown>;
  playing(): Promise<boolean>;
  sleep(ms: number): Promise<void>;
  /** The loop may go on: still the current loop, the panel on, the slot unchanged, a phone mode. */
  goOn(): boolean;
  /** Read before each gap, so a changed gap counts from the next round. */
  gapSecs(): number;
}

const SETTLE_MS = 300;
const POLL_MS = 150;
const MAX_POLLS = 600;

/**
 * Runs the automatic CQ loop on `slot` until `goOn` says no: play, give the
 * playback time to start, wait while it plays (a bounded while, so a status
 * that never clears cannot hold the loop for ever), then the gap.
 */
export async function runCqLoop(slot: number, d: LoopDeps): Promise<void> {
  while (d.goOn()) {
    await d.play(slot).catch(() => {});
    await d.sleep(SETTLE_MS);
    for (let i = 0; i < MAX_POLLS && d.goOn() && (await d.playing().catch(() => false)); i++) await d.sleep(POLL_MS);
    if (!d.goOn()) return;
    await d.sleep(d.gapSecs() * 1000);
  }
}
