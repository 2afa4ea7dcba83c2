// Saved column states of the data grids, per station profile: the local key
// carries the profile's prefix ("p3." + "sorvak.qsoColState.v2"), so a
// profile switch changes grids at once; the settings copy is written under
// the bare grid key, since the settings store adds its own profile scope.
import { call as bridgeCall } from "../../bridge";
import type { Caller } from "./mirror";
import { localGet, localSet, pageStorage, type KVStorage } from "./storage";

/** The log grid; other log-style grids add "." and their storage name to the base. */
export const QSO_GRID = "sorvak.qsoColState.v2";
export const QSO_GRID_BASE = "sorvak.qsoColState";
export const CLUSTER_GRID = "sorvak.clusterColState.v1";
export const WORKED_BEFORE_GRID = "sorvak.workedBeforeColState.v2";
export const AWARD_COLS_SHOWN = "sorvak.awardColsShown";
export const AWARD_COL_WIDTHS = "sorvak.awardColWidths";

/** A grid key for a view's own copy: "sorvak.qsoColState" + ".mainpane". */
export function viewGridKey(base: string, storageName?: string): string {
  return storageName ? `${base}.${storageName}` : base;
}

export const SAVE_DELAY_MS = 400;
export const RETRY_SAVE_MS = 2000;
export const RESTORE_TRIES = 10;
export const RESTORE_RETRY_MS = 300;
export const PREFIX_WAIT_MS = 5000;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

function parseArray(text: string | null | undefined): unknown[] | null {
  if (!text) return null;
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

/** The local prefix of a profile: "p" + id + "."; none for an empty id. */
export function profilePrefix(id: unknown): string {
  if (id === null || id === undefined || id === "" || id === 0) return "";
  return `p${String(id)}.`;
}

interface PendingWrite {
  value: string;
  timer: unknown;
}

export class GridStates {
  private prefix = "";
  private prefixSet = false;
  private prefixWaiters: (() => void)[] = [];
  private readonly pending = new Map<string, PendingWrite>();

  constructor(
    private readonly call: Caller = bridgeCall,
    private readonly storage: () => KVStorage | null = pageStorage,
    private readonly timers: Timers = realTimers,
  ) {}

  /** Sets the profile whose grid states are used; an empty id gives no prefix. */
  setProfile(id: unknown): void {
    this.prefix = profilePrefix(id);
    this.prefixSet = true;
    const waiters = this.prefixWaiters;
    this.prefixWaiters = [];
    for (const w of waiters) w();
  }

  localKey(gridKey: string): string {
    return this.prefix + gridKey;
  }

  /** Resolves once the profile has been set once, or after `ms` at the latest. */
  waitForProfile(ms = PREFIX_WAIT_MS): Promise<void> {
    if (this.prefixSet) return Promise.resolve();
    return new Promise((resolve) => {
      let done = false;
      const finish = () => {
        if (done) return;
        done = true;
        this.timers.clearTimeout(timer);
        resolve();
      };
      const timer = this.timers.setTimeout(finish, ms);
      this.prefixWaiters.push(finish);
    });
  }

  /**
   * The saved state of a grid, or null. The local copy first; without one,
   * the settings copy, asked again while the call fails (the core may not
   * have scoped its settings yet), and kept locally once found.
   */
  async restore(gridKey: string): Promise<unknown[] | null> {
    const local = parseArray(localGet(this.localKey(gridKey), this.storage()));
    if (local) return local;
    for (let attempt = 1; attempt <= RESTORE_TRIES; attempt++) {
      try {
        const text: unknown = await this.call("GetUIPref", gridKey);
        const state = parseArray(typeof text === "string" ? text : null);
        if (state) localSet(this.localKey(gridKey), JSON.stringify(state), this.storage());
        return state;
      } catch {
        if (attempt < RESTORE_TRIES) await this.sleep(RESTORE_RETRY_MS);
      }
    }
    return null;
  }

  /**
   * Records a grid's new state: locally at once, in the settings 400 ms after
   * the last change (a grid reports a burst of changes while a column is
   * dragged). A failed settings write is tried again 2 s later until it goes
   * through, unless a newer change has replaced it.
   */
  save(gridKey: string, state: unknown[]): void {
    const value = JSON.stringify(state);
    localSet(this.localKey(gridKey), value, this.storage());
    this.schedule(gridKey, value, SAVE_DELAY_MS);
  }

  /** Writes every pending settings copy now (the page is going away). */
  flush(): void {
    for (const [key, p] of [...this.pending]) {
      this.timers.clearTimeout(p.timer);
      this.pending.delete(key);
      void this.call("SetUIPref", key, p.value).catch(() => {});
    }
  }

  hasPending(): boolean {
    return this.pending.size > 0;
  }

  private schedule(gridKey: string, value: string, ms: number): void {
    const before = this.pending.get(gridKey);
    if (before) this.timers.clearTimeout(before.timer);
    const entry: PendingWrite = { value, timer: null };
    entry.timer = this.timers.setTimeout(() => void this.write(gridKey, entry), ms);
    this.pending.set(gridKey, entry);
  }

  private async write(gridKey: string, entry: PendingWrite): Promise<void> {
    try {
      await this.call("SetUIPref", gridKey, entry.value);
      if (this.pending.get(gridKey) === entry) this.pending.delete(gridKey);
    } catch {
      if (this.pending.get(gridKey) === entry) this.schedule(gridKey, entry.value, RETRY_SAVE_MS);
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.setTimeout(resolve, ms));
  }
}

/** The page's one set of grid states. */
export const gridStates = new GridStates();
