// The Net tab against the real program: nets and rosters are kept in
// data/nets.json through the core, stations go on the air by double-click,
// button or drag, and every checked-out station is logged once into the
// program's logbook.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { browser, clean, eventually, localStorageOf, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 180_000 };

async function openNetTab(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitemcheckbox", { name: "NET Control" }).or(
    page.getByRole("menu").getByRole("menuitem", { name: "NET Control" }),
  ).click();
  const view = page.locator("[data-view='net-control']");
  await view.waitFor();
  return view;
}

const roster = (view) => view.getByRole("listbox", { name: "Roster" });
const onAir = (view) => view.getByRole("listbox", { name: "On the air" });
const row = (list, call) => list.getByRole("option").filter({ hasText: call });

async function addStation(page, view, fields) {
  await view.getByRole("button", { name: "Add station…" }).click();
  const dialog = page.getByRole("dialog", { name: "Add station" });
  for (const [label, value] of Object.entries(fields)) await dialog.getByLabel(label, { exact: true }).fill(value);
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
}

async function loggedCalls(k) {
  const rows = await result(k, "ListQSO", [{ callsign: "", limit: 100 }]);
  return rows.map((q) => q.callsign).sort();
}

test("a net is made, run and logged from the Net tab", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const file = join(k.dir, "data", "nets.json");
  const page = await seededPage(b);
  const watch = await tapBridge(page);
  await openFrame(page, k);
  const view = await openNetTab(page);
  await view.getByText("No saved net yet").waitFor();

  // A new net, named with markup that must stay text.
  await view.getByRole("button", { name: "New net…" }).click();
  const naming = page.getByRole("dialog", { name: "New net" });
  await naming.getByLabel("Net name").fill("  Sunday <b>net</b> ");
  await naming.getByRole("button", { name: "Save" }).click();
  await naming.waitFor({ state: "detached" });
  const picker = view.getByLabel("Net", { exact: true });
  await eventually(async () => (await picker.locator("option:checked").textContent()) === "Sunday <b>net</b>", { what: "new net chosen" });
  const [net] = JSON.parse(await readFile(file, "utf8"));
  assert.equal(net.name, "Sunday <b>net</b>");

  // The roster: a lookup with no service leaves what was typed; names and
  // places are shown as text.
  await view.getByRole("button", { name: "Add station…" }).click();
  const add = page.getByRole("dialog", { name: "Add station" });
  await add.getByLabel("Callsign", { exact: true }).fill("k1abc");
  await add.getByLabel("Name", { exact: true }).fill("Ann <img src=x onerror=alert(1)>");
  await add.getByRole("button", { name: "Look up" }).click();
  await eventually(async () => watch.of("NetLookup").length === 1, { what: "lookup asked" });
  assert.equal(await add.getByLabel("Name", { exact: true }).inputValue(), "Ann <img src=x onerror=alert(1)>");
  await add.getByLabel("QTH", { exact: true }).fill("Boston");
  await add.getByRole("button", { name: "Save" }).click();
  await add.waitFor({ state: "detached" });
  await addStation(page, view, { Callsign: "W1AW", Name: "Hiram" });
  await addStation(page, view, { Callsign: "DL1ABC" });
  await row(roster(view), "K1ABC").getByText("Ann <img src=x onerror=alert(1)>").waitFor();
  assert.equal(await view.locator("img").count(), 0);

  // Removing selected rows: one call per station.
  await row(roster(view), "DL1ABC").click();
  await view.getByRole("button", { name: "Remove selected" }).click();
  await eventually(async () => (await row(roster(view), "DL1ABC").count()) === 0, { what: "DL1ABC removed" });
  assert.equal(watch.of("NetRosterRemove").length, 1);

  // Open: rename and delete wait until the net is closed again.
  await view.getByRole("button", { name: "Open net" }).click();
  await view.getByText("Open", { exact: true }).waitFor();
  assert.equal(await view.getByRole("button", { name: "Rename…" }).isDisabled(), true);
  assert.equal(await view.getByRole("button", { name: "Delete" }).isDisabled(), true);

  // On the air by double-click and by drag; the roster leaves them out.
  await row(roster(view), "K1ABC").dblclick();
  await row(onAir(view), "K1ABC").waitFor();
  assert.equal(await row(roster(view), "K1ABC").count(), 0);
  await row(roster(view), "W1AW").dragTo(onAir(view));
  await row(onAir(view), "W1AW").waitFor();
  const order = (await localStorageOf(page))[`karvex.netOrder.${net.id}`];
  assert.deepEqual(JSON.parse(order), [-1, -2]);

  // Closing with stations on the air asks first.
  await view.getByRole("button", { name: "Close net" }).click();
  const closing = page.getByRole("dialog", { name: "Close net" });
  await closing.getByRole("button", { name: "Cancel" }).click();
  await closing.waitFor({ state: "detached" });

  // A correction goes to the core; then log and end, and the next station is chosen.
  await row(onAir(view), "K1ABC").click();
  const editor = view.getByRole("form", { name: "K1ABC" });
  await editor.getByLabel("Band", { exact: true }).fill("40m");
  await editor.getByLabel("Mode", { exact: true }).fill("CW");
  await editor.getByRole("button", { name: "Save" }).click();
  await eventually(async () => watch.of("NetUpdateActive").length === 1, { what: "update sent" });
  assert.equal(watch.last("NetUpdateActive").args[0].band, "40m");
  const worked = view.locator("[data-net-worked]").filter({ hasText: "K1ABC" });
  await worked.waitFor();
  await view.getByRole("button", { name: "Log & end" }).click();
  await eventually(async () => (await row(onAir(view), "K1ABC").count()) === 0, { what: "K1ABC logged" });
  await worked.waitFor({ state: "detached" });
  await eventually(async () => (await row(onAir(view), "W1AW").getAttribute("aria-selected")) === "true", { what: "next chosen" });
  const [first] = await result(k, "ListQSO", [{ callsign: "K1ABC", limit: 10 }]);
  assert.equal(first.band, "40m");
  assert.equal(first.mode, "CW");
  assert.equal(first.name, "Ann <img src=x onerror=alert(1)>");

  // Dragged back to the roster: logged too.
  await row(onAir(view), "W1AW").dragTo(roster(view));
  await eventually(async () => (await loggedCalls(k)).join() === "K1ABC,W1AW", { what: "W1AW logged" });
  await row(roster(view), "W1AW").waitFor();

  // Log everyone after the confirmation.
  await row(roster(view), "K1ABC").click();
  await view.getByRole("button", { name: "Put on air" }).click();
  await row(onAir(view), "K1ABC").waitFor();
  await row(roster(view), "W1AW").dblclick();
  await row(onAir(view), "W1AW").waitFor();
  // The microphone order moves in the page alone.
  await row(onAir(view), "W1AW").click();
  await view.getByRole("button", { name: "Move up" }).click();
  const ids = JSON.parse((await localStorageOf(page))[`karvex.netOrder.${net.id}`]);
  assert.deepEqual(await onAir(view).getByRole("option").locator("span:first-child").allTextContents(), ["W1AW", "K1ABC"]);
  assert.equal(ids.length, 2);
  // Dropped from the air: back in the roster, not logged.
  await view.getByRole("form", { name: "W1AW" }).getByRole("button", { name: "Drop" }).click();
  await row(roster(view), "W1AW").waitFor();
  assert.equal(watch.of("NetDiscardActive").length, 1);
  await view.getByRole("button", { name: "Log everyone" }).click();
  await page.getByRole("dialog", { name: "Log everyone" }).getByRole("button", { name: "Log everyone" }).click();
  await eventually(async () => (await loggedCalls(k)).join() === "K1ABC,K1ABC,W1AW", { what: "all logged" });
  await view.getByText("Double-click a roster station").waitFor();

  // A click on a station tells what the log holds of it.
  await row(roster(view), "K1ABC").click();
  await view.getByText("K1ABC: worked 2 time(s)").waitFor();

  // Closed without asking once nobody is on the air; then deleted.
  await view.getByRole("button", { name: "Close net" }).click();
  await view.getByRole("button", { name: "Open net" }).waitFor();
  await view.getByRole("button", { name: "Delete" }).click();
  await page.getByRole("dialog", { name: "Delete net" }).getByRole("button", { name: "Delete" }).click();
  await view.getByText("No saved net yet").waitFor();
  assert.equal(await readFile(file, "utf8"), "[]");
  assert.equal(watch.of("NetSetDefaults").length, 0);
  assert.equal(watch.of("NetDeactivate").length, 3);
  clean(page);
});
