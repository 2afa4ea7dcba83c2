import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useDraft, useSettings } from "../../core/settings/context";
import { BUTTON, ClearSecret, ErrorLine, INPUT, Labelled, Note } from "../../core/settings/ui";
import { potaTokenPart, type POTATokenDraft } from "./model";

/**
 * The POTA tab of the External services section: the hunter-log token,
 * saved by its own button (and by the dialog's Save, like every part).
 */
export function POTATokenSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [d, setD] = useDraft<POTATokenDraft>(potaTokenPart.key);
  const [saving, setSaving] = useState(false);
  const [said, setSaid] = useState<{ ok: boolean; text: string } | null>(null);
  if (!d) return <ErrorLine text={loadErrors.get(potaTokenPart.key) ?? ""} />;

  const save = async () => {
    setSaving(true);
    setSaid(null);
    try {
      await potaTokenPart.save(call, d);
      // Saved: the field empties again, the stored token stays unseen.
      setD({ token: "", clear: false });
      setSaid({ ok: true, text: t("pota.tokenSaved") });
    } catch (e) {
      setSaid({ ok: false, text: errorText(e) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex max-w-xl flex-col gap-3" data-pota-token-section>
      <p className="text-xs text-muted-foreground">{t("pota.tokenHint")}</p>
      <div className="grid grid-cols-[max-content_22rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("pota.token")}>
          <span className="flex gap-2">
            <input
              name="pota_token"
              type="password"
              className={`${INPUT} min-w-0 flex-1`}
              autoComplete="off"
              placeholder={d.clear ? t("secret.cleared") : t("pota.tokenKept")}
              value={d.token}
              onChange={(e) => setD({ token: e.target.value, clear: false })}
            />
            <ClearSecret name="pota_token" pending={d.clear === true} onClear={() => setD({ token: "", clear: true })} />
          </span>
        </Labelled>
      </div>
      <span className="flex items-center gap-3">
        <button type="button" className={BUTTON} disabled={saving} onClick={() => void save()} data-pota-token-save>
          {t("pota.tokenSave")}
        </button>
        {said && (said.ok ? <Note text={said.text} /> : <ErrorLine text={said.text} />)}
      </span>
    </div>
  );
}
