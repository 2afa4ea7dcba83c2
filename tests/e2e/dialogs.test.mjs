// The page's start-up dialogs against the real program: the station asked
// on a first start, the passwords' passphrase asked after a restart, and the
// passphrase controls of the General section.
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, artifactPath, browser, clean, eventually, openFrame, result, seededPage, serve, serveExe } from "./lib.mjs";

const T = { timeout: 90_000 };



test("first start without a station: the dialog asks for it and saves the profile upper-cased", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t, { station: false });
  const page = await seededPage(b);
  await openFrame(page, k);

  const dialog = page.getByRole("dialog", { name: "Welcome to Karvex" });
  await dialog.waitFor();
  assert.ok(await dialog.getByRole("button", { name: "Français" }).isVisible(), "the language buttons are there");
  const confirm = dialog.getByRole("button", { name: "Save and start" });
  const field = (name) => dialog.locator(`input[name=${name}]`);

  // Enabled only with a callsign of 3 and a locator of 4 characters, blanks aside.
  for (const [callsign, locator, enabled] of [
    ["", "", false],
    [" f4 ", "jn18", false],
    ["f4ab", " jn1 ", false],
    [" f4ab ", " jn18 ", true],
  ]) {
    await field("callsign").fill(callsign);
    await field("locator").fill(locator);
    assert.equal(await confirm.isEnabled(), enabled, `callsign ${JSON.stringify(callsign)}, locator ${JSON.stringify(locator)}`);
  }
  // Escape does not get past it.
  await page.keyboard.press("Escape");
  assert.ok(await dialog.isVisible(), "the dialog stays until the station is saved");

  await field("owner").fill(" f5own ");
  await field("opName").fill("  Jean Dupont ");
  await page.screenshot({ path: await artifactPath("first-run-station.png") });
  await confirm.click();
  await dialog.waitFor({ state: "detached" });

  const p = await result(k, "GetActiveProfile");
  assert.deepEqual(
    { callsign: p.callsign, my_grid: p.my_grid, operator: p.operator, owner_callsign: p.owner_callsign, op_name: p.op_name },
    { callsign: "F4AB", my_grid: "JN18", operator: "F4AB", owner_callsign: "F5OWN", op_name: "Jean Dupont" },
  );
  // The header shows the new station instead of "Set station".
  await page.getByRole("button", { name: /F4AB/ }).waitFor();
  clean(page);

  // Once the station is there, the next start goes straight to the frame.
  const again = await seededPage(b);
  await openFrame(again, k);
  await again.getByRole("button", { name: /F4AB/ }).waitFor();
  assert.equal(await again.getByRole("dialog").count(), 0);
});

test("a passphrase set before a restart: the unlock dialog refuses a wrong one under the field and takes the right one", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const first = await serve(t);
  assert.equal(await result(first, "SetPassphrase", ["correct horse"]), null);
  await first.stop();

  // The same copy again: it starts locked.
  const k = await serveExe(t, first.exe, first.runtime);
  assert.deepEqual(await result(k, "GetSecretStatus"), { has_passphrase: true, unlocked: false });
  const page = await seededPage(b);
  await openFrame(page, k);

  const dialog = page.getByRole("dialog", { name: "Unlock saved passwords" });
  await dialog.waitFor();
  assert.ok(
    await dialog.getByText("Enter your passphrase to decrypt your QRZ / HamQTH / LoTW / SMTP passwords for this session.").isVisible(),
  );
  assert.equal(await page.getByRole("dialog").count(), 1, "no station dialog beside it");
  const field = dialog.getByPlaceholder("Passphrase");
  const unlock = dialog.getByRole("button", { name: "Unlock" });
  assert.equal(await unlock.isEnabled(), false, "nothing to send yet");

  await field.fill("wrong horse");
  await field.press("Enter");
  await dialog.getByRole("alert").filter({ hasText: "wrong passphrase" }).waitFor();
  await page.screenshot({ path: await artifactPath("unlock-wrong.png") });
  assert.deepEqual(await result(k, "GetSecretStatus"), { has_passphrase: true, unlocked: false });

  await field.fill("correct horse");
  await unlock.click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await result(k, "GetSecretStatus"), { has_passphrase: true, unlocked: true });
  clean(page);
});

test("the unlock dialog's Later leaves the passwords locked", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const first = await serve(t);
  await result(first, "SetPassphrase", ["1234"]);
  await first.stop();
  const k = await serveExe(t, first.exe, first.runtime);
  const page = await seededPage(b);
  await openFrame(page, k);
  const dialog = page.getByRole("dialog", { name: "Unlock saved passwords" });
  await dialog.getByRole("button", { name: "Later" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await result(k, "GetSecretStatus"), { has_passphrase: true, unlocked: false });
});

test("the General section sets a passphrase only when both fields agree, and Change refuses unequal fields", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);

  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "General", exact: true }).click();
  const section = prefs.locator("[data-passphrase]");
  await prefs.locator("[data-passphrase=none]").waitFor();

  const encrypt = section.getByRole("button", { name: "Encrypt" });
  for (const [pass, again, enabled] of [
    ["", "", false],
    ["abcd", "abce", false],
    ["abcd", "abcd", true],
  ]) {
    await section.getByPlaceholder("Passphrase", { exact: true }).fill(pass);
    await section.getByPlaceholder("Confirm passphrase").fill(again);
    assert.equal(await encrypt.isEnabled(), enabled, `${JSON.stringify(pass)} / ${JSON.stringify(again)}`);
  }
  await encrypt.click();
  await prefs.locator("[data-passphrase=unlocked]").waitFor();
  assert.deepEqual(await result(k, "GetSecretStatus"), { has_passphrase: true, unlocked: true });

  // Unequal new fields: refused in the page, the old passphrase still holds.
  await section.getByPlaceholder("New passphrase").fill("wxyz1");
  await section.getByPlaceholder("Confirm passphrase").fill("wxyz2");
  await section.getByRole("button", { name: "Change" }).click();
  await section.getByRole("alert").filter({ hasText: "Passphrases do not match" }).waitFor();
  await page.screenshot({ path: await artifactPath("preferences-passphrase.png") });
  assert.equal(await result(k, "UnlockSecrets", ["abcd"]), null);

  // A core refusal shows its text under the fields.
  await section.getByPlaceholder("New passphrase").fill("xyz");
  await section.getByPlaceholder("Confirm passphrase").fill("xyz");
  await section.getByRole("button", { name: "Change" }).click();
  await section.getByRole("alert").filter({ hasText: "passphrase too short (min 4 characters)" }).waitFor();

  // Removing it (with the passphrase in the field) leaves the profile without passphrase.
  await section.getByPlaceholder("New passphrase").fill("abcd");
  await section.getByRole("button", { name: "Remove encryption (store passwords in clear)" }).click();
  await prefs.locator("[data-passphrase=none]").waitFor();
  await eventually(async () => {
    const s = await result(k, "GetSecretStatus");
    return !s.has_passphrase && !s.unlocked;
  }, { what: "the passphrase removed" });
  clean(page);
});
