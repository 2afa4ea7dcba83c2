import { useEffect, useState } from "react";

import { useLanguage } from "../i18n/LanguageProvider";
import type { Language } from "../i18n/translate";
import { Dialog, DialogClose } from "./Dialog";

export interface ChangelogEntry {
  version: string;
  date: string;
  en: string[];
  fr: string[];
}

/** The release notes, in English or French, whatever the interface language is. */
export function WhatsNewDialog({ entries, onClose }: { entries: ChangelogEntry[] | null; onClose(): void }) {
  const { t, lang } = useLanguage();
  const [shown, setShown] = useState<Language>(lang);
  const open = entries !== null && entries.length > 0;
  // Set to the interface language when the dialog opens, and following it.
  useEffect(() => setShown(lang), [lang, open]);

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()} title={t("whatsNew.title")} className="flex max-h-[80vh] w-[560px] flex-col">
      <DialogClose aria-label={t("btn.close")} className="absolute top-3 right-3 rounded px-1.5 text-muted-foreground hover:bg-accent">
        ×
      </DialogClose>
      <div className="flex justify-end gap-1 px-5" role="radiogroup" aria-label={t("whatsNew.title")}>
        {(["en", "fr"] as const).map((l) => (
          <button
            key={l}
            type="button"
            role="radio"
            aria-checked={shown === l}
            data-whatsnew-lang={l}
            onClick={() => setShown(l)}
            className="rounded border border-border px-2 py-0.5 text-xs uppercase aria-checked:border-primary aria-checked:bg-accent"
          >
            {l}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-auto px-5 py-3 select-text">
        {(entries ?? []).map((e) => (
          <section key={e.version} className="mb-4" data-whatsnew-version={e.version}>
            <h4 className="text-sm font-semibold">
              v{e.version}
              {e.date && <span className="ml-2 font-normal text-muted-foreground">{e.date}</span>}
            </h4>
            <ul className="mt-1 list-disc pl-5 text-sm">
              {(shown === "fr" ? e.fr : e.en).map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      <div className="flex justify-end border-t border-border px-5 py-3">
        <DialogClose className="rounded bg-primary px-4 py-1.5 text-sm text-primary-foreground">{t("whatsNew.gotIt")}</DialogClose>
      </div>
    </Dialog>
  );
}
