// The relay boards of the Station Control tab and the relay automation, seen
// from the page against the real program: a web switch played by a loopback
// HTTP server, and a TS-2000 played on a pseudo-terminal.
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";

import { fakeKenwood } from "./fake_kenwood.mjs";
import { browser, clean, defer, eventually, openFrame, openPreferences, result, saveCAT, seededPage, serve } from "./lib.mjs";

const T = { timeout: 180_000 };

/** A five-relay web switch: its relays, and the paths asked of it. */
async function webSwitch(t) {
  const on = [false, false, false, false, false];
  const asked = [];
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    const set = /^\/relaycontrol\/(on|off)\/([1-5])$/.exec(req.url);
    if (set) {
      on[Number(set[2]) - 1] = set[1] === "on";
      res.end("OK");
      return;
    }
    if (req.url.startsWith("/relaystate/get2/")) {
      res.end(on.map((v, i) => `${i + 1},${v ? 1 : 0}`).join("\n"));
      return;
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  defer(t, () => new Promise((resolve) => server.close(resolve)));
  return { host: `127.0.0.1:${server.address().port}`, on, asked };
}

async function openStationTab(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitemcheckbox", { name: "Station Control" }).or(
    page.getByRole("menu").getByRole("menuitem", { name: "Station Control" }),
  ).click();
  const view = page.locator("[data-station-control]");
  await view.waitFor();
  return view;
}

test("a relay button switches the board and the card follows it", T, async (t) => {
  const board = await webSwitch(t);
  const k = await serve(t);
  await result(k, "SaveStationDevices", [[{ id: "ant", type: "webswitch", name: "Antennas", host: board.host, labels: ["Beam", "", "", "", ""] }]]);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const view = await openStationTab(page);
  const card = view.locator("[data-relay-board=ant]");
  await eventually(async () => (await card.locator("[data-relay-online]").getAttribute("data-relay-online")) === "yes", {
    what: "the board online",
  });
  assert.equal(await card.locator("[data-relay-online]").getAttribute("title"), "Online");
  const beam = card.locator("[data-relay='1']");
  assert.match(await beam.textContent(), /Beam.*OFF/);
  assert.match(await card.locator("[data-relay='2']").textContent(), /Relay 2.*OFF/);

  await beam.click();
  await eventually(() => board.on[0], { what: "the board's relay 1 on" });
  await eventually(async () => (await beam.getAttribute("data-relay-on")) === "yes", { what: "the card showing ON" });
  assert.match(await beam.textContent(), /ON/);

  // Switched behind the page's back: the next read shows it.
  board.on[0] = false;
  await eventually(async () => (await beam.getAttribute("data-relay-on")) === "no", { timeoutMs: 30_000, what: "the card following the board" });
  clean(page);
});

test("a band rule switches the board's relay when the rig moves from 40 m to 20 m", T, async (t) => {
  const board = await webSwitch(t);
  const radio = await fakeKenwood(t, { freqHz: 7_100_000 });
  const k = await serve(t);
  await result(k, "SaveStationDevices", [[{ id: "ant", type: "webswitch", name: "Antennas", host: board.host, labels: ["", "Beam 20", "", "", ""] }]]);
  await saveCAT(k, { enabled: true, backend: "kenwood", kenwood_port: radio.path, kenwood_host: "" });
  await eventually(async () => (await result(k, "GetCATState")).band === "40m", { what: "the rig on 40m" });

  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "Relay auto-control");
  const section = prefs.getByTestId("relayauto-section");
  const line = section.locator("[data-relayauto-relay='ant|2']");
  assert.match(await line.textContent(), /Beam 20/);
  await line.locator("[data-relayauto-mode]").selectOption("band");
  await line.locator("[data-relayauto-band='20m']").click();
  await section.locator("[data-relayauto-enabled]").check();
  await eventually(async () => {
    const c = await result(k, "GetRelayAuto");
    return c.enabled && c.rules.some((r) => r.device_id === "ant" && r.relay === 2 && r.mode === "band" && r.bands.includes("20m"));
  }, { what: "the rule saved" });
  await page.keyboard.press("Escape");
  // On 40m the rule wants the relay off, as it is: nothing is switched.
  assert.ok(!board.asked.some((p) => p.startsWith("/relaycontrol/")), board.asked.join(" "));

  const freq = page.locator("input[name=freq]");
  await freq.fill("14.2");
  await freq.press("Tab");
  await eventually(() => radio.sets.includes("FA00014200000;"), { what: "the rig tuned to 14.2 MHz" });
  await eventually(() => board.on[1], { timeoutMs: 30_000, what: "the board's relay 2 on" });
  assert.ok(board.asked.includes("/relaycontrol/on/2"), board.asked.join(" "));
  assert.deepEqual(board.on, [false, true, false, false, false]);
  clean(page);
});
