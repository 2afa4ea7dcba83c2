// The contest view's state outside React: the settings (kept in the page
// preference "karvex.contest"), the running scoreboard asked every 4 s while
// a contest is active, and the dupe answer for the entry strip's callsign,
// asked 250 ms after it last changed.
import { call } from "../../bridge";
import { registerEntryStamp } from "../../logbook/qso/entryStamp";
import { splitExchange } from "../../logbook/qso/exchange";
import { Store } from "../../logbook/qso/store";
import { storePref } from "../../core/prefs/mirror";
import { localGet } from "../../core/prefs/storage";
import {
  CONTEST_KEY,
  parseSettings,
  startContest,
  statsKind,
  utcFieldToISO,
  type ContestDef,
  type ContestSettings,
  type ContestStatsResult,
} from "./model";

export const STATS_EVERY_MS = 4000;
export const DUPE_DELAY_MS = 250;

export interface ContestState {
  settings: ContestSettings;
  contests: ContestDef[];
  stats: ContestStatsResult | null;
  dupe: boolean;
}

/** Asks the core; the page's bridge unless a test gives its own. */
export type Caller = (op: string, ...args: unknown[]) => Promise<unknown>;

export class ContestController {
  constructor(private readonly ask: Caller = call) {}

  readonly state = new Store<ContestState>({
    settings: parseSettings(localGet(CONTEST_KEY)),
    contests: [],
    stats: null,
    dupe: false,
  });
  private statsTimer: ReturnType<typeof setInterval> | null = null;
  private dupeTimer: ReturnType<typeof setTimeout> | null = null;
  private entry = { call: "", band: "", mode: "" };
  private dupeAsked = 0;

  async loadContests(): Promise<void> {
    if (this.state.get().contests.length > 0) return;
    const list: unknown = await this.ask("ListContests");
    if (Array.isArray(list)) this.state.set({ contests: list as ContestDef[] });
  }

  update(patch: Partial<ContestSettings>): void {
    this.save({ ...this.state.get().settings, ...patch });
  }

  save(settings: ContestSettings): void {
    this.state.set({ settings });
    void storePref(CONTEST_KEY, JSON.stringify(settings), this.ask);
    this.follow();
  }

  start(now = new Date()): void {
    this.save(startContest(this.state.get().settings, now));
  }

  stop(): void {
    this.save({ ...this.state.get().settings, active: false });
  }

  /** Runs the scoreboard while a contest is active; stops it otherwise. */
  follow(): void {
    const { active, code } = this.state.get().settings;
    if (active && code) {
      if (!this.statsTimer) {
        this.statsTimer = setInterval(() => void this.refreshStats(), STATS_EVERY_MS);
      }
      void this.refreshStats();
    } else {
      this.halt();
      this.state.set({ stats: null, dupe: false });
    }
    this.scheduleDupe();
  }

  halt(): void {
    if (this.statsTimer) clearInterval(this.statsTimer);
    if (this.dupeTimer) clearTimeout(this.dupeTimer);
    this.statsTimer = null;
    this.dupeTimer = null;
  }

  async refreshStats(): Promise<void> {
    const s = this.state.get().settings;
    if (!s.active || !s.code) return;
    try {
      const r = (await this.ask("ContestStats", s.code, statsKind(s), utcFieldToISO(s.start), utcFieldToISO(s.end))) as ContestStatsResult;
      if (this.state.get().settings.active) this.state.set({ stats: r });
    } catch {
      // The next tick asks again.
    }
  }

  /**
   * Contacts logged from the entry strip while the contest runs carry its id
   * and, when none was typed, the exchange sent: the next serial number or
   * the fixed exchange.
   */
  stampEntries(): () => void {
    return registerEntryStamp({
      stamp: (rec) => {
        const s = this.state.get().settings;
        if (!s.active || !s.code) return;
        rec.contest_id = s.code;
        if (rec.stx !== undefined || rec.stx_string !== undefined) return;
        const sent = splitExchange(s.exchangeMode === "serial" ? String(s.serial) : s.fixedText);
        if (sent.num !== undefined) rec.stx = sent.num;
        if (sent.text !== undefined) rec.stx_string = sent.text;
      },
      logged: () => {
        const s = this.state.get().settings;
        if (s.active && s.code && s.exchangeMode === "serial") this.update({ serial: s.serial + 1 });
      },
    });
  }

  /** The entry strip's callsign, band or mode changed. */
  setEntry(callsign: string, band: string, mode: string): void {
    if (callsign === this.entry.call && band === this.entry.band && mode === this.entry.mode) return;
    this.entry = { call: callsign, band, mode };
    this.scheduleDupe();
  }

  private scheduleDupe(): void {
    if (this.dupeTimer) clearTimeout(this.dupeTimer);
    this.dupeTimer = null;
    const s = this.state.get().settings;
    const callsign = this.entry.call.trim().toUpperCase();
    if (!s.active || !s.code || callsign === "") {
      if (this.state.get().dupe) this.state.set({ dupe: false });
      return;
    }
    const asked = ++this.dupeAsked;
    this.dupeTimer = setTimeout(() => {
      this.dupeTimer = null;
      this.ask("ContestDupe", callsign, s.code, this.entry.band, this.entry.mode, utcFieldToISO(s.start)).then(
        (d: unknown) => {
          // Only the answer for what is typed now counts.
          if (asked === this.dupeAsked) this.state.set({ dupe: d === true });
        },
        () => {
          if (asked === this.dupeAsked) this.state.set({ dupe: false });
        },
      );
    }, DUPE_DELAY_MS);
  }
}

let instance: ContestController | null = null;

/** The page's one contest controller. */
export function contestController(): ContestController {
  instance ??= new ContestController();
  return instance;
}
