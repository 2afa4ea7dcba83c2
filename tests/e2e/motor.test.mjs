// The motorised antenna seen from the page, against the real program and an
// UltraBeam controller played on loopback: the Station Control card shows
// what the controller reports and its pattern buttons reach it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeUltrabeam } from "./fake_ultrabeam.mjs";
import { browser, eventually, openFrame, result, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

test("the antenna card shows the tuned frequency and the moving motors, and Bi reaches the controller", T, async (t) => {
  const ant = await fakeUltrabeam(t, { frequency: 14_025, motorsMoving: 1 });
  const k = await serve(t);
  const b = await browser(t);
  if (!b) return;
  await result(k, "SaveUltrabeamSettings", [
    {
      enabled: true,
      type: "ultrabeam",
      transport: "tcp",
      host: "127.0.0.1",
      port: ant.port,
      com: "",
      baud: 9600,
      follow: false,
      step_khz: 50,
      tx_inhibit: false,
      freq_min_mhz: 0,
      freq_max_mhz: 0,
    },
  ]);
  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Station Control", exact: true }).click();

  const card = page.locator("[data-motor-card]");
  await eventually(async () => (await card.locator("[data-motor-freq]").textContent()) === "14.025 MHz", {
    what: "the tuned frequency in MHz",
  });
  assert.equal(await card.locator("[data-motor-moving]").textContent(), "MOVING");
  // The chip in the header shows the same antenna.
  assert.equal(await page.locator("[data-motor-chip] [data-motor-dir]").count(), 3);
  assert.equal(await page.locator("[data-motor-chip] [data-motor-dir='2']").getAttribute("title"), "Bidirectional");

  ant.state.motorsMoving = 0;
  await card.locator("[data-motor-dir='2']").click();
  await eventually(() => ant.requests.some((r) => r.code === 3 && r.data[2] === 2), { what: "direction 2 sent" });
  const set = ant.requests.find((r) => r.code === 3);
  assert.equal(set.data[0] | (set.data[1] << 8), 14_025);
  await eventually(async () => (await card.locator("[data-motor-moving]").count()) === 0, { what: "the motors still" });
  // The element lengths are read once the antenna is on line.
  assert.ok(ant.requests.some((r) => r.code === 9));
});
