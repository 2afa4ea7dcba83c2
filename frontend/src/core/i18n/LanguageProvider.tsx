import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

import { storePref } from "../prefs/mirror";
import { localGet } from "../prefs/storage";
import { LANG_KEY, languageOf, setCurrentLanguage, TABLES, translate, type Language, type Params } from "./translate";

interface LanguageContext {
  lang: Language;
  /** The user has chosen a language once (a stored "karvex.lang" exists). */
  chosen: boolean;
  setLanguage(lang: Language): void;
  t(key: string, params?: Params): string;
}

const Ctx = createContext<LanguageContext>({
  lang: "en",
  chosen: true,
  setLanguage: () => {},
  t: (key, params) => translate(TABLES, "en", key, params),
});

/** Holds the interface language; changing it redraws every text at once. */
export function LanguageProvider({ children }: { children: ReactNode }) {
  const [lang, setLang] = useState<Language>(() => {
    const l = languageOf(localGet(LANG_KEY));
    setCurrentLanguage(l);
    return l;
  });
  const [chosen, setChosen] = useState(() => localGet(LANG_KEY) !== null);

  const setLanguage = useCallback((l: Language) => {
    setCurrentLanguage(l);
    setLang(l);
    setChosen(true);
    void storePref(LANG_KEY, l);
  }, []);

  const value = useMemo<LanguageContext>(
    () => ({ lang, chosen, setLanguage, t: (key, params) => translate(TABLES, lang, key, params) }),
    [lang, chosen, setLanguage],
  );
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useLanguage(): LanguageContext {
  return useContext(Ctx);
}

export function useT(): LanguageContext["t"] {
  return useContext(Ctx).t;
}
