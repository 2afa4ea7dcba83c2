// The FlexRadio console's station cards against the real program: with the
// fake FlexRadio on the CAT link, the amplifier box shows an SPE Expert
// played on loopback and the Tuner Genius card a Tuner Genius XL, and their
// buttons reach the devices.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeFlex } from "./fake_flex.mjs";
import { fakeSPE } from "./fake_spe.mjs";
import { fakeTunerGenius } from "./fake_station.mjs";
import { artifactPath, browser, clean, eventually, openFrame, result, saveCAT, seededPage, serve } from "./lib.mjs";

const T = { timeout: 180_000 };
// The tuner's port is fixed: this address keeps it apart from the other tests' tuner.
const TUNER_HOST = "127.0.0.92";

const text = async (loc) => ((await loc.count()) > 0 ? ((await loc.first().textContent()) ?? "") : "");

/** The program on the fake FlexRadio, the page on its Flex Console tab; `prepare` configures the station first. */
async function consoleOn(t, b, prepare) {
  const radio = await fakeFlex(t, { mode: "USB" });
  const k = await serve(t);
  await prepare(k);
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  const page = await seededPage(b);
  await openFrame(page, k);
  const tab = page.getByRole("tab", { name: "Flex Console" });
  await tab.waitFor({ timeout: 20_000 });
  await tab.click();
  const on = page.locator("[data-flex-console=on]");
  await on.waitFor({ timeout: 20_000 });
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
  await eventually(async () => (await text(box.locator("[data-amp-state]"))) === "RX", { what: "the SPE box linked", timeoutMs: 20_000 });
  assert.equal(await text(card.locator("[data-card-title]")), "Expert 2K");
  // The amplifier's own report: band code 05, 750 W, antenna SWR 1.25, 34 °C, level H.
  await eventually(async () => (await text(box.locator("[data-amp-line]"))) === "20m · 750W · SWR 1.3 · 34°C · High", { what: "the SPE's line" });
  assert.equal(await text(box.locator("[data-meter=amp-output] [data-meter-text]")), "750 / 2000 W");

  const operate = box.locator("[data-control=amp-operate]");
  assert.equal(await text(operate), "STANDBY");
  await operate.click();
  await eventually(() => amp.state.operate, { what: "the amplifier in operate" });
  await eventually(async () => (await text(operate)) === "OPERATE", { what: "the box shows operate", timeoutMs: 20_000 });
  await on.screenshot({ path: await artifactPath("flex-console-spe.png") });
  clean(page);
});

test("the Flex console's Tuner Genius card shows the tuner and its buttons reach it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const tuner = await fakeTunerGenius(t, TUNER_HOST);
  const { page, on } = await consoleOn(t, b, (k) => result(k, "SaveTunerGeniusSettings", [{ enabled: true, host: TUNER_HOST, password: "" }]));
  const card = on.locator("[data-card=tuner]");
  await eventually(async () => (await text(card.locator("[data-tuner-status]"))) === "In line", { what: "the tuner linked", timeoutMs: 20_000 });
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
