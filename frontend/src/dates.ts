// Dates as the user chose to read them: year-month-day ("iso"),
// day-month-year ("fr") or month-day-year ("us"), always in UTC.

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
