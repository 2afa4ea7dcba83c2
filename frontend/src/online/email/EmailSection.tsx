import { useEffect, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useDraft, useSettings } from "../../core/settings/context";
import { BUTTON, ClearSecret, ErrorLine, INPUT, Labelled, Note } from "../../core/settings/ui";
import { MAIL_VARIABLES, type QSLEmailTemplates } from "../../qslcard/mailSettings";
import { emailPart, portDigits, portValue, type EmailSettings } from "./model";

/** One text field of the section, named for the page tests. */
function Field(props: { name: string; value: string; placeholder?: string; disabled?: boolean; onChange(v: string): void }) {
  return (
    <input
      name={props.name}
      className={INPUT}
      autoComplete="off"
      placeholder={props.placeholder}
      disabled={props.disabled}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

/** The "E-mail" section: the SMTP connection and its test mail. */
export function EmailSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [s, setS] = useDraft<EmailSettings>("email");
  const [port, setPort] = useState<string | null>(null);
  const [test, setTest] = useState<{ busy: boolean; ok: string; err: string }>({ busy: false, ok: "", err: "" });
  if (!s) return <ErrorLine text={loadErrors.get("email") ?? ""} />;

  const set = (patch: Partial<EmailSettings>) => setS({ ...s, ...patch });
  const clearing = s.smtp_password_clear === true;

  // The test saves first, so it tries what is on the screen.
  const sendTest = async () => {
    setTest({ busy: true, ok: "", err: "" });
    try {
      await emailPart.save(call, s);
      await call("TestEmail", "");
      setTest({ busy: false, ok: t("em.testSent"), err: "" });
    } catch (e) {
      setTest({ busy: false, ok: "", err: t("em.testFailed", { err: errorText(e) }) });
    }
  };

  return (
    <div className="flex max-w-xl flex-col gap-3" data-email-section>
      <label className="flex items-center gap-2 text-sm">
        <input name="email_enabled" type="checkbox" checked={s.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {t("em.enabled")}
      </label>
      <div className="grid grid-cols-[max-content_22rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("em.host")}>
          <Field name="smtp_host" placeholder={t("em.hostPlaceholder")} value={s.smtp_host} onChange={(v) => set({ smtp_host: v })} />
        </Labelled>
        <Labelled label={t("em.portEncryption")}>
          <span className="flex gap-2">
            <input
              name="smtp_port"
              className={`${INPUT} w-20`}
              inputMode="numeric"
              value={port ?? String(s.smtp_port)}
              onChange={(e) => setPort(portDigits(e.target.value))}
              onBlur={() => {
                if (port !== null) set({ smtp_port: portValue(port) });
                setPort(null);
              }}
            />
            <select
              name="encryption"
              className={`${INPUT} min-w-0 flex-1`}
              value={s.encryption}
              onChange={(e) => set({ encryption: e.target.value })}
            >
              <option value="starttls">{t("em.starttls")}</option>
              <option value="ssl">{t("em.ssl")}</option>
              <option value="none">{t("em.none")}</option>
            </select>
          </span>
        </Labelled>
      </div>
      <label className="flex items-center gap-2 text-sm">
        <input name="smtp_auth" type="checkbox" checked={s.auth} onChange={(e) => set({ auth: e.target.checked })} />
        {t("em.auth")}
      </label>
      <div className="grid grid-cols-[max-content_22rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("em.user")}>
          <Field name="smtp_user" disabled={!s.auth} value={s.smtp_user} onChange={(v) => set({ smtp_user: v })} />
        </Labelled>
        <Labelled label={t("em.password")}>
          <span className="flex gap-2">
            <input
              name="smtp_password"
              type="password"
              className={`${INPUT} min-w-0 flex-1`}
              autoComplete="new-password"
              disabled={!s.auth}
              placeholder={clearing ? t("secret.cleared") : t("em.passwordKept")}
              value={s.smtp_password}
              onChange={(e) => set({ smtp_password: e.target.value, smtp_password_clear: false })}
            />
            <ClearSecret name="smtp_password" pending={clearing} onClear={() => set({ smtp_password: "", smtp_password_clear: true })} />
          </span>
        </Labelled>
        <Labelled label={t("em.from")}>
          <Field name="email_from" placeholder={t("em.fromPlaceholder")} value={s.from} onChange={(v) => set({ from: v })} />
        </Labelled>
        <Labelled label={t("em.replyTo")}>
          <Field
            name="email_reply_to"
            placeholder={t("em.replyToPlaceholder")}
            value={s.reply_to}
            onChange={(v) => set({ reply_to: v })}
          />
        </Labelled>
      </div>
      <p className="text-xs text-muted-foreground">{t("em.replyToHint")}</p>
      <div className="flex items-center gap-3">
        <button type="button" className={BUTTON} disabled={test.busy} onClick={() => void sendTest()} data-email-test>
          {test.busy ? t("em.testing") : t("em.test")}
        </button>
        <Note text={test.ok} />
        <ErrorLine text={test.err} />
      </div>
      <CardMailBlock />
    </div>
  );
}

/** The card mail's texts and its automatic sending, settings of the profile. */
function CardMailBlock() {
  const t = useT();
  const { loadErrors, reload } = useSettings();
  const [m, setM] = useDraft<QSLEmailTemplates>("qsl-templates");
  // Another profile has texts of its own.
  useEffect(() => on("profile:changed", () => void reload(["qsl-templates"])), [reload]);
  if (!m) return <ErrorLine text={loadErrors.get("qsl-templates") ?? ""} />;
  return (
    <section className="flex flex-col gap-2 border-t border-border pt-3" data-card-mail>
      <h3 className="text-sm font-semibold">{t("qs.section")}</h3>
      <p className="text-xs text-muted-foreground">
        {t("qs.hint")} {MAIL_VARIABLES.map((v) => <code key={v} className="mr-1">{v}</code>)}
      </p>
      <label className="flex flex-col gap-1 text-sm">
        {t("qs.subject")}
        <input name="qsl_email_subject" className={INPUT} value={m.subject} onChange={(e) => setM({ ...m, subject: e.target.value })} />
      </label>
      <label className="flex flex-col gap-1 text-sm">
        {t("qs.body")}
        <textarea name="qsl_email_body" rows={3} className={INPUT} value={m.body} onChange={(e) => setM({ ...m, body: e.target.value })} />
      </label>
      <label className="flex items-center gap-2 text-sm">
        <input name="qsl_auto_send" type="checkbox" checked={m.auto_send} onChange={(e) => setM({ ...m, auto_send: e.target.checked })} />
        {t("qs.autoSend")}
      </label>
      <p className="text-xs text-muted-foreground">{t("qs.autoSendHint")}</p>
    </section>
  );
}
