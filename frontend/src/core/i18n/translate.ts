// Page texts: two flat tables, English and French, keyed "namespace.name",
// with placeholders written {name}. A key French lacks is shown in English;
// a key neither has is shown as the key itself, so a gap is visible but never
// blank.
import { en } from "./en";
import { fr } from "./fr";

export type Table = Readonly<Record<string, string>>;
export type Params = Readonly<Record<string, string | number | boolean | null | undefined>>;

export const LANGUAGES = ["en", "fr"] as const;
export type Language = (typeof LANGUAGES)[number];

export const TABLES: Readonly<Record<string, Table>> = { en, fr };

export const LANG_KEY = "karvex.lang";

/** Fills {name} placeholders; placeholders without a parameter stay as written. */
export function fill(text: string, params?: Params): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) {
    out = out.split(`{${name}}`).join(String(value ?? ""));
  }
  return out;
}

export function translate(tables: Readonly<Record<string, Table>>, lang: string, key: string, params?: Params): string {
  const own = tables[lang];
  const text = own?.[key] ?? tables.en?.[key] ?? key;
  return fill(text, params);
}

/** The language a stored value selects: French for "fr", English for anything else. */
export function languageOf(stored: string | null | undefined): Language {
  return stored === "fr" ? "fr" : "en";
}

let current: Language = "en";

export function currentLanguage(): Language {
  return current;
}

export function setCurrentLanguage(lang: Language): void {
  current = lang;
}

/** Translates in the current language (for code outside the components). */
export function t(key: string, params?: Params): string {
  return translate(TABLES, current, key, params);
}
