// The motorised antenna seen from the page, against the real program and an
// UltraBeam controller played on loopback: the Station Control card shows
// what the controller reports and its pattern buttons reach it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeUltrabeam } from "./fake_ultrabeam.mjs";
import { browser, eventually, openFrame, openPreferences, result, seededPage, serve } from "./lib.mjs";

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
  // The chip in the header shows the same antenna (it polls on its own).
  await page.locator("[data-motor-chip] [data-motor-dir]").nth(2).waitFor();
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

test("the Ultrabeam / Steppir section tests what is on screen and saves it", T, async (t) => {
  const ant = await fakeUltrabeam(t);
  const k = await serve(t);
  const b = await browser(t);
  if (!b) return;
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "Ultrabeam / Steppir");
  const section = prefs.locator("[data-motor-section]");
  const testButton = section.getByRole("button", { name: "Test connection" });
  assert.ok(await testButton.isDisabled(), "no host yet");

  // A SteppIR offers its link and range; an UltraBeam is reached over TCP only.
  await section.locator("select[name=ub_type]").selectOption("steppir");
  await section.locator("select[name=ub_transport]").selectOption("serial");
  assert.equal(await section.locator("input[name=ub_host]").count(), 0);
  assert.equal(await section.locator("input[name=ub_freq_min]").inputValue(), "13");
  await section.locator("select[name=ub_type]").selectOption("ultrabeam");
  assert.equal(await section.locator("select[name=ub_transport]").count(), 0);

  await section.locator("input[name=ub_host]").fill("127.0.0.1");
  await section.locator("input[name=ub_port]").fill(String(ant.port));
  await section.locator("input[name=ub_port]").blur();
  await section.locator("input[name=ub_enabled]").check();
  await section.locator("input[name=ub_follow]").check();
  await section.locator("select[name=ub_step]").selectOption("100");
  await testButton.click();
  await section.getByText("Connected — the antenna responded with a status frame.").waitFor({ timeout: 30_000 });

  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await eventually(async () => (await result(k, "GetUltrabeamSettings")).enabled === true, { what: "saved" });
  const saved = await result(k, "GetUltrabeamSettings");
  assert.deepEqual(
    { type: saved.type, transport: saved.transport, host: saved.host, port: saved.port, follow: saved.follow, step: saved.step_khz },
    { type: "ultrabeam", transport: "tcp", host: "127.0.0.1", port: ant.port, follow: true, step: 100 },
  );
  // The saved antenna starts in the background and shows in the header.
  await page.locator("[data-motor-chip]").waitFor({ timeout: 30_000 });
});
