import type { ReactNode } from "react";

import { useLanguage } from "../i18n/LanguageProvider";
import type { Language } from "../i18n/translate";
import { BritishFlag, FrenchFlag } from "./Flags";

/** The two language buttons, in the first-run dialog and in the General section. */
export function LanguageButtons({ large }: { large?: boolean }) {
  const { lang, chosen, setLanguage, t } = useLanguage();
  const button = (l: Language, label: string, flag: ReactNode) => (
    <button
      type="button"
      // In the first-run dialog Enter picks English, so a keyboard alone gets past it.
      autoFocus={large && l === "en"}
      onClick={() => setLanguage(l)}
      aria-pressed={chosen && lang === l}
      className={`flex items-center gap-3 rounded-md border border-border bg-card hover:bg-accent aria-pressed:border-primary ${
        large ? "px-6 py-4 text-lg" : "px-3 py-1.5 text-sm"
      }`}
    >
      {flag}
      {label}
    </button>
  );
  const flagSize = large ? "h-8 w-12 rounded-sm" : "h-4 w-6 rounded-[2px]";
  return (
    <div className="flex gap-3">
      {button("en", t("lang.english"), <BritishFlag className={flagSize} />)}
      {button("fr", t("lang.french"), <FrenchFlag className={flagSize} />)}
    </div>
  );
}

/**
 * The very first start asks for the language before anything else, in both
 * languages at once, over the whole page.
 */
export function LanguageDialog() {
  const { chosen, t } = useLanguage();
  if (chosen) return null;
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="first-lang-title"
      className="fixed inset-0 z-[100] flex items-center justify-center bg-background"
    >
      <div className="flex flex-col items-center gap-6 rounded-xl border border-border bg-card p-10 shadow-card">
        <div className="text-center">
          <h2 id="first-lang-title" className="text-xl font-semibold">
            {t("lang.chooseEn")}
          </h2>
          <p className="mt-1 text-lg text-muted-foreground">{t("lang.chooseFr")}</p>
        </div>
        <LanguageButtons large />
      </div>
    </div>
  );
}
