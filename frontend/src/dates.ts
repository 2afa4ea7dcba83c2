// Dates as the user chose to read them: year-month-day ("iso"),
// day-month-year ("fr") or month-day-year ("us"), always in UTC.
import { t } from "./core/i18n/translate";

export const DATE_FORMAT_KEY = "karvex.dateFormat";
export type DateFormat = "iso" | "fr" | "us";

export function dateFormatOf(stored: string | null | undefined): DateFormat {
  return stored === "fr" || stored === "us" ? stored : "iso";
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

function joinDate(y: string, m: string, d: string, format: DateFormat): string {
  if (format === "fr") return `${d}-${m}-${y}`;
  if (format === "us") return `${m}-${d}-${y}`;
  return `${y}-${m}-${d}`;
}

const COMPACT_DATE = /^(\d{4})(\d{2})(\d{2})$/;
const PLAIN_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const DATE_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/;

/**
 * A date or date-time for display. Texts: a compact ADIF date ("20260730")
 * or a plain date give the date alone; a date-time ("2026-07-30T14:25:00Z")
 * gives the date, a space and the UTC "HH:MM". A Date object is a date-time.
 * Any other text is shown unchanged.
 */
export function formatDate(value: string | Date | null | undefined, format: DateFormat): string {
  if (value === null || value === undefined) return "";
  if (value instanceof Date) return formatInstant(value, format) ?? "";
  const text = value.trim();
  const d = COMPACT_DATE.exec(text) ?? PLAIN_DATE.exec(text);
  if (d) return joinDate(d[1], d[2], d[3], format);
  if (DATE_TIME.test(text)) {
    // A date-time without a zone is UTC already, as the log stores it.
    const zoned = /([zZ]|[+-]\d{2}:?\d{2})$/.test(text) ? text : `${text.replace(" ", "T")}Z`;
    return formatInstant(new Date(zoned), format) ?? value;
  }
  return value;
}

function formatInstant(d: Date, format: DateFormat): string | null {
  if (Number.isNaN(d.getTime())) return null;
  const date = joinDate(String(d.getUTCFullYear()).padStart(4, "0"), two(d.getUTCMonth() + 1), two(d.getUTCDate()), format);
  return `${date} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

/** How a date is typed in `format`, for the fields' placeholders. */
export function datePattern(format: DateFormat): string {
  return joinDate(t("date.year"), t("date.month"), t("date.day"), format);
}

/** Whether year, month and day name a day of the calendar. */
function realDay(y: number, m: number, d: number): boolean {
  const t = new Date(Date.UTC(y, m - 1, d));
  return t.getUTCFullYear() === y && t.getUTCMonth() === m - 1 && t.getUTCDate() === d;
}

const TYPED_DATE = /^(\d{1,4})[-/.](\d{1,2})[-/.](\d{1,4})$/;

/**
 * A date typed by the user: in the display form of `format` (day, month and
 * year joined by "-", "/" or "."), or year first, which no form reads
 * otherwise. Gives "YYYY-MM-DD", or null when it names no day.
 */
export function parseDate(text: string, format: DateFormat): string | null {
  const m = TYPED_DATE.exec(text.trim());
  if (!m) return null;
  let [y, mo, d]: string[] = [];
  if (m[1].length === 4) [y, mo, d] = [m[1], m[2], m[3]];
  else if (m[3].length === 4 && format === "fr") [d, mo, y] = [m[1], m[2], m[3]];
  else if (m[3].length === 4 && format === "us") [mo, d, y] = [m[1], m[2], m[3]];
  else return null;
  if (y.length !== 4 || !realDay(Number(y), Number(mo), Number(d))) return null;
  return `${y}-${two(Number(mo))}-${two(Number(d))}`;
}

const TYPED_TIME = /^(\d{1,2}):?(\d{2})$/;

/**
 * A date and a 24-hour UTC time ("HH:MM" or "HHMM") typed by the user, the
 * date as `parseDate` reads it. Gives "YYYY-MM-DDTHH:MM", or null.
 */
export function parseDateTime(text: string, format: DateFormat): string | null {
  const parts = text.trim().split(/\s+|T/);
  if (parts.length !== 2) return null;
  const date = parseDate(parts[0], format);
  const t = TYPED_TIME.exec(parts[1]);
  if (!date || !t) return null;
  const h = Number(t[1]);
  const min = Number(t[2]);
  if (h > 23 || min > 59) return null;
  return `${date}T${two(h)}:${two(min)}`;
}
