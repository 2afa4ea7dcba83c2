import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useDraft, useSettings } from "../../core/settings/context";
import { BUTTON, ClearSecret, ErrorLine, INPUT, Labelled, Note } from "../../core/settings/ui";
import { testOutcome, type LookupAnswer, type LookupSettings } from "./model";

type Provider = "qrz" | "hamqth";

/** The "Callsign Lookup" section: both accounts, their order, the cache. */
export function LookupSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [s, setS] = useDraft<LookupSettings>("lookup");
  const [tests, setTests] = useState<Record<Provider, { busy: boolean; ok: string; err: string }>>({
    qrz: { busy: false, ok: "", err: "" },
    hamqth: { busy: false, ok: "", err: "" },
  });
  const [note, setNote] = useState("");
  const [err, setErr] = useState("");
  if (!s) return <ErrorLine text={loadErrors.get("lookup") ?? ""} />;

  const test = async (p: Provider) => {
    setTests((x) => ({ ...x, [p]: { busy: true, ok: "", err: "" } }));
    const user = p === "qrz" ? s.qrz_user : s.hamqth_user;
    const password = p === "qrz" ? s.qrz_password : s.hamqth_password;
    try {
      const r = (await call("TestLookupProvider", p, "", user, password)) as LookupAnswer;
      setTests((x) => ({ ...x, [p]: { busy: false, ok: testOutcome(r, t("lk.noName")), err: "" } }));
    } catch (e) {
      setTests((x) => ({ ...x, [p]: { busy: false, ok: "", err: errorText(e) } }));
    }
  };

  const clearCache = async () => {
    setNote("");
    setErr("");
    try {
      await call("ClearLookupCache");
      setNote(t("lk.cleared"));
    } catch (e) {
      setErr(errorText(e));
    }
  };

  const account = (p: Provider) => {
    const userKey = p === "qrz" ? "qrz_user" : "hamqth_user";
    const passKey = p === "qrz" ? "qrz_password" : "hamqth_password";
    const clearKey = p === "qrz" ? "qrz_password_clear" : "hamqth_password_clear";
    const clearing = s[clearKey] === true;
    const state = tests[p];
    return (
      <fieldset className="flex flex-col gap-2 rounded border border-border p-3" data-lookup-account={p}>
        <legend className="px-1 text-sm font-medium">{t(`lk.${p}`)}</legend>
        <div className="grid grid-cols-[max-content_22rem] items-center gap-x-3 gap-y-2">
          <Labelled label={t("lk.user")}>
            <input name={userKey} className={INPUT} autoComplete="off" value={s[userKey]} onChange={(e) => setS({ ...s, [userKey]: e.target.value })} />
          </Labelled>
          <Labelled label={t("lk.password")}>
            <span className="flex gap-2">
              <input
                name={passKey}
                type="password"
                className={`${INPUT} min-w-0 flex-1`}
                autoComplete="new-password"
                placeholder={clearing ? t("secret.cleared") : t("lk.passwordKept")}
                value={s[passKey]}
                onChange={(e) => setS({ ...s, [passKey]: e.target.value, [clearKey]: false })}
              />
              <ClearSecret name={passKey} pending={clearing} onClear={() => setS({ ...s, [passKey]: "", [clearKey]: true })} />
            </span>
          </Labelled>
        </div>
        <div className="flex items-center gap-3">
          <button type="button" className={BUTTON} disabled={state.busy} onClick={() => void test(p)} data-lookup-test={p}>
            {state.busy ? t("lk.testing") : t("lk.test")}
          </button>
          <Note text={state.ok} />
          <ErrorLine text={state.err} />
        </div>
      </fieldset>
    );
  };

  const order = (key: "primary" | "failsafe", empty: string) => (
    <select name={key} className={INPUT} value={s[key]} onChange={(e) => setS({ ...s, [key]: e.target.value })}>
      <option value="">{empty}</option>
      <option value="qrz">{t("lk.qrz")}</option>
      <option value="hamqth">{t("lk.hamqth")}</option>
      {s[key] !== "" && s[key] !== "qrz" && s[key] !== "hamqth" && <option value={s[key]}>{s[key]}</option>}
    </select>
  );

  return (
    <div className="flex max-w-xl flex-col gap-4" data-lookup-section>
      <p className="text-xs text-muted-foreground">{t("lk.hint")}</p>
      {account("qrz")}
      {account("hamqth")}
      <div className="grid grid-cols-[max-content_12rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("lk.primary")}>{order("primary", t("lk.auto"))}</Labelled>
        <Labelled label={t("lk.failsafe")}>{order("failsafe", t("lk.none"))}</Labelled>
        <Labelled label={t("lk.ttl")}>
          <input
            name="cache_ttl_days"
            type="number"
            min={1}
            className={INPUT}
            value={String(s.cache_ttl_days)}
            onChange={(e) => setS({ ...s, cache_ttl_days: Number(e.target.value) })}
          />
        </Labelled>
      </div>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" name="download_images" checked={s.download_images} onChange={(e) => setS({ ...s, download_images: e.target.checked })} />
        {t("lk.images")}
      </label>
      <div className="flex items-center gap-3">
        <button type="button" className={BUTTON} onClick={() => void clearCache()} data-lookup-clear>
          {t("lk.clear")}
        </button>
        <Note text={note} />
        <ErrorLine text={err} />
      </div>
    </div>
  );
}
