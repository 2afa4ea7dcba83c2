// The CW keyer panel's macro engine, apart from React and from the core:
// placeholders are filled on the page so that every keyer receives finished
// text; a "<LOGQSO>" mark logs the contact where it stands; a CQ repeats on
// its own until the operator does something else. Time comes from a clock
// the caller gives, so the waits can be followed in tests.

/** The mark in a macro where the contact is logged. */
export const LOG_QSO_MARK = "<LOGQSO>";
/** How often a wait looks whether it was cut off or the keyer went idle. */
export const POLL_MS = 50;
/** What a rig's keyer takes after the text's own length (it reports no busy). */
export const RIG_TAIL_MS = 600;
export const DEFAULT_WPM = 25;

/** One function-key macro as the settings keep it. */
export interface Macro {
  label: string;
  text: string;
}

/** What the placeholders are filled from: the station and the contact being entered. */
export interface MacroContext {
  /** The station's callsign (`GetStationSettings`). */
  myCall: string;
  /** The station settings' `operator`. */
  operator: string;
  myGrid: string;
  myCountry: string;
  mySota: string;
  myPota: string;
  /** The active profile's `my_city`. */
  myCity: string;
  /** The entry strip's fields. */
  call: string;
  rstSent: string;
  rstRcvd: string;
  hisName: string;
  myRig: string;
  myAntenna: string;
  srx: string;
  stx: string;
  myIota: string;
}

export const EMPTY_CONTEXT: MacroContext = {
  myCall: "",
  operator: "",
  myGrid: "",
  myCountry: "",
  mySota: "",
  myPota: "",
  myCity: "",
  call: "",
  rstSent: "",
  rstRcvd: "",
  hisName: "",
  myRig: "",
  myAntenna: "",
  srx: "",
  stx: "",
  myIota: "",
};

/** A report in cut numbers: 0 as T, 9 as N ("599" → "5NN"). */
export function cutNumbers(rst: string): string {
  return rst.replace(/0/g, "T").replace(/9/g, "N");
}

function placeholderValues(c: MacroContext): Record<string, string> {
  const myCall = c.myCall.trim().toUpperCase();
  return {
    MY_CALL: myCall,
    CALL: c.call.trim().toUpperCase(),
    STX: cutNumbers(c.rstSent),
    STRX: cutNumbers(c.rstRcvd),
    RST_R: cutNumbers(c.rstRcvd),
    STXF: c.rstSent,
    STRXF: c.rstRcvd,
    NAME: c.operator,
    MY_NAME: c.operator,
    MY_OPCALL: c.operator || myCall,
    HIS_NAME: c.hisName,
    GRID: c.myGrid,
    COUNTRY: c.myCountry,
    MY_SOTA: c.mySota,
    MY_POTA: c.myPota,
    MY_QTH: c.myCity,
    MY_IOTA: c.myIota,
    MY_RIG: c.myRig,
    MY_ANTENNA: c.myAntenna,
    CONT_RX: c.srx,
    CONT_TX: c.stx,
  };
}

const collapse = (s: string) => s.replace(/\s+/g, " ").trim();

/**
 * A piece of a macro as it goes out: placeholders filled (an unknown
 * capital name gives nothing, a lower-case one is no placeholder), "*" the
 * station's call and "!" the entered one, a repeat marker "<2>" to "<9>"
 * repeating the whole, white space single and trimmed.
 */
export function expand(text: string, c: MacroContext): string {
  const values = placeholderValues(c);
  let out = text.replace(/<([A-Z_]+)>/g, (_, name: string) => values[name] ?? "");
  out = out.replace(/\*/g, values.MY_CALL).replace(/!/g, values.CALL);
  const repeat = /<([2-9])>/.exec(out);
  if (repeat) {
    const once = collapse(out.replace(/<[2-9]>/g, ""));
    out = Array.from({ length: Number(repeat[1]) }, () => once).join(" ");
  }
  return collapse(out);
}

/** The text between the log marks (any letter case); empty pieces keep the marks' places. */
export function splitAtLogQSO(text: string): string[] {
  return text.split(/<logqso>/i);
}

/** The panel speed a wait counts with: 25 when unset, never below 5. */
function waitWpm(wpm: number): number {
  return Number.isFinite(wpm) && wpm > 0 ? Math.max(5, wpm) : DEFAULT_WPM;
}

/**
 * How long a text takes to go out, in ms: ten dot lengths per character and
 * four per blank (the PARIS timing, 1200 ms / wpm a dot).
 */
export function expectedMs(text: string, wpm: number): number {
  let marks = 0;
  for (const ch of text) marks += /\s/.test(ch) ? 4 : 10;
  return Math.round((marks * 1200) / waitWpm(wpm));
}

/** The longest a WinKeyer or serial keyer that says busy is waited for, from the start of the wait. */
export function busyLimitMs(expected: number): number {
  return Math.round(1.4 * expected + 2500);
}

/** Whether a macro starts the auto-call loop (when auto-call is on). */
export function isCQ(text: string): boolean {
  return text.toUpperCase().includes("CQ");
}

export interface Clock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const realClock: Clock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/** What the engine needs of the panel and the keyer. */
export interface MacroDeps {
  /** Hands text to the keyer; a rejection is shown and the message goes on. */
  send(text: string): Promise<unknown>;
  /** The keyer's own stop. */
  stop(): Promise<unknown>;
  /** The keyer reports busy (read while waiting). */
  busy(): boolean;
  /** The WinKeyer and serial keyers report busy; a rig's keyer does not. */
  reportsBusy(): boolean;
  wpm(): number;
  context(): MacroContext;
  macros(): readonly Macro[];
  autoCallOn(): boolean;
  gapSecs(): number;
  /** The panel is on and its keyer connected. */
  active(): boolean;
  /** The entry strip's Log action. */
  log(): Promise<unknown>;
  /** Resolves once what the placeholders read is known (the station, read when the window opens). */
  ready?(): Promise<void>;
  /** The TX line: "" clears it. */
  showTx(text: string): void;
  failed(text: string): void;
  /** Auto-call started or ended (the panel shows it). */
  repeating?(index: number): void;
  clock: Clock;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class MacroEngine {
  private sendGen = 0;
  private autoGen = 0;
  private repeated = -1;

  constructor(private readonly d: MacroDeps) {}

  /** The index of the macro auto-call repeats, or -1. */
  get repeatedMacro(): number {
    return this.repeated;
  }

  /**
   * Sends a text: each piece between log marks is filled and handed over,
   * the contact is logged at each mark without waiting for the keyer, and
   * only a last piece with text is waited for. A newer send or a stop cuts
   * it off.
   */
  async sendText(text: string): Promise<void> {
    const gen = ++this.sendGen;
    const moved = () => gen !== this.sendGen;
    this.d.showTx("");
    await this.d.ready?.();
    if (moved()) return;
    const pieces = splitAtLogQSO(text).map((p) => expand(p, this.d.context()));
    for (let i = 0; i < pieces.length; i++) {
      if (moved()) return;
      const last = i === pieces.length - 1;
      const piece = pieces[i];
      if (piece !== "") {
        this.d.showTx(piece);
        try {
          await this.d.send(`${piece} `);
        } catch (e) {
          this.d.failed(message(e));
        }
        if (last) await this.waitGoneOut(piece, moved);
      }
      if (moved()) return;
      if (!last) await this.d.log();
    }
  }

  private async waitGoneOut(piece: string, moved: () => boolean): Promise<void> {
    const { clock } = this.d;
    const expected = expectedMs(piece, this.d.wpm());
    const start = clock.now();
    const first = this.d.reportsBusy() ? expected : expected + RIG_TAIL_MS;
    const waitUntil = async (end: number, more: () => boolean) => {
      for (;;) {
        if (moved()) return;
        const left = end - (clock.now() - start);
        if (left <= 0 || !more()) return;
        await clock.sleep(Math.min(POLL_MS, left));
      }
    };
    await waitUntil(first, () => true);
    if (this.d.reportsBusy()) await waitUntil(busyLimitMs(expected), () => this.d.busy());
  }

  /** A function key, a macro button or ESM: `index` counts from 0. */
  fire(index: number): void {
    const m = this.d.macros()[index];
    // A row left empty in the settings is no macro: its key must not cut off a CQ.
    if (!m || m.text.trim() === "") return;
    if (this.d.autoCallOn() && isCQ(m.text)) {
      void this.autoCall(index);
      return;
    }
    this.cancelAutoCall();
    void this.sendText(m.text);
  }

  private async autoCall(index: number): Promise<void> {
    const gen = ++this.autoGen;
    this.setRepeated(index);
    const goOn = () => this.repeated === index && this.autoGen === gen && this.d.active();
    while (goOn()) {
      const m = this.d.macros()[index];
      if (!m) break;
      await this.sendText(m.text);
      if (this.autoGen !== gen) return;
      const gapEnd = this.d.clock.now() + Math.max(0, this.d.gapSecs()) * 1000;
      for (let left = gapEnd - this.d.clock.now(); left > 0 && goOn(); left = gapEnd - this.d.clock.now()) {
        await this.d.clock.sleep(Math.min(POLL_MS, left));
      }
    }
    if (this.autoGen === gen) this.setRepeated(-1);
  }

  cancelAutoCall(): void {
    this.autoGen++;
    this.setRepeated(-1);
  }

  /** Cuts off what is being sent and stops the keyer; its failure is of no use to show. */
  stop(): void {
    this.sendGen++;
    void this.d.stop().catch(() => {});
  }

  /** The panel's Stop and Esc. */
  stopAll(): void {
    this.cancelAutoCall();
    this.stop();
  }

  /** The callsign field changed: any call cancels auto-call, the first letter also stops sending. */
  callsignChanged(before: string, after: string): void {
    if (after.trim() === "") return;
    this.cancelAutoCall();
    if (before.trim() === "") this.stop();
  }

  private setRepeated(index: number): void {
    if (this.repeated === index) return;
    this.repeated = index;
    this.d.repeating?.(index);
  }
}

/** What Enter in an entry field does with ESM: the macro to fire, and whether the cursor then goes to RST sent. */
export function esmAction(
  s: { esm: boolean; active: boolean; mode: string; field: string; callsign: string },
): { macro: number; toRstSent: boolean } | null {
  if (!s.esm || !s.active || !s.mode.toUpperCase().includes("CW")) return null;
  if (s.field === "callsign") return s.callsign.trim() === "" ? { macro: 1, toRstSent: false } : { macro: 2, toRstSent: true };
  if (s.field === "rst_sent" || s.field === "rst_rcvd") return { macro: 3, toRstSent: false };
  return null;
}

/**
 * Send-on-type: what an edit of the panel's text field sends. Only
 * appending sends the new characters, only cutting from the end sends one
 * backspace per character; any other edit sends nothing.
 */
export function typedEdit(before: string, after: string): { append: string } | { backspaces: number } | null {
  if (after.length > before.length && after.startsWith(before)) return { append: after.slice(before.length) };
  if (after.length < before.length && before.startsWith(after)) return { backspaces: before.length - after.length };
  return null;
}

/** The TX line keeps the last 160 characters. */
export const TX_LINE_MAX = 160;
export function appendTx(line: string, more: string): string {
  const out = line + more;
  return out.length > TX_LINE_MAX ? out.slice(out.length - TX_LINE_MAX) : out;
}
