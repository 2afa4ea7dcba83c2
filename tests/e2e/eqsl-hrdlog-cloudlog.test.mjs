// Automatic uploads to eQSL, HRDLog and Cloudlog against the real program.
// One local HTTPS server under an authority of the test's own plays the
// three: eQSL's import form and HRDLog's entry form through the
// installation's base-address settings, and the user's Cloudlog server
// through the address in its account.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { eventually, httpsStub, installStationCopy, onPath, requirePeer, result, runtimeDir, serveExe } from "./lib.mjs";

const run = promisify(execFile);
const EQSL_PASSWORD = "E2e-eQSL pass!";
const HRDLOG_CODE = "E2E-HRDLOG-CODE";
const CLOUDLOG_KEY = "cl-e2e-secret-key";

const logLine = (k, re, timeoutMs = 30_000) => eventually(() => re.test(k.stderr), { timeoutMs, what: `log line ${re}` });

test("a contact is marked sent to eQSL and HRDLog from their answers; Cloudlog gets its POST and marks nothing", { timeout: 180_000 }, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  // Cloudlog's answer is held until the other two have marked the contact,
  // so the contact can be read before and after it.
  const posts = {};
  const heldCloudlog = [];
  const stub = await httpsStub(t, (req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (s) => (body += s));
    req.on("end", () => {
      const path = req.url.split("?")[0];
      (posts[path] ??= []).push({ method: req.method, url: req.url, headers: req.headers, body });
      const text = (status, s) => res.writeHead(status, { "content-type": "text/html" }).end(s);
      if (path === "/qslcard/ImportADIF.cfm") return text(200, "<html><body>Result: 1 out of 1 records added<br></body></html>");
      if (path === "/NewEntry.aspx") return text(200, "<insert>1");
      if (path === "/index.php/api/qso") return void heldCloudlog.push(res);
      text(404, "");
    });
  });
  if (!stub) return;

  const { dir, exe } = await installStationCopy(t);
  for (const service of ["eqsl", "hrdlog"]) {
    await run("sqlite3", [join(dir, "data", "settings.db"), `INSERT INTO settings (key, value) VALUES ('extsvc.base.${service}', '${stub.url}')`]);
  }
  const k = await serveExe(t, exe, await runtimeDir(t), { SSL_CERT_FILE: stub.caFile });

  const e = await result(k, "GetExternalServices");
  const armed = { auto_upload: true, upload_mode: "immediate" };
  e.eqsl = { ...e.eqsl, ...armed, username: "f4tst", password: EQSL_PASSWORD, qth_nickname: " Home " };
  e.hrdlog = { ...e.hrdlog, ...armed, callsign: "F4TST", code: HRDLOG_CODE };
  e.cloudlog = { ...e.cloudlog, ...armed, url: `${stub.url}/index.php/api/qso/`, api_key: CLOUDLOG_KEY, station_id: "1" };
  await result(k, "SaveExternalServices", [e]);
  await logLine(k, /extsvc: auto-upload armed for hrdlog\(immediate\) eqsl\(immediate\) cloudlog\(immediate\)/);

  const id = await result(k, "AddQSO", [{ id: 0, callsign: "W1AW", band: "20m", mode: "SSB", qso_date: "2024-07-13T18:40:00Z" }]);
  assert.equal(typeof id, "number");

  await eventually(async () => {
    const q = await result(k, "GetQSO", [id]);
    return q.eqsl_sent === "Y" && q.hrdlog_qso_upload_status === "Y";
  }, { timeoutMs: 30_000, what: "the contact marked sent to eQSL and HRDLog" });
  const eqsl = new URLSearchParams(posts["/qslcard/ImportADIF.cfm"][0].body);
  assert.equal(eqsl.get("EQSL_USER"), "F4TST");
  assert.equal(eqsl.get("EQSL_PSWD"), EQSL_PASSWORD);
  assert.match(eqsl.get("ADIFData"), /^<APP_EQSL_QTH_NICKNAME:4>Home<CALL:4>W1AW/i);
  const hrdlog = new URLSearchParams(posts["/NewEntry.aspx"][0].body);
  assert.equal(hrdlog.get("Callsign"), "F4TST");
  assert.equal(hrdlog.get("Code"), HRDLOG_CODE);
  assert.equal(hrdlog.get("App"), "Karvex");
  assert.match(hrdlog.get("ADIFData"), /<CALL:4>W1AW/i);

  // Cloudlog's POST has arrived and waits for its answer.
  await eventually(() => heldCloudlog.length === 1, { timeoutMs: 30_000, what: "the Cloudlog POST" });
  const cloudlog = posts["/index.php/api/qso"][0];
  assert.equal(cloudlog.method, "POST");
  assert.equal(cloudlog.headers["content-type"], "application/json");
  assert.deepEqual(Object.keys(JSON.parse(cloudlog.body)), ["key", "station_profile_id", "type", "string"]);
  assert.equal(JSON.parse(cloudlog.body).key, CLOUDLOG_KEY);
  // The award labels are the contact's own follow-up, written when it is
  // ready: wait for them, so that only Cloudlog's answer comes in between.
  await eventually(async () => (await result(k, "GetQSO", [id])).award_refs !== undefined,
    { timeoutMs: 30_000, what: "the contact's award labels" });
  const before = await result(k, "GetQSO", [id]);
  heldCloudlog[0].writeHead(201, { "content-type": "application/json" }).end('{"status":"created","type":"adif","string":""}');
  await logLine(k, new RegExp(`cloudlog upload of QSO ${id} OK .*uploaded to ${stub.url}/index\\.php/api/qso \\(HTTP 201\\)`));
  // A clean stop waits for the upload that logged its answer to finish
  // (whatever it would mark is written by then); the contact is read back
  // from the next start.
  assert.deepEqual(await k.stop(), { code: 0, signal: null }, `the program did not stop cleanly\n${k.output()}`);
  const again = await serveExe(t, exe, await runtimeDir(t), { SSL_CERT_FILE: stub.caFile });
  assert.deepEqual(await result(again, "GetQSO", [id]), before);

  // Each service was asked once; no secret stands in an address or a log line.
  assert.deepEqual(stub.requests.map((u) => u.split("?")[0]).sort(), ["/NewEntry.aspx", "/index.php/api/qso", "/qslcard/ImportADIF.cfm"]);
  for (const secret of [EQSL_PASSWORD, encodeURIComponent(EQSL_PASSWORD), HRDLOG_CODE, CLOUDLOG_KEY]) {
    assert.ok(stub.requests.every((u) => !u.includes(secret)), `${secret} in no address`);
    for (const run of [k, again]) {
      assert.ok(!run.stderr.includes(secret) && !run.stdout.includes(secret), `${secret} in no log line`);
    }
  }
});
