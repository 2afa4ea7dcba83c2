// The views that show the log and the live spots rather than edit them:
// the Main tab's two maps, the Band Map tab and the docked band map, clicks
// on the Cluster tab's spots, the rig's readout in the header and the
// compact strip, the Statistics tab and the entry strip's detail tabs, all
// against the real program (a TS-2000 on a pseudo-terminal, a cluster node
// on loopback where a test needs them).
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";

import { fakeKenwood } from "./fake_kenwood.mjs";
import { api, artifactPath, browser, clean, defer, eventually, openFrame, result, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

async function addQSO(k, fields) {
  const id = await result(k, "AddQSO", [{ id: 0, band: "20m", mode: "SSB", qso_date: "2024-05-01T10:00:00Z", ...fields }]);
  assert.ok(typeof id === "number" && id > 0, `AddQSO: ${id}`);
  return id;
}

async function saveCAT(k, change) {
  const s = await result(k, "GetCATSettings");
  const { json } = await api(k, "SaveCATSettings", [{ ...s, ...change }]);
  assert.ok(json && !("error" in json), JSON.stringify(json));
}

/**
 * A cluster node on loopback: what the test sends goes to every session
 * open now and to every one opened later, since the program may replace
 * its first session just as the text goes out.
 */
async function fakeNode(t) {
  const conns = [];
  const sent = [];
  let received = "";
  const server = net.createServer((s) => {
    conns.push(s);
    for (const text of sent) s.write(text);
    s.on("data", (d) => (received += d.toString("latin1")));
    s.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  defer(t, () => {
    for (const c of conns) c.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return {
    port: server.address().port,
    connected: () => conns.length > 0,
    received: () => received,
    send: (text) => {
      sent.push(text);
      conns.filter((c) => !c.destroyed).forEach((c) => c.write(text));
    },
  };
}

async function connectNode(k, t) {
  const node = await fakeNode(t);
  await result(k, "SaveClusterServer", [{ name: "Node", host: "127.0.0.1", port: node.port, enabled: true, sort_order: 0 }]);
  const [server] = await result(k, "ListClusterServers");
  await api(k, "ConnectClusterServer", [server.id]);
  await eventually(async () => node.connected(), { what: "the node connected" });
  return node;
}

test("the Main tab's maps: great circle from the station, squares of the band", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "DL1AAA", grid: "JN58td", lotw_rcvd: "Y" });
  await addQSO(k, { callsign: "G4AAA", grid: "IO91" });
  await addQSO(k, { callsign: "G4AAB", grid: "io91wm", qsl_rcvd: "N" });
  await addQSO(k, { callsign: "W1AW", grid: "FN31", band: "40m", freq_hz: 7025000, mode: "CW" });
  const page = await seededPage(b, { "karvex.activeTab": "main" });
  await openFrame(page, k);

  const map1 = page.locator("[data-pane=map1] [data-testid=map1]");
  await map1.waitFor();
  // The map is drawn at once and centred when the station's locator arrives.
  await eventually(async () => (await map1.getAttribute("data-locator")) === "JN18EU", { what: "the map centred on the station" });
  // The coastlines come with the page: the land outline is drawn with no
  // map server to ask.
  assert.ok(((await map1.locator("[data-map-land]").getAttribute("d")) ?? "").length > 1000);
  await map1.getByText("Type a callsign to see its heading and distance.").waitFor();

  const map2 = page.locator("[data-pane=map2] [data-testid=map2]");
  await map2.locator("[data-worked-count='2']").waitFor();
  await map2.locator("[data-confirmed-count='1']").waitFor();
  assert.equal(await map2.getAttribute("data-band"), "20m");
  // Two contacts in IO91, one square; only the JN58 card came back.
  assert.equal(await map2.locator("[data-square=JN58]").getAttribute("data-state"), "confirmed");
  assert.equal(await map2.locator("[data-square=IO91]").getAttribute("data-state"), "worked");
  assert.equal(await map2.locator("[data-home-square=JN18]").count(), 1);

  // A call typed in the strip: its path, heading and distance, its square.
  await page.locator("input[name=callsign]").fill("vk2xyz");
  const short = map1.locator("[data-map-short]");
  await short.waitFor();
  // The country file places Australia in its middle: east of Paris over
  // Asia, some 14,900 km away; the long path the other way round.
  const deg = Number(await short.getAttribute("data-map-short"));
  assert.ok(deg >= 65 && deg <= 90, `short path ${deg}°`);
  const text = await short.textContent();
  const km = Number(/(\d+) km/.exec(text)[1]);
  assert.ok(km > 14000 && km < 15500, text);
  assert.equal(Number(await map1.locator("[data-map-long]").getAttribute("data-map-long")), (deg + 180) % 360);
  await map1.locator("[data-map-path]").waitFor();
  await map1.getByText("Australia").waitFor();
  const callSquare = map2.locator("[data-call-square]");
  await callSquare.waitFor();
  assert.match(await callSquare.getAttribute("data-call-square"), /^P[FG]\d\d$/);

  // The strip's band decides the squares.
  await page.locator("[data-entry-strip] select").first().selectOption("40m");
  await map2.locator("[data-worked-count='1']").waitFor();
  assert.equal(await map2.getAttribute("data-band"), "40m");

  // A contact logged from the strip is on the map at once.
  await page.locator("input[name=callsign]").fill("W6AAA");
  await page.locator("input[name=grid]").fill("cm87");
  await page.locator("input[name=grid]").press("Enter");
  await map2.locator("[data-worked-count='2']").waitFor();
  await page.screenshot({ path: await artifactPath("views-maps.png") });
  clean(page);
});

test("spots: a click fills the call, a double click or a band-map click tunes; the header shows the rig", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const radio = await fakeKenwood(t);
  const k = await serve(t);
  await saveCAT(k, { enabled: true, backend: "kenwood", kenwood_port: radio.path, kenwood_host: "" });
  await eventually(async () => (await result(k, "GetCATState")).connected === true, { what: "CAT connected" });
  const node = await connectNode(k, t);
  const page = await seededPage(b, { "karvex.activeTab": "cluster" });
  await openFrame(page, k);

  // The header reads the rig: 14.074 MHz on 20m.
  const readout = page.getByTestId("rig-readout");
  await readout.locator("[data-rig-freq='14.074000']").waitFor();
  await readout.locator("[data-rig-band='20m']").waitFor();

  const view = page.getByTestId("cluster-view");
  const row = (call) => view.locator(`tr[data-call='${call}']`);
  node.send(
    "DX de W3LPL:     14025.0  IK1ABC       tnx                            1234Z\r\n" +
      "DX de W3LPL:      7074.0  DL1ABC       ft8 -12                        1235Z\r\n" +
      "DX de W3LPL:     14200.0  VK2XYZ       up 5                           1236Z\r\n",
  );
  await eventually(async () => (await view.locator("tr[data-call]").count()) === 3, {
    what: "the three spots shown",
    timeoutMs: 60_000,
  });
  const callsign = page.locator("input[name=callsign]");

  // A click fills the call and leaves the radio where it is.
  const setsBefore = radio.sets.length;
  await row("IK1ABC").click();
  await eventually(async () => (await callsign.inputValue()) === "IK1ABC", { what: "call filled by a click" });

  // A double click tunes to the spot (and fills its call). Its frequency
  // reaches the radio behind any the single click would have sent.
  await row("DL1ABC").dblclick();
  await eventually(() => radio.sets.includes("FA00007074000;"), { what: "tuned to 7.074 MHz" });
  assert.deepEqual(radio.sets.slice(setsBefore).filter((s) => s.startsWith("FA")), ["FA00007074000;"], "a single click does not tune");
  await eventually(async () => (await callsign.inputValue()) === "DL1ABC", { what: "call of the tuned spot" });
  await readout.locator("[data-rig-freq='7.074000']").waitFor();
  await readout.locator("[data-rig-band='40m']").waitFor();

  // The Band Map tab: several bands side by side, spots placed and coloured.
  await page.getByRole("tab", { name: "Band Map", exact: true }).click();
  const tab = page.getByTestId("bandmap-tab");
  const band20 = tab.locator("[data-bandmap='20m']");
  await band20.locator("button[data-call='IK1ABC']").waitFor();
  assert.equal(await tab.locator("[data-bandmap-column]").count(), 3);
  await eventually(async () => (await band20.locator("button[data-call='IK1ABC']").getAttribute("data-status")) === "new", { what: "IK1ABC new" });
  assert.match(await band20.locator("button[data-call='IK1ABC']").getAttribute("class"), /text-danger/);
  // The lower frequency stands higher up; a spot of another band stays on its own scale.
  const yIK = (await band20.locator("button[data-call='IK1ABC']").boundingBox()).y;
  const yVK = (await band20.locator("button[data-call='VK2XYZ']").boundingBox()).y;
  assert.ok(yIK < yVK, `14025 above 14200 (${yIK} < ${yVK})`);
  assert.equal(await band20.locator("button[data-call='DL1ABC']").count(), 0);
  await tab.locator("[data-bandmap='40m'] button[data-call='DL1ABC']").waitFor();

  // A click on the band map tunes and fills at once.
  await band20.locator("button[data-call='VK2XYZ']").click();
  await eventually(() => radio.sets.includes("FA00014200000;"), { what: "tuned to 14.200 MHz" });
  await eventually(async () => (await callsign.inputValue()) === "VK2XYZ", { what: "call from the band map" });
  await band20.locator("[data-bandmap-radio]").waitFor();

  // The docked band map follows the radio's band.
  await page.getByRole("button", { name: "Band map", exact: true }).click();
  const dock = page.locator("[data-bandmap-dock] [data-testid=bandmap-dock]");
  await dock.locator("[data-bandmap='20m'] button[data-call='IK1ABC']").waitFor();
  await dock.locator("[data-bandmap='20m'] button[data-call='IK1ABC']").click();
  await eventually(() => radio.sets.includes("FA00014025000;"), { what: "tuned from the dock" });

  // The header's frequency is typed in MHz; Enter tunes.
  await readout.locator("[data-rig-freq='14.025000']").click();
  await readout.getByRole("textbox").fill("7.1");
  await readout.getByRole("textbox").press("Enter");
  await eventually(() => radio.sets.includes("FA00007100000;"), { what: "tuned from the header" });
  await readout.locator("[data-rig-freq='7.100000']").waitFor();
  await dock.locator("[data-bandmap='40m']").waitFor();
  // A frequency the radio cannot take is not sent.
  const before = radio.sets.length;
  await readout.locator("[data-rig-freq='7.100000']").click();
  await readout.getByRole("textbox").fill("abc");
  await readout.getByRole("textbox").press("Enter");
  await page.screenshot({ path: await artifactPath("views-bandmap.png") });

  // The compact strip shows the frequency as well, and takes a typed one.
  await page.getByRole("button", { name: "Compact mode (small always-on-top window)" }).click();
  const strip = page.getByTestId("compact-strip");
  await strip.locator("[data-rig-freq='7.100000']").click();
  await strip.getByRole("textbox").fill("14.074");
  await strip.getByRole("textbox").press("Enter");
  await eventually(() => radio.sets.includes("FA00014074000;"), { what: "tuned from the compact strip" });
  // The frequency typed here came after the refused one, and is all the radio was sent since.
  assert.deepEqual(radio.sets.slice(before).filter((s) => s.startsWith("FA")), ["FA00014074000;"], "a frequency the radio cannot take is not sent");
  await strip.locator("[data-rig-freq='14.074000']").waitFor();
  clean(page);
});

test("Tools → Statistics: totals, charts, operator, contest run and period", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "DL1AAA", operator: "F4TST", band: "20m", mode: "CW", qso_date: "2024-05-01T10:00:00Z", cont: "EU", country: "Fed. Rep. of Germany", dxcc: 230, lotw_rcvd: "Y" });
  await addQSO(k, { callsign: "G4AAA", operator: "F4TST", band: "40m", mode: "SSB", qso_date: "2024-05-01T10:20:00Z", cont: "EU", country: "England", dxcc: 223 });
  await addQSO(k, { callsign: "W1AW", operator: "F5XYZ", band: "20m", mode: "FT8", qso_date: "2024-11-23T07:00:00Z", contest_id: "CQ-WW-CW", cont: "NA", country: "United States", dxcc: 291 });
  await addQSO(k, { callsign: "W1AW", operator: "F5XYZ", band: "15m", mode: "CW", qso_date: "2024-11-23T07:30:00Z", contest_id: "CQ-WW-CW", cont: "NA", country: "United States", dxcc: 291 });
  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Statistics" }).click();
  const view = page.getByTestId("stats-view");
  const stat = (id) => view.locator(`[data-stat=${id}] [data-stat-value]`);
  await eventually(async () => (await stat("total").count()) === 1 && (await stat("total").textContent()) === "4", { what: "4 QSOs" });
  assert.equal(await stat("unique").textContent(), "3");
  assert.equal(await stat("entities").textContent(), "3");
  assert.equal(await stat("continents").textContent(), "2");
  assert.equal(await stat("confirmed").textContent(), "1");
  // The charts are drawn: one bar per band and mode, 24 hours, 7 weekdays.
  for (const [id, bars] of [["band", 3], ["mode", 3], ["hour", 24], ["weekday", 7]]) {
    const chart = view.getByTestId(`stats-chart-${id}`);
    assert.equal(await chart.getAttribute("data-bars"), String(bars), id);
    await chart.locator("canvas").waitFor();
  }
  await view.getByTestId("stats-band-categories").getByText("15m").waitFor();

  // One operator.
  await view.getByTestId("stats-operator").selectOption("F5XYZ");
  await eventually(async () => (await stat("total").textContent()) === "2", { what: "F5XYZ's 2 QSOs" });
  await view.getByTestId("stats-operator").selectOption("");
  // One contest run: its contest and year, no dates.
  await eventually(async () => (await view.getByTestId("stats-run").locator("option").count()) === 2, { what: "the run offered" });
  await view.getByTestId("stats-run").selectOption("CQ-WW-CW|2024");
  await eventually(async () => (await stat("total").textContent()) === "2", { what: "the run's 2 QSOs" });
  await view.getByTestId("stats-chart-rate").locator("canvas").waitFor();
  assert.equal(await stat("best60").textContent(), "2");
  assert.equal(await stat("peak").textContent(), "2024-11-23 07:00: 2");
  // A period picked replaces the run; the last 30 days hold nothing of 2024.
  await view.getByTestId("stats-period").selectOption("30d");
  await view.getByText("No QSO in this selection.").waitFor();
  assert.equal(await view.getByTestId("stats-run").inputValue(), "");
  await view.getByTestId("stats-period").selectOption("custom");
  await view.locator("input[name=stats-from]").fill("2024-11-01");
  await view.locator("input[name=stats-to]").fill("2024-11-30");
  await eventually(async () => (await stat("total").count()) === 1 && (await stat("total").textContent()) === "2", { what: "November's 2 QSOs" });
  await page.screenshot({ path: await artifactPath("views-stats.png") });
  clean(page);
});

test("the entry strip's detail tabs: F1 to F5, the fields go with the contact", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "K1ABC", qso_date: "2023-03-04T12:00:00Z" });
  const page = await seededPage(b);
  await openFrame(page, k);
  const callsign = page.locator("input[name=callsign]");
  const details = page.locator("[data-entry-details]");
  await callsign.fill("k1abc");

  // F1: what the log knows of the call.
  await callsign.press("F1");
  await details.locator("[data-detail-panel=stats]").waitFor();
  await details.locator("[data-call-stat=count]").getByText("1", { exact: true }).waitFor();

  // F2 puts the focus into Info's first field, F3 into Awards', F5 into Extended's.
  await callsign.press("F2");
  await eventually(async () => (await page.evaluate(() => document.activeElement?.getAttribute("name"))) === "state", { what: "focus in state" });
  await page.keyboard.type("ny");
  await details.locator("input[name=qsl_via]").fill("w2xyz");
  await page.keyboard.press("F3");
  await eventually(async () => (await page.evaluate(() => document.activeElement?.getAttribute("name"))) === "iota", { what: "focus in iota" });
  await page.keyboard.type("na-001");
  await details.locator("input[name=pota_ref]").fill("k-0001");
  await page.keyboard.press("F4");
  await details.locator("input[name=my_pota_ref]").fill("f-0123");
  await page.keyboard.press("F5");
  await details.locator("select[name=prop_mode]").selectOption("SAT");
  await details.locator("input[name=sat_name]").fill("qo-100");
  await details.locator("input[name=ant_az]").fill("4x5");
  assert.equal(await details.locator("input[name=ant_az]").inputValue(), "4");
  await details.locator("input[name=ant_az]").fill("45.5");
  // Enter in a detail logs, as in every field of the strip.
  await details.locator("input[name=sat_name]").press("Enter");
  await eventually(async () => (await callsign.inputValue()) === "", { what: "logged" });

  const rows = await result(k, "ListQSOFiltered", [{ quick_callsign: "K1ABC", limit: 10 }]);
  const q = rows.find((r) => r.qso_date !== "2023-03-04T12:00:00Z");
  assert.ok(q, JSON.stringify(rows));
  assert.equal(q.state, "NY");
  assert.equal(q.qsl_via, "W2XYZ");
  assert.equal(q.iota, "NA-001");
  assert.equal(q.pota_ref, "K-0001");
  assert.equal(q.my_pota_ref, "F-0123");
  assert.equal(q.prop_mode, "SAT");
  assert.equal(q.sat_name, "QO-100");
  assert.equal(q.ant_az, 45.5);

  // The next contact keeps the station's setup and starts with no details of the last one.
  assert.equal(await details.locator("input[name=sat_name]").inputValue(), "qo-100");
  await page.keyboard.press("F2");
  assert.equal(await details.locator("input[name=state]").inputValue(), "");
  assert.equal(await details.locator("input[name=qsl_via]").inputValue(), "");
  // A click on the tab shown folds the details away.
  await details.locator("[data-detail-tab=info]").click();
  assert.equal(await details.locator("[data-detail-panel]").count(), 0);
  clean(page);
});
