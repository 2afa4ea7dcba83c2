// Logging from the entry strip as an operator does, each contact read back
// from the core: the lookup details that belong to the call logged, a call
// logged before its lookup answered, the band that must hold the frequency
// (typed, chosen while a TS-2000 on a pseudo-terminal is connected, and in
// the editor), a typed frequency sent to the radio once, and the keyboard.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fakeKenwood } from "./fake_kenwood.mjs";
import { api, browser, clean, eventually, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

const valueOf = (input, want) =>
  eventually(async () => ((await input.inputValue()) === want ? true : null), { what: `field holding ${want}` });

/** The stored contacts of a call, waiting until `count` are there. */
async function storedOf(k, callsign, count = 1) {
  let found = [];
  await eventually(
    async () => {
      const list = await result(k, "ListQSO", [{ limit: 100 }]);
      found = list.filter((q) => q.callsign === callsign);
      return found.length >= count;
    },
    { what: `${count} contact(s) of ${callsign} stored` },
  );
  return found;
}

async function saveCAT(k, change) {
  const s = await result(k, "GetCATSettings");
  const { json } = await api(k, "SaveCATSettings", [{ ...s, ...change }]);
  assert.ok(json && !("error" in json), JSON.stringify(json));
}

/** The page with its entry strip shown; `tap` sees the page's calls to the core. */
async function stripPage(b, k, storage = {}) {
  const page = await seededPage(b, storage);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const strip = page.locator("[data-entry-strip]");
  await strip.waitFor();
  return { page, strip, tap };
}

test("the lookup details go with their call: a new call drops them, and a call logged at once gets its entity", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const { page, strip } = await stripPage(b, k);
  const call = strip.locator("input[name=callsign]");
  const country = strip.locator("input[name=country]");

  // The answer for the first call fills the country; another call typed
  // over it and logged at once must not carry it.
  await call.fill("dl5aaa");
  await valueOf(country, "Fed. Rep. of Germany");
  await call.press("Control+a");
  await page.keyboard.type("i1aaa");
  assert.equal(await country.inputValue(), "", "the old call's country left with it");
  await page.keyboard.press("Enter");
  const [italy] = await storedOf(k, "I1AAA");
  assert.equal(italy.country, "Italy");
  assert.equal(italy.dxcc, 248);
  assert.equal(italy.cont, "EU");
  await valueOf(call, "");

  // Clearing the call clears what its answer filled; a value typed stays.
  await call.fill("dl5aaa");
  await valueOf(country, "Fed. Rep. of Germany");
  await strip.locator("input[name=name]").fill("Hans");
  await call.fill("");
  await valueOf(country, "");
  assert.equal(await strip.locator("input[name=name]").inputValue(), "Hans");
  await strip.getByRole("button", { name: "Clear" }).click();

  // Enter before the lookup answered: the core gives the entity.
  await call.fill("ea8abc");
  await call.press("Enter");
  const [canary] = await storedOf(k, "EA8ABC");
  assert.deepEqual(
    [canary.country, canary.dxcc, canary.cqz, canary.ituz, canary.cont],
    ["Canary Islands", 29, 33, 36, "AF"],
  );
  clean(page);
});

test("the band follows a typed frequency; a band that does not hold it is refused in the strip and the editor", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const { page, strip, tap } = await stripPage(b, k, { "karvex.activeTab": "recent" });
  const band = strip.locator("select[name=band]");
  const freq = strip.locator("input[name=freq]");
  assert.equal(await band.inputValue(), "20m");

  await strip.locator("input[name=callsign]").fill("dl1abc");
  await freq.fill("7.155");
  assert.equal(await band.inputValue(), "40m", "the band follows the frequency");
  // Enter in the band select logs like any other field.
  await band.focus();
  await page.keyboard.press("Enter");
  const [logged] = await storedOf(k, "DL1ABC");
  assert.deepEqual([logged.band, logged.freq_hz], ["40m", 7_155_000]);
  await valueOf(strip.locator("input[name=callsign]"), "");

  // A band chosen against the frequency: refused, with the reason.
  await strip.locator("input[name=callsign]").fill("dl2abc");
  await band.selectOption("20m");
  await strip.locator("input[name=callsign]").press("Enter");
  await page.getByText("Band 20m does not hold 7.155 MHz: that frequency is on 40m").waitFor();
  // Put right and logged: had the refused Enter still gone to the core, its
  // call would have left the page first.
  const adds = tap.of("AddQSO").length;
  await band.selectOption("40m");
  await strip.locator("input[name=callsign]").press("Enter");
  const [kept] = await storedOf(k, "DL2ABC");
  assert.equal(tap.of("AddQSO").length, adds + 1, "only the contact put right went to the core");
  assert.equal(kept.band, "40m");
  assert.equal((await result(k, "ListQSO", [{ limit: 10 }])).filter((q) => q.callsign === "DL2ABC").length, 1);

  // The editor refuses the same, and the stored contact stays as it was.
  const row = page.locator("[data-grid=log] .ag-row", {
    has: page.locator(".ag-cell[col-id=callsign]", { hasText: /^DL1ABC$/ }),
  });
  await row.dblclick();
  const editor = page.getByRole("dialog").filter({ has: page.locator("input[name=qso_start]") });
  await editor.waitFor();
  await editor.locator("select[name=band]").selectOption("20m");
  await editor.getByRole("button", { name: "Save changes" }).click();
  await editor.getByText("Band 20m does not hold 7.155 MHz: that frequency is on 40m").waitFor();
  assert.equal((await result(k, "GetQSO", [logged.id])).band, "40m");
  clean(page);
});

test("with the radio connected, a band or mode chosen in the strip tunes it, and a typed frequency goes once", T, async (t) => {
  const radio = await fakeKenwood(t, { freqHz: 21_074_000, mode: "3" });
  const k = await serve(t);
  const b = await browser(t);
  if (!b) return;
  const { page, strip, tap } = await stripPage(b, k);
  await saveCAT(k, { enabled: true, backend: "kenwood", kenwood_port: radio.path, kenwood_host: "" });
  const band = strip.locator("select[name=band]");
  const mode = strip.locator("select[name=mode]");
  const freq = strip.locator("input[name=freq]");
  await valueOf(freq, "21.074");
  assert.equal(await band.inputValue(), "15m");
  assert.equal(await mode.inputValue(), "CW");

  await band.selectOption("20m");
  await eventually(() => radio.sets.includes("FA00014150000;"), { what: "the radio tuned to 20m" });
  await mode.selectOption("SSB");
  await eventually(() => radio.sets.includes("MD2;"), { what: "the radio set to upper sideband" });
  // The strip follows what the radio then reports.
  await valueOf(freq, "14.15");
  await valueOf(mode, "SSB");
  await strip.locator("input[name=callsign]").fill("dl3abc");
  await strip.locator("input[name=callsign]").press("Enter");
  const [logged] = await storedOf(k, "DL3ABC");
  assert.deepEqual([logged.band, logged.mode, logged.freq_hz], ["20m", "SSB", 14_150_000]);
  await valueOf(strip.locator("input[name=callsign]"), "");

  // A typed frequency and Enter: sent and logged on Enter, not sent again
  // when the field then loses the focus to the callsign.
  await strip.locator("input[name=callsign]").fill("dl4abc");
  await freq.fill("14.2");
  await freq.press("Enter");
  const [typed] = await storedOf(k, "DL4ABC");
  assert.deepEqual([typed.band, typed.freq_hz], ["20m", 14_200_000]);
  await eventually(() => radio.sets.includes("FA00014200000;"), { what: "the typed frequency sent" });
  const callsign = strip.locator("input[name=callsign]");
  await eventually(() => callsign.evaluate((el) => el === document.activeElement), { what: "the callsign field focused" });
  // Another frequency typed and left with Tab goes to the radio behind
  // anything the first field's blur would have sent.
  await freq.fill("14.25");
  await freq.press("Tab");
  await eventually(() => radio.sets.includes("FA00014250000;"), { what: "the next typed frequency sent" });
  const typedSends = tap.of("SetCATFrequency").filter((c) => c.args[0] === 14_200_000);
  assert.equal(typedSends.length, 1, JSON.stringify(tap.of("SetCATFrequency")));
  assert.equal(radio.sets.filter((s) => s === "FA00014200000;").length, 1, radio.sets.join(" "));
  clean(page);
});

test("after the first-run dialog the callsign field has the keyboard", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t, { station: false });
  const { page } = await stripPage(b, k);
  const dialog = page.getByRole("dialog", { name: "Welcome to Karvex" });
  await dialog.waitFor();
  await dialog.locator("input[name=callsign]").fill("f4ab");
  await dialog.locator("input[name=locator]").fill("jn18");
  await dialog.getByRole("button", { name: "Save and start" }).click();
  await dialog.waitFor({ state: "detached" });
  const call = page.locator("[data-entry-strip] input[name=callsign]");
  await eventually(() => call.evaluate((el) => el === document.activeElement), { what: "the callsign field focused" });
  await page.keyboard.type("dl6abc");
  await page.keyboard.press("Enter");
  await storedOf(k, "DL6ABC");
  clean(page);
});
