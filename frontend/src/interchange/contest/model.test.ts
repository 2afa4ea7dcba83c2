import { describe, expect, it } from "vitest";

import {
  cabrilloNotice,
  chooseContest,
  DEFAULT_SETTINGS,
  parseSettings,
  startContest,
  statsKind,
  utcFieldToISO,
  type ContestSettings,
} from "./model";

describe("contest settings", () => {
  it("sets the exchange from the contest's kind", () => {
    const cases: [string, ContestSettings["exchangeMode"], string][] = [
      ["serial", "serial", "serial"],
      ["rst", "serial", "serial"],
      ["cq-zone", "fixed", "cq-zone"],
      ["itu-zone", "fixed", "itu-zone"],
      ["state", "fixed", "state"],
      ["dept", "fixed", "dept"],
      ["grid", "fixed", "grid"],
      ["name", "fixed", "name"],
      ["class-section", "fixed", "section"],
      ["something-new", "fixed", "state"], // Custom counts like a state
    ];
    for (const [exchange, mode, kind] of cases) {
      const s = chooseContest(DEFAULT_SETTINGS, { code: "X", name: "X", exchange });
      expect([s.code, s.exchangeMode, statsKind(s)], exchange).toEqual(["X", mode, kind]);
    }
    expect(statsKind({ ...DEFAULT_SETTINGS, exchangeMode: "fixed", fixedKind: "Age" })).toBe("age");
  });

  it("reads stored settings and survives damaged ones", () => {
    expect(parseSettings(null)).toEqual(DEFAULT_SETTINGS);
    expect(parseSettings("{not json")).toEqual(DEFAULT_SETTINGS);
    expect(parseSettings('{"serial": -3, "fixedKind": "Bogus", "active": "yes"}')).toEqual(DEFAULT_SETTINGS);
    const s: ContestSettings = { ...DEFAULT_SETTINGS, code: "CQ-WW-CW", serial: 42, active: true, start: "2024-11-23T00:00" };
    expect(parseSettings(JSON.stringify(s))).toEqual(s);
  });

  it("takes start and end as UTC and starts now when no start is set", () => {
    expect(utcFieldToISO("2024-11-23T07:12")).toBe("2024-11-23T07:12:00Z");
    expect(utcFieldToISO("2024-02-30T07:12")).toBe("");
    expect(utcFieldToISO("")).toBe("");
    const now = new Date("2024-11-23T07:12:34Z");
    expect(startContest(DEFAULT_SETTINGS, now)).toMatchObject({ active: true, start: "2024-11-23T07:12" });
    expect(startContest({ ...DEFAULT_SETTINGS, start: "2024-11-22T00:00" }, now).start).toBe("2024-11-22T00:00");
  });

  it("words the Cabrillo notice by count and selection", () => {
    expect(cabrilloNotice(1, "/a.log", false)).toBe("Cabrillo: 1 QSO → /a.log");
    expect(cabrilloNotice(2, "/a.log", false)).toBe("Cabrillo: 2 QSOs → /a.log");
    expect(cabrilloNotice(0, "/a.log", true)).toBe("Cabrillo: 0 selected QSO → /a.log");
    expect(cabrilloNotice(3, "/a.log", true)).toBe("Cabrillo: 3 selected QSOs → /a.log");
  });
});
