import { useState, type FormEvent } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { Dialog } from "./Dialog";

const INPUT = "w-full rounded border border-input bg-background px-2 py-1.5 text-sm";
const BUTTON = "rounded border border-border px-4 py-1.5 text-sm hover:bg-accent disabled:opacity-50";

/**
 * Asked once at start when the profile's passwords are under a passphrase
 * and still locked. "Later" leaves them locked until the next start.
 */
export function UnlockDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const t = useT();
  const [passphrase, setPassphrase] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!passphrase || busy) return;
    setBusy(true);
    setError("");
    call("UnlockSecrets", passphrase)
      .then(
        () => {
          setPassphrase("");
          onClose();
        },
        (err) => setError(errorText(err)),
      )
      .finally(() => setBusy(false));
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()} title={t("gen.unlockTitle")} className="w-[440px]">
      <form className="flex flex-col gap-3 px-5 pt-2 pb-4" onSubmit={submit} data-unlock-dialog>
        <p className="text-sm text-muted-foreground">{t("gen.unlockText")}</p>
        <div className="flex flex-col gap-1">
          <input
            type="password"
            autoFocus
            autoComplete="current-password"
            aria-label={t("gen.passphrase")}
            placeholder={t("gen.passphrase")}
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
            className={INPUT}
          />
          {error && (
            <p role="alert" className="text-xs text-danger select-text">
              {error}
            </p>
          )}
        </div>
        <div className="flex justify-end gap-2">
          <button type="button" className={BUTTON} onClick={onClose}>
            {t("gen.later")}
          </button>
          <button type="submit" className={`${BUTTON} border-primary`} disabled={!passphrase || busy}>
            {t("gen.unlock")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
