// The log view's state and its conversations with the core: loading the
// log, following the events and, on a shared MySQL logbook, the revision
// poll that brings in contacts logged by other stations. One controller
// lives as long as the page; the grids and dialogs only show its state.
import { errorText } from "../../bridge";
import { t } from "../../core/i18n/translate";
import { storePref } from "../../core/prefs/mirror";
import { localGet } from "../../core/prefs/storage";
import type { Env } from "./environment";
import { buildQuery, isFiltered, LIMIT_KEY, parseLimit, type ViewFilter } from "./query";
import { Store } from "./store";
import type { AwardDef, Condition, QSO, WorkedBeforeAnswer } from "./types";
import type { BulkProgress } from "../../refdata/lookup/model";
import { settingsSaved } from "../../core/settings/saved";

export const REVISION_POLL_MS = 2000;
export const LATE_EVENT_DELAY_MS = 400;
/** The worked-before panel asks once the typed call is this long. */
export const WB_MIN_CALL = 3;

const RELOAD_NOW_EVENTS = ["logbook:changed", "awards:recomputed"];
const RELOAD_LATER_EVENTS = ["extsvc:uploaded", "qslmgr:done", "qsl:sent"];

export interface LogState {
  filter: ViewFilter;
  /** "Max": the row limit of the unfiltered view. */
  limit: number;
  rows: QSO[];
  /** Contacts in the log; null until first counted. */
  total: number | null;
  /** Contacts the filter matches (the total while unfiltered). */
  matches: number;
  /** Whether the rows shown were asked with a filter. */
  filtered: boolean;
  loading: boolean;
  /** Ids selected in the log grid. */
  selected: number[];
  /** Bumped to make the grids drop their selection. */
  selectionEpoch: number;
  /** Logbook backend: "sqlite" or "mysql". */
  backend: string;
}

export type Dialog =
  | { kind: "none" }
  | { kind: "filter" }
  | { kind: "editor"; qso: QSO }
  | { kind: "bulk"; ids: number[] }
  | { kind: "delete"; ids: number[] }
  | { kind: "deleteAll" }
  | { kind: "duplicates" };

/** The band and mode the entry strip will log with, for the header's badges. */
export interface EntryRadio {
  band: string;
  mode: string;
}

export interface WBState {
  /** The callsign in the entry strip, as typed. */
  call: string;
  /** The call the answer is for; "" when none was asked. */
  asked: string;
  answer: WorkedBeforeAnswer | null;
  pending: boolean;
}

/** What the views need besides the contacts: award columns, the station's locator, the lists. */
export interface LogContext {
  awardDefs: AwardDef[];
  /** The active profile's locator, for the distance column. */
  locator: string;
  bands: string[];
  modes: string[];
  /** Default reports of each mode of the list. */
  modeReports: Record<string, { sent: string; rcvd: string }>;
  reports: { phone: string[]; cw: string[]; digital: string[] };
}

export interface MenuState {
  request: { ids: number[]; x: number; y: number } | null;
  /** The log grid offers the filtered exports; the worked-before grid does not. */
  filteredExports: boolean;
}

function textList(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : [];
}

export class LogbookController {
  readonly log: Store<LogState>;
  readonly dialog = new Store<{ current: Dialog }>({ current: { kind: "none" } });
  readonly wb = new Store<WBState>({ call: "", asked: "", answer: null, pending: false });
  readonly entryRadio = new Store<EntryRadio>({ band: "", mode: "" });
  /** A callsign another view puts into the entry strip (seq tells repeats apart). */
  readonly entryFill = new Store<{ call: string; seq: number }>({ call: "", seq: 0 });
  /** Asks the entry strip to take the focus into its callsign field (seq tells repeats apart). */
  readonly entryFocus = new Store<{ seq: number }>({ seq: 0 });
  /** A report sent put into the entry strip from elsewhere (a radio console's S-meter). */
  readonly rstFill = new Store<{ rst: string; seq: number }>({ rst: "", seq: 0 });
  readonly menu = new Store<MenuState>({ request: null, filteredExports: true });
  /** The last "bulkupdate:progress" of a refresh from the callsign databases. */
  readonly bulk = new Store<{ progress: BulkProgress | null }>({ progress: null });
  readonly context = new Store<LogContext>({
    awardDefs: [],
    locator: "",
    bands: [],
    modes: [],
    modeReports: {},
    reports: { phone: [], cw: [], digital: [] },
  });

  private seq = 0;
  private wbSeq = 0;
  private lastRevision: string | null = null;
  private pollTimer: unknown = null;
  private lateTimer: unknown = null;
  private offs: (() => void)[] = [];
  private started = false;

  constructor(private readonly env: Env) {
    this.log = new Store<LogState>({
      filter: { quick: "", conditions: [], match: "AND" },
      limit: parseLimit(localGet(LIMIT_KEY)),
      rows: [],
      total: null,
      matches: 0,
      filtered: false,
      loading: false,
      selected: [],
      selectionEpoch: 0,
      backend: "",
    });
  }

  /** Starts loading and following the core; safe to call twice. */
  start(): void {
    if (this.started) return;
    this.started = true;
    const { on } = this.env;
    for (const ev of RELOAD_NOW_EVENTS) this.offs.push(on(ev, () => this.onLogbookEvent(ev)));
    for (const ev of RELOAD_LATER_EVENTS) this.offs.push(on(ev, () => this.reloadSoon()));
    this.offs.push(on("bulkupdate:progress", (p) => this.bulk.set({ progress: (p ?? null) as BulkProgress | null })));
    this.offs.push(
      on("profile:changed", () => {
        this.onLogbookEvent("profile:changed");
        void this.loadContext();
      }),
    );
    // The station's locator and the lists live in settings that the first
    // start's station form and the Preferences dialog save: the maps and the
    // entry strip follow such a save at once, not only after a reload.
    this.offs.push(settingsSaved.subscribe(() => void this.loadContext()));
    void this.reload();
    void this.readBackend();
    void this.loadContext();
  }

  stop(): void {
    this.started = false;
    for (const off of this.offs) off();
    this.offs = [];
    this.stopPoll();
    if (this.lateTimer !== null) this.env.timers.clearTimeout(this.lateTimer);
    this.lateTimer = null;
  }

  // ---- Loading. ----------------------------------------------------------

  /**
   * Loads the rows and counts of the current query. A reload overtaken by a
   * newer one drops its answers; a quiet one (the revision poll) keeps its
   * errors to itself.
   */
  async reload(opts: { quiet?: boolean } = {}): Promise<void> {
    const n = ++this.seq;
    const { filter, limit } = this.log.get();
    const query = buildQuery(filter, limit);
    const filtered = isFiltered(filter);
    const { call } = this.env;
    this.log.set({ loading: true });
    try {
      const rows: unknown = await call("ListQSOFiltered", query);
      if (n !== this.seq) return;
      const total = Number(await call("CountQSO")) || 0;
      if (n !== this.seq) return;
      const matches = filtered ? Number(await call("CountQSOFiltered", query)) || 0 : total;
      if (n !== this.seq) return;
      const list = Array.isArray(rows) ? (rows as QSO[]) : [];
      const ids = new Set(list.map((q) => q.id));
      this.log.set({
        rows: list,
        total,
        matches,
        filtered,
        loading: false,
        selected: this.log.get().selected.filter((id) => ids.has(id)),
      });
    } catch (err) {
      if (n !== this.seq) return;
      this.log.set({ loading: false });
      if (!opts.quiet) this.env.notices.status(errorText(err));
    }
  }

  private reloadSoon(): void {
    const { timers } = this.env;
    if (this.lateTimer !== null) timers.clearTimeout(this.lateTimer);
    this.lateTimer = timers.setTimeout(() => {
      this.lateTimer = null;
      void this.reload();
    }, LATE_EVENT_DELAY_MS);
  }

  private onLogbookEvent(ev: string): void {
    void this.reload();
    // A recompute may follow changed definitions: the award columns are
    // read again with the labels they show.
    if (ev === "awards:recomputed") void this.loadContext();
    else void this.readBackend();
  }

  /** Which backend holds the log; the poll runs only on MySQL. */
  private async readBackend(): Promise<void> {
    let backend = "";
    try {
      const info = (await this.env.call("GetDBConnectionInfo")) as { backend?: unknown } | null;
      backend = typeof info?.backend === "string" ? info.backend : "";
    } catch {
      backend = "";
    }
    this.log.set({ backend });
    if (backend === "mysql") this.startPoll();
    else this.stopPoll();
  }

  private startPoll(): void {
    if (this.pollTimer !== null) return;
    this.lastRevision = null;
    this.pollTimer = this.env.timers.setInterval(() => void this.pollRevision(), REVISION_POLL_MS);
  }

  private stopPoll(): void {
    if (this.pollTimer !== null) this.env.timers.clearInterval(this.pollTimer);
    this.pollTimer = null;
    this.lastRevision = null;
  }

  /** Contacts added or deleted elsewhere change the revision: reload then. */
  async pollRevision(): Promise<void> {
    let rev: string;
    try {
      rev = String(await this.env.call("GetLogbookRevision"));
    } catch {
      return;
    }
    const before = this.lastRevision;
    this.lastRevision = rev;
    if (before !== null && before !== rev) await this.reload({ quiet: true });
  }

  /**
   * Award definitions, the station's locator and the lists. Each is asked on
   * its own; a part of the program that is missing leaves its default.
   */
  async loadContext(): Promise<void> {
    const { call } = this.env;
    const ask = (op: string) => call(op).then((v: unknown) => v, () => null);
    const [defs, profile, lists] = await Promise.all([ask("GetAwardDefs"), ask("GetActiveProfile"), ask("GetListsSettings")]);
    const awardDefs = Array.isArray(defs)
      ? defs
          .filter((d): d is Record<string, unknown> => !!d && typeof d === "object" && typeof d.code === "string")
          .map((d) => ({
            code: String(d.code),
            name: String(d.name ?? ""),
            field: typeof d.field === "string" ? d.field : undefined,
            dynamic: d.dynamic === true,
          }))
      : [];
    const p = (profile ?? {}) as Record<string, unknown>;
    const l = (lists ?? {}) as Record<string, unknown>;
    const modes: string[] = [];
    const modeReports: Record<string, { sent: string; rcvd: string }> = {};
    for (const m of Array.isArray(l.modes) ? (l.modes as unknown[]) : []) {
      if (!m || typeof m !== "object") continue;
      const r = m as Record<string, unknown>;
      const name = String(r.name ?? "");
      if (!name) continue;
      modes.push(name);
      modeReports[name] = { sent: String(r.default_rst_sent ?? ""), rcvd: String(r.default_rst_rcvd ?? "") };
    }
    this.context.set({
      awardDefs,
      locator: typeof p.my_grid === "string" ? p.my_grid : "",
      bands: textList(l.bands),
      modes,
      modeReports,
      reports: { phone: textList(l.rst_phone), cw: textList(l.rst_cw), digital: textList(l.rst_digital) },
    });
  }

  openMenu(ids: number[], x: number, y: number, filteredExports: boolean): void {
    this.menu.set({ request: { ids, x, y }, filteredExports });
  }

  closeMenu(): void {
    this.menu.set({ request: null });
  }

  // ---- The query. --------------------------------------------------------

  setQuick(quick: string): void {
    this.log.set({ filter: { ...this.log.get().filter, quick } });
    void this.reload();
  }

  setConditions(conditions: Condition[], match: "AND" | "OR"): void {
    this.log.set({ filter: { ...this.log.get().filter, conditions, match } });
    void this.reload();
  }

  /** Removes the conditions and the quick search. */
  clearFilter(): void {
    this.log.set({ filter: { quick: "", conditions: [], match: "AND" } });
    void this.reload();
  }

  setLimit(limit: number): void {
    if (!Number.isSafeInteger(limit) || limit < 1) return;
    this.log.set({ limit });
    void storePref(LIMIT_KEY, String(limit));
    void this.reload();
  }

  // ---- Selection and dialogs. ---------------------------------------------

  setSelected(ids: number[]): void {
    this.log.set({ selected: ids });
  }

  clearSelection(): void {
    this.log.set({ selected: [], selectionEpoch: this.log.get().selectionEpoch + 1 });
  }

  openDialog(d: Dialog): void {
    this.dialog.set({ current: d });
  }

  closeDialog(): void {
    this.dialog.set({ current: { kind: "none" } });
  }

  /** Reads the contact afresh and opens the editor on it. */
  async edit(id: number): Promise<void> {
    try {
      const q = (await this.env.call("GetQSO", id)) as QSO;
      this.openDialog({ kind: "editor", qso: q });
    } catch (err) {
      this.env.notices.status(errorText(err));
    }
  }

  /** One id goes to DeleteQSO, several to DeleteQSOs. */
  async deleteQSOs(ids: number[]): Promise<void> {
    try {
      if (ids.length === 1) await this.env.call("DeleteQSO", ids[0]);
      else if (ids.length > 1) await this.env.call("DeleteQSOs", ids);
    } catch (err) {
      this.env.notices.status(errorText(err));
    }
    this.clearSelection();
    await this.afterChange();
  }

  async deleteAll(): Promise<void> {
    try {
      await this.env.call("DeleteAllQSO");
    } catch (err) {
      this.env.notices.status(errorText(err));
    }
    this.clearSelection();
    await this.afterChange();
  }

  /**
   * The fix-up entries of the context menu: the core changes the contacts,
   * the view reloads and a toast says how many changed.
   */
  async updateFrom(op: "UpdateQSOsFromCty" | "UpdateQSOsFromQRZ" | "UpdateQSOsFromClublog", ids: number[]): Promise<void> {
    const source = t(`qctx.source.${op}`);
    try {
      const n = Number(await this.env.call(op, ids)) || 0;
      const text =
        n === 0 ? t("qctx.noChange", { source }) : t(n === 1 ? "qctx.updatedOne" : "qctx.updatedMany", { n, source });
      this.env.notices.toast(text);
    } catch (err) {
      this.env.notices.status(errorText(err));
    }
    await this.afterChange();
  }

  /** After the page's own edits: reload, and ask the worked-before panel again. */
  async afterChange(): Promise<void> {
    const call = this.wb.get().call.trim();
    await Promise.all([this.reload(), call.length >= WB_MIN_CALL ? this.askWorkedBefore(true) : Promise.resolve()]);
  }

  /** The entry strip's band or mode changed. */
  setEntryRadio(band: string, mode: string): void {
    const now = this.entryRadio.get();
    if (now.band !== band || now.mode !== mode) this.entryRadio.set({ band, mode });
  }

  // ---- Worked before. ------------------------------------------------------

  /** Puts a callsign into the entry strip, as if typed there. */
  fillEntryCall(call: string): void {
    this.entryFill.set({ call, seq: this.entryFill.get().seq + 1 });
  }

  /** Puts the focus into the entry strip's callsign field. */
  focusEntry(): void {
    this.entryFocus.set({ seq: this.entryFocus.get().seq + 1 });
  }

  /** Puts a report sent into the entry strip. */
  fillRstSent(rst: string): void {
    this.rstFill.set({ rst, seq: this.rstFill.get().seq + 1 });
  }

  /** The entry strip's callsign changed. */
  setEntryCall(call: string): void {
    if (call === this.wb.get().call) return;
    this.wb.set({ call });
    void this.askWorkedBefore(false);
  }

  async askWorkedBefore(force: boolean): Promise<void> {
    const call = this.wb.get().call.trim();
    if (call.length < WB_MIN_CALL) {
      this.wbSeq++;
      this.wb.set({ asked: "", answer: null, pending: false });
      return;
    }
    if (!force && call === this.wb.get().asked) return;
    const n = ++this.wbSeq;
    this.wb.set({ asked: call, pending: true, answer: force ? this.wb.get().answer : null });
    try {
      const answer = (await this.env.call("WorkedBefore", call, 0)) as WorkedBeforeAnswer;
      if (n !== this.wbSeq) return;
      this.wb.set({ answer, pending: false });
    } catch (err) {
      if (n !== this.wbSeq) return;
      this.wb.set({ pending: false });
      this.env.notices.status(errorText(err));
    }
  }
}
