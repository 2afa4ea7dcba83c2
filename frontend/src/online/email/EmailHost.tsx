import { useEffect } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { registerQsoAction } from "../../logbook/qso/qsoActions";
import type { Messages } from "../../core/shell/messages";
import { sendRecordings } from "./model";

/** The log grid's "Send recording by e-mail": each selected QSO in turn. */
export function EmailHost({ messages }: { messages: Messages }) {
  const t = useT();
  useEffect(
    () =>
      registerQsoAction("sendRecording", (ids) => {
        if (ids.length === 0) return;
        messages.toast(t("em.sendingRecordings", { n: ids.length }));
        void sendRecordings(ids, (id) => call("SendQSORecordingEmail", id), errorText).then((run) =>
          messages.toast(
            run.failed === 0
              ? t("em.recordingsSent", { n: run.sent })
              : t("em.recordingsFailed", { sent: run.sent, failed: run.failed, err: run.firstError }),
          ),
        );
      }),
    [messages, t],
  );
  return null;
}
