// How the log grids show values that are not plain text.

/** The store writes an unset time as the zero instant: shown as nothing. */
export function isUnsetTime(value: unknown): boolean {
  return typeof value !== "string" || value === "" || value.startsWith("0001-01-01");
}

/**
 * A frequency in Hz as MHz with the kHz and Hz groups set off by points:
 * 14 074 000 Hz is "14.074.000". Nothing for an absent or non-positive value.
 */
export function formatFreq(hz: unknown): string {
  if (typeof hz !== "number" || !Number.isFinite(hz) || hz <= 0) return "";
  const whole = Math.round(hz);
  const mhz = Math.floor(whole / 1_000_000);
  const khz = Math.floor(whole / 1000) % 1000;
  const rest = whole % 1000;
  return `${mhz}.${String(khz).padStart(3, "0")}.${String(rest).padStart(3, "0")}`;
}

/** "Y" when one of the extras keys is present (and not blank). */
export function extrasFlag(extras: unknown, ...keys: string[]): "Y" | "N" {
  if (!extras || typeof extras !== "object") return "N";
  const map = extras as Record<string, unknown>;
  return keys.some((k) => typeof map[k] === "string" && (map[k] as string).trim() !== "") ? "Y" : "N";
}

/**
 * The reference a contact earns for one award, from its award_refs text (a
 * JSON object keyed by award code). A list of references is joined by
 * commas; an entry that is an object shows its `ref`.
 */
export function awardRef(awardRefs: unknown, code: string): string {
  if (typeof awardRefs !== "string" || awardRefs === "") return "";
  let parsed: unknown;
  try {
    parsed = JSON.parse(awardRefs);
  } catch {
    return "";
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return "";
  return refText((parsed as Record<string, unknown>)[code]);
}

function refText(v: unknown): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "string" || typeof v === "number") return String(v);
  if (Array.isArray(v)) return v.map(refText).filter(Boolean).join(", ");
  if (typeof v === "object" && "ref" in (v as object)) return refText((v as { ref: unknown }).ref);
  return "";
}

/** A whole number with thousands separators in the English way. */
export function thousands(n: number): string {
  return n.toLocaleString("en-US");
}
