// The card mail's texts and automatic sending as a part of the Preferences
// (the E-mail section shows them; the designer's operations store them).
import type { SettingsPart } from "../core/settings/parts";

export interface QSLEmailTemplates {
  subject: string;
  body: string;
  auto_send: boolean;
}

export const qslMailPart: SettingsPart<QSLEmailTemplates> = {
  key: "qsl-templates",
  ops: ["QSLGetEmailTemplates", "QSLSaveEmailTemplates"],
  load: (call) => call("QSLGetEmailTemplates"),
  save: (call, t) =>
    call("QSLSaveEmailTemplates", { subject: t.subject, body: t.body, auto_send: t.auto_send === true }).then(() => {}),
};

export const MAIL_VARIABLES = ["{CALL}", "{DATE}", "{BAND}", "{MODE}", "{MYCALL}"] as const;
