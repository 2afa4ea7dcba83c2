// A contest exchange as typed: digits alone are a serial number (srx, stx),
// anything else is kept as text (srx_string, stx_string).

export interface Exchange {
  num?: number;
  text?: string;
}

export function splitExchange(typed: string): Exchange {
  const s = typed.trim();
  if (s === "") return {};
  if (/^\d+$/.test(s)) {
    const n = Number(s);
    if (Number.isSafeInteger(n)) return { num: n };
  }
  return { text: s };
}

/** Puts an exchange into a record under its number and text members. */
export function applyExchange(rec: Record<string, unknown>, numKey: "srx" | "stx", textKey: "srx_string" | "stx_string", typed: string): void {
  const ex = splitExchange(typed);
  delete rec[numKey];
  delete rec[textKey];
  if (ex.num !== undefined) rec[numKey] = ex.num;
  if (ex.text !== undefined) rec[textKey] = ex.text;
}

/** What the exchange field shows for a stored contact. */
export function exchangeText(num: unknown, text: unknown): string {
  if (typeof text === "string" && text !== "") return text;
  if (typeof num === "number") return String(num);
  return "";
}
