// English texts of Parks on the Air.
export const potaEn: Record<string, string> = {
  "pota.token": "POTA token",
  "pota.tokenHint":
    "The hunter log is read with the token of your signed-in POTA session: copy the Authorization header from your browser's developer tools.",
  "pota.tokenKept": "(leave empty to keep the saved token)",
  "pota.tokenSave": "Save token",
  "pota.tokenSaved": "Token saved.",
  "pota.title": "POTA hunter log",
  "pota.onlyMine": "Only my profile callsign",
  "pota.onlyMineHint":
    "Sync only the hunts made under the active profile's callsign; hunts made under another call that are not in this log are skipped.",
  "pota.addMissing": "Add not-found QSOs to my log",
  "pota.addMissingHint": "Insert hunter-log contacts not yet in the log, with callsign, date, band, mode and park.",
  "pota.tokenWhere": "Token in Settings → External services → POTA.",
  "pota.sync": "Sync hunter log",
  "pota.syncing": "Syncing with pota.app…",
  "pota.prompt": "Press \"Sync hunter log\" to fetch your POTA hunter log and stamp the park references on your QSOs.",
  "pota.summary":
    "{updated} QSO updated · {added} added to log · {already} already tagged · {unmatched} unmatched (of {fetched} hunter-log entries).",
  "pota.summarySkipped": " {n} hunt(s) made under another callsign were skipped",
  "pota.summaryKept": " (kept only {call})",
  "pota.short": "{updated} updated · {added} added · {already} already · {unmatched} unmatched",
  "pota.shortOther": " · {n} other call",
  "pota.rescanHint": "Rescan the POTA award to count the new references.",
  "pota.colActivator": "Activator",
  "pota.colDate": "Date UTC",
  "pota.colBand": "Band",
  "pota.colPark": "Park",
  "pota.colReason": "Why unmatched",
  "pota.openQSO": "Open this QSO to fix it",
};
