// The station accessories seen from the page, against the real program: the
// antenna-switch panel switches an antenna, the tuner panel tunes, and the
// Station Control tab's rotator card turns a GS-232A controller.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeAntennaGenius, fakeArco, fakeTunerGenius } from "./fake_station.mjs";
import { browser, clean, eventually, openFrame, result, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };
// The devices' ports are fixed: this address keeps them apart from other tests.
const HOST = "127.0.0.91";

test("the antenna switch and the tuner answer their panels", T, async (t) => {
  const sw = await fakeAntennaGenius(t, HOST);
  const tuner = await fakeTunerGenius(t, HOST);
  const k = await serve(t);
  await result(k, "SaveAntGeniusSettings", [{ enabled: true, host: HOST, password: "" }]);
  await result(k, "SaveTunerGeniusSettings", [{ enabled: true, host: HOST, password: "" }]);
  const b = await browser(t);
  if (!b) return;
  const page = await seededPage(b);
  await openFrame(page, k);

  const panel = page.locator("[data-antgenius-panel]");
  const dipole = panel.locator("[data-antenna=Dipole]");
  await dipole.waitFor({ timeout: 30_000 });
  await dipole.locator("[data-port=B]").click();
  await eventually(() => sw.some((l) => l.endsWith("|port set 2 rxant=2")), { what: "the switch told to put antenna 2 on B" });
  await eventually(async () => (await dipole.locator("[data-port=B]").getAttribute("aria-pressed")) === "true", { what: "B shown on" });

  const tunerPanel = page.locator("[data-tuner-panel]");
  await tunerPanel.locator("[data-tuner-state=connected]").waitFor({ timeout: 30_000 });
  assert.match(await tunerPanel.locator("[data-tuner-swr]").textContent(), /1\.22:1/);
  await tunerPanel.getByRole("button", { name: "Tune", exact: true }).click();
  await eventually(() => tuner.some((l) => l.endsWith("|autotune")), { what: "the tuner told to tune" });
  await tunerPanel.locator("[data-tuner-channel=B]").click();
  await eventually(() => tuner.some((l) => l.endsWith("|activate ch=2")), { what: "the tuner told to take channel B" });
  clean(page);
});

test("the Station Control tab's rotator card turns the controller", T, async (t) => {
  const arco = await fakeArco(t);
  const k = await serve(t);
  await result(k, "SaveRotatorSettings", [{
    enabled: true,
    type: "arco",
    host: "",
    port: 0,
    has_elevation: false,
    rotator_num: 1,
    transport: "serial",
    com_port: arco.path,
    baud: 9600,
  }]);
  assert.deepEqual(await result(k, "GetRotatorHeading"), { enabled: true, ok: true, azimuth: 123, raw: "+0123" });
  const b = await browser(t);
  if (!b) return;
  const page = await seededPage(b);
  await openFrame(page, k);
  // The header's pill shows the heading.
  await eventually(async () => (await page.locator("[data-rotator-pill=ok]").textContent())?.includes("123°"), { what: "the pill's heading" });

  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Station Control", exact: true }).click();
  const card = page.locator("[data-station-card=rotator]");
  await card.locator("[data-rotator-azimuth]").getByText("123°").waitFor({ timeout: 30_000 });
  await card.locator("[data-rotator-go=N]").click();
  await eventually(() => arco.got.includes("M000"), { what: "the controller told to turn north" });
  await card.getByRole("button", { name: "Stop", exact: true }).click();
  await eventually(() => arco.got.includes("S"), { what: "the controller told to stop" });
  await eventually(async () => (await card.locator("[data-rotator-azimuth]").textContent()) === "0°", { what: "the card following the turn" });
  clean(page);
});
