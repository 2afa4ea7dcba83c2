import { useCallback, useEffect, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";

/** What the core says about the passphrase (`GetSecretStatus`). */
export interface SecretStatus {
  has_passphrase: boolean;
  unlocked: boolean;
}

const INPUT = "w-64 rounded border border-input bg-background px-2 py-1 text-sm";
const BUTTON = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/**
 * The passphrase that protects the saved passwords: set it, change it while
 * unlocked, or remove it. The state is asked again after every call, since
 * a failed call may still have changed it.
 */
export function PassphraseSection() {
  const t = useT();
  const [status, setStatus] = useState<SecretStatus | null>(null);
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(
    () =>
      call("GetSecretStatus").then(
        (s: SecretStatus) => setStatus(s),
        (err) => setError(errorText(err)),
      ),
    [],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const run = (op: string) => {
    setBusy(true);
    setError("");
    call(op, passphrase)
      .then(
        () => {
          setPassphrase("");
          setConfirm("");
        },
        (err) => setError(errorText(err)),
      )
      .then(refresh)
      .finally(() => setBusy(false));
  };

  const change = () => {
    if (passphrase !== confirm) {
      setError(t("gen.passMismatch"));
      return;
    }
    run("SetPassphrase");
  };

  if (!status) return null;

  const fields = (first: string) => (
    <div className="flex flex-col gap-2">
      <input
        type="password"
        autoComplete="new-password"
        aria-label={first}
        placeholder={first}
        value={passphrase}
        onChange={(e) => setPassphrase(e.target.value)}
        className={INPUT}
      />
      <input
        type="password"
        autoComplete="new-password"
        aria-label={t("gen.passConfirm")}
        placeholder={t("gen.passConfirm")}
        value={confirm}
        onChange={(e) => setConfirm(e.target.value)}
        className={INPUT}
      />
    </div>
  );

  return (
    <div className="flex flex-col gap-2" data-passphrase={status.has_passphrase ? (status.unlocked ? "unlocked" : "locked") : "none"}>
      {!status.has_passphrase ? (
        <>
          <p className="text-xs text-muted-foreground">{t("gen.encryptionHint")}</p>
          {fields(t("gen.passphrase"))}
          <div>
            <button type="button" className={BUTTON} disabled={busy || !passphrase || passphrase !== confirm} onClick={() => run("SetPassphrase")}>
              {t("gen.encrypt")}
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="text-sm">{t(status.unlocked ? "gen.encUnlocked" : "gen.encLocked")}</p>
          {status.unlocked && (
            <>
              {fields(t("gen.passNew"))}
              <div className="flex flex-wrap gap-2">
                <button type="button" className={BUTTON} disabled={busy || !passphrase} onClick={change}>
                  {t("gen.change")}
                </button>
                <button type="button" className={BUTTON} disabled={busy} onClick={() => run("RemovePassphrase")}>
                  {t("gen.removeEncryption")}
                </button>
              </div>
            </>
          )}
        </>
      )}
      {error && (
        <p role="alert" className="text-xs text-danger select-text">
          {error}
        </p>
      )}
    </div>
  );
}
