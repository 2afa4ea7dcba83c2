import { describe, expect, it } from "vitest";

import { draftFromQSO, qsoFromDraft, reportClass } from "./editorModel";
import { afterLogging, EMPTY_ENTRY, entryQSO, mhzToHz } from "./entry";
import { splitExchange } from "./exchange";
import type { QSO } from "./types";

const now = new Date("2025-01-02T03:04:05.678Z");

const stored: QSO = {
  id: 7,
  callsign: "dl1abc ",
  qso_date: "2024-05-01T12:34:56Z",
  qso_date_off: "0001-01-01T00:00:00Z",
  band: "20m",
  mode: "SSB",
  freq_hz: 14_074_123,
  srx: 12,
  stx_string: "5NN 14",
  cqz: 14,
  grid: " jo62qm",
  extras: { APP_KARVEX_QSL_SENT: "1" },
  award_refs: '{"WAS":"NY"}',
  created_at: "2024-05-01T12:35:00Z",
  updated_at: "2024-05-01T12:35:00Z",
};

describe("the editor's draft", () => {
  it("saves an untouched contact with its start cut to the minute and its unset end left out", () => {
    const out = qsoFromDraft(stored, draftFromQSO(stored), now);
    expect(out.qso_date).toBe("2024-05-01T12:34:00Z");
    expect("qso_date_off" in out).toBe(false);
    expect(out.callsign).toBe("DL1ABC");
    expect(out.grid).toBe("JO62QM");
    expect(out.freq_hz).toBe(14_074_123);
    expect(out.srx).toBe(12);
    expect(out.stx_string).toBe("5NN 14");
    expect(out.cqz).toBe(14);
    expect(out.extras).toEqual({ APP_KARVEX_QSL_SENT: "1" });
  });

  it.each([
    ["007", { srx: 7 }],
    ["5NN", { srx_string: "5NN" }],
    [" 59 001 ", { srx_string: "59 001" }],
    ["", {}],
  ])("stores the received exchange %j as %j", (typed, members) => {
    const d = { ...draftFromQSO(stored), srx: typed };
    const out = qsoFromDraft(stored, d, now);
    expect({ srx: out.srx, srx_string: out.srx_string }).toEqual({ srx: undefined, srx_string: undefined, ...members });
  });

  it("joins kHz and Hz, drops empty numbers and an empty extras map, and starts now without a start", () => {
    const d = draftFromQSO(stored);
    expect([d.txKHz, d.txHz, d.start, d.end]).toEqual(["14074", "123", "2024-05-01T12:34", ""]);
    d.txKHz = "7155";
    d.txHz = "5";
    d.fields.cqz = "";
    d.fields.lat = "48,5";
    d.extras = {};
    d.start = "";
    d.end = "2024-05-01T12:40";
    const out = qsoFromDraft(stored, d, now);
    expect(out.freq_hz).toBe(7_155_005);
    expect("cqz" in out).toBe(false);
    expect(out.lat).toBe(48.5);
    expect("extras" in out).toBe(false);
    expect(out.qso_date).toBe(now.toISOString());
    expect(out.qso_date_off).toBe("2024-05-01T12:40:00Z");
  });

  it.each([
    ["ft8", "digital"],
    ["PSK63", "cw"],
    ["CW", "cw"],
    ["USB", "phone"],
    ["", "phone"],
  ])("offers %s the %s reports", (mode, cls) => {
    expect(reportClass(mode)).toBe(cls);
  });
});

describe("the entry strip's record", () => {
  const form = { ...EMPTY_ENTRY, callsign: " f4xyz ", band: "40m", mode: "CW", freq: "7,0255", grid: "in88", srx: "007", stx: "5NN" };
  const entered = new Date("2025-01-02T03:00:10Z");

  it("refuses a missing callsign", () => {
    expect(entryQSO({ ...form, callsign: "  " }, { callEntered: null, now, startEqualsEnd: false })).toBeNull();
  });

  it("starts when the callsign was entered and ends now", () => {
    const q = entryQSO(form, { callEntered: entered, now, startEqualsEnd: false })!;
    expect(q).toMatchObject({ callsign: "F4XYZ", band: "40m", mode: "CW", freq_hz: 7_025_500, grid: "IN88", srx: 7, stx_string: "5NN" });
    expect(q.qso_date).toBe(entered.toISOString());
    expect(q.qso_date_off).toBe(now.toISOString());
    expect("srx_string" in q || "stx" in q).toBe(false);
  });

  it("takes the end as start when start equals end, and hand-set times over both", () => {
    expect(entryQSO(form, { callEntered: entered, now, startEqualsEnd: true })!.qso_date).toBe(now.toISOString());
    const q = entryQSO({ ...form, start: "2024-12-31T23:58", end: "2024-12-31T23:59" }, { callEntered: entered, now, startEqualsEnd: true })!;
    expect([q.qso_date, q.qso_date_off]).toEqual(["2024-12-31T23:58:00Z", "2024-12-31T23:59:00Z"]);
    expect(entryQSO(form, { callEntered: null, now, startEqualsEnd: false })!.qso_date).toBe(now.toISOString());
  });

  it.each([
    ["14.074", 14_074_000],
    ["0.1375", 137_500],
    ["0", undefined],
    ["abc", undefined],
  ])("reads %s MHz as %j Hz", (mhz, hz) => {
    expect(mhzToHz(mhz)).toBe(hz);
  });

  it("keeps the radio's state and hand-set times after logging, and clears the contact", () => {
    const after = afterLogging({ ...form, name: "Jo", start: "2024-12-31T23:58", rst_sent: "579" });
    expect(after).toMatchObject({ callsign: "", name: "", srx: "", band: "40m", mode: "CW", freq: "7,0255", rst_sent: "579", start: "2024-12-31T23:58" });
  });

  it("splits exchanges as the editor does", () => {
    expect([splitExchange("0042"), splitExchange("A1"), splitExchange("")]).toEqual([{ num: 42 }, { text: "A1" }, {}]);
  });
});
