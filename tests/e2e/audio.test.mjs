// The audio settings against the real program: the QSO recorder's half of
// the "Audio devices & voice keyer" section, saved with the dialog, and its
// auto-send box saved with the e-mail settings.
import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { fakeKenwood } from "./fake_kenwood.mjs";
import { artifactPath, browser, clean, eventually, localStorageOf, openFrame, openPreferences, requirePeer, result, seededPage, serve, tapBridge, tempDir } from "./lib.mjs";

const T = { timeout: 120_000 };
const SECTION = "Audio devices & voice keyer";

test("the QSO recorder settings are kept in range and saved with the dialog", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, SECTION);
  const audio = prefs.locator("[data-audio-section]");
  await audio.waitFor();

  // Every picker offers the system default, the program's empty id.
  for (const name of ["from_radio", "to_radio", "recording_device", "listening_device"]) {
    assert.equal(await audio.locator(`select[name=${name}]`).inputValue(), "", name);
    assert.equal(await audio.locator(`select[name=${name}] option`).first().textContent(), "— none / system default —");
  }
  const preroll = audio.locator("input[name=preroll_seconds]");
  assert.equal(await preroll.inputValue(), "8");
  await preroll.fill("75");
  await preroll.blur();
  assert.equal(await preroll.inputValue(), "60");
  await audio.locator("input[name=qso_record]").check();
  await audio.locator("select[name=format]").selectOption("mp3");
  await audio.locator("input[name=qso_dir]").fill(" /srv/recordings ");
  await audio.locator("input[name=auto_send]").check();
  await page.screenshot({ path: await artifactPath("audio-settings.png") });

  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await prefs.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  const s = await result(k, "GetAudioSettings");
  assert.deepEqual([s.preroll_seconds, s.qso_record, s.format, s.qso_dir], [60, true, "mp3", "/srv/recordings"]);
  assert.equal((await result(k, "GetEmailSettings")).auto_send, true);
  clean(page);
});

test("the voice keyer's settings key push-to-talk only when asked, keep the slot labels and say why the monitor cannot start", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, SECTION);
  const dvk = prefs.locator("[data-voice-keyer-settings]");
  await dvk.waitFor();
  // The slots come with the core's answer, a moment after the section.
  await dvk.locator("[data-dvk-slot]").nth(5).waitFor();
  assert.equal(await dvk.locator("[data-dvk-slot]").count(), 6);
  assert.equal(await dvk.locator("[data-test-ptt]").count(), 0, "no test with the method None");

  // The test goes with the form as it stands, unsaved.
  await dvk.locator("select[name=ptt_method]").selectOption("rts");
  await dvk.locator("[data-test-ptt]").click();
  await dvk.getByRole("alert").filter({ hasText: "PTT test: select a COM port for RTS PTT" }).waitFor();

  // A label is stored as its field is left.
  const label = dvk.locator("input[name=dvk_label_1]");
  await label.fill("  CQ contest ");
  await label.blur();
  await eventually(async () => (await result(k, "GetDVKMessages"))[0].label === "CQ contest");
  assert.equal(await dvk.locator("[data-dvk-slot='1'] [data-dvk-state]").textContent(), "—");
  assert.ok(await dvk.locator("[data-dvk-slot='1'] [data-dvk-preview]").isDisabled(), "nothing to play");

  await dvk.locator("[data-monitor]").click();
  await dvk.getByRole("alert").filter({ hasText: 'no "From radio" capture device set' }).waitFor();
  assert.equal(await dvk.locator("[data-monitor]").getAttribute("aria-pressed"), "false");
  await page.screenshot({ path: await artifactPath("audio-voice-keyer-settings.png") });
  clean(page);
});

test("the entry strip's recording controls follow the window, the mode and the entry", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // Automatic recording on the system's default input: the recorder runs
  // (here with nothing to capture), so a callsign opens a window.
  const s = await result(k, "GetAudioSettings");
  await result(k, "SaveAudioSettings", [{ ...s, qso_record: true }]);
  const page = await seededPage(b);
  await openFrame(page, k);
  const strip = page.locator("[data-entry-strip]");
  const controls = strip.locator("[data-record-controls]");
  await strip.locator("select[name=mode]").selectOption("SSB");
  assert.equal(await controls.count(), 0, "nothing before a callsign, and no on-demand button while recording is automatic");

  const callsign = strip.locator("input[name=callsign]");
  await callsign.fill("DL1ABC");
  await callsign.blur();
  const stop = controls.locator("[data-qa-stop]");
  await stop.waitFor();
  assert.match(await stop.getAttribute("title"), /^Stop the recording\. The audio is kept/);
  assert.match(await controls.locator("[data-qa-clock]").textContent(), /^\d\d:\d\d$/);
  await stop.click();
  const play = controls.locator("[data-qa-play]");
  await play.waitFor();
  assert.match(await play.getAttribute("title"), /^TRANSMIT the recording/);
  await play.click();
  await page.getByText("recording is empty").waitFor();  // nothing was captured
  assert.equal(await result(k, "QSOAudioStop"), true, "the window is still open and paused");

  // CW is recorded but not played on the air; FT8 shows nothing.
  await strip.locator("select[name=mode]").selectOption("CW");
  await controls.locator("[data-qa-resume]").waitFor();
  assert.equal(await controls.locator("[data-qa-play]").count(), 0);
  await controls.locator("[data-qa-resume]").click();
  await stop.waitFor();
  await strip.locator("select[name=mode]").selectOption("FT8");
  await controls.waitFor({ state: "detached" });

  // Emptying the callsign discards the window.
  await strip.locator("select[name=mode]").selectOption("SSB");
  await stop.waitFor();
  await callsign.fill("");
  await controls.waitFor({ state: "detached" });
  assert.equal(await result(k, "QSOAudioStop"), false, "no window any more");
  await page.screenshot({ path: await artifactPath("audio-entry-controls.png") });
  clean(page);
});

/** A voice-keyer message of `seconds` of a 600 Hz tone: 16 kHz, mono, 16-bit, as the keyer files them. */
function dvkWav(seconds) {
  const n = Math.round(16000 * seconds);
  const b = Buffer.alloc(44 + 2 * n);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + 2 * n, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 600 * i) / 16000)), 44 + 2 * i);
  return b;
}

/**
 * A home folder whose ALSA configuration has a playback device writing to
 * the file `tap` and a capture device reading silence; ALSA reads it from
 * the home folder of the program.
 */
async function alsaHome(t) {
  const home = await tempDir(t, "karvex-e2e-home-");
  const tap = join(home, "tap.raw");
  await writeFile(
    join(home, ".asoundrc"),
    'pcm.!default { type plug slave.pcm "karvex_null" }\n' +
      "pcm.karvex_null { type null }\n" +
      `pcm.karvex_tap { type file slave.pcm "karvex_null" file "${tap}" format "raw" }\n` +
      'pcm.karvex_in { type file slave.pcm "karvex_null" file "/dev/null" infile "/dev/zero" format "raw" }\n',
  );
  return { home, tap };
}

/**
 * A copy with two messages in its voice keyer, sound devices from an ALSA
 * configuration in its own home folder (a playback device that writes to a
 * file, so what went to the radio can be read back) and CAT on the fake
 * radio; push-to-talk by CAT, the messages going out on that device.
 */
async function keyerStation(t) {
  const radio = await fakeKenwood(t);
  const { home, tap } = await alsaHome(t);
  const k = await serve(t, {
    env: { HOME: home },
    prepare: async (dir) => {
      await mkdir(join(dir, "data", "dvk"), { recursive: true });
      await writeFile(join(dir, "data", "dvk", "dvk1.wav"), dvkWav(1.5));
      await writeFile(join(dir, "data", "dvk", "dvk2.wav"), dvkWav(1));
    },
  });
  const outputs = await result(k, "ListAudioOutputDevices");
  const device = outputs.find((d) => d.name === "karvex_tap");
  requirePeer(t, device, "the ALSA playback device of the test configuration");
  if (!device) return null;
  await result(k, "SetDVKLabel", [1, "CQ contest"]);
  await result(k, "SetDVKLabel", [2, "73"]);
  const s = await result(k, "GetAudioSettings");
  await result(k, "SaveAudioSettings", [{ ...s, to_radio: device.id, ptt_method: "cat" }]);
  const cat = await result(k, "GetCATSettings");
  await result(k, "SaveCATSettings", [{ ...cat, enabled: true, backend: "kenwood", kenwood_port: radio.path, kenwood_host: "" }]);
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: "CAT connected" });
  return { k, radio, tap };
}

/**
 * Has the page ask the core something unrelated (the worked-before question
 * of a typed call) and waits until that call went out: a call the page made
 * before it has gone out too.
 */
async function pageCallMarker(page, bridge, callsign) {
  await page.locator("[data-entry-strip] input[name=callsign]").fill(callsign);
  await eventually(() => bridge.of("WorkedBefore").some((c) => c.args[0] === callsign), { what: `the page asking about ${callsign}` });
}

/** The keyings the fake radio saw, in order. */
const keyings = (radio) => radio.sets.filter((s) => s === "TX;" || s === "RX;");

test("the voice keyer panel sends a message on the air with push-to-talk keyed and released, and only on a phone mode", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const st = await keyerStation(t);
  if (!st) return;
  const { k, radio, tap } = st;
  const page = await seededPage(b);
  const bridge = await tapBridge(page);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Digital Voice Keyer", exact: true }).click();
  const panel = page.locator("[data-voice-keyer]");
  await panel.waitFor();
  assert.equal((await localStorageOf(page))["karvex.dvkEnabled"], "1");
  const buttons = panel.locator("[data-dvk-play]");
  await eventually(async () => (await buttons.count()) === 2, { what: "two recorded slots" });
  assert.deepEqual(await buttons.allTextContents(), ["F1 CQ contest 1.5s", "F2 73 1.0s"]);
  assert.ok(await panel.locator("[data-dvk-stop]").isDisabled(), "nothing to stop");

  // The strip follows the rig (USB, a sideband mode): F2 goes out, keyed before and released after.
  const mode = page.locator("[data-entry-strip] select[name=mode]");
  await eventually(async () => /^(SSB|USB)$/.test(await mode.inputValue()), { what: "the strip on sideband" });
  await page.locator("[data-entry-strip] input[name=callsign]").click();
  await page.keyboard.press("F2");
  await eventually(() => keyings(radio).length === 2, { what: "PTT keyed and released" });
  assert.deepEqual(keyings(radio), ["TX;", "RX;"]);
  assert.deepEqual(bridge.last("DVKPlay").args, [2]);
  await eventually(async () => (await panel.locator("[data-dvk-stop]").isDisabled()) === true, { what: "the playback over" });
  // A second of 16-bit audio at 16 kHz reached the transmitter's device (at the device's own rate, at least that much).
  assert.ok((await readFile(tap)).length >= 32000, "the message was played on the radio's device");

  // On CW nothing is sent.
  await mode.selectOption("CW");
  await page.keyboard.press("F1");
  await panel.locator("[data-dvk-notice]").getByText("The voice keyer only transmits on a phone mode (SSB/AM/FM)").waitFor();
  assert.deepEqual(keyings(radio), ["TX;", "RX;"]);

  // While a message plays (however short the device makes it): the TX mark, and Stop stops it.
  bridge.emit("audio:status", { recording: false, playing: true, rec_slot: 0 });
  await panel.locator("[data-dvk-tx]").waitFor();
  await page.screenshot({ path: await artifactPath("voice-keyer-panel.png") });
  await panel.locator("[data-dvk-stop]").click();
  await eventually(() => bridge.of("DVKStop").length === 1, { what: "DVKStop called" });
  bridge.emit("audio:status", { recording: false, playing: false, rec_slot: 0 });
  await panel.locator("[data-dvk-tx]").waitFor({ state: "detached" });
  clean(page);
});

test("Auto CQ repeats a CQ message after its gap until Escape, and releases push-to-talk", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const st = await keyerStation(t);
  if (!st) return;
  const { k, radio } = st;
  const page = await seededPage(b, { "karvex.dvkEnabled": "1", "karvex.dvkAutoCq": "1", "karvex.dvkAutoCqSecs": "1" });
  // The page's timers run on a clock the test can move on: the gap of a
  // round that should not come is passed at once rather than waited out.
  await page.clock.install();
  const bridge = await tapBridge(page);
  await openFrame(page, k);
  const panel = page.locator("[data-voice-keyer]");
  await panel.locator("[data-dvk-play='1']").waitFor();
  assert.ok(await panel.locator("input[name=dvk_auto_cq]").isChecked());
  assert.equal(await panel.locator("input[name=dvk_auto_cq_secs]").inputValue(), "1");

  await panel.locator("[data-dvk-play='1']").click();
  // Two rounds: keyed, released after the message, keyed again after the gap.
  await eventually(() => keyings(radio).length >= 3, { timeoutMs: 30_000, what: "a second CQ" });
  // Playing or in the gap, the loop can be stopped.
  assert.ok(await panel.locator("[data-dvk-stop]").isEnabled());
  await page.keyboard.press("Escape");
  await eventually(() => keyings(radio).at(-1) === "RX;", { what: "PTT released after Escape" });
  await eventually(async () => (await result(k, "GetDVKStatus")).playing === false, { what: "the playback stopped" });
  await eventually(async () => (await panel.locator("[data-dvk-stop]").isDisabled()) === true, { what: "the loop over" });
  const after = keyings(radio).length;
  const played = bridge.of("DVKPlay").length;
  // A round would come back within the gap and the 300 ms start: pass both
  // in the page's time, then see that it asked for no message meanwhile.
  await page.clock.runFor(5_000);
  await pageCallMarker(page, bridge, "DL1ESC");
  assert.equal(bridge.of("DVKPlay").length, played, `no CQ after Escape: ${JSON.stringify(bridge.of("DVKPlay"))}`);
  assert.equal(keyings(radio).length, after, `no CQ after Escape: ${keyings(radio).join(" ")}`);
  assert.ok(await panel.locator("[data-dvk-stop]").isDisabled());

  // The 73 message is not a CQ: played once even with Auto CQ on.
  await panel.locator("[data-dvk-play='2']").click();
  await eventually(() => keyings(radio).length === after + 2, { what: "73 keyed and released" });
  await eventually(async () => (await panel.locator("[data-dvk-stop]").isDisabled()) === true, { what: "the 73 over" });
  await page.clock.runFor(5_000);
  await pageCallMarker(page, bridge, "DL1SVN");
  assert.deepEqual(bridge.of("DVKPlay").slice(played).map((c) => c.args), [[2]], "the 73 asked for once");
  assert.equal(keyings(radio).length, after + 2, keyings(radio).join(" "));
  clean(page);
});

test("the record button of the callsign field follows each Settings save", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const { home } = await alsaHome(t);
  const k = await serve(t, { env: { HOME: home } });
  const inputs = await result(k, "ListAudioInputDevices");
  const device = inputs.find((d) => d.name === "karvex_in");
  requirePeer(t, device, "the ALSA capture device of the test configuration");
  if (!device) return;
  const page = await seededPage(b);
  await openFrame(page, k);
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("select[name=mode]").selectOption("SSB");
  const callsign = strip.locator("input[name=callsign]");
  await callsign.fill("DL1ABC");
  await callsign.blur();
  const record = strip.locator("[data-qa-record]");
  assert.equal(await record.count(), 0, "no radio input: nothing to record from");

  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  const save = async () => {
    await prefs.getByRole("button", { name: "Save", exact: true }).click();
    await prefs.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  };
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  await prefs.locator("nav").getByRole("button", { name: SECTION, exact: true }).click();
  const audio = prefs.locator("[data-audio-section]");
  await audio.locator("select[name=from_radio]").selectOption(device.id);
  await save();
  // Asked again at the save, with the dialog still open.
  await record.waitFor({ state: "attached" });

  // Automatic recording on: the on-demand button goes at the next save.
  await audio.locator("input[name=qso_record]").check();
  await save();
  await record.waitFor({ state: "detached" });
  clean(page);
});

test("a call picked from a cluster spot or clicked on the FlexRadio restarts the recording window for it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const s = await result(k, "GetAudioSettings");
  await result(k, "SaveAudioSettings", [{ ...s, qso_record: true }]);
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("select[name=mode]").selectOption("SSB");
  const callsign = strip.locator("input[name=callsign]");
  await callsign.fill("DL1ABC");
  await callsign.blur();
  await strip.locator("[data-qa-stop]").waitFor();
  assert.equal(tap.of("QSOAudioRestart").length, 0, "a first call begins the window");

  await page.getByRole("tab", { name: "Cluster", exact: true }).click();
  tap.emit("cluster:spot", { source_id: 1, source_name: "Test", spotter: "W3LPL", dx_call: "IK1ABC", freq_khz: 14025, freq_hz: 14_025_000, comment: "" });
  await page.getByTestId("cluster-view").locator("tr[data-call='IK1ABC']").click();
  await eventually(async () => (await callsign.inputValue()) === "IK1ABC", { what: "the spot's call in the strip" });
  await eventually(() => tap.of("QSOAudioRestart").length === 1, { what: "the window restarted" });
  await strip.locator("[data-qa-stop]").waitFor();

  tap.emit("flex:spot_clicked", { call: "JA1XYZ", freq_hz: 14_020_000 });
  await eventually(async () => (await callsign.inputValue()) === "JA1XYZ", { what: "the radio's spot in the strip" });
  await eventually(() => tap.of("QSOAudioRestart").length === 2, { what: "the window restarted again" });
  await strip.locator("[data-qa-stop]").waitFor();
  clean(page);
});
