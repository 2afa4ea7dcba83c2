// The FlexRadio console's station cards against the real program: with the
// fake FlexRadio on the CAT link, the amplifier box shows an SPE Expert
// played on loopback and the Tuner Genius card a Tuner Genius XL, and their
// buttons reach the devices; a PowerGenius that the radio reports as its own
// amplifier is switched through the radio from the other amplifier views.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeFlex } from "./fake_flex.mjs";
import { fakeSPE } from "./fake_spe.mjs";
import { fakeTunerGenius } from "./fake_station.mjs";
import { artifactPath, browser, clean, eventually, openFrame, result, saveCAT, seededPage, serve, silentPeer } from "./lib.mjs";

const T = { timeout: 180_000 };
// The tuner's port is fixed: this address keeps it apart from the other tests' tuner.
const TUNER_HOST = "127.0.0.92";

const text = async (loc) => ((await loc.count()) > 0 ? ((await loc.first().textContent()) ?? "") : "");

/**
 * The program on the fake FlexRadio (`flex`: its options), the page on its
 * Flex Console tab; `prepare` configures the station first.
 */
async function consoleOn(t, b, prepare, flex = {}) {
  const radio = await fakeFlex(t, { mode: "USB", ...flex });
  const k = await serve(t);
  await prepare(k);
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  const page = await seededPage(b);
  await openFrame(page, k);
  const tab = page.getByRole("tab", { name: "Flex Console" });
  await tab.waitFor({ timeout: 30_000 });
  await tab.click();
  const on = page.locator("[data-flex-console=on]");
  await on.waitFor({ timeout: 30_000 });
  return { radio, k, page, on };
}

test("the Flex console's amplifier box shows the SPE Expert and its OPERATE reaches it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const amp = await fakeSPE(t);
  const { page, on } = await consoleOn(t, b, (k) =>
    result(k, "SaveAmplifiers", [[{ id: "expert", name: "Expert 2K", enabled: true, type: "spe2k", transport: "tcp", host: "127.0.0.1", port: amp.port }]]),
  );
  const card = on.locator("[data-card=amplifier]");
  const box = card.locator("[data-amp-box=spe]");
  await eventually(async () => (await text(box.locator("[data-amp-state]"))) === "RX", { what: "the SPE box linked", timeoutMs: 30_000 });
  assert.equal(await text(card.locator("[data-card-title]")), "Expert 2K");
  // The amplifier's own report: band code 05, 750 W, antenna SWR 1.25, 34 °C, level H.
  await eventually(async () => (await text(box.locator("[data-amp-line]"))) === "20m · 750W · SWR 1.3 · 34°C · High", { what: "the SPE's line" });
  assert.equal(await text(box.locator("[data-meter=amp-output] [data-meter-text]")), "750 / 2000 W");

  const operate = box.locator("[data-control=amp-operate]");
  assert.equal(await text(operate), "STANDBY");
  await operate.click();
  await eventually(() => amp.state.operate, { what: "the amplifier in operate" });
  await eventually(async () => (await text(operate)) === "OPERATE", { what: "the box shows operate", timeoutMs: 30_000 });
  await on.screenshot({ path: await artifactPath("flex-console-spe.png") });
  clean(page);
});

test("the Flex console's Tuner Genius card shows the tuner and its buttons reach it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const tuner = await fakeTunerGenius(t, TUNER_HOST);
  const { page, on } = await consoleOn(t, b, (k) => result(k, "SaveTunerGeniusSettings", [{ enabled: true, host: TUNER_HOST, password: "" }]));
  const card = on.locator("[data-card=tuner]");
  await eventually(async () => (await text(card.locator("[data-tuner-status]"))) === "In line", { what: "the tuner linked", timeoutMs: 30_000 });
  assert.equal(await text(card.locator("[data-card-title]")), `Tuner Genius · ${TUNER_HOST}`);
  assert.match(await text(card.locator("[data-tuner-channel=A]")), /14\.074 MHz/);
  assert.equal(await card.locator("[data-tuner-channel=A]").getAttribute("aria-pressed"), "true");
  // 50 dBm forward is 100 W; a return loss of 20 dB is an SWR of 1.22.
  await eventually(async () => (await text(card.locator("[data-meter=tg-fwd] [data-meter-text]"))) === "100 W", { what: "the forward power" });
  assert.equal(await text(card.locator("[data-meter=tg-swr] [data-meter-text]")), "1.22:1");

  await card.getByRole("button", { name: "Tune", exact: true }).click();
  await eventually(() => tuner.some((l) => l.endsWith("|autotune")), { what: "the tuner told to tune" });
  const operate = card.locator("[data-control=amp-operate]");
  assert.equal(await text(operate), "OPERATE");
  await operate.click();
  await eventually(() => tuner.some((l) => l.endsWith("|operate set=0")), { what: "the tuner told to stand by" });
  await card.locator("[data-tuner-channel=B]").click();
  await eventually(() => tuner.some((l) => l.endsWith("|activate ch=2")), { what: "the tuner told to take channel B" });
  await on.screenshot({ path: await artifactPath("flex-console-tuner.png") });
  clean(page);
});

test("a PowerGenius the FlexRadio reports as its own amplifier is switched through the radio", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  // The PowerGenius's own link never answers: only the radio can switch it.
  const pg = await silentPeer(t);
  const handle = "0x40000000";
  const { radio, page } = await consoleOn(
    t,
    b,
    (k) => result(k, "SaveAmplifiers", [[{ id: "pg", name: "PGXL", enabled: true, type: "pgxl", transport: "tcp", host: "127.0.0.1", port: pg.port }]]),
    { status: [`amplifier ${handle} model=PowerGeniusXL operate=0`] },
  );
  const sent = (cmd) => eventually(() => radio.commands.includes(cmd), { timeoutMs: 30_000, what: `"${cmd}" sent (${radio.commands.slice(-6).join(" | ")})` });

  // The status bar's button shows the radio's amplifier and toggles it.
  const button = page.getByTestId("status-bar").locator("[data-amp-button=pg]");
  await eventually(async () => (await button.getAttribute("data-amp-via")) === "radio" && (await button.getAttribute("data-amp-dot")) === "standby", {
    what: "the radio's amplifier in standby on the status bar",
    timeoutMs: 30_000,
  });
  await button.click();
  await sent(`amplifier set ${handle} operate=1`);
  await eventually(async () => (await button.getAttribute("data-amp-dot")) === "operate", { what: "operate dot", timeoutMs: 30_000 });

  // The Station Control card's OPERATE does the same.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Station Control", exact: true }).click();
  const card = page.locator("[data-station-control] [data-amp-card=pg]");
  const operate = card.locator("[data-amp-operate]");
  await eventually(async () => (await operate.getAttribute("data-amp-via")) === "radio" && (await operate.getAttribute("data-amp-operate")) === "operate", {
    what: "the card shows the radio's amplifier in operate",
    timeoutMs: 30_000,
  });
  // The PowerGenius's own link is still reported down.
  assert.equal(await card.locator("[data-amp-offline]").count(), 1);
  await operate.click();
  await sent(`amplifier set ${handle} operate=0`);
  await eventually(async () => (await operate.getAttribute("data-amp-operate")) === "standby", { what: "the card shows standby", timeoutMs: 30_000 });
  await page.screenshot({ path: await artifactPath("flex-radio-amplifier.png") });

  // The radio drops its amplifier: the entry is its own PowerGenius again, which has no link.
  radio.tell(`amplifier ${handle} removed`);
  await eventually(async () => (await button.getAttribute("data-amp-via")) === "client" && (await button.getAttribute("data-amp-dot")) === "off", {
    what: "the status bar back on the PowerGenius's link",
    timeoutMs: 30_000,
  });
  // The card polls on its own: it follows a moment later.
  await eventually(() => operate.isDisabled(), { what: "the card's OPERATE disabled", timeoutMs: 30_000 });
  clean(page);
});
