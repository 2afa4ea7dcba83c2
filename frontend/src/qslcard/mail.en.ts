// English texts of the card mail: the send dialog, the automatic handler's
// toasts and the card mail's block of the E-mail preferences.
export const qslMailEn: Record<string, string> = {
  "qs.title": "Send Karvex QSL by e-mail",
  "qs.noTemplate": "No QSL template yet — design one first (drop a few photos, pick a layout).",
  "qs.openDesigner": "Open the designer",
  "qs.preparing": "Preparing the card…",
  "qs.cancel": "Cancel",
  "qs.send": "Send",
  "qs.sending": "Sending…",
  "qs.sent": "Karvex QSL sent.",
  "qs.close": "Close",
  "qs.autoSent": "Karvex QSL sent to {call}",
  "qs.autoFailed": "Auto eQSL: {err}",
  "qs.section": "Karvex QSL card e-mail",
  "qs.hint": "Message sent with the QSL card. Variables:",
  "qs.subject": "Subject",
  "qs.body": "Message",
  "qs.autoSend": "Auto-send Karvex QSL when a QSO is logged",
  "qs.autoSendHint": "Sends automatically only when the contact has an e-mail address and a default QSL template exists.",
};
