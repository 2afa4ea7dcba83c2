// The FlexRadio from the page, against the real program: radios detected
// from their announcements on UDP 4992, the per-band antennas and power of
// the Preferences, and the main window handing the radio the entry of each
// new band and mode.
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { test } from "node:test";

import { fakeFlex } from "./fake_flex.mjs";
import { api, browser, eventually, openFrame, openPreferences, result, saveCAT, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

/** Radios announcing themselves from loopback addresses of their own, every 100 ms until stopped. */
async function announcing(t, radios) {
  const sockets = await Promise.all(
    radios.map(
      ({ from }) =>
        new Promise((resolve, reject) => {
          const s = createSocket("udp4");
          s.once("error", reject);
          s.bind({ address: from, port: 0 }, () => resolve(s));
        }),
    ),
  );
  const timer = setInterval(() => {
    radios.forEach(({ text }, i) => sockets[i].send(Buffer.from(text, "latin1"), 4992, "127.0.0.1", () => {}));
  }, 100);
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    clearInterval(timer);
    for (const s of sockets) s.close();
  };
  t.after(stop);
  return stop;
}

test("Detect radios lists the radios heard and a click fills host and port", T, async (t) => {
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page);
  await prefs.locator("nav").getByRole("button", { name: "CAT interface", exact: true }).click();
  const section = prefs.locator("[data-cat-section]");
  await section.locator("select[name=backend]").selectOption("flex");
  const detect = section.locator("[data-flex-detect]");
  assert.match(await detect.textContent(), /listens for FlexRadio broadcast on the LAN/);

  // Nothing on the network.
  await detect.getByRole("button", { name: "Detect radios" }).click();
  await detect
    .getByText("No radio found — check it's on the same network, or enter the IP manually.")
    .waitFor({ timeout: 30_000 });

  const stop = await announcing(t, [
    { from: "127.0.0.170", text: "model=FLEX-6600 nickname=<img/src=x> serial=S1 ip=127.0.0.170 port=5010" },
    { from: "127.0.0.171", text: "model=FLEX-8600 ip=127.0.0.171" },
    { from: "127.0.0.172", text: "model=FORGED ip=10.1.2.3" },
  ]);
  await detect.getByRole("button", { name: "Detect radios" }).click();
  const lines = detect.locator("[data-flex-radio]");
  await eventually(async () => (await lines.count()) === 2, { timeoutMs: 30_000, what: "two radios listed" });
  stop();
  const shown = (await lines.allTextContents()).sort();
  // A nickname is shown as the text it is, never as markup.
  assert.deepEqual(shown, ["127.0.0.170 · FLEX-6600 (<img/src=x>)", "127.0.0.171 · FLEX-8600"]);
  assert.equal(await detect.locator("img").count(), 0);

  await detect.locator("[data-flex-radio='127.0.0.171']").click();
  assert.equal(await section.locator("input[name=flex_host]").inputValue(), "127.0.0.171");
  assert.equal(await section.locator("input[name=flex_port]").inputValue(), "4992");
  await detect.locator("[data-flex-radio='127.0.0.170']").click();
  assert.equal(await section.locator("input[name=flex_host]").inputValue(), "127.0.0.170");
  assert.equal(await section.locator("input[name=flex_port]").inputValue(), "5010");
});

test("the FlexRadio section keeps per-band antennas and power, saved at each change", T, async (t) => {
  const radio = await fakeFlex(t, { slice: "ant_list=ANT1,ANT2,RX_A rxant=ANT1 txant=ANT1" });
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  await eventually(async () => (await result(k, "GetFlexState")).available === true, { what: "the radio linked" });

  const prefs = await openPreferences(page);
  await prefs.locator("nav").getByRole("button", { name: "FlexRadio", exact: true }).click();
  const section = prefs.locator("[data-flex-section]");
  const row20 = section.locator("[data-flex-band='20M']");
  await row20.waitFor();

  await row20.locator("input[name='phone:20M']").fill("80");
  await eventually(async () => (await result(k, "GetFlexBandPower"))["20M"]?.phone === 80, { what: "20M phone saved" });
  const saved = section.getByText("Saved", { exact: true });
  // Shown, then gone by itself.
  await saved.waitFor();
  await saved.waitFor({ state: "detached", timeout: 30_000 });

  // The antenna choices are the radio's; the transmit list falls back to them.
  const rx40 = section.locator("select[name='rx:40M']");
  assert.deepEqual(await rx40.locator("option").allTextContents(), ["—", "ANT1", "ANT2", "RX_A"]);
  await rx40.selectOption("ANT2");
  await section.locator("select[name='tx:40M']").selectOption("ANT1");
  await eventually(
    async () => JSON.stringify(await result(k, "GetFlexBandAntennas")) === JSON.stringify({ "40M": { rx: "ANT2", tx: "ANT1" } }),
    { what: "40M antennas saved" },
  );
  // The whole table each time, band keys in upper case; an emptied box is 0.
  await row20.locator("input[name='cw:20M']").fill("25");
  await row20.locator("input[name='phone:20M']").fill("");
  await eventually(
    async () =>
      JSON.stringify(await result(k, "GetFlexBandPower")) === JSON.stringify({ "20M": { phone: 0, cw: 25, digi: 0 } }),
    { what: "the power table saved whole" },
  );
});

test("the main window hands the FlexRadio the antennas and power of each new band and mode", T, async (t) => {
  const radio = await fakeFlex(t);
  const k = await serve(t);
  for (const [op, table] of [
    ["SaveFlexBandAntennas", { "20M": { rx: "ANT2", tx: "ANT1" }, "40M": { rx: "", tx: "XVTA" } }],
    ["SaveFlexBandPower", { "20M": { phone: 55, cw: 55, digi: 55 }, "40M": { phone: 33, cw: 33, digi: 33 } }],
  ]) {
    const { json } = await api(k, op, [table]);
    assert.ok(json && !("error" in json), JSON.stringify(json));
  }
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  await eventually(
    () => ["slice s 0 rxant=ANT2", "slice s 0 txant=ANT1", "transmit set rfpower=55"].every((c) => radio.commands.includes(c)),
    // The driver is started by a background restart, which waits behind the
    // program's start-up tasks on a busy machine.
    { timeoutMs: 60_000, what: "20M applied" },
  ).catch(async (e) => {
    // What the radio had heard and what rig control says, as of the failure.
    const cat = await api(k, "GetCATState").then(({ json }) => JSON.stringify(json), (err) => String(err));
    throw new Error(`${e.message}; the radio heard: ${radio.commands.join(" | ") || "nothing"}; rig control: ${cat}\n${k.output()}`);
  });
  const rx = radio.commands.indexOf("slice s 0 rxant=ANT2");
  assert.ok(rx < radio.commands.indexOf("slice s 0 txant=ANT1"), "receive before transmit");

  const freq = page.locator("input[name=freq]");
  await eventually(async () => (await freq.inputValue()) === "14.074", { what: "14.074 MHz shown" });
  await freq.fill("7.1");
  await freq.press("Tab");
  await eventually(
    () => radio.commands.includes("slice s 0 txant=XVTA") && radio.commands.includes("transmit set rfpower=33"),
    { timeoutMs: 30_000, what: `40M applied (${radio.commands.join(" | ")})` },
  );
  // Each band once: no second round for the band already applied. Back on
  // 20M, its round reaches the radio behind any second one for 40M.
  const from = radio.commands.length;
  await freq.fill("14.2");
  await freq.press("Tab");
  await eventually(
    () => ["slice s 0 rxant=ANT2", "slice s 0 txant=ANT1", "transmit set rfpower=55"].every((c) => radio.commands.slice(from).includes(c)),
    { timeoutMs: 30_000, what: `20M applied again (${radio.commands.join(" | ")})` },
  );
  // A band is handed over once per change of band: no round repeats the one
  // before it. (On a slow radio the strip may briefly follow a report of the
  // old frequency while a typed one is tuned, which is a change of its own.)
  const rounds = radio.commands.filter((c) => c.startsWith("slice s 0 txant="));
  assert.ok(rounds.every((c, i) => i === 0 || c !== rounds[i - 1]), radio.commands.join(" | "));
  await saveCAT(k, { enabled: false });
});
