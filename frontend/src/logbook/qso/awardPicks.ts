// Award references set by hand on a contact. The core lists what a contact
// earns (ComputeQSOAwardRefs); the ones the user may set are offered as
// picks, held as "CODE@REF" entries. Saving writes them into the extras key
// the award matcher reads and copies each into the field its award reads, so
// the contact also carries it where an export or another program looks.
import type { QSO } from "./types";

export const OVERRIDE_KEY = "APP_KARVEX_AWARDREFS";

/** One reference a contact earns, as ComputeQSOAwardRefs answers it. */
export interface EarnedRef {
  code: string;
  ref: string;
  name?: string;
  pickable?: boolean;
}

export function pickOf(r: { code: string; ref: string }): string {
  return `${r.code.trim().toUpperCase()}@${r.ref.trim().toUpperCase()}`;
}

/** The entries of an override text, trimmed, empty ones dropped. */
export function splitOverride(text: string | undefined): string[] {
  return (text ?? "")
    .split(";")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}

/** Whether an entry names an award: some text before its first "@". */
function ownedByAward(entry: string): boolean {
  return entry.indexOf("@") > 0;
}

/** The picks of a list of earned references: every pickable one, once. */
export function pickableOf(refs: readonly EarnedRef[]): string[] {
  return [...new Set(refs.filter((r) => r.pickable).map(pickOf))];
}

/** `picks` with every pickable earned reference added, in order, without repeats. */
export function withEarned(picks: readonly string[], refs: readonly EarnedRef[]): string[] {
  return [...new Set([...picks, ...pickableOf(refs)])];
}

/**
 * The override text to store: entries that name no award are kept as they
 * were (the matcher ignores them, their writer may not), then the picks.
 * Empty when nothing is left, so the key is dropped.
 */
export function overrideText(old: string | undefined, picks: readonly string[]): string {
  const kept = splitOverride(old).filter((e) => !ownedByAward(e));
  return [...kept, ...picks].join(";");
}

function addToList(list: string | undefined, ref: string, sep: string): string {
  const items = (list ?? "").split(/[,;]/).map((s) => s.trim().toUpperCase());
  if (items.includes(ref.toUpperCase())) return list ?? "";
  return list && list.trim() !== "" ? `${list.trim()}${sep}${ref}` : ref;
}

function addToText(text: string | undefined, ref: string): string {
  if ((text ?? "").toUpperCase().includes(ref.toUpperCase())) return text ?? "";
  return text && text.trim() !== "" ? `${text.trim()} ${ref}` : ref;
}

/**
 * The record with the picks written: the override key (dropped without
 * picks) and each picked reference copied into the field of its award
 * (`fieldOf` gives an award's field by upper-case code).
 */
export function applyPicks(rec: QSO, picks: readonly string[], fieldOf: (code: string) => string | undefined): QSO {
  const out: QSO = { ...rec };
  const extras: Record<string, string> = { ...(rec.extras ?? {}) };
  const text = overrideText(extras[OVERRIDE_KEY], picks);
  if (text === "") delete extras[OVERRIDE_KEY];
  else extras[OVERRIDE_KEY] = text;
  for (const pick of picks) {
    const at = pick.indexOf("@");
    const code = pick.slice(0, at);
    const ref = pick.slice(at + 1);
    switch ((fieldOf(code) ?? "").trim().toLowerCase()) {
      case "iota":
        out.iota = ref;
        break;
      case "sota_ref":
        out.sota_ref = ref;
        break;
      case "pota_ref":
        out.pota_ref = addToList(out.pota_ref as string | undefined, ref, ",");
        break;
      case "state":
        out.state = ref;
        break;
      case "us_county": {
        // The county key is "ST/COUNTY" with the blanks of the name removed:
        // it fills a contact without a county, never rewrites a typed one.
        const [state, county] = ref.split("/", 2);
        if (!out.cnty && county) {
          out.cnty = county;
          if (!out.state) out.state = state;
        }
        break;
      }
      case "wwff":
        extras.WWFF_REF = ref;
        break;
      case "note":
      case "notes":
        out.notes = addToText(out.notes as string | undefined, ref);
        break;
      case "comment":
        out.comment = addToText(out.comment as string | undefined, ref);
        break;
    }
  }
  if (Object.keys(extras).length > 0) out.extras = extras;
  else delete out.extras;
  return out;
}
