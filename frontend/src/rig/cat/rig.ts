// The rig as the page sees it: the state the core's rig control reports
// (asked for at start, then followed through "cat:state"), and the ways the
// page tunes it.
import { call, on } from "../../bridge";
import { Store } from "../../logbook/qso/store";
import { localGet } from "../../core/prefs/storage";

export interface RigState {
  enabled: boolean;
  connected: boolean;
  backend?: string;
  rig_num?: number;
  rig?: string;
  freq_hz?: number;
  freq_rx_hz?: number;
  split?: boolean;
  mode?: string;
  band?: string;
  vfo?: string;
  error?: string;
  updated_at?: string;
}

/** The page preference of OmniRig users: set the mode before the frequency ("1"). */
export const MODE_BEFORE_FREQ_KEY = "karvex.catModeBeforeFreq";

export const rigStore = new Store<RigState>({ enabled: false, connected: false });

type Sleep = (ms: number) => Promise<void>;
const realSleep: Sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Whether the start-up questions can stop: CAT off, or connected with a frequency. */
export function settled(s: RigState): boolean {
  return !s.enabled || (s.connected && (s.freq_hz ?? 0) > 0);
}

/**
 * followRig asks the core for the state up to 16 times, 800 ms apart, until
 * it is settled, and from the start follows the "cat:state" events (an event
 * ends the questions). Gives the function that stops following.
 */
export function followRig(
  store: Store<RigState> = rigStore,
  deps: { ask?: () => Promise<RigState>; listen?: typeof on; sleep?: Sleep } = {},
): () => void {
  const ask = deps.ask ?? (() => call("GetCATState") as Promise<RigState>);
  const listen = deps.listen ?? on;
  const sleep = deps.sleep ?? realSleep;
  let stopped = false;
  let heard = false;
  const off = listen("cat:state", (p) => {
    heard = true;
    if (p && typeof p === "object") store.set({ ...blank(), ...(p as RigState) });
  });
  void (async () => {
    for (let i = 0; i < 16 && !stopped && !heard; i++) {
      if (i > 0) await sleep(800);
      if (stopped || heard) break;
      try {
        const s = await ask();
        if (stopped || heard) break;
        store.set({ ...blank(), ...s });
        if (settled(s)) break;
      } catch {
        // The core not ready yet: ask again.
      }
    }
  })();
  return () => {
    stopped = true;
    off();
  };
}

// The fields a new state replaces: a member left out by the core is empty.
function blank(): RigState {
  return {
    enabled: false,
    connected: false,
    backend: undefined,
    rig_num: undefined,
    rig: undefined,
    freq_hz: undefined,
    freq_rx_hz: undefined,
    split: undefined,
    mode: undefined,
    band: undefined,
    vfo: undefined,
    error: undefined,
  };
}

/** Whether a frequency typed in MHz goes to the rig: CAT on and connected, 0.1 to 3000 MHz. */
export function typedFrequencyGoesToRig(s: RigState, mhz: number): boolean {
  return s.enabled && s.connected && Number.isFinite(mhz) && mhz >= 0.1 && mhz <= 3000;
}

/**
 * tuneRig tunes to a frequency and, when given, a mode, with 150 ms between
 * the two; the mode first when the page preference asks for it.
 */
export async function tuneRig(
  freqHz: number,
  mode?: string,
  deps: { send?: (op: string, arg: unknown) => Promise<unknown>; sleep?: Sleep; modeFirst?: boolean } = {},
): Promise<void> {
  const send = deps.send ?? ((op, arg) => call(op, arg));
  const sleep = deps.sleep ?? realSleep;
  const modeFirst = deps.modeFirst ?? localGet(MODE_BEFORE_FREQ_KEY) === "1";
  const hz = Math.round(freqHz);
  if (mode && modeFirst) {
    await send("SetCATMode", mode);
    await sleep(150);
    await send("SetCATFrequency", hz);
    return;
  }
  await send("SetCATFrequency", hz);
  if (mode) {
    await sleep(150);
    await send("SetCATMode", mode);
  }
}

/** The status bar's words for the rig: its name, "CAT off", or a short error. */
export function rigLabel(s: RigState, off: string): string {
  if (!s.enabled) return off;
  if (s.connected) return s.rig || s.backend || "CAT";
  const err = (s.error ?? "").trim();
  if (err) return err.length > 32 ? `${err.slice(0, 31)}…` : err;
  return s.rig || s.backend || "CAT";
}
