// Times as the entry strip and the editor handle them: UTC to the minute,
// shown in a date-time field as "YYYY-MM-DDTHH:MM".
import { isUnsetTime } from "./format";

/** A stored time as the minute a date-time field shows; "" when unset. */
export function minuteField(value: unknown): string {
  if (isUnsetTime(value)) return "";
  const d = new Date(String(value));
  if (Number.isNaN(d.getTime())) return "";
  return d.toISOString().slice(0, 16);
}

/**
 * A minute of a date-time field ("YYYY-MM-DDTHH:MM") as the instant sent:
 * 0 seconds, 0 ms. Null for anything else, a day or hour that does not
 * exist included, so that the caller never sends a time it did not mean.
 */
export function fromMinuteField(field: string): string | null {
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/.exec(field.trim());
  if (!m) return null;
  const iso = `${m[1]}T${m[2]}:00Z`;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime()) || d.toISOString().slice(0, 16) !== `${m[1]}T${m[2]}`) return null;
  return iso;
}

/** A date-time field holds text that is not a time (empty is none, and fine). */
export function badMinuteField(field: string): boolean {
  return field.trim() !== "" && fromMinuteField(field) === null;
}

/** An instant as sent to the core (RFC 3339, UTC, milliseconds). */
export function isoUTC(d: Date): string {
  return d.toISOString();
}

/** Today in UTC as eight digits, as ADIF dates are stored. */
export function todayADIF(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10).replaceAll("-", "");
}
