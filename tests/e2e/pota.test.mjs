// Parks on the Air on the real page and the real program: the token in
// External services (never shown back, an empty field keeps it), and the
// hunter-log panel of the QSL manager. The program's POTA address points at
// a closed local port, so a sync with a token ends on the download's error;
// the answer of a sync that went through is then played through the page's
// socket to show its counts and its table, whose row opens the real
// contact in the editor.
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, browser, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

async function openPreferences(page, section) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  await prefs.locator("nav").getByRole("button", { name: section, exact: true }).click();
  return prefs;
}

async function openHunterLog(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "QSL Manager…" }).click();
  const panel = page.locator("[data-pota-hunter-log]");
  await panel.waitFor();
  return panel;
}

test("the POTA token is saved masked and never comes back; the hunter-log panel syncs and lists", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const { json } = await api(k, "AddQSO", [{ id: 0, callsign: "K1ABC", band: "20m", mode: "SSB", qso_date: "2024-07-13T18:40:00Z" }]);
  const qsoID = json.result;
  assert.equal(typeof qsoID, "number");

  const page = await seededPage(b);
  const answer = {};
  const tap = await tapBridge(page, { answer });
  await openFrame(page, k);

  // No token yet: the core's own words.
  let panel = await openHunterLog(page);
  assert.equal(await panel.locator("input[name=only_mine]").isChecked(), true);
  assert.equal(await panel.locator("input[name=add_missing]").isChecked(), false);
  await panel.locator("[data-pota-sync]").click();
  await panel.getByRole("alert").filter({ hasText: "no POTA token — paste it from pota.app" }).waitFor();
  assert.deepEqual(tap.last("SyncPOTAHunterLog").args, [false, true]);

  let prefs = await openPreferences(page, "External services");
  const field = prefs.locator("[data-pota-token-section] input[name=pota_token]");
  assert.equal(await field.getAttribute("type"), "password");
  await field.fill("  tok-e2e-secret  ");
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });
  assert.equal(await result(k, "GetPOTAToken"), "");

  prefs = await openPreferences(page, "External services");
  assert.equal(await prefs.locator("[data-pota-token-section] input[name=pota_token]").inputValue(), "");
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });

  // With the token kept, the sync goes on to the download (a closed port).
  await panel.locator("[data-pota-sync]").click();
  await panel.getByRole("alert").filter({ hasText: "POTA fetch:" }).waitFor();

  // A sync that went through: counts, and the unmatched rows as text.
  answer.SyncPOTAHunterLog = {
    fetched: 7, updated: 2, already_tagged: 1, added: 1, unmatched: 2, skipped_other_call: 1, my_call: "F4TST",
    unmatched_list: [
      { activator: "K1ABC", date: "2024-07-13 19:42", band: "20m", reference: "<b>US-0001</b>", reason: "same call+band logged, but closest is Δ1h2m0s away", qso_id: qsoID },
      { activator: "N0NE", date: "", band: "17m", reference: "US-0002", reason: "this callsign isn't in your log", qso_id: 0 },
    ],
  };
  await panel.locator("input[name=add_missing]").check();
  await panel.locator("[data-pota-sync]").click();
  await panel.locator("[data-pota-unmatched]").waitFor();
  assert.deepEqual(tap.last("SyncPOTAHunterLog").args, [true, true]);
  assert.equal(await panel.locator("[data-pota-count='pota.updated'] dd").textContent(), "2");
  assert.equal(await panel.locator("[data-pota-count='pota.skipped'] dt").textContent(), "Skipped (not F4TST)");
  const rows = panel.locator("[data-pota-unmatched] tbody tr");
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).locator("td").nth(3).textContent(), "<b>US-0001</b>");
  assert.equal(await panel.locator("[data-pota-unmatched] b").count(), 0);

  // A row without a contact opens nothing; one with a contact opens it.
  await rows.nth(1).click();
  assert.equal(await page.getByRole("dialog", { name: "Edit QSO" }).count(), 0);
  await rows.nth(0).click();
  const editor = page.getByRole("dialog", { name: "Edit QSO" });
  await editor.waitFor();
  assert.equal(await editor.locator("input[name=callsign]").inputValue(), "K1ABC");
});
