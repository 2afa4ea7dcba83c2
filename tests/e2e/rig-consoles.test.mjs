// The CAT interface section and the Icom and Yaesu consoles against the real
// program and the fake radios on pseudo-terminals: what the section saves
// reads back the same, each console control reaches the radio, and what the
// radio reports reaches the view.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeRig } from "./fake_rig.mjs";
import { artifactPath, browser, eventually, openFrame, openPreferences, result, saveCAT, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

async function openCATSection(page) {
  const prefs = await openPreferences(page, "CAT interface");
  await prefs.locator("[data-cat-section]").waitFor();
  return prefs;
}

async function connectedTo(k, backend, path, extra = {}) {
  await saveCAT(k, { enabled: true, backend, ...extra, [`${backend}_port`]: path });
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: `${backend} connected` });
}

test("the CAT section shows only the chosen backend's fields and saves what reads back the same", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openCATSection(page);
  const section = prefs.locator("[data-cat-section]");
  const shown = async (name) => (await section.locator(`[name=${name}]`).count()) > 0;

  // Each backend: the fields it must show and those it must not.
  const cases = [
    ["omnirig", ["omnirig_rig", "omnirig_vfo", "poll_ms", "delay_ms", "mode_before_freq"], ["civ_trace", "icom_port", "yaesu_port"]],
    ["flex", ["flex_host", "flex_port", "flex_decode_secs"], ["poll_ms", "civ_trace", "mode_before_freq"]],
    ["yaesu", ["yaesu_port", "yaesu_baud"], ["poll_ms", "delay_ms", "civ_trace", "icom_model"]],
    ["kenwood", ["kenwood_port", "kenwood_host", "civ_trace"], ["poll_ms", "mode_before_freq"]],
    ["xiegu", ["xiegu_port", "xiegu_addr", "civ_trace"], ["poll_ms", "icom_model"]],
    ["icom", ["icom_port", "icom_model", "icom_addr", "poll_ms", "delay_ms", "civ_trace"], ["mode_before_freq", "icom_net_pass"]],
    ["icom-net", ["icom_net_host", "icom_net_user", "icom_net_pass", "icom_model", "poll_ms", "civ_trace"], ["icom_port"]],
    ["tci", ["tci_host", "tci_port"], ["poll_ms", "civ_trace"]],
  ];
  const order = await section.locator("select[name=backend] option").evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual(order, cases.map(([id]) => id));
  for (const [backend, yes, no] of cases) {
    await section.locator("select[name=backend]").selectOption(backend);
    for (const f of yes) assert.ok(await shown(f), `${backend} shows ${f}`);
    for (const f of no) assert.ok(!(await shown(f)), `${backend} hides ${f}`);
  }

  // The model list sets the address; "another address" keeps a typed value.
  await section.locator("select[name=backend]").selectOption("icom");
  for (const [model, addr] of [["IC-705", "A4"], ["IC-7300", "94"], ["IC-7610", "98"], ["IC-9700", "A2"]]) {
    await section.locator("select[name=icom_model]").selectOption(model);
    assert.equal(await section.locator("input[name=icom_addr]").inputValue(), addr);
  }
  await section.locator("select[name=icom_model]").selectOption("");
  await section.locator("input[name=icom_addr]").fill("zz");
  await section.getByRole("alert").filter({ hasText: "Two hexadecimal digits" }).waitFor();
  await section.locator("input[name=icom_addr]").fill("5e");
  // Bad numbers are refused with a message; good ones snap to their step.
  await section.locator("input[name=poll_ms]").fill("");
  await section.locator("input[name=poll_ms]").blur();
  await section.getByRole("alert").filter({ hasText: "Enter a number." }).waitFor();
  await section.locator("input[name=poll_ms]").fill("333");
  await section.locator("input[name=poll_ms]").blur();
  await section.locator("input[name=delay_ms]").fill("999");
  await section.locator("input[name=delay_ms]").blur();
  await section.locator("select[name=icom_baud]").selectOption("19200");

  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await eventually(async () => (await result(k, "GetCATSettings")).icom_addr === 0x5e, { what: "the address saved" });
  const back = await result(k, "GetCATSettings");
  assert.equal(back.backend, "icom");
  assert.equal(back.poll_ms, 350);
  assert.equal(back.delay_ms, 500);
  assert.equal(back.icom_baud, 19200);

  // The network password is write-only: a typed one is kept, never shown.
  await section.locator("select[name=backend]").selectOption("icom-net");
  assert.equal(await section.locator("input[name=icom_net_pass]").getAttribute("placeholder"), "Not set");
  await section.locator("input[name=icom_net_pass]").fill("s3cret");
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await eventually(async () => (await result(k, "GetCATSettings")).icom_net_pass_stored === true, { what: "a password stored" });
  assert.equal((await result(k, "GetCATSettings")).icom_net_pass, "");
});

test("the Icom console drives the fake CI-V radio and shows what it reports", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const radio = await fakeRig(t, "civ", "94");
  if (!radio) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);

  await connectedTo(k, "icom", radio.path, { icom_addr: 0x94, icom_baud: 115200 });
  await page.getByRole("tab", { name: "Icom Console" }).click();
  const view = page.locator("[data-icom-console=on]");
  await view.waitFor();
  await eventually(async () => (await view.locator("[data-main-freq]").textContent()) === "14.074.00", { what: "14.074.00 shown" });
  assert.ok(!(await view.locator("[data-control=power-on]").count()), "no power buttons on a serial radio");
  assert.deepEqual(await view.locator("[data-choice=att] button").allTextContents(), ["OFF", "20dB"]);

  // A band button tunes the radio; the radio's new frequency comes back.
  await view.locator("[data-control=band-40]").click();
  await eventually(async () => (await view.locator("[data-main-freq]").textContent()) === "7.100.00", { what: "the rig on 7.1 MHz" });
  assert.equal(await view.locator("[data-control=band-40]").getAttribute("title"), "The rig is on 40 m");

  // A switch reaches the radio and the radio's state comes back.
  let from = radio.heard.length;
  await view.locator("[data-control=nb]").click();
  await eventually(() => radio.since(from, "req 1622").length > 0, { what: "NB sent" });
  await eventually(async () => (await view.locator("[data-control=nb]").getAttribute("aria-pressed")) === "true", { what: "NB on" });

  // RIT: Ctrl+→ moves it only while RIT is on.
  await page.keyboard.press("Control+ArrowRight");
  from = radio.heard.length;
  await view.locator("[data-control=rit_on]").click();
  await eventually(async () => (await view.locator("[data-control=rit_on]").getAttribute("aria-pressed")) === "true", { what: "RIT on" });
  await page.keyboard.press("Control+ArrowRight");
  await page.keyboard.press("Control+ArrowRight");
  await eventually(() => radio.since(from, "req 2100").some((l) => l === "req 2100200000"), { what: "RIT +20 sent" });
  await eventually(async () => (await view.locator("[data-rit]").first().textContent()) === "20", { what: "RIT +20 from the radio" });

  // The S-meter follows the radio.
  radio.tell("smeter 241");
  await eventually(async () => /^S9\+\d+$/.test((await view.locator("[data-meter=s] [data-meter-text]").textContent()) ?? ""), {
    what: "S9+ shown",
  });

  // A click on the S-meter puts the report into the entry strip (phone: 59+dB).
  await view.locator("[data-meter=s]").click();
  await eventually(async () => /^59\+\d+$/.test(await page.locator("input[name=rst_sent]").inputValue()), { what: "RST sent filled" });

  // The scope: off at opening; ON, then ⊙ centres on the rig with fixed edges.
  const scope = view.locator("[data-scope]");
  assert.equal(await scope.locator("[data-control=scope-on]").textContent(), "OFF");
  from = radio.heard.length;
  await scope.locator("[data-control=scope-on]").click();
  await eventually(() => radio.since(from, "req 2710").length > 0, { what: "scope on sent" });
  await view.locator("[data-control=band-20]").click();
  await eventually(async () => (await view.locator("[data-main-freq]").textContent()) === "14.150.00", { what: "back on 20 m" });
  from = radio.heard.length;
  await scope.locator("[data-control=scope-centre]").click();
  await eventually(() => radio.since(from, "req 271E").length > 0, { what: "scope edges sent" });
  assert.equal(await scope.locator("[data-choice=scope-mode] [aria-pressed=true]").textContent(), "FIX");
  assert.deepEqual(await scope.locator("[data-scope-labels] span").allTextContents(), ["14.100", "14.150", "14.200"]);

  radio.tell("sweep");
  const waterfallTop = () =>
    scope.locator("[data-waterfall]").evaluate((c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, 1).data;
      const colours = new Set();
      for (let i = 0; i < d.length; i += 4) colours.add(`${d[i]},${d[i + 1]},${d[i + 2]}`);
      return colours.size;
    });
  await eventually(async () => (await waterfallTop()) > 3, { what: "the sweep in the waterfall" });
  await scope.screenshot({ path: await artifactPath("icom-scope.png") });

  // Closing the view switches the scope off.
  from = radio.heard.length;
  await page.getByRole("tab", { name: "Recent QSOs" }).click();
  await eventually(() => radio.since(from, "req 271100").length > 0, { what: "scope off sent" });

  // Without CAT the tab goes away with the backend.
  await saveCAT(k, { enabled: false });
  await eventually(async () => (await page.getByRole("tab", { name: "Icom Console" }).count()) === 0, { what: "the tab gone" });
});

// The core learns a switch's new state only once the radio has taken it, so
// a read answered meanwhile still has the old one. Here every read says RIT
// is off, as if the radio were slow to take it.
test("an Icom console switch just set holds against reads from before the radio took it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const radio = await fakeRig(t, "civ", "94");
  if (!radio) return;
  const k = await serve(t);
  const page = await seededPage(b);
  const answer = {};
  const tap = await tapBridge(page, { answer });
  await openFrame(page, k);
  await connectedTo(k, "icom", radio.path, { icom_addr: 0x94, icom_baud: 115200 });
  await page.getByRole("tab", { name: "Icom Console" }).click();
  const view = page.locator("[data-icom-console=on]");
  await view.waitFor();
  const rit = view.locator("[data-control=rit_on]");
  answer.GetIcomState = { ...(await result(k, "GetIcomState")), rit_on: false, rit_hz: 0 };
  await eventually(async () => (await rit.getAttribute("aria-pressed")) === "false", { what: "RIT off" });

  await rit.click();
  const reads = tap.answers("GetIcomState");
  await eventually(() => tap.answers("GetIcomState") > reads, { what: "a read answered after the click" });
  assert.equal(await rit.getAttribute("aria-pressed"), "true", "a read from before the radio took it leaves RIT on");
  await page.keyboard.press("Control+ArrowRight");
  await page.keyboard.press("Control+ArrowRight");
  assert.deepEqual(tap.of("IcomSetRIT").map((c) => c.args), [[10], [20]], "each press goes on from the one before");

  // A radio that never takes it: after a moment the reads win.
  await eventually(async () => (await rit.getAttribute("aria-pressed")) === "false", { what: "RIT off again, as every read says" });
});

test("the Yaesu console drives the fake Yaesu radio and shows what it reports", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const radio = await fakeRig(t, "yaesu");
  if (!radio) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);

  await connectedTo(k, "yaesu", radio.path, { yaesu_baud: 38400 });
  await page.getByRole("tab", { name: "Yaesu Console" }).click();
  const view = page.locator("[data-yaesu-console=on]");
  await view.waitFor();
  await eventually(async () => (await view.locator("[data-main-freq]").textContent()) === "14.074.00", { what: "14.074.00 shown" });

  // SSB above 10 MHz is USB; CW is CW-U there, and a click on the active CW flips it.
  let from = radio.heard.length;
  await view.locator("[data-control=mode-CW]").click();
  await eventually(() => radio.since(from, "set MD").some((l) => /^set MD0?3;$/.test(l)), { what: "CW-U sent" });
  // The CW row comes with a CW mode, and the mic goes.
  await view.locator("input[name=key_speed]").waitFor();
  assert.equal(await view.locator("input[name=mic_gain]").count(), 0);
  await eventually(async () => (await view.locator("[data-control=mode-CW]").textContent()) === "CW-U", { what: "CW-U shown" });
  from = radio.heard.length;
  await view.locator("[data-control=mode-CW]").click();
  await eventually(() => radio.since(from, "set MD").some((l) => /^set MD0?7;$/.test(l)), { what: "CW-L sent" });

  // The DNR level waits for DNR.
  assert.ok(await view.locator("input[name=nr_level]").isDisabled());
  from = radio.heard.length;
  await view.locator("[data-control=nr]").click();
  await eventually(() => radio.since(from, "set NR").length > 0, { what: "DNR sent" });
  assert.ok(await view.locator("input[name=nr_level]").isEnabled());

  // A band button.
  from = radio.heard.length;
  await view.locator("[data-control=band-40]").click();
  await eventually(() => radio.since(from, "set BS").some((l) => l === "set BS03;"), { what: "40 m sent" });

  // Unplugged: the view says so.
  await saveCAT(k, { yaesu_port: "/dev/null-no-such-port" });
  await page.getByRole("tab", { name: "Yaesu Console" }).click().catch(() => {});
  await eventually(async () => (await page.locator("[data-yaesu-console=off]").count()) > 0 || (await page.getByRole("tab", { name: "Yaesu Console" }).count()) === 0, {
    what: "not connected",
  });
});
