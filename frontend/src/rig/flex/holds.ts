// What the console shows between the radio's reports. A control changed
// on the view shows its new value at once and keeps it for a moment
// against polls answered before the radio took the change; a meter keeps
// its peak for a moment so that a falling reading can still be read.

/** How long a changed control outweighs the polls. */
export const HOLD_MS = 900;
/** The mic profile: the radio takes longer to load one. */
export const PROFILE_HOLD_MS = 2000;
/** A TX filter edge being typed, so that the box does not change under the fingers. */
export const TYPING_HOLD_MS = 8000;
/** How long a meter keeps its peak. */
export const PEAK_HOLD_MS = 2000;

type Clock = () => number;

/** The fields changed on the view, each until a time. */
export class HoldTable<S extends object> {
  private readonly until = new Map<keyof S, number>();

  constructor(private readonly now: Clock = Date.now) {}

  hold(field: keyof S, ms: number = HOLD_MS): void {
    this.until.set(field, this.now() + ms);
  }

  held(field: keyof S): boolean {
    const t = this.until.get(field);
    if (t === undefined) return false;
    if (this.now() < t) return true;
    this.until.delete(field);
    return false;
  }

  /** The polled state with every held field kept as `shown` has it. */
  merge(polled: S, shown: S): S {
    if (this.until.size === 0) return polled;
    const out = { ...polled };
    for (const field of [...this.until.keys()]) if (this.held(field)) out[field] = shown[field];
    return out;
  }
}

/** Per meter: a rising reading shows at once, a falling one waits 2 s under its peak. */
export class PeakHold<K = number> {
  private readonly last = new Map<K, { value: number; at: number }>();

  constructor(private readonly now: Clock = Date.now) {}

  shown(key: K, value: number): number {
    const t = this.now();
    const prev = this.last.get(key);
    if (!prev || value >= prev.value || t - prev.at > PEAK_HOLD_MS) {
      this.last.set(key, { value, at: t });
      return value;
    }
    return prev.value;
  }
}
