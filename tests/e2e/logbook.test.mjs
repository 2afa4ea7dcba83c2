// The log views against the real program: the entry strip, the log grid and
// its columns, the filter dialog, the QSO editor, the worked-before panel,
// the context menu and, on a shared MariaDB logbook, contacts logged by a
// second running program.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { api, artifactPath, browser, clean, eventually, localStorageOf, onPath, openFrame, requirePeer, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };
const run = promisify(execFile);

async function addQSO(k, fields) {
  const { json } = await api(k, "AddQSO", [{ id: 0, band: "20m", mode: "SSB", qso_date: "2024-05-01T10:00:00Z", ...fields }]);
  assert.ok(json && typeof json.result === "number", `AddQSO: ${JSON.stringify(json)}`);
  return json.result;
}

async function getQSO(k, id) {
  const { json } = await api(k, "GetQSO", [id]);
  assert.ok(json && json.result, `GetQSO ${id}: ${JSON.stringify(json)}`);
  return json.result;
}

async function activeProfileId(k) {
  const { json } = await api(k, "GetActiveProfile");
  assert.ok(json?.result?.id, `GetActiveProfile: ${JSON.stringify(json)}`);
  return json.result.id;
}

/** The page on the Recent QSOs tab, ready. */
async function logPage(b, k, storage = {}, answer) {
  const page = await seededPage(b, { "karvex.activeTab": "recent", ...storage });
  const watch = answer === undefined ? null : await tapBridge(page, { answer });
  await openFrame(page, k);
  await page.locator("[data-grid=log] .ag-root").waitFor();
  return { page, watch };
}

const logRows = (page) => page.locator("[data-grid=log] .ag-row");

function logRow(page, callsign) {
  return page.locator("[data-grid=log] .ag-row", {
    has: page.locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${callsign}$`) }),
  });
}

/** The leaf columns the log grid shows, by id. */
function shownColumns(page) {
  return page.locator("[data-grid=log] .ag-header-row-column .ag-header-cell").evaluateAll((els) => els.map((e) => e.getAttribute("col-id")));
}

test("the entry strip logs a contact into the grid and the count; it refuses a missing callsign", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "DL1AAA" });
  const { page } = await logPage(b, k);
  const footer = page.locator("footer", { hasText: "QSO count" });
  await footer.getByText("QSO count 1").waitFor();
  await page.locator("[data-log-footer]").getByText("Showing 1 of 1").waitFor();

  const strip = page.locator("[data-entry-strip]");
  await strip.getByRole("button", { name: "Log QSO" }).click();
  await page.getByText("Callsign required").waitFor();
  assert.equal(await logRows(page).count(), 1, "nothing logged without a callsign");

  await strip.locator("input[name=callsign]").fill(" f4xyz ");
  await strip.locator("input[name=freq]").fill("7.0255");
  await strip.locator("input[name=name]").fill("Jo <b>bold</b>");
  await strip.locator("input[name=callsign]").press("Enter");
  await logRow(page, "F4XYZ").waitFor();
  await footer.getByText("QSO count 2").waitFor();
  assert.equal(await strip.locator("input[name=callsign]").inputValue(), "", "the strip is cleared");
  assert.ok(await strip.locator("input[name=callsign]").evaluate((el) => el === document.activeElement), "the callsign field has the focus");
  // Outside text is shown as text.
  assert.equal(await logRow(page, "F4XYZ").locator(".ag-cell[col-id=name]").textContent(), "Jo <b>bold</b>");
  assert.equal(await logRow(page, "F4XYZ").locator(".ag-cell[col-id=freq_hz]").textContent(), "7.025.500");
  await page.screenshot({ path: await artifactPath("logbook-entry.png") });
  clean(page);
});

// A text written into the logbook by another program, in another code page:
// bytes that are not UTF-8. The answers carry U+FFFD in their place, so the
// contact is listed like any other, over HTTP and over the page's socket.
test("a contact whose stored name is not UTF-8 is listed, with U+FFFD for the bad byte", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const id = await addQSO(k, { callsign: "DL1BAD" });
  await run("sqlite3", [join(k.dir, "data", "logbook.db"), `UPDATE qso SET name = CAST(X'436166812E' AS TEXT) WHERE id = ${id}`]);

  const { status, json } = await api(k, "ListQSOFiltered", [{}]);
  assert.equal(status, 200);
  assert.equal(json?.result?.[0]?.name, "Caf\uFFFD.", JSON.stringify(json));

  const { page } = await logPage(b, k);
  await logRow(page, "DL1BAD").waitFor();
  assert.equal(await logRow(page, "DL1BAD").locator(".ag-cell[col-id=name]").textContent(), "Caf\uFFFD.");
  clean(page);
});

test("a contact parked in the outbox is announced by the toast", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const { page } = await logPage(b, k, {}, { AddQSO: -1 });
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("input[name=callsign]").fill("EA3ZZ");
  await strip.getByRole("button", { name: "Log QSO" }).click();
  await page.getByText("Database unreachable — QSO saved locally, will sync automatically").waitFor();
  clean(page);
});

test("15 default columns; choices saved per profile, kept over a reload and reset to the defaults", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "G4ABC", comment: "hello" });
  const id = await activeProfileId(k);
  const key = `p${id}.sorvak.qsoColState.v2`;
  const { page } = await logPage(b, k);
  const defaults = [
    "qso_date", "callsign", "band", "mode", "freq_hz", "rst_sent", "rst_rcvd", "name", "qth", "country", "grid",
    "distance_km", "karvex_qsl_card_sent", "station_callsign", "comment",
  ];
  assert.deepEqual((await shownColumns(page)).sort(), [...defaults].sort());

  await page.locator("[data-grid=log]").getByRole("button", { name: "Columns" }).click();
  const picker = page.getByRole("dialog", { name: "Columns" });
  await picker.getByRole("checkbox", { name: "Comment" }).uncheck();
  await picker.locator("[data-column-group=uploads]").getByRole("button", { name: "all" }).click();
  await page.screenshot({ path: await artifactPath("logbook-columns.png") });
  await picker.getByRole("button", { name: "Done" }).click();
  const shown = await shownColumns(page);
  assert.ok(!shown.includes("comment") && shown.includes("qrzcom_qso_download_date"), shown.join(","));

  const stored = JSON.parse((await localStorageOf(page))[key]);
  assert.equal(stored.find((s) => s.colId === "comment").hide, true);
  await eventually(
    async () => {
      const { json } = await api(k, "GetUIPref", ["sorvak.qsoColState.v2"]);
      return json?.result && JSON.parse(json.result).find((s) => s.colId === "comment")?.hide === true;
    },
    { what: "the column state in the profile's settings" },
  );

  await page.reload();
  await openFrame(page, k);
  await page.locator("[data-grid=log] .ag-root").waitFor();
  await eventually(async () => !(await shownColumns(page)).includes("comment"), { what: "the saved state applied" });

  await page.locator("[data-grid=log]").getByRole("button", { name: "Columns" }).click();
  await page.getByRole("dialog", { name: "Columns" }).getByRole("button", { name: "Reset to defaults" }).click();
  assert.deepEqual((await shownColumns(page)).sort(), [...defaults].sort());
  clean(page);
});

test("the filter dialog: 74 fields, the operators of each kind, presets; a filtered view asks 10,000 rows", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "K1ABC", band: "20m" });
  await addQSO(k, { callsign: "K2ABC", band: "40m" });
  const { page, watch } = await logPage(b, k, {}, { CountQSOFiltered: 12_345 });

  await page.locator("[data-log-footer]").getByRole("button", { name: "Filters" }).click();
  const dialog = page.getByRole("dialog", { name: "QSO filter" });
  await dialog.getByText("No conditions — the list shows all QSOs. Add one below.").waitFor();
  await dialog.getByRole("button", { name: "Add condition" }).click();
  const field = dialog.getByRole("combobox", { name: "Field" });
  const op = dialog.getByRole("combobox", { name: "Operator" });
  assert.equal(await field.locator("option").count(), 74);
  const labels = await field.locator("option").allTextContents();
  assert.deepEqual(labels, [...labels].sort((a, b2) => a.localeCompare(b2)), "fields in the order of their labels");
  assert.deepEqual(await op.locator("option").allTextContents(), [
    "contains", "starts with", "ends with", "equals (=)", "not equal (≠)", "is empty", "is not empty",
  ]);
  // From "contains" on a text field to a number field: its first operator.
  await field.selectOption({ label: "Frequency (MHz)" });
  assert.equal(await op.inputValue(), "eq");
  assert.equal(await op.locator("option").count(), 8);
  await op.selectOption({ label: "not equal (≠)" });
  await field.selectOption({ label: "DXCC" });
  assert.equal(await op.inputValue(), "ne", "kept on a field of the same kind");
  await op.selectOption({ label: "is empty" });
  assert.equal(await dialog.getByRole("textbox", { name: "Value" }).or(dialog.getByRole("spinbutton", { name: "Value" })).isDisabled(), true);

  // A QSL date picked as a date goes as eight digits.
  await field.selectOption({ label: "QSL rcvd date" });
  await op.selectOption({ label: "greater or equal (≥)" });
  await dialog.locator("[data-condition='0'] input[type=date]").fill("2024-05-01");
  await dialog.getByRole("button", { name: "Add condition" }).click();
  await dialog.locator("[data-condition='1']").getByRole("combobox", { name: "Field" }).selectOption({ label: "Band" });
  await dialog.locator("[data-condition='1']").getByRole("combobox", { name: "Operator" }).selectOption({ label: "equals (=)" });
  await dialog.locator("[data-condition='1']").getByRole("textbox", { name: "Value" }).fill("20m");
  await dialog.getByRole("radio", { name: "ANY (OR)" }).check();

  // Presets: saved under their name, loaded back after the list was cleared.
  await dialog.getByRole("textbox", { name: "Preset name" }).fill("Paper and 20");
  await dialog.getByRole("button", { name: "Save preset" }).click();
  const presets = JSON.parse((await localStorageOf(page))["sorvak.filterPresets"]);
  assert.deepEqual(Object.keys(presets), ["Paper and 20"]);
  assert.equal(presets["Paper and 20"].match, "OR");
  await dialog.getByRole("button", { name: "Clear" }).click();
  await dialog.getByText("No conditions").waitFor();
  await dialog.getByText("Load preset…").click();
  await dialog.getByRole("button", { name: "Paper and 20", exact: true }).click();
  assert.equal(await dialog.locator("[data-condition]").count(), 2);
  await page.screenshot({ path: await artifactPath("logbook-filter.png") });
  await eventually(async () => {
    const { json } = await api(k, "GetUIPref", ["sorvak.filterPresets"]);
    return json?.result?.includes("Paper and 20");
  }, { what: "the presets mirrored into the profile" });

  await dialog.getByRole("button", { name: "Apply & close" }).click();
  await dialog.waitFor({ state: "detached" });
  await eventually(() => watch.last("CountQSOFiltered"), { what: "the filtered count asked" });
  const query = watch.last("ListQSOFiltered").args[0];
  assert.equal(query.limit, 10_000);
  assert.equal(query.match, "OR");
  assert.deepEqual(query.conditions, [
    { field: "qsl_rcvd_date", op: "ge", value: "20240501" },
    { field: "band", op: "eq", value: "20m" },
  ]);
  const footer = page.locator("[data-log-footer]");
  await footer.getByText("12,345 matches — only 10,000 shown, narrow the filter (or use the filtered ADIF export).").waitFor();
  assert.equal(await footer.locator("[data-condition-count]").textContent(), "2");

  // "clear" removes the conditions: the view asks "Max" rows again.
  await footer.getByRole("button", { name: "clear" }).click();
  await eventually(() => watch.last("ListQSOFiltered").args[0].limit === 500, { what: "an unfiltered reload" });
  clean(page);
});

test("the row limit: a stored 0 means 500, a full page before the end of the log says so", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  for (const call of ["AA1A", "AA2A", "AA3A"]) await addQSO(k, { callsign: call });

  const zero = await logPage(b, k, { "sorvak.qsoLimit": "0" }, {});
  await eventually(() => zero.watch.last("ListQSOFiltered"), { what: "the log asked" });
  assert.equal(zero.watch.last("ListQSOFiltered").args[0].limit, 500);
  assert.equal(await zero.page.getByRole("spinbutton", { name: "Max" }).inputValue(), "500");

  // The profile's value wins over local storage (the first page stored its 0 there).
  await api(k, "SetUIPref", ["sorvak.qsoLimit", "2"]);
  const two = await logPage(b, k, {}, {});
  const footer = two.page.locator("[data-log-footer]");
  await footer.getByText("Limit reached — raise Max to see more.").waitFor();
  await footer.getByText("Showing 2 of 3").waitFor();
  await footer.getByRole("button", { name: "All (3)" }).click();
  await footer.getByText("Showing 3 of 3").waitFor();
  assert.equal(await footer.getByText("Limit reached").count(), 0);
  assert.equal((await localStorageOf(two.page))["sorvak.qsoLimit"], "3");
  clean(two.page);
});

test("the editor saves the start to the minute and splits the received exchange", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const id = await addQSO(k, { callsign: "ON4XX", qso_date: "2024-05-01T12:34:56Z", freq_hz: 14_074_123 });
  const { page } = await logPage(b, k);

  const open = async () => {
    await logRow(page, "ON4XX").dblclick();
    const d = page.getByRole("dialog", { name: "Edit QSO" });
    await d.getByText(`Edit fields for QSO #${id}`).waitFor();
    return d;
  };
  const save = async (d) => {
    await d.getByRole("button", { name: "Save changes" }).click();
    await d.waitFor({ state: "detached" });
  };

  let editor = await open();
  // Shown in the date display (year first by default) on a 24-hour clock.
  assert.equal(await editor.locator("input[name=qso_start]").inputValue(), "2024-05-01 12:34");
  await page.screenshot({ path: await artifactPath("logbook-editor.png") });
  await save(editor);
  let q = await getQSO(k, id);
  assert.equal(q.qso_date, "2024-05-01T12:34:00Z");
  assert.equal(q.freq_hz, 14_074_123);

  for (const [typed, want] of [
    ["007", { srx: 7, srx_string: undefined }],
    ["5NN", { srx: undefined, srx_string: "5NN" }],
  ]) {
    editor = await open();
    await editor.getByRole("tab", { name: "Contest" }).click();
    await editor.locator("input[name=srx_exchange]").fill(typed);
    await save(editor);
    q = await getQSO(k, id);
    assert.deepEqual({ srx: q.srx, srx_string: q.srx_string }, want, `exchange ${typed}`);
  }

  // Without a callsign the editor refuses and stays open.
  editor = await open();
  await editor.locator("input[name=callsign]").fill(" ");
  await editor.getByRole("button", { name: "Save changes" }).click();
  await editor.getByText("Callsign required").waitFor();
  await editor.getByRole("button", { name: "Cancel" }).click();
  assert.equal((await getQSO(k, id)).callsign, "ON4XX");
  clean(page);
});

test("the editor's ADIF fields follow the catalogue; a key that is no ADIF field name is refused", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const id = await addQSO(k, { callsign: "ON4XY", extras: { MY_FISTS: "123", APP_KARVEX_X: "1" } });
  const { page } = await logPage(b, k);

  await logRow(page, "ON4XY").dblclick();
  const d = page.getByRole("dialog", { name: "Edit QSO" });
  await d.getByRole("tab", { name: "ADIF fields" }).click();
  await d.locator("tr[data-extra=APP_KARVEX_X]").getByText("non-standard").waitFor();
  assert.equal(await d.locator("tr[data-extra=MY_FISTS]").getByText("non-standard").count(), 0);
  const offered = () => d.locator("#qedit-adif-fields option").evaluateAll((os) => os.map((o) => o.value));
  let names = await offered();
  assert.ok(names.includes("OWNER_CALLSIGN"), "a standard field without a home of its own is offered");
  for (const not of ["MY_FISTS", "GUEST_OP", "CALL", "FREQ"]) assert.ok(!names.includes(not), `${not} is not offered`);
  await d.getByLabel("Show deprecated fields").check();
  names = await offered();
  assert.ok(names.includes("GUEST_OP"));

  // EOR would end the contact's ADIF record: the core refuses the edit.
  await d.getByLabel("Field name", { exact: true }).fill("EOR");
  await d.getByLabel("Value", { exact: true }).fill("x");
  await d.getByRole("button", { name: "Add field" }).click();
  await d.getByRole("button", { name: "Save changes" }).click();
  await d.getByRole("alert").getByText('invalid extras key "EOR": not an ADIF field name').waitFor();
  assert.deepEqual((await getQSO(k, id)).extras, { APP_KARVEX_X: "1", MY_FISTS: "123" });
  await d.getByRole("button", { name: "Cancel" }).click();
  clean(page);
});

test("the worked-before panel: prompt, NEW, and the older contacts it leaves out", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const many = 53;
  await Promise.all(
    Array.from({ length: many }, (_, i) =>
      addQSO(k, { callsign: "VK2OFT", qso_date: new Date(Date.UTC(2023, 0, 1, 0, i)).toISOString() }),
    ),
  );
  const page = await seededPage(b, { "karvex.activeTab": "worked" });
  await openFrame(page, k);
  const panel = page.locator("[data-view=worked-before]");
  await panel.getByText("Type a callsign in the entry strip to see prior contacts.").waitFor();

  const call = page.locator("[data-entry-strip] input[name=callsign]");
  await call.fill("zl9new");
  await panel.getByText("NEW", { exact: true }).waitFor();
  await panel.getByText("No prior QSO with ZL9NEW").waitFor();

  await call.fill("vk2oft");
  await panel.getByText("Worked before").waitFor();
  await panel.getByText(`${many}×`).waitFor();
  await panel.getByText(`+ ${many - 50} older QSOs (not shown — capped for performance)`).waitFor();
  assert.ok((await panel.locator(".ag-floating-filter").count()) > 0, "the panel's grid has column filters");
  await page.screenshot({ path: await artifactPath("logbook-worked-before.png") });
  clean(page);
});

test("a right click outside the selection acts on that row alone", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const ids = {};
  for (const [i, call] of ["OH1AA", "OH2BB", "OH3CC"].entries()) {
    ids[call] = await addQSO(k, { callsign: call, qso_date: `2024-05-0${i + 1}T10:00:00Z` });
  }
  const { page } = await logPage(b, k);
  await logRow(page, "OH1AA").click();
  await logRow(page, "OH3CC").click({ modifiers: ["Control"] });
  await page.locator("[data-grid=log] [data-selected-count='2']").waitFor();

  // Inside the selection: both.
  await logRow(page, "OH1AA").click({ button: "right" });
  await page.getByRole("menu", { name: "2 QSO(s) selected" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });

  // Outside it: that row alone.
  await logRow(page, "OH2BB").click({ button: "right" });
  const menu = page.getByRole("menu", { name: "1 QSO(s) selected" });
  await menu.waitFor();
  await page.screenshot({ path: await artifactPath("logbook-context-menu.png") });
  await menu.getByRole("menuitem", { name: "Delete 1 QSO(s)…" }).click();
  await page.getByRole("dialog", { name: "Delete QSOs" }).getByRole("button", { name: "Delete" }).click();
  await logRow(page, "OH2BB").waitFor({ state: "detached" });
  assert.equal(await logRows(page).count(), 2);
  const { json } = await api(k, "GetQSO", [ids.OH2BB]);
  assert.ok(json.error, "the right-clicked contact is gone");
  assert.equal((await getQSO(k, ids.OH1AA)).callsign, "OH1AA");
  assert.equal((await getQSO(k, ids.OH3CC)).callsign, "OH3CC");
  clean(page);
});

/** The test server's address from KARVEX_TEST_MYSQL ("user:password@host:port/database"). */
function testMySQL() {
  const m = /^([^:]+):([^@]*)@([^:/]+):(\d+)\/(.+)$/.exec(process.env.KARVEX_TEST_MYSQL ?? "");
  return m ? { user: m[1], password: m[2], host: m[3], port: Number(m[4]), database: m[5] } : null;
}

test("on a shared MariaDB logbook a contact logged by a second program appears by itself", T, async (t) => {
  const server = testMySQL();
  if (!requirePeer(t, server, "MariaDB server (KARVEX_TEST_MYSQL)")) return;
  const b = await browser(t);
  if (!b) return;
  const settings = { ...server, enabled: true, database: `karvex_e2e_${randomBytes(4).toString("hex")}` };
  const first = await serve(t);
  const second = await serve(t);
  for (const k of [first, second]) {
    const tested = await api(k, "TestMySQLConnection", [settings]);
    assert.deepEqual(tested.json, { result: null }, `TestMySQLConnection: ${JSON.stringify(tested.json)}`);
    const saved = await api(k, "SaveMySQLSettings", [settings]);
    assert.deepEqual(saved.json, { result: null }, `SaveMySQLSettings: ${JSON.stringify(saved.json)}`);
  }
  const info = await api(first, "GetDBConnectionInfo");
  assert.equal(info.json?.result?.backend, "mysql");

  const { page, watch } = await logPage(b, first, {}, {});
  await page.locator("[data-log-footer]").getByText("Showing 0 of 0").waitFor();
  // The page is not told of the other program's contact: only its looks at
  // the logbook's revision bring the row. The first look is the one the
  // later ones are compared with, so the other program logs after it.
  await eventually(() => watch.answers("GetLogbookRevision") >= 1, {
    timeoutMs: 60_000,
    what: "the page's first look at the logbook's revision",
  });
  await addQSO(second, { callsign: "JA1SHR" });
  await logRow(page, "JA1SHR").waitFor({ timeout: 60_000 });
  clean(page);
});

test("bulk edit from the Edit menu, and the duplicates found and deleted from the Tools menu", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const a = await addQSO(k, { callsign: "W1DUP", mode: "USB", qso_date: "2024-05-01T10:00:00Z" });
  const dupe = await addQSO(k, { callsign: "W1DUP", mode: "LSB", qso_date: "2024-05-01T10:04:00Z" });
  const other = await addQSO(k, { callsign: "W2ONE", qso_date: "2024-05-02T10:00:00Z" });
  const { page } = await logPage(b, k);

  await logRow(page, "W1DUP").first().click();
  await logRow(page, "W2ONE").click({ modifiers: ["Control"] });
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Bulk edit field (2)…" }).click();
  const bulk = page.getByRole("dialog", { name: "Bulk edit field" });
  assert.equal(await bulk.getByRole("combobox", { name: "Value" }).inputValue(), "R", "opens on QSL sent: Requested");
  await bulk.getByRole("combobox", { name: "Field" }).selectOption({ label: "QRZ sent" });
  await bulk.getByRole("combobox", { name: "Value" }).selectOption("Y");
  await bulk.getByRole("button", { name: "Apply" }).click();
  await bulk.getByText("2 QSO(s) updated.").waitFor();
  await bulk.getByRole("combobox", { name: "Field" }).selectOption({ label: "Frequency (MHz)" });
  await bulk.getByRole("textbox", { name: "Value" }).fill("7.3001");
  await bulk.getByRole("button", { name: "Apply" }).click();
  await bulk.getByText("7.3001 MHz is not in a ham band").waitFor();
  await bulk.getByRole("button", { name: "Close" }).click();
  assert.equal((await getQSO(k, other)).qrzcom_qso_upload_status, "Y");
  const marked = [(await getQSO(k, a)).qrzcom_qso_upload_status, (await getQSO(k, dupe)).qrzcom_qso_upload_status];
  assert.deepEqual(marked.filter((s) => s === "Y"), ["Y"], "only the selected one of the two W1DUP contacts");

  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Find duplicates…" }).click();
  const dup = page.getByRole("dialog", { name: "Find duplicates" });
  await dup.getByText("1 groups, 2 QSOs, 1 selected").waitFor();
  await dup.getByRole("button", { name: "Delete selected (1)" }).click();
  await dup.getByRole("button", { name: "Delete", exact: true }).click();
  await dup.getByText("No duplicates found.").waitFor();
  const gone = await api(k, "GetQSO", [dupe]);
  assert.ok(gone.json.error, "the later copy is deleted");
  assert.equal((await getQSO(k, a)).callsign, "W1DUP", "the first of the group stays");
  await page.locator("[data-log-footer]").getByText("Showing 2 of 2").waitFor();
  clean(page);
});
