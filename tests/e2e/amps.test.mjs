// The amplifier views against the real program and an SPE Expert played on
// loopback: the status-bar button's dot follows the amplifier's state and
// link, and a Station Control card's OPERATE button reaches the amplifier.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeSPE } from "./fake_spe.mjs";
import { artifactPath, browser, clean, eventually, openFrame, openPreferences, result, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

async function withAmplifier(t) {
  const amp = await fakeSPE(t);
  const k = await serve(t);
  await result(k, "SaveAmplifiers", [
    [{ id: "expert", name: "Expert 2K", enabled: true, type: "spe2k", transport: "tcp", host: "127.0.0.1", port: amp.port }],
  ]);
  return { amp, k };
}

test("the status bar's amplifier dot is amber in standby, green in operate and red without a link", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const { amp, k } = await withAmplifier(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const button = page.getByTestId("status-bar").locator("[data-amp-button=expert]");
  await eventually(async () => (await button.getAttribute("data-amp-dot")) === "standby", { what: "standby dot", timeoutMs: 30_000 });
  assert.match(await button.innerText(), /Expert 2K/);

  // A click toggles operate on the amplifier itself.
  await button.click();
  await eventually(() => amp.commands.includes(0x0d), { what: "operate toggle sent" });
  await eventually(async () => (await button.getAttribute("data-amp-dot")) === "operate", { what: "operate dot", timeoutMs: 30_000 });
  await page.screenshot({ path: await artifactPath("amps-status-bar.png") });

  // The bridge goes away: red, and a click opens the amplifier settings.
  amp.close();
  await eventually(async () => (await button.getAttribute("data-amp-dot")) === "off", { what: "no-link dot", timeoutMs: 30_000 });
  await button.click();
  await page.getByRole("dialog", { name: "Preferences" }).locator("[data-amp-section]").waitFor();
  clean(page);
});

test("a Station Control card's OPERATE button reaches the amplifier, and the section lists what was saved", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const { amp, k } = await withAmplifier(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Station Control", exact: true }).click();
  const card = page.locator("[data-station-control] [data-amp-card=expert]");
  const operate = card.locator("[data-amp-operate]");
  await eventually(async () => (await operate.getAttribute("data-amp-operate")) === "standby" && (await operate.isEnabled()), {
    what: "card connected in standby",
    timeoutMs: 30_000,
  });
  // The model reports "20K": the meter's full scale is 2000 W.
  assert.equal(await card.locator("[data-amp-meter]").getAttribute("data-amp-meter"), "2000");
  await operate.click();
  await eventually(() => amp.state.operate, { what: "amplifier in operate" });
  await eventually(async () => (await operate.getAttribute("data-amp-operate")) === "operate", { what: "card shows operate", timeoutMs: 30_000 });
  await page.screenshot({ path: await artifactPath("amps-station-control.png") });

  const prefs = await openPreferences(page, "Amplifier");
  const section = prefs.locator("[data-amp-section]");
  assert.equal(await section.locator("input[name=amp0_name]").inputValue(), "Expert 2K");
  assert.equal(await section.locator("select[name=amp0_type]").inputValue(), "spe2k");
  assert.equal(await section.locator("input[name=amp0_host]").inputValue(), "127.0.0.1");
  await section.locator("[data-amp-section-status=expert]").waitFor();
  await page.screenshot({ path: await artifactPath("amps-preferences.png") });
  clean(page);
});
