import { useT } from "../i18n/LanguageProvider";
import { VERSION } from "../version";
import { Dialog, DialogClose } from "./Dialog";

export const DEVELOPER = "the Karvex contributors";

export function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange(open: boolean): void }) {
  const t = useT();
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={t("help.about")} hideTitle className="w-[360px]">
      <div className="flex flex-col items-center gap-1.5 px-6 py-6 text-center">
        <div className="flex items-center gap-2">
          <span className="h-3 w-3 rounded-full bg-primary" aria-hidden="true" />
          <span className="text-xl font-semibold">Karvex</span>
        </div>
        <div className="text-sm text-muted-foreground">{t("help.tagline")}</div>
        <div className="font-mono text-sm">{t("help.version", { version: VERSION })}</div>
        <div className="mt-3 text-sm">{t("help.developedBy", { name: DEVELOPER })}</div>
        <div className="text-sm text-muted-foreground">{t("help.goodDx")}</div>
        <DialogClose className="mt-4 rounded border border-border px-4 py-1.5 text-sm hover:bg-accent">{t("btn.close")}</DialogClose>
      </div>
    </Dialog>
  );
}
