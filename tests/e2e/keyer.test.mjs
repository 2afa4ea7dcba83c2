// The CW keyer panel against the real program: a fake WinKeyer on a
// pseudo-terminal is connected from the panel and keyed by the macros, its
// echo and busy reports reach the panel; a fake Yaesu radio's own keyer
// sends the ESM macros, and Esc and the first letter of a call stop it.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeRig } from "./fake_rig.mjs";
import { api, artifactPath, browser, eventually, openFrame, openPreferences, result, saveCAT, seededPage, seedStation, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 180_000 };
// Bytes as the fake keyer reports them, spaced so that a match never straddles two bytes.
const spaced = (h) => ` ${(h.match(/../g) ?? []).join(" ")} `;
const hex = (text) => spaced(Buffer.from(text, "latin1").toString("hex").toUpperCase()).trim();

async function saveKeyer(k, change) {
  const s = await result(k, "GetWinkeyerSettings");
  const { json } = await api(k, "SaveWinkeyerSettings", [{ ...s, ...change }]);
  if (!json || "error" in json) throw new Error(`SaveWinkeyerSettings: ${JSON.stringify(json)}`);
}

test("the panel connects the WinKeyer, keys its macros and shows its echo and busy reports", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const keyer = await fakeRig(t, "winkeyer", "23");
  if (!keyer) return;
  const k = await serve(t);
  await seedStation(k, { callsign: "K1ABC", my_grid: "FN42" });
  const page = await seededPage(b);
  // The pseudo-terminal is not among the system's serial ports: the page is told of it.
  const tap = await tapBridge(page, { answer: { ListSerialPorts: [keyer.path] } });
  await openFrame(page, k);

  // Tools → "WinKeyer CW keyer" shows the panel and saves the setting at once.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "WinKeyer CW keyer" }).click();
  const panel = page.locator("[data-cw-keyer=winkeyer]");
  await panel.waitFor();
  await eventually(async () => (await result(k, "GetWinkeyerSettings")).enabled === true, { what: "enabled saved" });
  assert.equal(await panel.locator("[data-wk-status]").getAttribute("title"), "Disconnected");
  assert.ok(await panel.locator("input[name=wk_text]").isDisabled(), "the text field waits for a connection");
  assert.ok(await panel.locator("[data-wk-macro='1']").isDisabled(), "so do the macros");
  assert.ok(await panel.locator("[data-wk-connect]").isDisabled(), "Connect waits for a port");

  // The chosen port is saved at once; Connect reaches the keyer (Host Open) and it answers its version.
  await panel.locator("select[name=wk_port]").selectOption(keyer.path);
  await eventually(async () => (await result(k, "GetWinkeyerSettings")).port === keyer.path, { what: "port saved" });
  await panel.locator("[data-wk-connect]").click();
  await panel.locator("[data-wk-status=connected]").waitFor({ timeout: 30_000 });
  assert.equal(await panel.locator("[data-wk-status]").getAttribute("title"), "Connected (v23)");
  const rx = () => spaced(keyer.heard.filter((l) => l.startsWith("rx ")).map((l) => l.slice(3)).join(""));
  // The text as the keyer keys it: the status requests (15) the program puts
  // between pieces of a long text are answered at once, not keyed.
  const sent = () => rx().replace(/ 15(?= )/g, "");
  assert.ok(rx().includes(" 00 02 "), `Host Open: ${rx()}`);

  // A macro written in the CW Keyer section, without a label: its button reads "Macro {n}".
  const prefs = await openPreferences(page, "CW Keyer");
  const section = prefs.locator("[data-keyer-settings]");
  await section.waitFor();
  await section.locator("[data-wk-macro-row]").nth(11).waitFor();
  assert.equal(await section.locator("[data-wk-macro-row]").count(), 12);
  assert.equal(await section.locator("input[name=wk_text_3]").inputValue(), "<CALL> UR <STX> <STX> = ");
  await section.locator("input[name=wk_text_10]").fill("TEST <3>");
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await prefs.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  assert.equal((await result(k, "GetWinkeyerSettings")).macros[9].text, "TEST <3>");
  await page.keyboard.press("Escape");
  await prefs.waitFor({ state: "detached" });
  await eventually(async () => ((await panel.locator("[data-wk-macro='10']").textContent()) ?? "").trim() === "F10 Macro 10", {
    what: "the unlabelled macro's button",
  });

  // F1 from the callsign field: the default CQ with the station's call, one blank at the end.
  await page.locator("[data-entry-strip] input[name=callsign]").focus();
  await page.keyboard.press("F1");
  const cq = hex("CQ CQ DE K1ABC K1ABC K ");
  await eventually(() => sent().includes(cq), { timeoutMs: 30_000, what: `the CQ at the keyer (${rx()})` });
  assert.equal(await panel.locator("[data-wk-tx]").textContent(), "CQ CQ DE K1ABC K1ABC K");

  // What the keyer echoes is appended to the TX line; its busy report shows as sending.
  keyer.tell("echo CQ CQ");
  await eventually(async () => ((await panel.locator("[data-wk-tx]").textContent()) ?? "").endsWith("KCQ CQ"), { what: "the echo" });
  keyer.tell("tx C4");
  await panel.locator("[data-wk-status=busy]").waitFor();
  assert.equal(await panel.locator("[data-wk-status]").getAttribute("title"), "Sending…");
  await page.locator("[data-cw-keyer]").screenshot({ path: await artifactPath("keyer-panel.png") });
  keyer.tell("tx C0");
  await panel.locator("[data-wk-status=connected]").waitFor();

  // Esc with the keyer active stops it and, as set by default, clears the entry.
  // (The first letter of a call stops the keyer too: Esc must add its own stop.)
  await page.locator("[data-entry-strip] input[name=callsign]").fill("W1AW");
  await eventually(() => tap.of("WinkeyerStop").length === 1, { what: "the stop on the first letter" });
  await page.keyboard.press("Escape");
  await eventually(() => tap.of("WinkeyerStop").length === 2, { what: "the stop on Esc" });
  await eventually(async () => (await page.locator("[data-entry-strip] input[name=callsign]").inputValue()) === "", { what: "the cleared entry" });

  // The macro with a repeat marker goes out three times.
  await page.keyboard.press("F10");
  await eventually(() => sent().includes(hex("TEST TEST TEST ")), { what: "the repeated text" });

  // The speed arrows step it by one and save it; the keyer gets the new speed.
  await panel.locator("[data-wk-faster]").click();
  await eventually(async () => (await result(k, "GetWinkeyerSettings")).wpm === 26, { what: "the speed saved" });
  assert.deepEqual(tap.last("WinkeyerSetSpeed")?.args, [26]);
  await eventually(() => rx().includes(" 02 1A "), { what: "the speed command" });

  // Auto-call: a CQ macro goes out again after its length and the gap, until Stop; the switch follows the profile.
  const gap = panel.locator("input[name=wk_auto_call_secs]");
  await gap.fill("0");
  await gap.blur();
  await panel.locator("input[name=wk_auto_call]").check();
  await eventually(async () => (await result(k, "GetUIPref", ["karvex.wkAutoCall"])) === "1", { what: "auto-call stored" });
  assert.equal(await result(k, "GetUIPref", ["karvex.wkAutoCallSecs"]), "0");
  const count = () => sent().split(cq).length - 1;
  const cqs = count();
  await page.keyboard.press("F1");
  await panel.locator("[data-wk-looping]").waitFor();
  await eventually(() => count() >= cqs + 2, { timeoutMs: 40_000, what: "the CQ sent again" });
  const stopsBefore = tap.of("WinkeyerStop").length;
  await panel.locator("[data-wk-stop]").click();
  await panel.locator("[data-wk-looping]").waitFor({ state: "detached" });
  await eventually(() => tap.of("WinkeyerStop").length === stopsBefore + 1, { what: "the stop" });
  await panel.locator("input[name=wk_auto_call]").uncheck();

  // A failed send shows its text on the message line.
  tap.refuse("WinkeyerSend", "winkeyer: the keyer did not take the text");
  await page.keyboard.press("F7");
  await page.getByTestId("status-bar").getByText("winkeyer: the keyer did not take the text").waitFor();
  tap.refuse("WinkeyerSend", null);

  // Send-on-type: each character goes out as typed, unfilled; a deleted one is one backspace; Enter only clears.
  await panel.locator("input[name=wk_send_on_type]").check();
  await eventually(async () => (await result(k, "GetWinkeyerSettings")).send_on_type === true, { what: "send-on-type saved" });
  await panel.locator("[data-wk-send]").getByText("Clear").waitFor();
  const typed = panel.locator("input[name=wk_text]");
  const beforeTyping = sent().length;
  await typed.pressSequentially("5N*");
  // "*" goes out as typed, not as the station's call (the keyer itself drops what it cannot send).
  await eventually(() => sent().slice(beforeTyping - 1).includes(hex("5N")), { what: "the typed characters at the keyer" });
  await eventually(() => tap.of("WinkeyerSend").slice(-3).map((c) => c.args[0]).join("|") === "5|N|*", { what: "one send per character" });
  await typed.press("Backspace");
  await eventually(() => tap.of("WinkeyerBackspace").length === 1, { what: "one backspace" });
  await eventually(() => sent().slice(beforeTyping - 1).includes(" 08 "), { what: "the backspace at the keyer" });
  const sends = tap.of("WinkeyerSend").length;
  await typed.press("Enter");
  await eventually(async () => (await typed.inputValue()) === "", { what: "the field cleared" });
  assert.equal(tap.of("WinkeyerSend").length, sends, "Enter sends nothing more");

  // The hide button turns the panel off and disconnects the keyer (Host Close).
  const beforeHide = rx().length;
  await panel.locator("[data-wk-hide]").click();
  await panel.waitFor({ state: "detached" });
  await eventually(async () => (await result(k, "GetWinkeyerSettings")).enabled === false, { what: "disabled saved" });
  await eventually(() => rx().slice(beforeHide - 1).includes(" 00 03 "), { what: "Host Close" });
  assert.equal((await result(k, "GetWinkeyerStatus")).connected, false);
});

test("the Yaesu radio's keyer sends the ESM macros; Esc and the first letter of a call stop it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const radio = await fakeRig(t, "yaesu");
  if (!radio) return;
  const k = await serve(t);
  await seedStation(k, { callsign: "K1ABC", my_grid: "FN42" });
  await saveCAT(k, { enabled: true, backend: "yaesu", yaesu_port: radio.path, yaesu_baud: 38400 });
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: "the Yaesu connected" });
  radio.tell("set MD0 3");
  const macros = (await result(k, "GetWinkeyerSettings")).macros;
  macros[5] = { label: "TU", text: "TU <LOGQSO>" };
  await saveKeyer(k, { enabled: true, engine: "yaesu", esm: true, esc_clears_call: false, macros });
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const panel = page.locator("[data-cw-keyer=yaesu]");
  await panel.locator("[data-wk-rig-ready='1']").waitFor({ timeout: 30_000 });
  const call = page.locator("[data-entry-strip] input[name=callsign]");
  await eventually(async () => (await page.locator("[data-entry-strip] select[name=mode]").inputValue()) === "CW", { what: "the entry in CW" });
  // The radio's keyer gets the text in KY commands, without the closing blank.
  const keyed = () => radio.heard.filter((l) => l.startsWith("key ")).map((l) => l.slice(4).trim());

  // Enter in the empty callsign field: F1.
  await call.focus();
  await page.keyboard.press("Enter");
  await eventually(() => keyed().includes("CQ CQ DE K1ABC K1ABC K"), { timeoutMs: 30_000, what: `the CQ keyed (${keyed()})` });

  // The first letter of a call stops the radio's keyer.
  const stops = () => tap.of("YaesuStopCW").length;
  await call.pressSequentially("W");
  await eventually(() => stops() === 1, { what: "the stop on the first letter" });
  await call.pressSequentially("1AW");
  assert.equal(stops(), 1, "the letters after the first do not stop it again");

  // Enter in the filled call: F2, then the cursor moves to RST sent, where Enter sends F3.
  await page.keyboard.press("Enter");
  await eventually(() => keyed().includes("W1AW"), { what: `the call keyed (${keyed()})` });
  await eventually(async () => page.evaluate(() => document.activeElement?.getAttribute("name") === "rst_sent"), { what: "the cursor in RST sent" });
  await page.keyboard.press("Enter");
  await eventually(() => keyed().includes("W1AW UR 5NN 5NN ="), { what: `the report keyed (${keyed()})` });

  // Esc with "Esc clears the call" off: the keyer stops, the call stays.
  await page.keyboard.press("Escape");
  await eventually(() => stops() === 2, { what: "the stop on Esc" });
  assert.equal(await call.inputValue(), "W1AW");

  // A log mark logs the contact once the text before it is handed over.
  const before = Number(await result(k, "CountQSO"));
  await page.keyboard.press("F6");
  await eventually(async () => Number(await result(k, "CountQSO")) === before + 1, { what: "the contact logged" });
  assert.ok(keyed().includes("TU"), keyed());
  await eventually(async () => (await call.inputValue()) === "", { what: "the entry cleared by the log" });

  // Without a callsign the log mark's Log action refuses.
  await page.keyboard.press("F6");
  await page.getByTestId("status-bar").getByText("Callsign required").waitFor();
  assert.equal(Number(await result(k, "CountQSO")), before + 1);
});

test("the CW Keyer section shows each engine's own fields, saves the whole record and follows a profile switch", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const other = await result(k, "SaveProfile", [{ id: 0, name: "Portable", callsign: "F4TST/P" }]);
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "CW Keyer");
  const section = prefs.locator("[data-keyer-settings]");
  await section.waitFor();
  const shown = async (name) => (await section.locator(`[name=${name}]`).count()) > 0;
  const engine = section.locator("select[name=engine]");

  // The engines in their order, and the TCI entry there but not to choose.
  const options = await engine.locator("option").evaluateAll((os) => os.map((o) => [o.value, o.disabled]));
  assert.deepEqual(options, [["winkeyer", false], ["serial", false], ["icom", false], ["yaesu", false], ["flex", false], ["tci", true]]);

  const cases = [
    ["winkeyer", ["port", "baud", "wpm", "weight", "lead_in_ms", "tail_ms", "ratio", "farnsworth", "sidetone_hz", "mode", "swap", "autospace", "use_ptt", "serial_echo", "wk_trace"], ["cw_key_line", "cw_invert"]],
    ["serial", ["port", "cw_key_line", "wpm", "farnsworth", "lead_in_ms", "tail_ms", "use_ptt", "cw_invert"], ["baud", "weight", "ratio", "sidetone_hz", "wk_trace"]],
    ["icom", ["wpm"], ["port", "baud", "weight", "cw_key_line", "wk_trace"]],
    ["yaesu", ["wpm"], ["port", "baud", "weight", "cw_key_line"]],
    ["flex", ["wpm"], ["port", "baud", "weight", "cw_key_line"]],
  ];
  for (const [id, yes, no] of cases) {
    await engine.selectOption(id);
    for (const f of yes) assert.ok(await shown(f), `${id} shows ${f}`);
    for (const f of no) assert.ok(!(await shown(f)), `${id} hides ${f}`);
    for (const f of ["enabled", "esc_clears_call", "esm", "wk_label_1", "wk_text_12"]) assert.ok(await shown(f), `${id} shows ${f}`);
  }
  // A rig engine with rig control off warns, naming it disabled; the Yaesu one has its hint.
  await engine.selectOption("icom");
  assert.match(await section.locator("[data-wk-cat-warning]").textContent(), /set to disabled/);
  await engine.selectOption("yaesu");
  await section.getByText("The Yaesu keys CW itself").waitFor();

  // Choosing the serial-line keyer ticks its push-to-talk.
  await engine.selectOption("winkeyer");
  await section.locator("input[name=use_ptt]").uncheck();
  await engine.selectOption("serial");
  assert.equal(await section.locator("input[name=use_ptt]").isChecked(), true);
  await engine.selectOption("winkeyer");

  // The trace box switches the trace at once, without Save.
  await section.locator("input[name=wk_trace]").check();
  await eventually(async () => (await result(k, "WinkeyerTraceEnabled")) === true, { what: "the trace on" });
  assert.deepEqual(tap.last("SetWinkeyerTrace")?.args, [true]);

  // A number that does not parse takes its default; the macros and the rest are saved as a whole.
  await section.locator("input[name=wpm]").fill("");
  await section.locator("input[name=weight]").fill("62");
  await section.locator("input[name=wk_label_11]").fill("Contest");
  await section.locator("input[name=wk_text_11]").fill("<CALL> 5NN <CONT_TX>");
  await section.locator("input[name=esm]").check();
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await prefs.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  const saved = await result(k, "GetWinkeyerSettings");
  assert.deepEqual([saved.wpm, saved.weight, saved.esm, saved.engine, saved.use_ptt], [25, 62, true, "winkeyer", true]);
  assert.deepEqual(saved.macros[10], { label: "Contest", text: "<CALL> 5NN <CONT_TX>" });
  assert.equal(saved.macros[2].text, "<CALL> UR <STX> <STX> = ");

  // Another profile has its own keyer settings: the section reads them.
  await section.locator("input[name=wk_text_1]").fill("CQ TEST unsaved");
  await result(k, "ActivateProfile", [other.id]);
  await eventually(async () => (await section.locator("input[name=wk_text_1]").inputValue()) === "CQ CQ DE <MY_CALL> <MY_CALL> K", {
    timeoutMs: 30_000,
    what: "the other profile's macros shown",
  });
  assert.equal(await section.locator("input[name=esm]").isChecked(), false);
});
