import { describe, expect, it } from "vitest";

import { en } from "../../core/i18n/en";
import { fr } from "../../core/i18n/fr";
import { syncSummary, type POTASyncResult } from "../../awards/pota/model";
import {
  badgeOf,
  bulkUpdateOf,
  confirmationList,
  doneLine,
  downloadWindow,
  hasSecret,
  INITIAL_PAPER,
  lineTone,
  locationNames,
  normaliseRecord,
  passesFilter,
  REPORT_FILTERS,
  reportDate,
  serviceChoices,
  shownTiming,
  toggleFlag,
  tqslPlaceholder,
  type ConfirmationItem,
  type ReportFilter,
} from "./model";

describe("the progress log's colours", () => {
  it.each([
    ["Signing 9 QSO(s) with TQSL…", "plain"],
    ["W1AW 20m SSB — OK", "success"],
    ["W1AW 20m SSB — FAILED: qrz: invalid API key", "danger"],
    ["Error: db not initialized", "danger"],
    ["eqsl: upload failed", "danger"],
    ["batch of 50: 50 uploaded", "success"],
    ["12 QSOs UPDATED", "success"],
    ["3 added to the log", "success"],
    ["ok", "success"],
    // "OK" counts only as a whole word.
    ["Booking the token", "plain"],
    ["OKAY", "plain"],
    // A failure wins over a success word on the same line.
    ["OK: 3 uploaded, 1 failed", "danger"],
    ["— Done: 3/0 —", "plain"],
    ["confirmation download is not available for clublog", "plain"],
  ])("%s", (line, tone) => expect(lineTone(line)).toBe(tone));
});

describe("the closing line of a run", () => {
  it.each([
    [{ uploaded: 3 }, "— Done: 3/0 —"],
    [{ uploaded: 3, total: 5 }, "— Done: 3/5 —"],
    [{}, "— Done: 0/0 —"],
    [null, "— Done: 0/0 —"],
    [{ uploaded: "7", total: NaN }, "— Done: 0/0 —"],
  ])("%j", (payload, line) => expect(doneLine(payload)).toBe(line));
});

const item = (flags: Partial<ConfirmationItem>): ConfirmationItem => ({
  callsign: "W1AW",
  qso_date: "2024-07-13T18:40:00Z",
  band: "20m",
  mode: "SSB",
  country: "United States",
  new_dxcc: false,
  new_band: false,
  new_mode: false,
  new_slot: false,
  ...flags,
});

describe("the confirmation report", () => {
  const rows: [string, Partial<ConfirmationItem>, string | null, ReportFilter[]][] = [
    ["nothing new", {}, null, ["all"]],
    ["new in DXCC and band", { new_dxcc: true, new_band: true }, "dxcc", ["all", "new", "dxcc", "band"]],
    ["new band and slot", { new_band: true, new_slot: true }, "band", ["all", "new", "band", "slot"]],
    ["new mode", { new_mode: true }, "mode", ["all", "new", "mode"]],
    ["new slot only", { new_slot: true }, "slot", ["all", "new", "slot"]],
  ];
  it.each(rows)("%s: one badge, the first of its flags, and the filters that keep it", (_name, flags, badge, kept) => {
    const it = item(flags);
    expect(badgeOf(it)?.key ?? null).toBe(badge);
    expect(REPORT_FILTERS.filter((f) => passesFilter(it, f))).toEqual(kept);
  });

  it("gives each badge its colour", () => {
    expect([{ new_dxcc: true }, { new_band: true }, { new_mode: true }, { new_slot: true }].map((f) => badgeOf(item(f))?.tone)).toEqual([
      "danger",
      "warning",
      "info",
      "caution",
    ]);
  });

  it.each([
    ["2024-07-13T18:40:59Z", "2024-07-13 18:40"],
    ["2024-07-13T23:59:00+02:00", "2024-07-13 21:59"],
    ["0001-01-01T00:00:00Z", "0001-01-01 00:00"],
    ["20240713", "20240713"],
    ["2024-13-45T99:00:00Z", "2024-13-45T99:00:00Z"],
    ["", ""],
  ])("shows %s as %s", (value, shown) => expect(reportDate(value)).toBe(shown));

  it("takes a null list as empty", () => {
    expect(confirmationList(null)).toEqual([]);
    expect(confirmationList({ callsign: "W1AW" })).toEqual([]);
    expect(confirmationList([item({})])).toHaveLength(1);
  });
});

describe("the download window", () => {
  it.each([
    ["last", "2024-01-01", "last"],
    ["since", " 2024-03-01 ", "2024-03-01"],
    ["since", "", ""],
    ["all", "2024-01-01", ""],
  ] as const)("%s with %j sends %j", (choice, date, sent) => expect(downloadWindow(choice, date)).toBe(sent));
});

describe("the paper panel's update", () => {
  it("sends the statuses, dates as YYYYMMDD and empty texts for what is left", () => {
    expect(bulkUpdateOf({ ...INITIAL_PAPER, rcvd_status: "Y", rcvd_date: "2024-07-13" })).toEqual({
      sent_status: "",
      rcvd_status: "Y",
      sent_date: "",
      rcvd_date: "20240713",
      via: "",
      notes: "",
      comment: "",
    });
    expect(
      bulkUpdateOf({ rcvd_status: "", rcvd_date: "", sent_status: "Y", sent_date: "2025-01-02", via: "Bureau", notes: " n ", comment: "c" }),
    ).toEqual({ sent_status: "Y", rcvd_status: "", sent_date: "20250102", rcvd_date: "", via: "Bureau", notes: " n ", comment: "c" });
  });

  it("starts with received No and everything else left", () => {
    expect(INITIAL_PAPER).toEqual({ rcvd_status: "N", rcvd_date: "", sent_status: "", sent_date: "", via: "", notes: "", comment: "" });
  });
});

describe("the service choices", () => {
  const t = (tables: Record<string, string>) => (key: string) => tables[key] ?? key;
  it("are sorted by their labels in each language; only paper and POTA are translated", () => {
    expect(serviceChoices(t(en)).map((c) => c.label)).toEqual([
      "Club Log",
      "eQSL.cc",
      "HRDLog.net",
      "LoTW",
      "Paper QSL",
      "POTA hunter log",
      "QRZ.com",
    ]);
    expect(serviceChoices(t(fr)).map((c) => c.id)).toEqual(["clublog", "eqsl", "hrdlog", "pota", "lotw", "qrz", "paper"]);
  });
});

describe("the External services record", () => {
  it("fills what the core left out with the defaults, and keeps what it sent", () => {
    const r = normaliseRecord({ qrz: { api_key: "K", upload_mode: "delayed", auto_upload: true }, lotw: { upload_flags: ["R"] }, delete_remote: true });
    expect(r.delete_remote).toBe(true);
    expect(r.qrz).toMatchObject({ api_key: "K", upload_mode: "delayed", auto_upload: true, upload_flags: ["N", "R"] });
    expect(r.lotw.upload_flags).toEqual(["R"]);
    expect(r.cloudlog).toMatchObject({ url: "", upload_mode: "immediate", auto_upload: false, write_log: false });
    const empty = normaliseRecord(null);
    expect(Object.keys(empty).sort()).toEqual(["cloudlog", "clublog", "delete_remote", "eqsl", "hrdlog", "lotw", "qrz"]);
    expect(normaliseRecord({ eqsl: { password: 5, upload_flags: "N" } }).eqsl).toMatchObject({ password: "", upload_flags: ["N", "R"] });
  });

  it("keeps whether each secret is stored, and only the secrets' flags", () => {
    const r = normaliseRecord({
      qrz: { api_key: "", api_key_set: true },
      lotw: { password_set: true, key_password_set: "yes" },
      hrdlog: { code_set: true, password_set: true },
    });
    expect(r.qrz.api_key_set).toBe(true);
    expect(r.lotw).toMatchObject({ password_set: true, key_password_set: false });
    expect(r.hrdlog.code_set).toBe(true);
    expect(r.hrdlog.password_set).toBeUndefined();
    expect(r.clublog).toMatchObject({ password_set: false, api_key_set: false });
  });

  it.each([
    [{ api_key: "", api_key_set: false }, false],
    [{ api_key: "typed", api_key_set: false }, true],
    [{ api_key: "", api_key_set: true }, true],
    [{ api_key: "", api_key_set: true, api_key_clear: true }, false],
    [{ api_key: "new", api_key_set: true, api_key_clear: true }, true],
  ])("a QRZ key is there for the test: %j gives %s", (fields, there) =>
    expect(hasSecret({ ...normaliseRecord({}).qrz, ...fields }, "api_key")).toBe(there),
  );

  it.each([
    [["N", "R"], "N", false, ["R"]],
    [["R"], "N", true, ["R", "N"]],
    [["N", "N", "R"], "N", true, ["R", "N"]],
    [[], "R", false, []],
  ])("flags %j: %s ticked=%s gives %j", (flags, letter, on, out) => expect(toggleFlag(flags, letter, on)).toEqual(out));

  it.each([
    ["qrz", "", "immediate"],
    ["qrz", "on_close", "on_close"],
    ["clublog", "delayed", "delayed"],
    ["cloudlog", "on_close", "immediate"],
    ["cloudlog", "delayed", "delayed"],
    ["eqsl", "bogus", "immediate"],
  ] as const)("%s with a stored %j shows %j", (tab, mode, shown) => expect(shownTiming(tab, mode)).toBe(shown));

  it("offers the named TQSL locations only", () => {
    expect(locationNames([{ name: "Home" }, { name: "" }, { name: "  " }, { name: "Portable" }, null])).toEqual(["Home", "Portable"]);
    expect(locationNames(null)).toEqual([]);
  });

  it("places TQSL where each system installs it", () => {
    expect(tqslPlaceholder("Mozilla/5.0 (X11; Linux x86_64) Chrome/120")).toBe("/usr/bin/tqsl");
    expect(tqslPlaceholder("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120")).toBe("C:\\Program Files (x86)\\TrustedQSL\\tqsl.exe");
  });
});

describe("the POTA sync summary", () => {
  it("counts a member the core left out as 0", () => {
    const r = { fetched: 5, updated: 1, already_tagged: 2, added: 0, unmatched: 2, skipped_other_call: 1 } as POTASyncResult;
    expect(syncSummary(r)).toEqual({ updated: 1, added: 0, already: 2, unmatched: 2, fetched: 5, skipped: 1 });
    expect(syncSummary({} as POTASyncResult)).toEqual({ updated: 0, added: 0, already: 0, unmatched: 0, fetched: 0, skipped: 0 });
  });
});
