// Parks on the Air on the real page and the real program: the token in
// External services (never shown back, an empty field keeps it), and the
// hunter-log panel of the QSL manager. The program's POTA address is a local
// HTTPS server under an authority of the test's own, which the program
// trusts through SSL_CERT_FILE: it refuses the token once, then serves a
// hunter log whose sync shows its counts and its table, whose row opens the
// real contact in the editor.
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, browser, httpsStub, openFrame, openPreferences, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

async function openTokenTab(page) {
  const prefs = await openPreferences(page, "External services");
  // The token has the last of the section's tabs.
  await prefs.locator("[data-ext-tab=pota]").click();
  return prefs;
}

async function openHunterLog(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "QSL Manager…" }).click();
  await page.locator("[data-view=qslmgr] select[name=service]").selectOption({ label: "POTA hunter log" });
  const panel = page.locator("[data-pota-hunter-log]");
  await panel.waitFor();
  return panel;
}

test("the POTA token is saved masked and never comes back; the hunter-log panel syncs and lists", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  // The hunter log of F4TST: one contact to tag, one tagged by then, one an
  // hour off, one not in the log, and one of another hunter.
  const hunted = (worked_callsign, station_callsign, qsoDateTime, band, reference) =>
    ({ worked_callsign, station_callsign, qsoDateTime, band, loggedMode: "SSB", reference });
  const entries = [
    hunted("F4TST", "K1ABC", "2024-07-13T18:40:00", "20m", "US-0003"),
    hunted("F4TST", "K1ABC", "2024-07-13T18:41:00", "20m", "US-0003"),
    hunted("F4TST", "K1ABC", "2024-07-13T19:42:00", "20m", "<b>US-0001</b>"),
    hunted("F4TST", "N0NE", "2024-07-13T20:00:00", "17m", "US-0002"),
    hunted("W9XYZ", "K2XX", "2024-07-13T20:05:00", "40m", "US-0004"),
  ];
  const auths = [];
  const pota = await httpsStub(t, (req, res) => {
    if (!req.url.startsWith("/user/logbook?")) return void res.writeHead(404).end();
    auths.push(req.headers.authorization);
    if (auths.length === 1) return void res.writeHead(401).end();
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ count: entries.length, entries }));
  });
  if (!pota) return;
  const k = await serve(t, { env: { KARVEX_REFLISTS_ORIGIN: pota.url, SSL_CERT_FILE: pota.caFile } });
  const { json } = await api(k, "AddQSO", [{ id: 0, callsign: "K1ABC", band: "20m", mode: "SSB", qso_date: "2024-07-13T18:40:00Z" }]);
  const qsoID = json.result;
  assert.equal(typeof qsoID, "number");

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);

  // No token yet: the core's own words.
  let panel = await openHunterLog(page);
  assert.equal(await panel.locator("input[name=only_mine]").isChecked(), true);
  assert.equal(await panel.locator("input[name=add_missing]").isChecked(), false);
  await panel.locator("[data-pota-sync]").click();
  await panel.getByRole("alert").filter({ hasText: "no POTA token — paste it from pota.app" }).waitFor();
  assert.deepEqual(tap.last("SyncPOTAHunterLog").args, [false, true]);

  let prefs = await openTokenTab(page);
  const field = prefs.locator("[data-pota-token-section] input[name=pota_token]");
  assert.equal(await field.getAttribute("type"), "password");
  await field.fill("  tok-e2e-secret  ");
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });
  assert.equal(await result(k, "GetPOTAToken"), "");

  prefs = await openTokenTab(page);
  assert.equal(await prefs.locator("[data-pota-token-section] input[name=pota_token]").inputValue(), "");
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });

  // With the token kept, the sync goes on to the server, which refuses it.
  await panel.locator("[data-pota-sync]").click();
  await panel.getByRole("alert").filter({ hasText: "POTA rejected the token (HTTP 401)" }).waitFor();
  assert.deepEqual(auths, ["tok-e2e-secret"]);

  // A sync that goes through: counts, and the unmatched rows as text.
  await panel.locator("[data-pota-sync]").click();
  await panel.locator("[data-pota-unmatched]").waitFor();
  assert.deepEqual(tap.last("SyncPOTAHunterLog").args, [false, true]);
  assert.match(
    await panel.locator("[data-pota-summary]").textContent(),
    /^1 QSO updated · \d+ added to log · \d+ already tagged · 2 unmatched \(of \d+ hunter-log entries\)\. 1 hunt\(s\) made under another callsign were skipped \(kept only F4TST\)\. Rescan the POTA award to count the new references\.$/,
  );
  assert.match(await panel.locator("[data-pota-short]").textContent(), /^1 updated · \d+ added · \d+ already · 2 unmatched · 1 other call \/ \d+$/);
  const rows = panel.locator("[data-pota-unmatched] tbody tr");
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).locator("td").nth(3).textContent(), "<B>US-0001</B>");
  assert.equal(await panel.locator("[data-pota-unmatched] b").count(), 0);
  assert.equal((await result(k, "GetQSO", [qsoID])).pota_ref, "US-0003");

  // A row without a contact opens nothing; one with a contact opens it.
  await rows.nth(1).click();
  assert.equal(await page.getByRole("dialog", { name: "Edit QSO" }).count(), 0);
  await rows.nth(0).click();
  const editor = page.getByRole("dialog", { name: "Edit QSO" });
  await editor.waitFor();
  assert.equal(await editor.locator("input[name=callsign]").inputValue(), "K1ABC");
});
