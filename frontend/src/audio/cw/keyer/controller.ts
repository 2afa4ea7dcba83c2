// The CW keyer panel's state and work, apart from React: the settings and
// the keyer status as the core reports them, the TX line, the panel speed,
// auto-call, and the macro engine keying through the chosen engine. The
// window's keys, the Tools entry, the title-bar button and the entry strip
// reach the panel through here.
import { entryDetails } from "../../../logbook/qso/entryDetails";
import { Store } from "../../../logbook/qso/store";
import { storePref } from "../../../core/prefs/mirror";
import { rigStore } from "../../../rig/cat/rig";
import { settingsSaved } from "../../../core/settings/saved";
import { registerKeyAction, registerKeyState, registerMenuAction, runKeyAction } from "../../../core/shell/actions";
import { connectKeyer, entrySide, type EntrySnapshot } from "./entryLink";
import {
  appendTx,
  DEFAULT_WPM,
  EMPTY_CONTEXT,
  esmAction,
  MacroEngine,
  realClock,
  typedEdit,
  type Clock,
  type MacroContext,
} from "./macros";
import {
  engineOf,
  engineOps,
  NO_STATUS,
  shownStatus,
  storedAutoCall,
  typesAhead,
  withPaddedMacros,
  WK_AUTO_CALL_KEY,
  WK_AUTO_CALL_SECS_KEY,
  type KeyerStatus,
  type WinkeyerSettings,
} from "./model";

type Call = (op: string, ...args: unknown[]) => Promise<any>;
type On = (event: string, handler: (payload: unknown) => void) => () => void;

export interface KeyerView {
  /** Null until the core's settings have been read. */
  settings: WinkeyerSettings | null;
  /** The keyer's own status (WinKeyer and serial). */
  status: KeyerStatus;
  tx: string;
  wpm: number;
  autoCall: boolean;
  gapSecs: number;
  /** The macro auto-call repeats, or -1. */
  repeating: number;
  ports: string[];
  /** The Icom's break-in: 0 off, 1 semi, 2 full. */
  breakIn: number;
}

interface Station {
  callsign?: string;
  operator?: string;
  my_grid?: string;
  my_country?: string;
  my_sota_ref?: string;
  my_pota_ref?: string;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class KeyerController {
  readonly store: Store<KeyerView>;
  readonly engine: MacroEngine;
  private station: Station = {};
  private myCity = "";
  private stationRead: Promise<void> = Promise.resolve();

  constructor(
    private readonly call: Call,
    private readonly on: On,
    /** The main window's message line. */
    private readonly notify: (text: string) => void,
    clock: Clock = realClock,
  ) {
    const auto = storedAutoCall();
    this.store = new Store<KeyerView>({
      settings: null,
      status: NO_STATUS,
      tx: "",
      wpm: DEFAULT_WPM,
      autoCall: auto.on,
      gapSecs: auto.secs,
      repeating: -1,
      ports: [],
      breakIn: 0,
    });
    this.engine = new MacroEngine({
      send: (text) => this.ops().send(text),
      stop: () => this.ops().stop(),
      busy: () => this.status().busy,
      reportsBusy: () => this.ops().reportsBusy,
      wpm: () => this.store.get().wpm,
      context: () => this.context(),
      macros: () => this.store.get().settings?.macros ?? [],
      autoCallOn: () => this.store.get().autoCall,
      gapSecs: () => this.store.get().gapSecs,
      active: () => this.active(),
      log: () => entrySide()?.log() ?? Promise.resolve(),
      // A macro fired as the window opens must not go out without the station's call.
      ready: () => this.stationRead,
      showTx: (tx) => this.store.set({ tx: appendTx("", tx) }),
      failed: (text) => this.notify(text),
      repeating: (repeating) => this.store.set({ repeating }),
      clock,
    });
  }

  /** Reads what the panel shows and follows the core; gives the function that stops following. */
  start(): () => void {
    this.stationRead = this.loadStation();
    void this.loadAll();
    const offs = [
      this.on("winkeyer:status", (p) => this.store.set({ status: { ...NO_STATUS, ...(p as KeyerStatus) } })),
      this.on("winkeyer:echo", (p) => {
        if (typeof p === "string") this.store.set({ tx: appendTx(this.store.get().tx, p) });
      }),
      this.on("profile:changed", () => {
        void this.loadSettings();
        this.stationRead = this.loadStation();
      }),
      settingsSaved.subscribe(() => {
        void this.loadSettings();
        this.stationRead = this.loadStation();
      }),
      registerMenuAction("cwKeyer", () => void this.setEnabled(!this.enabled())),
      registerKeyState(() => ({
        cwKeyerOpen: this.enabled(),
        cwConnected: this.status().connected,
        escClearsCall: this.store.get().settings?.esc_clears_call ?? true,
      })),
      registerKeyAction("cwMacro", (a) => a.kind === "cwMacro" && this.engine.fire(a.n - 1)),
      registerKeyAction("stopCW", (a) => {
        this.engine.stopAll();
        if (a.kind === "stopCW" && a.clearEntry) runKeyAction({ kind: "clearEntry" });
      }),
      connectKeyer({
        callsignChanged: (before, after) => this.engine.callsignChanged(before, after),
        enter: (field, snap) => this.enter(field, snap),
      }),
    ];
    return () => offs.forEach((off) => off());
  }

  private async loadAll(): Promise<void> {
    await this.loadSettings();
    try {
      this.store.set({ status: { ...NO_STATUS, ...(await this.call("GetWinkeyerStatus")) } });
    } catch {
      // The previous status stays.
    }
    await this.loadPorts();
  }

  async loadSettings(): Promise<void> {
    try {
      const s = withPaddedMacros(await this.call("GetWinkeyerSettings"));
      this.store.set({ settings: s, wpm: s.wpm > 0 ? s.wpm : DEFAULT_WPM });
    } catch {
      // A failed read leaves the page's previous values.
    }
  }

  async loadPorts(): Promise<void> {
    try {
      const list = await this.call("ListSerialPorts");
      this.store.set({ ports: Array.isArray(list) ? list.map(String) : [] });
    } catch {
      this.store.set({ ports: [] });
    }
  }

  private async loadStation(): Promise<void> {
    const [station, profile] = await Promise.allSettled([this.call("GetStationSettings"), this.call("GetActiveProfile")]);
    if (station.status === "fulfilled" && station.value) this.station = station.value as Station;
    if (profile.status === "fulfilled") this.myCity = String((profile.value as { my_city?: string } | null)?.my_city ?? "");
  }

  async loadBreakIn(): Promise<void> {
    try {
      const s = (await this.call("GetIcomState")) as { break_in?: number } | null;
      if (typeof s?.break_in === "number") this.store.set({ breakIn: s.break_in });
    } catch {
      // Not an Icom, or not reachable: the choice keeps its value.
    }
  }

  engineName() {
    return engineOf(this.store.get().settings?.engine);
  }

  private ops() {
    return engineOps(this.engineName(), this.call);
  }

  enabled(): boolean {
    return this.store.get().settings?.enabled === true;
  }

  /** The status the panel shows: for a rig's keyer, made from the rig state. */
  status(): KeyerStatus {
    const v = this.store.get();
    return shownStatus(this.engineName(), v.status, rigStore.get(), v.wpm);
  }

  active(): boolean {
    return this.enabled() && this.status().connected;
  }

  private context(): MacroContext {
    const e = entrySide()?.read();
    const s = this.station;
    return {
      ...EMPTY_CONTEXT,
      myCall: s.callsign ?? "",
      operator: s.operator ?? "",
      myGrid: s.my_grid ?? "",
      myCountry: s.my_country ?? "",
      mySota: s.my_sota_ref ?? "",
      myPota: s.my_pota_ref ?? "",
      myCity: this.myCity,
      myIota: entryDetails.get().values.my_iota ?? "",
      ...(e && {
        call: e.callsign,
        rstSent: e.rst_sent,
        rstRcvd: e.rst_rcvd,
        hisName: e.name,
        myRig: e.my_rig,
        myAntenna: e.my_antenna,
        srx: e.srx,
        stx: e.stx,
      }),
    };
  }

  /**
   * Saves one changed setting: the record is read whole from the core, that
   * field replaced and the record written back, so the Preferences' other
   * fields are not overwritten by what the panel holds.
   */
  async saveSetting(patch: Partial<WinkeyerSettings>): Promise<void> {
    // The panel shows the change at once; a failed save reads back what is stored.
    const shown = this.store.get().settings;
    if (shown) this.store.set({ settings: { ...shown, ...patch } });
    try {
      const now = (await this.call("GetWinkeyerSettings")) as WinkeyerSettings;
      const next = { ...now, ...patch };
      await this.call("SaveWinkeyerSettings", next);
      this.store.set({ settings: withPaddedMacros(next) });
    } catch (e) {
      this.notify(errorText(e));
      await this.loadSettings();
    }
  }

  async setEnabled(on: boolean): Promise<void> {
    if (!on) {
      this.engine.cancelAutoCall();
      void this.call("WinkeyerDisconnect").catch(() => {});
    }
    await this.saveSetting({ enabled: on });
  }

  async connect(): Promise<void> {
    try {
      await this.call("WinkeyerConnect");
    } catch (e) {
      this.notify(errorText(e));
    }
  }

  disconnect(): void {
    this.engine.cancelAutoCall();
    void this.call("WinkeyerDisconnect").catch(() => {});
  }

  /**
   * A new speed: the panel's, saved, and given to the engine (and to a
   * Yaesu radio's keyer, so the radio agrees). From the Yaesu console the
   * radio has it already.
   */
  async setSpeed(wpm: number, fromYaesuConsole = false): Promise<void> {
    this.store.set({ wpm });
    const engine = this.engineName();
    if (!(fromYaesuConsole && engine === "yaesu")) {
      await this.ops().setSpeed(wpm, fromYaesuConsole ? undefined : rigStore.get().backend);
    }
    await this.saveSetting({ wpm });
  }

  /**
   * The FlexRadio's own CW speed, from its console: while the keyer keys
   * that radio, the panel's speed follows it (the radio has it already, so
   * nothing is sent back).
   */
  async followRadioSpeed(wpm: number): Promise<void> {
    if (this.engineName() !== "flex" || wpm <= 0 || wpm === this.store.get().wpm) return;
    this.store.set({ wpm });
    await this.saveSetting({ wpm });
  }

  async setBreakIn(mode: 0 | 1 | 2): Promise<void> {
    this.store.set({ breakIn: mode });
    await this.call("IcomSetBreakIn", mode).catch(() => {});
  }

  setAutoCall(on: boolean): void {
    this.store.set({ autoCall: on });
    void storePref(WK_AUTO_CALL_KEY, on ? "1" : "0", this.call);
    if (!on) this.engine.cancelAutoCall();
  }

  setGapSecs(secs: number): void {
    this.store.set({ gapSecs: secs });
    void storePref(WK_AUTO_CALL_SECS_KEY, String(secs), this.call);
  }

  /** Send-on-type is on and can work: a typing engine, connected. */
  sendsOnType(): boolean {
    return this.store.get().settings?.send_on_type === true && typesAhead(this.engineName()) && this.status().connected;
  }

  /** An edit of the panel's text field; with send-on-type what it added or removed goes out at once. */
  edited(before: string, after: string): void {
    if (!this.sendsOnType()) return;
    const edit = typedEdit(before, after);
    if (!edit) return;
    const ops = this.ops();
    if ("append" in edit) {
      // A WinKeyer echoes what it sends onto the TX line; the other keyers do not.
      if (this.engineName() !== "winkeyer") this.store.set({ tx: appendTx(this.store.get().tx, edit.append) });
      ops.send(edit.append).catch((e) => this.notify(errorText(e)));
    } else {
      for (let i = 0; i < edit.backspaces; i++) void ops.backspace().catch(() => {});
    }
  }

  /** Enter or Send in the panel's text field (without send-on-type: the macro path, placeholders included). */
  submit(text: string): void {
    if (this.sendsOnType() || text.trim() === "") return;
    void this.engine.sendText(text.trim());
  }

  private enter(field: string, snap: EntrySnapshot): boolean {
    const s = this.store.get().settings;
    const a = esmAction({ esm: s?.esm === true, active: this.active(), mode: snap.mode, field, callsign: snap.callsign });
    if (!a) return false;
    this.engine.fire(a.macro - 1);
    if (a.toRstSent) entrySide()?.focusRstSent();
    return true;
  }

}
