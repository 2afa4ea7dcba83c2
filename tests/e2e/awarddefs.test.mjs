// The award definitions editor against the real program: the user's awards
// are marked, a newer catalog version of an edited award is offered and
// kept or taken, saves send normalised codes, imports go through the
// preview, the catalog version is checked before anything is written, and
// a reset brings the built-in awards back. Files are chosen in the
// browser's picker and exported ones arrive as downloads, as the browser
// shell gives them.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { browser, chooseFile, clean, downloadOf, eventually, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 180_000 };

function bundle(awards) {
  return JSON.stringify({
    version: 1,
    exported_at: "2025-06-01T14:03:22Z",
    awards: awards.map(({ refs = 0, ...def }) => ({
      def: { valid: true, type: "QSOFIELDS", field: "qth", ...def },
      references: refs ? Array.from({ length: refs }, (_, i) => ({ code: `${def.code}/${i + 1}`, name: "r", valid: true })) : null,
    })),
  });
}

async function openEditor(page) {
  await page.getByRole("tab", { name: "Awards", exact: true }).click();
  await page.getByRole("button", { name: "Edit definitions…" }).click();
  const dialog = page.getByRole("dialog", { name: "Award definitions" });
  await dialog.waitFor();
  return dialog;
}

const listEntry = (dialog, code) => dialog.getByRole("list", { name: "Awards" }).getByRole("button").filter({ hasText: code }).first();

test("the definitions editor marks, saves, offers updates and resets", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // An edited H26 of version 1 (the catalog has 3) and an award of the user's.
  const seed = join(k.dir, "seed.json");
  await writeFile(seed, bundle([{ code: "H26", name: "My H26", version: 1, user_edited: true }, { code: "MINE", name: "<b>Mine</b>", refs: 2 }]));
  await result(k, "ApplyAwardImport", [seed, { H26: "replace" }]);

  const page = await seededPage(b);
  const watch = await tapBridge(page);
  await openFrame(page, k);
  const dialog = await openEditor(page);

  // The user's award is marked and its name shown as text.
  const mine = listEntry(dialog, "MINE");
  await mine.waitFor();
  assert.match(await mine.innerText(), /<b>Mine<\/b>/);
  // The mark waits for the catalog's codes; once it is there, the catalog's
  // own awards must be without it.
  await mine.locator("[data-own]").waitFor();
  assert.equal(await mine.locator("[data-own]").count(), 1);
  assert.equal(await listEntry(dialog, "WAS").locator("[data-own]").count(), 0);

  // The field choices come in alphabetical order.
  await mine.click();
  const options = await dialog.getByLabel("QSO field").locator("option").allInnerTexts();
  const fields = options.slice(1);
  assert.deepEqual(fields, [...fields].sort((a, b2) => a.localeCompare(b2)));
  // The type and the match-by are choices of their allowed values.
  const values = (name) => dialog.locator(`select[name=${name}] option`).evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual((await values("type")).filter((v) => v !== ""), ["QSOFIELDS", "REFERENCE", "DXCC"]);
  assert.deepEqual(await values("match_by"), ["", "code", "description", "pattern"]);
  // Its list state from the reference-list overview, when the core has it.
  if ((await result(k, "ListOperations")).includes("GetAwardReferenceMeta")) {
    await dialog.locator("[data-list-state]").filter({ hasText: "2 references" }).waitFor();
  }

  // The newer catalog version of the edited H26: kept.
  await listEntry(dialog, "H26").click();
  const notice = dialog.locator("[data-update-notice]");
  await notice.filter({ hasText: "v1 → v3" }).waitFor();
  await notice.getByRole("button", { name: "Keep mine" }).click();
  await eventually(async () => (await notice.count()) === 0, { what: "offer gone after keeping" });
  assert.deepEqual(watch.last("DismissAwardUpdate").args, ["H26"]);
  const h26 = (await result(k, "GetAwardDefs")).find((d) => d.code === "H26");
  assert.equal(h26.version, 3);
  assert.equal(h26.name, "My H26");

  // A new award with a code in lower case and blanks, and one left blank: the save sends the first normalised and drops the second.
  await dialog.getByRole("button", { name: "New award" }).click();
  await dialog.getByLabel("Code").fill(" new1 ");
  await dialog.getByLabel("Name", { exact: true }).fill("New one");
  await dialog.getByRole("button", { name: "New award" }).click();
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await dialog.getByText("Award definitions saved.").waitFor();
  const sent = watch.last("SaveAwardDefs").args[0];
  assert.ok(sent.every((d) => d.code !== "" && d.code === d.code.trim().toUpperCase()));
  const added = sent.find((d) => d.code === "NEW1");
  assert.deepEqual([added.confirm, added.validate], [[], []]);
  assert.ok((await result(k, "GetAwardDefs")).some((d) => d.code === "NEW1" && d.name === "New one"));

  // Publishing to the catalog: the version starts at the definition's + 1 and must be a whole number of at least 1.
  await listEntry(dialog, "MINE").click();
  await dialog.getByRole("button", { name: "Publish to the catalog…" }).click();
  const version = dialog.getByLabel("Catalog version");
  assert.equal(await version.inputValue(), "1");
  await version.fill("0");
  await dialog.locator("[data-publish]").getByRole("button", { name: "Export…" }).click();
  await dialog.getByRole("alert").filter({ hasText: "The version must be a whole number of at least 1." }).waitFor();
  assert.equal(watch.of("ExportAwardForCatalog").length, 0);
  // A whole number goes to the core with the code normalised; the file comes back as a download.
  await version.fill("2");
  const published = await downloadOf(page, () => dialog.locator("[data-publish]").getByRole("button", { name: "Export…" }).click());
  assert.deepEqual(watch.last("ExportAwardForCatalog").args, ["MINE", 2]);
  assert.equal(published.name, "mine.json");
  assert.equal(JSON.parse(published.text).def.version, 2);

  // The test tab explains the saved definition; QSOs with the same explanation are shown together.
  for (const [callsign, state] of [["W1AW", "MA"], ["W1AW/P", "MA"], ["W1AW", "CT"]]) {
    await result(k, "AddQSO", [{ callsign, state, dxcc: 291, band: "20m", mode: "CW", qso_date: "2024-05-01T10:00:00Z" }]);
  }
  await listEntry(dialog, "WAS").click();
  await dialog.getByRole("tab", { name: "Test" }).click();
  await dialog.getByLabel("Callsign").fill(" w1aw ");
  await dialog.getByRole("button", { name: "Test", exact: true }).click();
  const groups = dialog.locator("[data-explain-group]");
  await eventually(async () => (await groups.count()) === 2, { what: "two groups of explanations" });
  const sizes = (await groups.locator("p").allInnerTexts()).sort();
  assert.deepEqual(sizes, ["1 QSOs", "2 QSOs"]);
  assert.deepEqual(watch.last("ExplainAward").args, ["WAS", " w1aw "]);
  await dialog.getByRole("tab", { name: "Definition" }).click();

  // The reset shows the catalog's awards only.
  await dialog.getByRole("button", { name: "Reset to the built-in awards" }).click();
  await dialog.getByText("The built-in award definitions are back.").waitFor();
  assert.equal(await dialog.getByRole("list", { name: "Awards" }).getByRole("button").count(), 20);
  assert.equal(await dialog.locator("[data-own]").count(), 0);
  clean(page);
});

test("taking a catalog update and importing a bundle through the preview", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const seed = join(k.dir, "seed.json");
  await writeFile(seed, bundle([{ code: "H26", name: "My H26", version: 1, user_edited: true, valid: false }]));
  await result(k, "ApplyAwardImport", [seed, { H26: "replace" }]);
  const incoming = join(k.dir, "incoming.json");
  await writeFile(incoming, bundle([{ code: "was", name: "States <i>from a friend</i>", refs: 3 }, { code: "NEW2", name: "Second", refs: 1 }]));
  const page = await seededPage(b);
  const watch = await tapBridge(page);
  await openFrame(page, k);
  const dialog = await openEditor(page);

  // Taken: the catalog's H26 with the user's switch, the list re-seeded.
  await listEntry(dialog, "H26").click();
  const notice = dialog.locator("[data-update-notice]");
  await notice.getByRole("button", { name: "Take the new version" }).click();
  await eventually(async () => (await notice.count()) === 0, { what: "offer gone after taking" });
  const h26 = (await result(k, "GetAwardDefs")).find((d) => d.code === "H26");
  assert.equal(h26.version, 3);
  assert.equal(h26.valid, false);
  assert.notEqual(h26.name, "My H26");
  assert.ok(watch.of("GetAwardUpdates").length >= 2, "updates read again");

  // The preview: the existing award with its note and "skip" chosen, the new one to be added; names as text.
  await chooseFile(page, incoming, () => dialog.getByRole("button", { name: "Import…" }).click());
  const table = dialog.locator("[data-import-preview]");
  const was = table.locator("tr[data-code='WAS']");
  await was.waitFor();
  assert.match(await was.innerText(), /States <i>from a friend<\/i>/);
  assert.match(await was.innerText(), /protected/);
  assert.equal(await was.getByLabel("WAS").inputValue(), "skip");
  assert.match(await table.locator("tr[data-code='NEW2']").innerText(), /will be added/);
  await was.getByLabel("WAS").selectOption("copy");
  await table.getByRole("button", { name: "Import", exact: true }).click();
  await dialog.getByText("Imported 2 awards and 4 references.").waitFor();
  // The core reads its own copy of the chosen file.
  const [sent, choices] = watch.last("ApplyAwardImport").args;
  assert.match(sent, /\/incoming\.json$/);
  assert.deepEqual(choices, { WAS: "copy", NEW2: "replace" });
  const defs = await result(k, "GetAwardDefs");
  const copy = defs.find((d) => d.code === "WAS-2");
  assert.equal(copy.name, "States <i>from a friend</i>");
  assert.ok(defs.some((d) => d.code === "NEW2"));
  await listEntry(dialog, "WAS-2").waitFor();

  // A file whose awards are all new is imported at once with "replace".
  const allNew = join(k.dir, "all-new.json");
  await writeFile(allNew, bundle([{ code: "NEW3", name: "Third", refs: 1 }]));
  const direct = await seededPage(b);
  const watch2 = await tapBridge(direct);
  await openFrame(direct, k);
  const dialog2 = await openEditor(direct);
  await chooseFile(direct, allNew, () => dialog2.getByRole("button", { name: "Import…" }).click());
  await eventually(async () => watch2.of("ApplyAwardImport").length === 1, { what: "direct import" });
  assert.match(watch2.last("ApplyAwardImport").args[0], /\/all-new\.json$/);
  assert.deepEqual(watch2.last("ApplyAwardImport").args[1], { NEW3: "replace" });
  assert.equal(await dialog2.locator("[data-import-preview]").count(), 0);

  clean(page);
});
