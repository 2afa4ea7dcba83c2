// The radio's own CW keyer as an engine of the main window's keyer panel,
// for Icom (CI-V), Yaesu (CAT) and FlexRadio radios: the panel hands it
// finished text (placeholders already expanded) and it sends, erases,
// stops, sets the speed and the break-in through the core's rig operations.
import type { RigState } from "./rig";

export type RigKeyerKind = "icom" | "yaesu" | "flex";

export const MIN_WPM = 5;
export const MAX_WPM = 50;

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;

// The FlexRadio's keyer has no break-in switch of its own here; it alone
// can take back characters it has not sent yet.
const OPS: Record<RigKeyerKind, { send: string; stop: string; speed: string; breakIn?: string; backspace?: string }> = {
  icom: { send: "IcomSendCW", stop: "IcomStopCW", speed: "IcomSetKeySpeed", breakIn: "IcomSetBreakIn" },
  yaesu: { send: "YaesuSendCW", stop: "YaesuStopCW", speed: "SetYaesuKeySpeed", breakIn: "SetYaesuBreakIn" },
  flex: { send: "FlexSendCW", stop: "FlexStopCW", speed: "FlexSetKeySpeed", backspace: "FlexBackspaceCW" },
};

/** Whether the engine is connected: the rig control runs this make and reaches the radio. */
export function rigKeyerConnected(kind: RigKeyerKind, s: RigState): boolean {
  return s.backend === kind && s.connected;
}

/** A speed the panel may ask for. */
export function clampWPM(wpm: number): number {
  if (!Number.isFinite(wpm)) return 20;
  return Math.min(MAX_WPM, Math.max(MIN_WPM, Math.round(wpm)));
}

/**
 * One radio keyer: each operation hands its work to the core and gives the
 * radio's error text, or "" when it went through. How long a text takes to
 * go out and what comes after it are the panel's business.
 */
export class RigKeyer {
  constructor(
    readonly kind: RigKeyerKind,
    private readonly call: Call,
  ) {}

  async sendText(text: string): Promise<string> {
    return this.quiet(() => this.call(OPS[this.kind].send, text));
  }

  /** Stop (and Esc while sending): the radio drops what it still holds. */
  async stop(): Promise<string> {
    return this.quiet(() => this.call(OPS[this.kind].stop));
  }

  async setSpeed(wpm: number): Promise<string> {
    return this.quiet(() => this.call(OPS[this.kind].speed, clampWPM(wpm)));
  }

  /** Break-in: Icom 0 off, 1 semi, 2 full; a Yaesu radio knows only on and off; a FlexRadio none here. */
  async setBreakIn(mode: 0 | 1 | 2): Promise<string> {
    const op = OPS[this.kind].breakIn;
    if (!op) return "";
    const arg = this.kind === "icom" ? mode : mode !== 0;
    return this.quiet(() => this.call(op, arg));
  }

  /** Erases the last character typed ahead, one at a time; only a FlexRadio's keyer can. */
  async backspace(): Promise<string> {
    const op = OPS[this.kind].backspace;
    if (!op) return "";
    return this.quiet(() => this.call(op, 1));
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
