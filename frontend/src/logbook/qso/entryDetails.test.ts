import { describe, expect, it } from "vitest";

import { detailRecord, detailsAfterLogging, numberText, showDetailTab, withEntryDetails, type DetailsState } from "./entryDetails";
import { Store } from "./store";

describe("entry details", () => {
  it("turns typed details into contact fields", () => {
    expect(
      detailRecord({
        state: " ca ",
        cnty: " Santa Clara ",
        iota: "eu-005",
        pota_ref: " k-0001",
        my_sota_ref: "f/ab-001",
        ant_az: "45,5",
        ant_el: "",
        rx_pwr: "100",
        prop_mode: "SAT",
        sat_name: "qo-100",
        qsl_msg: "  Tnx fer QSO  ",
        unknown_field: "x",
      }),
    ).toEqual({
      state: "CA",
      cnty: "Santa Clara",
      iota: "EU-005",
      pota_ref: "K-0001",
      my_sota_ref: "F/AB-001",
      ant_az: 45.5,
      rx_pwr: 100,
      prop_mode: "SAT",
      sat_name: "QO-100",
      qsl_msg: "Tnx fer QSO",
    });
  });

  it.each([
    ["45", "45"],
    ["-12.5x", "-12.5"],
    ["abc", ""],
    ["1,5", "1,5"],
    ["12.3.4", "12.3"],
  ])("keeps %j of a number as %j", (typed, kept) => expect(numberText(typed)).toBe(kept));

  it("lets a typed detail replace the lookup's and leaves the strip's own fields", () => {
    const store = new Store<DetailsState>({ tab: null, values: { state: "ny", qsl_via: "w2xyz" }, focus: 0 });
    const rec = withEntryDetails({ callsign: "K1ABC", state: "CA", name: "Joe" }, store);
    expect(rec).toEqual({ callsign: "K1ABC", state: "NY", name: "Joe", qsl_via: "W2XYZ" });
  });

  it("keeps the station's setup after logging and drops the contact's details", () => {
    const store = new Store<DetailsState>({
      tab: "info",
      values: { state: "NY", iota: "NA-001", my_pota_ref: "F-0001", prop_mode: "SAT", sat_name: "QO-100", rx_pwr: "5" },
      focus: 0,
    });
    detailsAfterLogging(store);
    expect(store.get().values).toEqual({ my_pota_ref: "F-0001", prop_mode: "SAT", sat_name: "QO-100" });
    expect(store.get().tab).toBe("info");
  });

  it("shows a tab for F1 to F5 and asks for the focus each time", () => {
    const store = new Store<DetailsState>({ tab: null, values: {}, focus: 0 });
    showDetailTab(2, store);
    expect(store.get()).toMatchObject({ tab: "awards", focus: 1 });
    showDetailTab(2, store);
    expect(store.get()).toMatchObject({ tab: "awards", focus: 2 });
    showDetailTab(7, store);
    expect(store.get().tab).toBe("awards");
  });
});
