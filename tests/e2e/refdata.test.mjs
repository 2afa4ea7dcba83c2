// The reference data of logged contacts against the real program, over the
// browser shell's bridge: the DXCC number and call-area zones of a contact,
// and the Club Log exceptions file found in the data folder at start.
import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { gzipSync } from "node:zlib";

import { eventually, repoRoot, result, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

async function logged(k, fields) {
  const id = await result(k, "AddQSO", [{ band: "20m", mode: "CW", qso_date: "2024-05-01T10:00:00Z", ...fields }]);
  assert.equal(typeof id, "number");
  return result(k, "GetQSO", [id]);
}

test("contacts get their DXCC number, call-area zones and Club Log exception", T, async (t) => {
  const fixture = await readFile(join(repoRoot, "src/refdata/clublog/testdata/cty.xml"));
  const k = await serve(t, {
    prepare: async (dir) => {
      await mkdir(join(dir, "data"), { recursive: true });
      await writeFile(join(dir, "data", "clublog_cty.xml.gz"), gzipSync(fixture));
    },
  });

  // Zones typed by hand give way to those of the call's digit.
  const us = await logged(k, { callsign: "K6ABC", country: "United States", cqz: 5, ituz: 8 });
  assert.equal(us.dxcc, 291);
  assert.equal(us.cqz, 3);
  assert.equal(us.ituz, 6);

  // The file is loaded at start whatever the setting says, and announced.
  const info = await eventually(
    async () => {
      const i = await result(k, "GetClublogCtyInfo");
      return i.loaded ? i : null;
    },
    { what: "Club Log file loaded" },
  );
  assert.deepEqual(info, { enabled: false, loaded: true, date: "2024-06-01T12:00:00+00:00", count: 4 });
  await k.waitForLine(/^Karvex: clublog cty\.xml loaded — 4 exceptions \(2024-06-01T12:00:00\+00:00\)$/);

  const contact = { callsign: "Q1AB", qso_date: "2020-06-01T00:00:00Z", country: "Somewhere", ituz: 52 };
  assert.equal((await logged(k, contact)).country, "Somewhere");

  await result(k, "SetClublogCtyEnabled", [true]);
  assert.equal((await result(k, "GetClublogCtyInfo")).enabled, true);
  const congo = await logged(k, contact);
  assert.equal(congo.country, "Dem. Rep. Of The Congo");
  assert.equal(congo.dxcc, 414);
  assert.equal(congo.cqz, 36);
  assert.equal(congo.ituz, 52);
});
