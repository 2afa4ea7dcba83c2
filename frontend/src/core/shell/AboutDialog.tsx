import { LoaderCircle } from "lucide-react";
import { useEffect, useState } from "react";

import { call } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { VERSION } from "../../version";
import { Dialog, DialogClose } from "./Dialog";
import { checkOutcome, updateBanner, worthABanner, type UpdateInfo } from "./update";
import { checkForUpdate } from "./UpdateBannerView";

type Check = { state: "checking" } | { state: "done"; info: UpdateInfo | null };

/** Asks for a newer release each time the dialog opens, whatever the General switch says. */
function UpdateCheck() {
  const t = useT();
  const [check, setCheck] = useState<Check>({ state: "checking" });
  useEffect(() => {
    let live = true;
    void checkForUpdate().then((info) => {
      if (!live) return;
      setCheck({ state: "done", info });
      updateBanner.found(info);
    });
    return () => {
      live = false;
    };
  }, []);

  if (check.state === "checking") {
    return (
      <div className="flex items-center gap-1.5 text-sm text-muted-foreground" data-about-update="checking">
        <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
        {t("upd.checking")}
      </div>
    );
  }
  if (worthABanner(check.info)) {
    const url = check.info.url;
    return (
      <button
        type="button"
        data-about-update="available"
        className="text-sm text-primary underline"
        onClick={() => url && void call("BrowserOpenURL", url).catch(() => {})}
      >
        {t("upd.aboutAvailable", { v: check.info.latest })}
      </button>
    );
  }
  const outcome = checkOutcome(check.info);
  const words = { current: "upd.upToDate", noFeed: "upd.noFeed", failed: "upd.checkFailed", available: "upd.upToDate" }[outcome];
  return (
    <div className="text-sm text-muted-foreground" data-about-update={outcome}>
      {t(words)}
    </div>
  );
}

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
        {open && <UpdateCheck />}
        <div className="mt-3 text-sm">{t("help.developedBy", { name: t("help.developer") })}</div>
        <div className="text-sm text-muted-foreground">{t("help.goodDx")}</div>
        <DialogClose className="mt-4 rounded border border-border px-4 py-1.5 text-sm hover:bg-accent">{t("btn.close")}</DialogClose>
      </div>
    </Dialog>
  );
}
