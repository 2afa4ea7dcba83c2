import { describe, expect, it } from "vitest";

import { canConfirmStation, EMPTY_STATION_FORM, profileFromForm } from "./firstRun";

describe("canConfirmStation", () => {
  it.each([
    ["F4A", "JN18", true],
    ["F4", "JN18", false],
    ["  F4  ", "JN18", false],
    ["F4ABC", "JN1", false],
    ["F4ABC", " JN1 ", false],
    ["F4ABC", "JN18ab", true],
    ["", "", false],
  ])("callsign %j, locator %j → %s", (callsign, locator, ok) => {
    expect(canConfirmStation({ callsign, locator })).toBe(ok);
  });
});

describe("profileFromForm", () => {
  const profile = { id: 7, name: "Home", callsign: "", my_rig: "IC-7300", my_grid: "" };

  it("upper-cases the calls and the locator, trims the name, keeps the rest of the profile", () => {
    const p = profileFromForm(profile, {
      callsign: " f4abc ",
      locator: " jn18eu ",
      operator: " f4xyz",
      owner: "f5own ",
      opName: "  Jean Dupont ",
    });
    expect(p).toEqual({
      id: 7,
      name: "Home",
      my_rig: "IC-7300",
      callsign: "F4ABC",
      my_grid: "JN18EU",
      operator: "F4XYZ",
      owner_callsign: "F5OWN",
      op_name: "Jean Dupont",
    });
  });

  it("takes the station callsign for a blank operator and owner", () => {
    const p = profileFromForm(profile, { ...EMPTY_STATION_FORM, callsign: "on4xx", locator: "jo20", operator: "  ", owner: "" });
    expect(p.operator).toBe("ON4XX");
    expect(p.owner_callsign).toBe("ON4XX");
    expect(p.op_name).toBe("");
  });
});
