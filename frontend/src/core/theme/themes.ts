// The colour themes: seven named palettes (blocks in themes.css chosen by the
// document's data-theme attribute) and "auto", which follows the system's
// light or dark preference.

export const THEME_KEY = "karvex.theme";

export const THEMES = [
  "light-warm",
  "light-cool",
  "light-sage",
  "dim-slate",
  "dark-warm",
  "dark-graphite",
  "high-contrast",
] as const;
export type ThemeName = (typeof THEMES)[number];
export type ThemeChoice = ThemeName | "auto";

/** Every value a user can pick, in the order of the list. */
export const THEME_CHOICES: readonly ThemeChoice[] = ["auto", ...THEMES];

export const DEFAULT_THEME: ThemeName = "dark-graphite";

/** Background and primary colour of each theme, for the swatch before its label. */
export const SWATCHES: Readonly<Record<ThemeName, [string, string]>> = {
  "light-warm": ["#e8dfc9", "#b8410c"],
  "light-cool": ["#f4f6f8", "#2563eb"],
  "light-sage": ["#eef1ec", "#2f855a"],
  "dim-slate": ["#343b47", "#fb923c"],
  "dark-warm": ["#221d18", "#e07a2e"],
  "dark-graphite": ["#16181D", "#F97316"],
  "high-contrast": ["#000", "#ff7a1a"],
};

export function isThemeChoice(v: unknown): v is ThemeChoice {
  return typeof v === "string" && (THEME_CHOICES as readonly string[]).includes(v);
}

/** The stored choice when it is one of the eight values, else the default. */
export function storedChoice(v: string | null | undefined): ThemeChoice {
  return isThemeChoice(v) ? v : DEFAULT_THEME;
}

/** The palette a choice shows: "auto" follows the system's preference. */
export function resolveTheme(choice: ThemeChoice, systemDark: boolean): ThemeName {
  if (choice !== "auto") return choice;
  return systemDark ? "dark-graphite" : "light-warm";
}
