import { useEffect } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { Messages } from "../../core/shell/messages";
import { registerQsoAction, SEND_TARGETS } from "./qsoActions";

/**
 * The log grid's "Send to" entries: the core runs the upload in the
 * background and reports it in its own lines and toast, so the page only
 * says what it asked for and shows a refusal.
 */
export function SendToHost({ messages }: { messages: Messages }) {
  const t = useT();
  useEffect(() => {
    const offs = SEND_TARGETS.map((target) =>
      registerQsoAction(target.kind, (ids) => {
        if (ids.length === 0) return;
        messages.toast(t("qctx.sending", { n: ids.length, name: target.name }));
        call("UploadQSOsManual", target.service, ids).catch((e) => messages.setStatus(errorText(e)));
      }),
    );
    return () => offs.forEach((off) => off());
  }, [messages, t]);
  return null;
}
