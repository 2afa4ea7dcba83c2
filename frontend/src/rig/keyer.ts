// The radio's own CW keyer as an engine of the main window's keyer panel,
// for Icom (CI-V), Yaesu (CAT) and FlexRadio radios: the panel hands it
// finished text (placeholders already expanded) and it sends, erases,
// stops, sets the speed and the break-in through the core's rig operations.
import type { RigState } from "./rig";

export type RigKeyerKind = "icom" | "yaesu" | "flex";

/** The marker in a macro where the contact is logged. */
export const LOG_QSO_MARK = "<LOGQSO>";
/** How long the panel keeps "sending" after the radio took the last part. */
const AFTER_TEXT_MS = 600;
export const MIN_WPM = 5;
export const MAX_WPM = 50;

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;
type Sleep = (ms: number) => Promise<void>;

// The FlexRadio's keyer has no break-in switch of its own here; it alone
// can take back characters it has not sent yet.
const OPS: Record<RigKeyerKind, { send: string; stop: string; speed: string; breakIn?: string; backspace?: string }> = {
  icom: { send: "IcomSendCW", stop: "IcomStopCW", speed: "IcomSetKeySpeed", breakIn: "IcomSetBreakIn" },
  yaesu: { send: "YaesuSendCW", stop: "YaesuStopCW", speed: "SetYaesuKeySpeed", breakIn: "SetYaesuBreakIn" },
  flex: { send: "FlexSendCW", stop: "FlexStopCW", speed: "FlexSetKeySpeed", backspace: "FlexBackspaceCW" },
};

/** The text between the log marks; empty parts are kept so that the marks keep their places. */
export function splitAtLogQSO(text: string): string[] {
  return text.split(LOG_QSO_MARK);
}

/** Seconds a text takes at a speed, on the PARIS word of five characters. */
export function sendingMs(text: string, wpm: number): number {
  const w = Math.min(MAX_WPM, Math.max(MIN_WPM, Number.isFinite(wpm) ? wpm : 20));
  return Math.round((text.length / 5) * (60_000 / w));
}

/** Whether the engine is connected: the rig control runs this make and reaches the radio. */
export function rigKeyerConnected(kind: RigKeyerKind, s: RigState): boolean {
  return s.backend === kind && s.connected;
}

/** A speed the panel may ask for. */
export function clampWPM(wpm: number): number {
  if (!Number.isFinite(wpm)) return 20;
  return Math.min(MAX_WPM, Math.max(MIN_WPM, Math.round(wpm)));
}

export interface RigKeyerDeps {
  call: Call;
  /** Logs the contact of the entry strip (the panel's Log action). */
  logQSO: () => Promise<void> | void;
  sleep?: Sleep;
}

/**
 * One radio keyer. `send` resolves when the text has been handed over and
 * its estimated time has passed, with the error text of a failed part (the
 * panel shows it) or "" when all went out. A stop ends the wait and keeps
 * further parts from going out.
 */
export class RigKeyer {
  private generation = 0;
  private readonly sleep: Sleep;

  constructor(
    readonly kind: RigKeyerKind,
    private readonly deps: RigKeyerDeps,
  ) {
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
  }

  async send(text: string, wpm: number): Promise<string> {
    const run = ++this.generation;
    const parts = splitAtLogQSO(text);
    let sent = "";
    for (let i = 0; i < parts.length; i++) {
      if (run !== this.generation) return "";
      if (i > 0) await this.deps.logQSO();
      // Logging may take a while (and the operator may stop meanwhile).
      if (run !== this.generation) return "";
      const part = parts[i];
      if (part.trim() === "") continue;
      try {
        await this.deps.call(OPS[this.kind].send, `${part} `);
      } catch (e) {
        return e instanceof Error ? e.message : String(e);
      }
      sent += `${part} `;
    }
    if (run === this.generation && sent !== "") await this.sleep(sendingMs(sent, wpm) + AFTER_TEXT_MS);
    return "";
  }

  /** Stop (and Esc while sending): the radio drops what it still holds. */
  async stop(): Promise<string> {
    this.generation++;
    return this.quiet(() => this.deps.call(OPS[this.kind].stop));
  }

  async setSpeed(wpm: number): Promise<string> {
    return this.quiet(() => this.deps.call(OPS[this.kind].speed, clampWPM(wpm)));
  }

  /** Break-in: Icom 0 off, 1 semi, 2 full; a Yaesu radio knows only on and off; a FlexRadio none here. */
  async setBreakIn(mode: 0 | 1 | 2): Promise<string> {
    const op = OPS[this.kind].breakIn;
    if (!op) return "";
    const arg = this.kind === "icom" ? mode : mode !== 0;
    return this.quiet(() => this.deps.call(op, arg));
  }

  /** Erases the last character typed ahead, one at a time; only a FlexRadio's keyer can. */
  async backspace(): Promise<string> {
    const op = OPS[this.kind].backspace;
    if (!op) return "";
    return this.quiet(() => this.deps.call(op, 1));
  }

  private async quiet(f: () => Promise<unknown>): Promise<string> {
    try {
      await f();
      return "";
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  }
}

/**
 * The operations a speed change of the panel goes to: the engine's own,
 * and the Yaesu radio's keyer whenever the rig control runs a Yaesu (so the
 * radio follows the panel whatever engine keys).
 */
export function speedTargets(engine: string, backend: string | undefined): string[] {
  const out: string[] = [];
  if (engine === "icom") out.push(OPS.icom.speed);
  if (engine === "flex") out.push(OPS.flex.speed);
  if (engine === "yaesu" || backend === "yaesu") out.push(OPS.yaesu.speed);
  return out;
}
