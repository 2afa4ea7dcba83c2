import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { call } from "../../bridge";
import { storePref } from "../prefs/mirror";
import { askUntilAnswered } from "../prefs/retry";
import { localGet, localSet } from "../prefs/storage";
import { isThemeChoice, resolveTheme, storedChoice, THEME_KEY, type ThemeChoice, type ThemeName } from "./themes";

const DARK_QUERY = "(prefers-color-scheme: dark)";
// The settings may not be scoped yet when the page starts: ask for up to
// 36 s, which covers a slow start-up.
const SETTINGS_TRIES = 120;
const SETTINGS_RETRY_MS = 300;

function systemDark(): boolean {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches;
}

/** Puts a palette on the document; the style sheet does the rest. */
export function applyTheme(name: ThemeName): void {
  document.documentElement.setAttribute("data-theme", name);
}

/** The theme in local storage, applied before the page is first drawn. */
export function applyStoredTheme(): void {
  applyTheme(resolveTheme(storedChoice(localGet(THEME_KEY)), systemDark()));
}

interface ThemeContext {
  choice: ThemeChoice;
  pick(choice: ThemeChoice): void;
}

const Ctx = createContext<ThemeContext>({ choice: "dark-graphite", pick: () => {} });

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [choice, setChoice] = useState<ThemeChoice>(() => storedChoice(localGet(THEME_KEY)));
  const [dark, setDark] = useState(systemDark);
  const picked = useRef(false);

  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const mq = matchMedia(DARK_QUERY);
    const onChange = () => setDark(mq.matches);
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, []);

  useEffect(() => applyTheme(resolveTheme(choice, dark)), [choice, dark]);

  // The profile's own theme, once the core can tell it; a theme the user
  // picked meanwhile stays.
  useEffect(() => {
    let gone = false;
    void askUntilAnswered(() => call("GetUIPref", THEME_KEY), SETTINGS_TRIES, SETTINGS_RETRY_MS, undefined, () => gone).then(
      (v: unknown) => {
        if (gone || picked.current || !isThemeChoice(v)) return;
        localSet(THEME_KEY, v);
        setChoice(v);
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const pick = useCallback((c: ThemeChoice) => {
    picked.current = true;
    setChoice(c);
    void storePref(THEME_KEY, c);
  }, []);

  const value = useMemo(() => ({ choice, pick }), [choice, pick]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useTheme(): ThemeContext {
  return useContext(Ctx);
}
