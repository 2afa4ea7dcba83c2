// Rig control seen from the page, against the real program and a TS-2000
// played on a pseudo-terminal: the entry strip follows the rig, a typed
// frequency tunes it, and the status bar's CAT light names it; the rig shared
// with other programs over TCP, switched on in the CAT section.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";

import { fakeFlex } from "./fake_flex.mjs";
import { fakeKenwood } from "./fake_kenwood.mjs";
import { browser, eventually, openFrame, openPreferences, result, saveCAT, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

test("the entry strip follows the rig, a typed frequency tunes it, and the CAT light names it", T, async (t) => {
  const radio = await fakeKenwood(t);
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const light = page.getByTestId("cat-light");
  assert.equal((await light.textContent()).trim(), "CAT off");

  await saveCAT(k, { enabled: true, backend: "kenwood", kenwood_port: radio.path, kenwood_host: "" });
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: "CAT connected" });
  const freq = page.locator("input[name=freq]");
  await eventually(async () => (await freq.inputValue()) === "14.074", { timeoutMs: 30_000, what: "14.074 MHz shown" });
  const band = page.locator("[data-entry-strip] select").first();
  assert.equal(await band.inputValue(), "20m");
  await eventually(async () => (await light.textContent()).trim() === "TS-2000", { what: "the rig's name" });

  await freq.fill("7.1");
  await freq.press("Tab");
  await eventually(() => radio.sets.includes("FA00007100000;"), { what: "the rig tuned to 7.1 MHz" });
  await eventually(async () => (await band.inputValue()) === "40m", { what: "the band following the rig" });

  // Out of range: nothing is sent. A good frequency typed next reaches the
  // rig behind whatever the bad one would have sent.
  await freq.fill("3500");
  await freq.press("Tab");
  await freq.fill("7.2");
  await freq.press("Tab");
  await eventually(() => radio.sets.includes("FA00007200000;"), { timeoutMs: 30_000, what: "the rig tuned to 7.2 MHz" });
  assert.ok(!radio.sets.some((s) => s.startsWith("FA0000350")), radio.sets.join(" "));

  await saveCAT(k, { enabled: false });
  await eventually(async () => (await light.textContent()).trim() === "CAT off", { what: "CAT off" });
});

test("a serial port the list does not show can be typed, and the radio on it connects", T, async (t) => {
  const radio = await fakeKenwood(t);
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "CAT interface");
  const section = prefs.locator("[data-cat-section]");
  await section.locator("input[name=enabled]").check();
  await section.locator("select[name=backend]").selectOption("kenwood");
  // A pseudo-terminal is no tty with hardware behind it: the list leaves it out.
  const listed = await section.locator("datalist#kenwood_port-choices option").evaluateAll((os) => os.map((o) => o.value));
  assert.ok(!listed.includes(radio.path), listed.join(" "));
  await section.locator("input[name=kenwood_port]").fill(radio.path);
  await prefs.getByRole("button", { name: "Save and close" }).click();
  // The dialog closes once every section is saved; a section that fails keeps
  // it open with its error, which the failure then names. On a busy machine the
  // saves may take a while, so this waits for either outcome, not for a fixed
  // time.
  const outcome = await eventually(
    async () => {
      if ((await prefs.count()) === 0) return "closed";
      const failed = prefs.locator("[data-settings-message=error]");
      if (await failed.count()) return `save failed: ${await failed.textContent()}`;
      return null;
    },
    { timeoutMs: 60_000, what: "the Preferences dialog closed after saving" },
  ).catch(async (e) => {
    await page.screenshot({ path: new URL("./artifacts/cat-prefs-not-closed.png", import.meta.url).pathname });
    const shown = await prefs.locator("[data-settings-message]").getAttribute("data-settings-message").catch(() => "?");
    throw new Error(`${e.message}; message state "${shown}"`);
  });
  assert.equal(outcome, "closed");
  assert.equal((await result(k, "GetCATSettings")).kenwood_port, radio.path);
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: "CAT connected" });
});

test("a rig that connects while Preferences is open keeps what was typed, and Save and close still closes", T, async (t) => {
  const radio = await fakeFlex(t);
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "CAT interface");
  const section = prefs.locator("[data-cat-section]");
  await section.locator("select[name=backend]").selectOption("kenwood");
  await section.locator("input[name=kenwood_port]").fill("/dev/ttyUSB7");

  // Another program (a script here) turns rig control on: the rig's own
  // section shows up in the open dialog.
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  await prefs.locator("nav").getByRole("button", { name: "FlexRadio", exact: true }).waitFor();
  assert.equal(await section.locator("select[name=backend]").inputValue(), "kenwood");
  assert.equal(await section.locator("input[name=kenwood_port]").inputValue(), "/dev/ttyUSB7");

  await prefs.getByRole("button", { name: "Save and close" }).click();
  await eventually(async () => (await prefs.count()) === 0, { timeoutMs: 60_000, what: "the Preferences dialog closed" });
  const saved = await result(k, "GetCATSettings");
  assert.equal(saved.backend, "kenwood");
  assert.equal(saved.kenwood_port, "/dev/ttyUSB7");
  await saveCAT(k, { enabled: false });
});

test("a FlexRadio on the network: the entry strip follows its slice and a typed frequency tunes it", T, async (t) => {
  const radio = await fakeFlex(t);
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);

  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: radio.port });
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: "CAT connected" });
  const freq = page.locator("input[name=freq]");
  await eventually(async () => (await freq.inputValue()) === "14.074", { what: "14.074 MHz shown" });
  const band = page.locator("[data-entry-strip] select").first();
  assert.equal(await band.inputValue(), "20m");
  const state = await result(k, "GetCATState");
  assert.equal(state.backend, "flex");
  assert.equal(state.rig, "FLEX-6600");

  await freq.fill("7.1");
  await freq.press("Tab");
  await eventually(() => radio.commands.includes("slice t 0 7.100000"), { what: "the slice tuned to 7.1 MHz" });
  await eventually(async () => (await band.inputValue()) === "40m", { what: "the band following the slice" });

  await saveCAT(k, { enabled: false });
});

/** A TCP port nothing listens on now. */
async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

/** Sends one request line from `from` and gives what came back before the server went quiet or hung up. */
function ask(port, line, from) {
  return new Promise((resolve) => {
    let got = "";
    const c = net.connect({ port, host: "127.0.0.1", localAddress: from }, () => c.write(line));
    c.setTimeout(3000, () => c.destroy());
    c.on("data", (d) => {
      got += d.toString("latin1");
      if (got.endsWith("\n")) c.end();
    });
    c.on("error", () => {});
    c.on("close", () => resolve(got));
  });
}

test("the rig shared from the CAT section answers other programs, only the listed other machines", T, async (t) => {
  const radio = await fakeKenwood(t);
  const k = await serve(t);
  const b = await browser(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const port = await freePort();
  const prefs = await openPreferences(page, "CAT interface");
  const section = prefs.locator("[data-cat-section]");
  await section.locator("input[name=enabled]").check();
  await section.locator("select[name=backend]").selectOption("kenwood");
  await section.locator("input[name=kenwood_port]").fill(radio.path);
  // The other machines' switch and list show only with sharing on, the list
  // only with the switch on.
  assert.equal(await section.locator("input[name=share_network]").count(), 0);
  await section.locator("input[name=share_enabled]").check();
  const portField = section.locator("input[name=share_port]");
  await portField.fill(String(port));
  await portField.press("Tab");
  assert.equal(await section.locator("input[name=share_allow]").count(), 0);
  await section.locator("input[name=share_network]").check();
  await section.locator("input[name=share_allow]").fill(" 127.0.0.2 ");
  await prefs.getByRole("button", { name: "Save and close" }).click();
  await eventually(async () => (await prefs.count()) === 0, { timeoutMs: 60_000, what: "the Preferences dialog closed" });

  const s = await result(k, "GetCATSettings");
  assert.equal(s.share_enabled, true);
  assert.equal(s.share_port, port);
  assert.equal(s.share_network, true);
  assert.equal(s.share_allow, "127.0.0.2");
  await eventually(async () => (await result(k, "GetCATState")).freq_hz === 14074000, { what: "the rig read" });
  await eventually(async () => (await ask(port, "f\n", "127.0.0.2")) === "14074000\n", { what: "a listed machine served" });
  assert.equal(await ask(port, "\\chk_vfo\n", "127.0.0.1"), "CHKVFO 0\n");
  assert.equal(await ask(port, "f\n", "127.0.0.3"), "");

  await saveCAT(k, { share_network: false });
  await eventually(async () => (await ask(port, "f\n", "127.0.0.1")) === "14074000\n", { what: "shared again after the reload" });
  await saveCAT(k, { enabled: false });
  await eventually(async () => (await ask(port, "f\n", "127.0.0.1")) === "", { what: "sharing ended with rig control" });
});
