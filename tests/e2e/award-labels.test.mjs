// The award labels of contacts against the real program: the editor offers
// the references that may be set by hand, saving writes them, and the log
// grid's award column follows a recompute.
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, browser, clean, eventually, openFrame, result, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

async function addQSO(k, fields) {
  const id = await result(k, "AddQSO", [{ id: 0, band: "20m", mode: "SSB", qso_date: "2024-05-01T10:00:00Z", ...fields }]);
  assert.ok(typeof id === "number" && id > 0, `AddQSO: ${id}`);
  return id;
}

/** The labels are written by the work that follows logging: wait until they hold `part`. */
async function labelsOf(k, id, part) {
  let got;
  await eventually(
    async () => {
      got = (await result(k, "GetQSO", [id])).award_refs ?? "";
      return got.includes(part);
    },
    { what: `award_refs of ${id}` },
  ).catch((e) => {
    throw new Error(`${e.message}: ${got}`);
  });
  return got;
}

async function logPage(b, k) {
  // The POTA column is one the user chose to show.
  await result(k, "SetUIPref", ["sorvak.awardColsShown", JSON.stringify(["POTA"])]);
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await openFrame(page, k);
  await page.locator("[data-grid=log] .ag-root").waitFor();
  return page;
}

function potaCell(page, callsign) {
  return page
    .locator("[data-grid=log] .ag-row", { has: page.locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${callsign}$`) }) })
    .locator(".ag-cell[col-id='award:POTA']");
}

test("the editor offers a park as a pick and saving writes it into the contact", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // Earned only through the manual reference: saving copies it into the park field.
  const id = await addQSO(k, { callsign: "K1ABC", extras: { APP_KARVEX_AWARDREFS: "POTA@K-0002" } });
  await labelsOf(k, id, '"POTA":"K-0002"');
  const page = await logPage(b, k);

  await potaCell(page, "K1ABC").getByText("K-0002", { exact: true }).waitFor();
  await page.locator("[data-grid=log] .ag-row", { hasText: "K1ABC" }).first().dblclick();
  const d = page.getByRole("dialog", { name: "Edit QSO" });
  await d.getByRole("tab", { name: "Award Refs" }).click();
  const pick = d.locator("input[data-pick='POTA@K-0002']");
  await pick.waitFor();
  assert.equal(await pick.isChecked(), true, "an earned reference that may be set by hand starts picked");
  // The entity follows from the call: shown as earned, never as a pick.
  assert.equal(await d.locator("input[data-pick^='DXCC@']").count(), 0);

  await d.getByRole("button", { name: "Save changes" }).click();
  await d.waitFor({ state: "detached" });
  const q = await result(k, "GetQSO", [id]);
  assert.equal(q.pota_ref, "K-0002");
  assert.equal(q.extras.APP_KARVEX_AWARDREFS, "POTA@K-0002");

  // Unpicking drops the key.
  await page.locator("[data-grid=log] .ag-row", { hasText: "K1ABC" }).first().dblclick();
  await d.getByRole("tab", { name: "Award Refs" }).click();
  await d.locator("input[data-pick='POTA@K-0002']").uncheck();
  await d.getByRole("button", { name: "Save changes" }).click();
  await d.waitFor({ state: "detached" });
  const after = await result(k, "GetQSO", [id]);
  assert.equal(after.extras?.APP_KARVEX_AWARDREFS, undefined);
  assert.equal(after.pota_ref, "K-0002");
  clean(page);
});

test("the grid's award column follows a recompute", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const id = await addQSO(k, { callsign: "W1AW", pota_ref: "K-0001" });
  await labelsOf(k, id, '"POTA":"K-0001"');
  const page = await logPage(b, k);
  await potaCell(page, "W1AW").getByText("K-0001", { exact: true }).waitFor();

  // The assignment writes the labels but tells no page; the rescan does.
  assert.equal(await result(k, "AssignAwardRefToQSOs", ["pota", "k-0009", [id]]), 1);
  await labelsOf(k, id, '"POTA":"K-0001, K-0009"');
  assert.equal(await potaCell(page, "W1AW").textContent(), "K-0001");
  const { json } = await api(k, "RescanAwards");
  assert.ok(json && !("error" in json), JSON.stringify(json));
  await potaCell(page, "W1AW").getByText("K-0001, K-0009", { exact: true }).waitFor();
  clean(page);
});

test("the entry strip's awards panel adds what may be set by hand to the logged contact", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await logPage(b, k);
  const strip = page.locator("[data-entry-strip]");
  await strip.getByRole("button", { name: "Awards" }).click();
  // An Italian province is an award reference the user may set by hand.
  await strip.locator("input[name=callsign]").fill("I1ABC");
  await strip.locator("input[name=qth]").fill("TO");
  const pick = strip.locator("[data-entry-awards] input[data-pick='WAIP@TO']");
  await pick.waitFor();
  const picked = await pick.getAttribute("data-pick");
  // The entity and the prefix follow from the call: shown, not offered.
  await strip.locator("[data-entry-awards]").getByText("WPX", { exact: true }).waitFor();
  assert.equal(await strip.locator("[data-entry-awards] input[data-pick^='WPX@']").count(), 0);

  await strip.locator("input[name=callsign]").press("Enter");
  await eventually(async () => (await result(k, "CountQSO")) === 1, { what: "the contact logged" });
  const [q] = await result(k, "ListQSO", [{ callsign: "I1ABC" }]);
  assert.equal(q.extras?.APP_KARVEX_AWARDREFS, picked);
  // The cleared strip asks again and offers nothing for an empty call.
  await eventually(async () => (await strip.locator("[data-entry-awards] input[data-pick]").count()) === 0, {
    what: "the picks gone with the contact",
  });
  clean(page);
});

test("the awards view assigns a reference to contacts that earn none, and its rescan reads the award again", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const id = await addQSO(k, { callsign: "JA1ABC", dxcc: 339, band: "20m", mode: "CW" });
  const other = await addQSO(k, { callsign: "JA2XYZ", dxcc: 339, band: "20m", mode: "CW" });
  const page = await seededPage(b, { "karvex.activeTab": "awards" });
  await openFrame(page, k);
  const view = page.locator("[data-awards-view]");
  await view.locator("[data-award-picker]").selectOption("WAJA");
  const table = view.locator("[data-award-table]");
  await table.waitFor();
  // The seeded list gives every prefecture a row; 12 is not worked yet.
  const status12 = table
    .locator(".ag-row", { has: page.locator(".ag-cell[col-id=code]", { hasText: /^12$/ }) })
    .locator(".ag-cell[col-id=status]");
  await status12.waitFor();
  assert.equal((await status12.textContent()).trim(), "");

  await view.locator("[data-awards-page=missing]").click();
  const missing = view.locator("[data-award-qsos=missing]");
  await missing.locator(".ag-row", { hasText: "JA1ABC" }).waitFor();
  await missing.locator(".ag-row", { hasText: "JA2XYZ" }).waitFor();
  await missing.locator(".ag-row", { hasText: "JA1ABC" }).locator(".ag-cell[col-id=call]").click();
  await view.locator("[data-assign-ref] input").fill(" 12 ");
  await view.getByRole("button", { name: "Assign to 1 selected" }).click();
  await missing.locator(".ag-row", { hasText: "JA1ABC" }).waitFor({ state: "detached" });
  await missing.locator(".ag-row", { hasText: "JA2XYZ" }).waitFor();
  assert.equal((await result(k, "GetQSO", [id])).extras?.APP_KARVEX_AWARDREFS, "WAJA@12");
  assert.equal((await result(k, "GetQSO", [other])).extras?.APP_KARVEX_AWARDREFS, undefined);

  // The kept table knew nothing of it; the rescan reads the award again.
  await view.locator("[data-awards-page=table]").click();
  await status12.waitFor();
  assert.equal((await status12.textContent()).trim(), "");
  await view.getByRole("button", { name: "Rescan" }).click();
  await status12.getByText("Worked", { exact: true }).waitFor();
  clean(page);
});
