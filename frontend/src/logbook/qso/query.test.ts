import { describe, expect, it } from "vitest";

import { BULK_FIELDS, BULK_GROUPS, bulkKind, bulkValue } from "./bulkFields";
import { COLUMN_GROUPS, COLUMNS, DEFAULT_VISIBLE } from "./columns";
import {
  FILTER_FIELDS,
  filterKind,
  operatorAfterFieldChange,
  operatorsFor,
  parsePresets,
  wireConditions,
} from "./filterFields";
import { buildQuery, FILTERED_LIMIT, limitReached, parseLimit, tooManyMatches } from "./query";

describe("the row limit", () => {
  it.each([
    ["0", 500],
    ["abc", 500],
    ["-5", 500],
    ["2.5", 500],
    ["", 500],
    [null, 500],
    ["1200", 1200],
    [" 300 ", 300],
  ])("stored %j gives %i", (stored, limit) => {
    expect(parseLimit(stored)).toBe(limit);
  });

  it("asks 10,000 rows while a quick search or a condition is active, else Max", () => {
    const none = { quick: "", conditions: [], match: "AND" as const };
    expect(buildQuery(none, 750).limit).toBe(750);
    expect(buildQuery({ ...none, quick: "DL" }, 750).limit).toBe(FILTERED_LIMIT);
    expect(buildQuery({ ...none, conditions: [{ field: "band", op: "eq", value: "20m" }] }, 750).limit).toBe(FILTERED_LIMIT);
    // A blank search narrows nothing.
    expect(buildQuery({ ...none, quick: "  " }, 750).limit).toBe(750);
    expect(buildQuery({ ...none, match: "OR" }, 1)).toEqual({ quick_callsign: "", conditions: [], match: "OR", limit: 1, offset: 0 });
  });

  it("warns of a cut view only where it is cut", () => {
    const base = { rows: 500, total: 900, matches: 900, filtered: false, limit: 500 };
    expect(limitReached(base)).toBe(true);
    expect(limitReached({ ...base, total: 500 })).toBe(false); // the whole log is shown
    expect(limitReached({ ...base, rows: 499 })).toBe(false);
    expect(limitReached({ ...base, filtered: true })).toBe(false);
    expect(tooManyMatches({ ...base, filtered: true, rows: 10_000, matches: 10_001 })).toBe(true);
    expect(tooManyMatches({ ...base, filtered: true, rows: 10_000, matches: 10_000 })).toBe(false);
    expect(tooManyMatches({ ...base, filtered: false, matches: 20_000 })).toBe(false);
  });
});

describe("the filter dialog's fields", () => {
  it("offers 74 distinct fields: the core's filterable names without my_sig and my_sig_info, with the owner callsign", () => {
    expect(FILTER_FIELDS).toHaveLength(74);
    expect(new Set(FILTER_FIELDS).size).toBe(74);
    expect(FILTER_FIELDS).not.toContain("my_sig");
    expect(FILTER_FIELDS).not.toContain("my_sig_info");
    expect(FILTER_FIELDS).toContain("owner_callsign");
  });

  it("gives text fields the text operators and number and date fields the ordered ones", () => {
    expect(operatorsFor("callsign")).toEqual(["contains", "startswith", "endswith", "eq", "ne", "empty", "notempty"]);
    for (const f of ["freq_hz", "dxcc", "qso_date", "qsl_sent_date"]) {
      expect(operatorsFor(f)).toEqual(["eq", "ne", "gt", "lt", "ge", "le", "empty", "notempty"]);
    }
    expect([filterKind("qso_date_off"), filterKind("lotw_rcvd_date"), filterKind("tx_pwr"), filterKind("owner_callsign")]).toEqual([
      "date",
      "adifDate",
      "number",
      "text",
    ]);
  });

  it.each([
    ["contains", "freq_hz", "eq"],
    ["ne", "freq_hz", "ne"],
    ["ge", "qso_date", "ge"],
    ["gt", "name", "contains"],
    ["empty", "cqz", "empty"],
  ])("operator %s kept or replaced when the field becomes %s", (op, field, expected) => {
    expect(operatorAfterFieldChange(field, op)).toBe(expected);
  });

  it("sends only conditions with a field and an operator, QSL dates as eight digits and empty tests without a value", () => {
    expect(
      wireConditions([
        { field: "qsl_rcvd_date", op: "ge", value: "2024-05-01" },
        { field: "qso_date", op: "ge", value: "2024-05-01" },
        { field: "", op: "eq", value: "x" },
        { field: "name", op: "", value: "x" },
        { field: "name", op: "empty", value: "leftover" },
      ]),
    ).toEqual([
      { field: "qsl_rcvd_date", op: "ge", value: "20240501" },
      { field: "qso_date", op: "ge", value: "2024-05-01" },
      { field: "name", op: "empty", value: "" },
    ]);
  });

  it("reads stored presets and ignores what is not one", () => {
    expect(parsePresets('{"DX":{"conditions":[{"field":"dxcc","op":"ne","value":"230"}],"match":"OR"},"odd":3}')).toEqual({
      DX: { conditions: [{ field: "dxcc", op: "ne", value: "230" }], match: "OR" },
    });
    expect(parsePresets("not json")).toEqual({});
    expect(parsePresets("[1]")).toEqual({});
    expect(parsePresets(null)).toEqual({});
  });
});

describe("the grid's columns and the bulk fields", () => {
  it("has 103 distinct columns in ten groups, 15 shown by default", () => {
    expect(COLUMNS).toHaveLength(103);
    expect(new Set(COLUMNS.map((c) => c.id)).size).toBe(103);
    expect(COLUMN_GROUPS).toHaveLength(10);
    expect(DEFAULT_VISIBLE.size).toBe(15);
    for (const id of DEFAULT_VISIBLE) expect(COLUMNS.some((c) => c.id === id), id).toBe(true);
  });

  it("offers 66 bulk fields in six groups, sending dates as eight digits and every text trimmed", () => {
    expect(BULK_GROUPS.map((g) => g.fields.length)).toEqual([21, 22, 6, 3, 9, 5]);
    expect(new Set(BULK_FIELDS).size).toBe(66);
    for (const hidden of ["qrz_upload", "clublog_upload", "hrdlog_upload"]) expect(BULK_FIELDS).not.toContain(hidden);
    expect([bulkKind("qrz_sent"), bulkKind("clublog_sent_date"), bulkKind("freq"), bulkKind("qsl_via")]).toEqual(["status", "date", "freq", "text"]);
    expect(bulkValue("qsl_sent_date", "2024-05-01")).toBe("20240501");
    expect(bulkValue("comment", "  hello ")).toBe("hello");
  });
});
