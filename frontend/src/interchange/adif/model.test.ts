import { describe, expect, it } from "vitest";

import {
  addWatchFile,
  exportNotice,
  fieldGroups,
  fieldMoves,
  gridExportNotice,
  initialSelection,
  monitorNotice,
  progressText,
  udpCallDecision,
  udpLogRejection,
  type FieldDef,
} from "./model";

const def = (name: string, category: string, promoted = true, deprecated = false): FieldDef => ({
  name,
  kind: "text",
  category,
  promoted,
  deprecated,
  intl: false,
});

describe("ADIF import and export texts", () => {
  it("shows import progress with and without a total", () => {
    expect(progressText(200, 1000)).toBe("200 / 1000 records · 20%");
    expect(progressText(7, 0)).toBe("7");
  });

  it("words the export notices", () => {
    const r = { path: "/tmp/log.adi", count: 2, size_kb: 1 };
    expect(exportNotice("fields", 12, r)).toBe("ADIF exported (12 fields): 2 QSOs → /tmp/log.adi (1 KB)");
    expect(exportNotice("full", 0, r)).toBe("ADIF exported (full): 2 QSOs → /tmp/log.adi (1 KB)");
    expect(exportNotice("standard", 0, r)).toBe("ADIF exported (standard): 2 QSOs → /tmp/log.adi (1 KB)");
    expect(gridExportNotice(r)).toBe("Exported 2 QSOs → /tmp/log.adi");
    expect(gridExportNotice({ ...r, count: 1 })).toBe("Exported 1 QSO → /tmp/log.adi");
  });

  it("sends only complete moves, upper-cased", () => {
    expect(fieldMoves([{ from: " mycall ", to: "station_callsign" }, { from: "a", to: "A" }, { from: "x", to: "" }])).toEqual({
      MYCALL: "STATION_CALLSIGN",
    });
  });
});

describe("the export field picker", () => {
  const fields = [def("CALL", "Core"), def("GUEST_OP", "Contacted", false, true), def("X_ODD", "", false)];

  it("groups the log's extras first and the catalogue by category without deprecated fields", () => {
    expect(fieldGroups(fields, ["APP_KARVEX_SSN"])).toEqual([
      { category: "", names: ["APP_KARVEX_SSN"] },
      { category: "Core", names: ["CALL"] },
      { category: "Misc", names: ["X_ODD"] },
    ]);
  });

  it("starts from the saved selection, else every promoted field still recommended", () => {
    expect(initialSelection('["CALL","NAME"]', fields)).toEqual(["CALL", "NAME"]);
    expect(initialSelection("not json", fields)).toEqual(["CALL"]);
    expect(initialSelection(null, fields)).toEqual(["CALL"]);
  });
});

describe("the ADIF monitor and UDP contacts", () => {
  it("adds a chosen file once, at its end", () => {
    const one = addWatchFile([], "/logs/wsjtx_log.adi");
    expect(one).toEqual([{ path: "/logs/wsjtx_log.adi", enabled: true, offset: -1 }]);
    expect(addWatchFile(one, "/logs/wsjtx_log.adi")).toBe(one);
    expect(monitorNotice(3, "/logs/wsjtx_log.adi")).toBe("ADIF: 3 QSO imported from wsjtx_log.adi");
  });

  it("tells a duplicate from a failure", () => {
    expect(udpLogRejection("Duplicate (already in log within ±2 min)").kind).toBe("notice");
    expect(udpLogRejection("insert qso: disk full")).toEqual({ kind: "error", text: "UDP auto-log: insert qso: disk full" });
  });

  it("lets a wsjt call replace only an empty field or the previous UDP call", () => {
    const cases: [string, string, string, string, boolean][] = [
      ["", "Q1A", "wsjt", "", true],
      ["Q1A", "Q2B", "wsjt", "Q1A", true],
      ["Q9TYPED", "Q2B", "wsjt", "Q1A", false],
      ["Q9TYPED", "Q2B", "n1mm", "Q1A", true],
      ["Q2B", "Q2B", "n1mm", "", false],
    ];
    for (const [field, incoming, service, previous, take] of cases) {
      expect(udpCallDecision(field, incoming, service, previous), `${field} ${incoming} ${service}`).toMatchObject({
        take,
        last: incoming,
      });
    }
  });
});
