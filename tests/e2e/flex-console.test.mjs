// The FlexRadio console against the real program and the fake radio on
// loopback: each control reaches the radio, what the radio reports reaches
// the view, and the station's amplifier and tuner cards follow the
// accessory operations (scripted on the page's socket, since the core may
// run without those services).
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeFlex } from "./fake_flex.mjs";
import { artifactPath, browser, eventually, localStorageOf, openFrame, result, saveCAT, seededPage, serve, silentPeer, tapBridge } from "./lib.mjs";

const T = { timeout: 180_000 };

const text = async (loc) => ((await loc.count()) > 0 ? ((await loc.first().textContent()) ?? "") : "");
const pressed = async (loc) => (await loc.getAttribute("aria-pressed")) === "true";

test("the Flex console drives the fake FlexRadio and shows what it reports", T, async (t) => {
  const radio = await fakeFlex(t, {
    mode: "USB",
    slice: "ant_list=ANT1,ANT2 rxant=ANT1 txant=ANT1 filter_lo=0 filter_hi=0 agc_mode=slow",
    status: ["transmit rfpower=50 tunepower=10 miclevel=40", "profile mic list=Default^<b>DX</b>", "profile mic current=Default", "atu status=TUNE_SUCCESSFUL"],
  });
  const silent = await silentPeer(t);
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);

  // A radio that does not answer: the view waits for it.
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: silent.port });
  const tab = page.getByRole("tab", { name: "Flex Console" });
  await tab.waitFor({ timeout: 30_000 });
  await tab.click();
  const view = page.locator("[data-flex-console]");
  await view.waitFor();
  await eventually(async () => (await text(view.locator("[data-badge]"))) === "OFFLINE", { what: "OFFLINE badge" });
  assert.equal(await text(view.locator("[data-waiting]")), "Waiting for the FlexRadio… (set CAT to FlexRadio and connect)");
  assert.equal(await text(view.locator("[data-no-meters]")), "No meters yet — waiting for the radio's UDP stream…");
  assert.equal(await text(view.locator("[data-model]")), "FlexRadio");
  assert.ok(await view.locator("[data-control=nb]").isDisabled(), "controls wait for the radio");
  // Without the accessory services the station cards are not there.
  await eventually(() => tap.of("GetAmpStatuses").length > 1 && tap.of("GetTunerGeniusStatus").length > 1, { what: "the accessories asked" });
  assert.equal(await view.locator("[data-card=amplifier], [data-card=tuner]").count(), 0);
  await view.screenshot({ path: await artifactPath("flex-console-unavailable.png") });

  await saveCAT(k, { flex_port: radio.port });
  const on = page.locator("[data-flex-console=on]");
  await on.waitFor({ timeout: 30_000 });
  await eventually(async () => (await text(on.locator("[data-model]"))) === "FLEX-6600", { what: "the model shown" });
  assert.equal(await text(on.locator("[data-badge]")), "RX");
  assert.equal(await on.locator("[data-waiting]").count(), 0);
  await eventually(async () => (await on.locator("input[name=rf_power]").inputValue()) === "50", { what: "RF power 50 from the radio" });
  assert.equal(await text(on.locator("[data-atu-status]")), "tuned");
  assert.equal(await text(on.locator("[data-slice=A]")), "A14.074SSB20mTX");
  // Profile names are the radio's text, shown as text.
  assert.deepEqual(await on.locator("select[name=mic_profile] option").allTextContents(), ["Default", "<b>DX</b>"]);
  assert.equal(await on.locator("select[name=mic_profile] b").count(), 0);
  assert.ok(await pressed(on.locator("[data-choice=agc] button", { hasText: "SLOW" })));

  const sent = (cmd) => eventually(() => radio.commands.includes(cmd), { timeoutMs: 30_000, what: `"${cmd}" sent (${radio.commands.slice(-6).join(" | ")})` });

  // Each kind of control reaches the radio.
  await on.locator("[data-control=nb]").click();
  await sent("slice s 0 nb=1");
  await on.locator("input[name=rf_power]").fill("75");
  await sent("transmit set rfpower=75");
  await on.locator("[data-choice=agc] button", { hasText: "FAST" }).click();
  await sent("slice s 0 agc_mode=fast");
  await on.locator("[data-filters] [data-control=filter-2400]").click();
  await sent("filt 0 100 2500");
  assert.equal(await text(on.locator("[data-passband]")), "100 … 2500 Hz");
  await on.locator("select[name=rx_ant]").selectOption("ANT2");
  await sent("slice s 0 rxant=ANT2");
  await on.locator("select[name=mic_profile]").selectOption("<b>DX</b>");
  await sent('profile mic load "<b>DX</b>"');
  const high = on.locator("input[name=tx_filter_high]");
  await high.fill("2700");
  await high.press("Enter");
  await sent("transmit set filter_low=0 filter_high=2700");

  // RIT: Ctrl+→ moves it only while RIT is on; a logged contact sets it back to 0.
  await page.keyboard.press("Control+ArrowRight");
  await on.locator("[data-control=rit]").click();
  await sent("slice s 0 rit_on=1");
  await page.locator("body").click({ position: { x: 1, y: 1 } });
  await page.keyboard.press("Control+ArrowRight");
  await page.keyboard.press("Control+Shift+ArrowRight");
  await sent("slice s 0 rit_freq=110");
  const firstStep = radio.commands.findIndex((c) => c.startsWith("slice s 0 rit_freq="));
  assert.ok(firstStep > radio.commands.indexOf("slice s 0 rit_on=1"), "no RIT step before RIT was on");
  await eventually(async () => (await text(on.locator("[data-offset=rit]"))) === "+110 Hz", { what: "RIT +110 Hz shown" });
  tap.emit("qso:logged", {});
  await sent("slice s 0 rit_freq=0");

  // What the radio reports reaches the view (after the hold of what was set here).
  radio.tell("slice 0 nr=1 rit_freq=0");
  radio.tell("transmit miclevel=33");
  await eventually(async () => await pressed(on.locator("[data-control=nr]")), { what: "NR on from the radio" });
  await eventually(async () => (await on.locator("input[name=mic_level]").inputValue()) === "33", { what: "MIC 33 from the radio" });

  // Split: the radio opens a transmit slice; the view reads it.
  await on.locator("[data-control=split]").click();
  await eventually(() => radio.commands.some((c) => c.startsWith("slice create freq=14.079000 mode=USB")), { what: "split asked" });
  radio.tell("slice 1 RF_frequency=14.076000 mode=USB in_use=1 tx=1");
  radio.tell("slice 0 tx=0");
  await eventually(async () => (await text(on.locator("[data-split]"))) === "TX 14.076 (+2.0 kHz)", { timeoutMs: 30_000, what: "the split line" });
  await on.locator("[data-slice=A] [data-tx-tag]").click();
  await sent("slice s 0 tx=1");

  // MOX, and the radio transmitting.
  await on.locator("[data-control=mox]").click();
  await sent("xmit 1");
  radio.tell("interlock state=TRANSMITTING");
  await eventually(async () => (await text(on.locator("[data-badge]"))) === "TX", { what: "TX badge" });
  await on.screenshot({ path: await artifactPath("flex-console-transmitting.png") });
  radio.tell("interlock state=READY");
  await eventually(async () => (await text(on.locator("[data-badge]"))) === "RX", { what: "RX again" });
  await on.screenshot({ path: await artifactPath("flex-console-available.png") });

  // The Transmit and Receive cards close together, and stay so.
  await on.locator("[data-card=transmit] header button").click();
  await eventually(async () => (await on.locator("[data-card=receive][data-open='0']").count()) === 1, { what: "both cards closed" });
  assert.equal((await localStorageOf(page))["karvex.cardOpen.txrx"], "0");
  await saveCAT(k, { enabled: false });
  await eventually(async () => (await tab.count()) === 0, { what: "the tab gone with the backend" });
});

test("the Flex console's amplifier and tuner cards follow the station's accessories", T, async (t) => {
  const radio = await fakeFlex(t, { mode: "USB" });
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b, { "karvex.ampSel.flex": "pg" });
  // The accessory services' answers, scripted on the page's socket.
  const answer = {};
  const tap = await tapBridge(page, { answer });
  await openFrame(page, k);
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  await eventually(async () => (await result(k, "GetFlexState")).available === true, { what: "the radio linked" });
  await page.getByRole("tab", { name: "Flex Console" }).click();
  const on = page.locator("[data-flex-console=on]");
  await on.waitFor({ timeout: 30_000 });

  answer.GetAmpStatuses = [
    { id: "ac", name: "ACOM 700S", type: "acom700", acom: { connected: true, port_open: true, transport: "tcp", state: "RECEIVE", operate: true, fwd_w: 200, swr: 1.2, temp_c: 40, fan: 2, max_w: 0 } },
    { id: "pg", name: "PGXL", type: "pgxl", pgxl: { connected: true, host: "10.0.0.9" } },
  ];
  answer.GetPGXLStatus = { connected: true, host: "10.0.0.9", fan_mode: "CONTEST" };
  answer.GetTunerGeniusSettings = { enabled: true };
  answer.GetTunerGeniusStatus = {
    connected: true,
    host: "tg.local",
    operate: true,
    bypass: false,
    active: 1,
    fwd_w: 0,
    vswr: 1.1,
    message: "<img src=x onerror=alert(1)>",
    a: { ptt: false, mode_str: "SSB", freq_mhz: 14.2, antenna: 1 },
    b: { ptt: false, mode_str: "CW", freq_mhz: 7.01, antenna: 2 },
  };

  // The stored choice is the PowerGenius: its fan choice goes to the amplifier.
  const amp = on.locator("[data-card=amplifier]");
  const fan = amp.locator("[data-pgxl-fan]");
  await fan.waitFor({ timeout: 30_000 });
  assert.equal(await fan.locator("[data-pgxl-dot]").getAttribute("title"), "PowerGenius connected");
  for (const [label, mode] of [["Standard", "STANDARD"], ["Broadcast", "BROADCAST"], ["Contest", "CONTEST"]]) {
    await fan.getByRole("button", { name: label, exact: true }).click();
    await eventually(() => tap.last("PGXLSetFanMode")?.args?.[0] === mode, { what: `fan ${mode} asked` });
  }

  // The other amplifier: an ACOM over a network bridge cannot be switched on.
  await amp.locator("select[name=amp-select]").selectOption("ac");
  const onButton = amp.locator("[data-control=amp-on]");
  await onButton.waitFor();
  assert.equal(await onButton.getAttribute("title"), "Power-on needs the serial DTR/RTS lines — not available over a network bridge");
  assert.ok(await onButton.isDisabled());
  assert.equal((await localStorageOf(page))["karvex.ampSel.flex"], "ac");
  await amp.locator("[data-control=amp-operate]").click();
  await eventually(() => JSON.stringify(tap.last("AmpOperate")?.args) === JSON.stringify(["ac", false]), { what: "standby asked" });

  // The tuner: its message is text, its channel buttons switch it.
  const tuner = on.locator("[data-card=tuner]");
  await tuner.waitFor();
  assert.match(await text(tuner.locator("[data-card-title]")), /^Tuner Genius · tg\.local$/);
  assert.equal(await text(tuner.locator("[data-warning]")), "⚠ <img src=x onerror=alert(1)>");
  assert.equal(await tuner.locator("img").count(), 0);
  await tuner.locator("[data-tuner-channel=B]").click();
  await eventually(() => JSON.stringify(tap.last("TunerGeniusActivate")?.args) === "[2]", { what: "channel B asked" });
  await tuner.getByRole("button", { name: "Tune", exact: true }).click();
  await eventually(() => tap.of("TunerGeniusAutotune").length > 0, { what: "autotune asked" });
  await on.screenshot({ path: await artifactPath("flex-console-station.png") });

  // Disabled in its settings, the tuner card goes.
  answer.GetTunerGeniusSettings = { enabled: false };
  await eventually(async () => (await tuner.count()) === 0, { what: "the tuner card gone" });

  // The console is also a Main pane while the FlexRadio runs.
  await result(k, "SetUIPref", ["mainPaneRight", "flex"]);
  await page.reload();
  await page.locator("[data-startup]:not([data-startup='pending'])").waitFor({ timeout: 30_000 });
  await page.getByRole("tab", { name: "Main", exact: true }).click();
  const pane = page.locator("[data-pane=flex] [data-flex-console=on]");
  await pane.waitFor({ timeout: 30_000 });
  await eventually(async () => (await text(pane.locator("[data-model]"))) === "FLEX-6600", { what: "the pane shows the radio" });
  await saveCAT(k, { enabled: false });
});
