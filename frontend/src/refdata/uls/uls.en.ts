// English texts of the US Counties section.
export const ulsEn: Record<string, string> = {
  "uls.hint":
    "A local table of US amateur callsigns with their state, county and locator, built from the FCC licence archive and a ZIP-code file. Contacts and lookups in the USA, Alaska and Hawaii take their county from it.",
  "uls.count": "Callsigns",
  "uls.updated": "Last download",
  "uls.never": "never",
  "uls.download": "Download county database",
  "uls.downloading": "Downloading…",
  "uls.done": "County database ready: {count} callsigns.",
  "uls.backfill": "Fill counties of logged contacts",
  "uls.backfilling": "Filling…",
  "uls.backfilled": "{scanned} US contacts examined, {county} counties and {grid} locators set.",
};
