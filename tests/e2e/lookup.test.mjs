// The callsign lookup against the real program: the Callsign Lookup
// section of the preferences (passwords never shown back, the credentials
// test), the entry strip filling its empty fields from a lookup (here the
// country file's answer, as no service is configured), and the refusal of
// addresses other than http(s).
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, browser, clean, eventually, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const valueOf = (input, want) =>
  eventually(async () => ((await input.inputValue()) === want ? true : null), { what: `field holding ${want}` });

const T = { timeout: 120_000 };

async function openLookupSection(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  await prefs.locator("nav").getByRole("button", { name: "Callsign Lookup", exact: true }).click();
  await prefs.locator("[data-lookup-section]").waitFor();
  return prefs;
}

test("the Callsign Lookup section saves the accounts and never shows a password back", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);

  let prefs = await openLookupSection(page);
  const section = prefs.locator("[data-lookup-section]");
  // A test without a password, typed or stored: the core's words.
  await section.locator("[data-lookup-test=hamqth]").click();
  await section.getByRole("alert").filter({ hasText: "user and password required" }).waitFor();

  await section.locator("input[name=qrz_user]").fill("Q1USER");
  await section.locator("input[name=qrz_password]").fill("<b>pass;word</b>");
  await section.locator("select[name=primary]").selectOption("qrz");
  await section.locator("input[name=cache_ttl_days]").fill("12");
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });

  const stored = await result(k, "GetLookupSettings");
  assert.equal(stored.qrz_user, "Q1USER");
  assert.equal(stored.qrz_password, "");
  assert.equal(stored.primary, "qrz");
  assert.equal(stored.cache_ttl_days, 12);

  prefs = await openLookupSection(page);
  const again = prefs.locator("[data-lookup-section]");
  assert.equal(await again.locator("input[name=qrz_user]").inputValue(), "Q1USER");
  assert.equal(await again.locator("input[name=qrz_password]").inputValue(), "");
  // Saving with the empty field keeps the stored password (the test then
  // finds one and goes on to the service rather than asking for it).
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await prefs.getByText("Settings saved.").waitFor();
  assert.equal((await result(k, "GetLookupSettings")).qrz_password, "");
  await again.locator("[data-lookup-clear]").click();
  await again.getByText("Lookup cache cleared.").waitFor();
});

test("a saved lookup password is removed by its Clear button, the other one kept", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await result(k, "SaveLookupSettings", [
    { qrz_user: "Q1USER", qrz_password: "pass;word", hamqth_user: "H1USER", hamqth_password: "other", cache_ttl_days: 30 },
  ]);
  // With no password typed, the credentials test takes the saved one, so it
  // only asks for a password when none is saved.
  const missing = async (provider, user) =>
    (await api(k, "TestLookupProvider", [provider, "", user, ""])).json?.error === "user and password required";
  assert.equal(await missing("qrz", "Q1USER"), false);

  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openLookupSection(page);
  const section = prefs.locator("[data-lookup-section]");
  const field = section.locator("input[name=qrz_password]");
  await section.locator("[data-clear-secret=qrz_password]").click();
  assert.equal(await field.getAttribute("placeholder"), "Removed when you save");
  assert.equal(await section.locator("[data-clear-secret=qrz_password]").isDisabled(), true);
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });

  assert.equal(await missing("qrz", "Q1USER"), true);
  assert.equal(await missing("hamqth", "H1USER"), false);
  assert.equal((await result(k, "GetLookupSettings")).qrz_user, "Q1USER");
  clean(page);
});

test("the entry strip fills its empty fields from the lookup, while typing or when the field is left", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);

  const page = await seededPage(b);
  await openFrame(page, k);
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("input[name=name]").fill("Typed Name");
  await strip.locator("input[name=callsign]").fill("dl1abc");
  await valueOf(strip.locator("input[name=country]"), "Fed. Rep. of Germany");
  assert.equal(await strip.locator("input[name=name]").inputValue(), "Typed Name", "a typed field stays");
  // Logged with the lookup's details under what the strip sends.
  await strip.locator("input[name=callsign]").press("Enter");
  let list = [];
  await eventually(async () => (list = await result(k, "ListQSO", [{ limit: 1 }])).length === 1, { what: "the contact logged" });
  assert.equal(list[0].callsign, "DL1ABC");
  assert.equal(list[0].country, "Fed. Rep. of Germany");
  assert.equal(list[0].name, "Typed Name");

  // With "karvex.lookupOnBlur" the lookup waits for the field to be left.
  // The page's timers run on a clock the test moves on: the pause in typing
  // that asks otherwise is passed at once.
  const blur = await seededPage(b, { "karvex.lookupOnBlur": "1" });
  await blur.clock.install();
  const tap = await tapBridge(blur);
  await openFrame(blur, k);
  const s2 = blur.locator("[data-entry-strip]");
  await s2.locator("input[name=callsign]").fill("K1ABC");
  await blur.clock.runFor(5_000);
  assert.equal(tap.of("LookupCallsign").length, 0, "asked before the field was left");
  assert.equal(await s2.locator("input[name=country]").inputValue(), "");
  await s2.locator("input[name=callsign]").blur();
  await valueOf(s2.locator("input[name=country]"), "United States");
  // A question asked after the pause would have gone out before the blur's.
  assert.deepEqual(tap.of("LookupCallsign").map((c) => c.args), [["K1ABC"]]);
});

test("OpenExternalURL refuses every address but http(s) ones", T, async (t) => {
  const k = await serve(t);
  for (const [address, error] of [
    ["ftp://x", 'only http(s) URLs allowed, got "ftp://x"'],
    ["example.org", 'only http(s) URLs allowed, got "example.org"'],
    ["HTTP://x", 'only http(s) URLs allowed, got "HTTP://x"'],
    ["  ", "empty URL"],
  ]) {
    const reply = await api(k, "OpenExternalURL", [address]);
    assert.equal(reply.json?.error, error, address);
  }
});
