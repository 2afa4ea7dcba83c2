// The picture of the main window the README shows, taken from the real page
// of the real program with a few contacts in its log. It is written to
// docs/ only when asked (KARVEX_UPDATE_GOLDEN=1), so that an ordinary run
// never changes the tree; every run keeps its own copy in the artifacts.
import assert from "node:assert/strict";
import { copyFile, mkdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { api, artifactPath, browser, clean, openFrame, repoRoot, seededPage, serve } from "./lib.mjs";

const PICTURE = join(repoRoot, "docs", "main-window.png");

// An evening on 20 and 40 metres.
const CONTACTS = [
  { callsign: "DL1ABC", band: "20m", mode: "SSB", freq_hz: 14_205_000, qso_date: "2026-05-17T18:02:00Z", name: "Hans", qth: "Berlin", country: "Fed. Rep. of Germany", grid: "JO62QM", rst_sent: "59", rst_rcvd: "57" },
  { callsign: "G4XYZ", band: "20m", mode: "CW", freq_hz: 14_025_500, qso_date: "2026-05-17T18:10:00Z", name: "Peter", qth: "Leeds", country: "England", grid: "IO93FT", rst_sent: "599", rst_rcvd: "599" },
  { callsign: "EA3ZZ", band: "40m", mode: "FT8", freq_hz: 7_074_000, qso_date: "2026-05-17T18:31:00Z", country: "Spain", grid: "JN11CJ", rst_sent: "-08", rst_rcvd: "-12" },
  { callsign: "I2ABC", band: "40m", mode: "SSB", freq_hz: 7_150_000, qso_date: "2026-05-17T18:44:00Z", name: "Marco", qth: "Milano", country: "Italy", grid: "JN45NL", rst_sent: "59", rst_rcvd: "59" },
  { callsign: "OH2BH", band: "20m", mode: "CW", freq_hz: 14_012_000, qso_date: "2026-05-17T19:05:00Z", name: "Martti", country: "Finland", grid: "KP20LE", rst_sent: "599", rst_rcvd: "579" },
];

test("the main window's picture shows the log of the real page", { timeout: 180_000 }, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  for (const c of CONTACTS) {
    const { json } = await api(k, "AddQSO", [{ id: 0, ...c }]);
    assert.ok(json && typeof json.result === "number", `AddQSO ${c.callsign}: ${JSON.stringify(json)}`);
  }

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await openFrame(page, k);
  const rows = page.locator("[data-grid=log] .ag-row");
  await rows.nth(CONTACTS.length - 1).waitFor();
  await page.evaluate(() => document.fonts.ready);
  clean(page);

  const shot = await artifactPath("main-window.png");
  await page.screenshot({ path: shot });
  if (process.env.KARVEX_UPDATE_GOLDEN === "1") {
    await mkdir(join(repoRoot, "docs"), { recursive: true });
    await copyFile(shot, PICTURE);
  }
});
