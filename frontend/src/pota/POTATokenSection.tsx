import { useT } from "../i18n/LanguageProvider";
import { useDraft, useSettings } from "../settings/context";
import { ClearSecret, ErrorLine, INPUT, Labelled } from "../settings/ui";
import type { POTATokenDraft } from "./model";

/** The "External services" section: the POTA hunter-log token. */
export function POTATokenSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [d, setD] = useDraft<POTATokenDraft>("external-services");
  if (!d) return <ErrorLine text={loadErrors.get("external-services") ?? ""} />;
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
    </div>
  );
}
