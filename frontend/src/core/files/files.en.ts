// English texts of the browser shell's file dialogs.
export const filesEn: Record<string, string> = {
  "files.chooseTitle": "Choose a file",
  "files.chooseHint": "The file is sent to Karvex, which reads it from its own copy.",
  "files.choose": "Choose a file…",
  "files.cancel": "Cancel",
  "files.sending": "Sending the file…",
  "files.sendFailed": "The file could not be sent: {reason}",
  "files.connectionLost": "connection to Karvex lost",
};
