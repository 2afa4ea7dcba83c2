// The audio settings against the real program: the QSO recorder's half of
// the "Audio devices & voice keyer" section, saved with the dialog, and its
// auto-send box saved with the e-mail settings.
import assert from "node:assert/strict";
import { test } from "node:test";

import { artifactPath, browser, clean, eventually, openFrame, result, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };
const SECTION = "Audio devices & voice keyer";

test("the QSO recorder settings are kept in range and saved with the dialog", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  await prefs.locator("nav").getByRole("button", { name: SECTION, exact: true }).click();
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
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  await prefs.locator("nav").getByRole("button", { name: SECTION, exact: true }).click();
  const dvk = prefs.locator("[data-voice-keyer-settings]");
  await dvk.waitFor();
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
