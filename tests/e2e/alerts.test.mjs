// The alert dialog against the real program: rules are read, saved and
// deleted through the core (and so in data/alerts.json), the recipient is
// stored when its field loses focus, and a fired alert chimes and shows its
// notice. The cluster that fires alerts is not there yet, so the test sends
// "alert:fired" on the page's socket as the core would.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { browser, clean, eventually, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

async function openAlerts(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Alert management…" }).click();
  const dialog = page.getByRole("dialog", { name: "Alert management" });
  await dialog.waitFor();
  return dialog;
}

test("alert rules are saved, chosen and deleted through the dialog", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await result(k, "SetAlertEmailTo", [" me@example.org "]);
  const file = join(k.dir, "data", "alerts.json");

  const page = await seededPage(b);
  const watch = await tapBridge(page);
  await openFrame(page, k);
  const dialog = await openAlerts(page);
  const emailTo = dialog.getByLabel("Send alert e-mails to (empty: the SMTP sender)");
  await eventually(async () => (await emailTo.inputValue()) === "me@example.org", { what: "recipient read" });

  // A new rule starts with the defaults.
  await dialog.getByRole("button", { name: "New rule" }).click();
  const name = dialog.getByLabel("Name", { exact: true });
  assert.equal(await name.inputValue(), "New alert");
  for (const [label, on] of [["Enabled", true], ["Sound", true], ["Visual", true], ["E-mail", false], ["Skip worked (band and mode)", false]]) {
    assert.equal(await dialog.getByLabel(label, { exact: true }).isChecked(), on, label);
  }

  // A blank name is refused without asking the core.
  await name.fill("   ");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.getByRole("alert").filter({ hasText: "Give the rule a name." }).waitFor();
  assert.equal(watch.of("SaveAlertRule").length, 0);

  // Saved: the list is read again and the stored rule chosen.
  await name.fill("Italy <b>portable</b>");
  await dialog.getByLabel("Call patterns (one per line, * and ? allowed)").fill(" iw3* \n\n*/P");
  await dialog.getByLabel("Bands", { exact: true }).fill("20m, 40m");
  await dialog.getByRole("button", { name: "Save" }).click();
  const listed = dialog.getByRole("list", { name: "Alert rules" }).getByRole("button", { name: "Italy <b>portable</b>" });
  await listed.waitFor();
  assert.equal(await listed.getAttribute("aria-pressed"), "true");
  const stored = JSON.parse(await readFile(file, "utf8"));
  assert.equal(stored.length, 1);
  assert.match(stored[0].id, /^[0-9a-z]{12}$/);
  assert.deepEqual(stored[0].calls, ["iw3*", "*/P"]);
  assert.deepEqual(stored[0].bands, ["20m", "40m"]);
  assert.equal(stored[0].again_after_min, 0);
  assert.equal("countries" in stored[0], false);

  // A rule never saved is only dropped.
  await dialog.getByRole("button", { name: "New rule" }).click();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.getByText("Choose a rule or start a new one.").waitFor();
  assert.equal(watch.of("DeleteAlertRule").length, 0);

  // A saved one goes after the confirmation.
  await listed.click();
  await dialog.getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete alert rule" });
  await confirm.getByText("Delete the rule “Italy <b>portable</b>”?").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await eventually(async () => (await listed.count()) === 0, { what: "rule gone from the list" });
  assert.equal(await readFile(file, "utf8"), "[]");
  assert.deepEqual(await result(k, "ListAlertRules"), []);

  // The recipient is stored, trimmed, when its field loses focus.
  await emailTo.fill("  op@example.org ");
  await emailTo.press("Tab");
  await eventually(async () => (await result(k, "GetAlertEmailTo")) === "op@example.org", { what: "recipient stored" });
  clean(page);
});

test("a fired alert chimes and shows its notice as text", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  // Count the tones the page starts.
  await page.addInitScript(() => {
    window.__tones = 0;
    const Ctx = window.AudioContext;
    if (!Ctx) return;
    const make = Ctx.prototype.createOscillator;
    Ctx.prototype.createOscillator = function () {
      window.__tones++;
      return make.call(this);
    };
  });
  const watch = await tapBridge(page);
  await openFrame(page, k);

  const fired = { rule: "DX", call: "<img src=x onerror=alert(1)>", band: "20m", mode: "FT8", freq_hz: 14074000, country: "Italy", comment: "" };
  watch.emit("alert:fired", { ...fired, sound: true, visual: false });
  await eventually(() => page.evaluate(() => window.__tones === 2), { what: "two-tone chime" });

  watch.emit("alert:fired", { ...fired, sound: false, visual: true });
  const notice = "Alert DX: <img src=x onerror=alert(1)> on 20m (Italy)";
  await page.getByText(notice).first().waitFor();
  assert.equal(await page.evaluate(() => window.__tones), 2);
  assert.equal(await page.locator("img[src=x]").count(), 0);

  // Kept in the dialog's list; the sound-only alert is not.
  const dialog = await openAlerts(page);
  const recent = dialog.getByRole("list", { name: "Recent alerts" }).getByRole("listitem");
  await recent.first().waitFor();
  assert.equal(await recent.count(), 1);
  assert.match(await recent.first().innerText(), /Alert DX: <img src=x onerror=alert\(1\)> on 20m \(Italy\)$/);
  clean(page);
});
