import { describe, expect, it } from "vitest";

import { addressText, canSave, newLink, parsePort, reloadSummary, servicesOf, withServiceDefaults, type UDPLink } from "./model";

describe("UDP link editing", () => {
  it("presets a new link with its direction's first service, after the rows of that direction", () => {
    const existing = [newLink("inbound", []), newLink("outbound", []), newLink("inbound", [])];
    const inbound = newLink("inbound", existing);
    expect(inbound).toMatchObject({ service_type: "wsjt", port: 2237, multicast: true, multicast_group: "224.0.0.1", sort_order: 2 });
    const outbound = newLink("outbound", existing);
    expect(outbound).toMatchObject({ service_type: "db_updated", port: 2333, destination_ip: "127.0.0.1", sort_order: 1 });
    expect(servicesOf("outbound").map((s) => s.type)).toEqual(["db_updated", "pstrotator_freq", "n1mm_radioinfo"]);
  });

  it("loads a service's defaults when the service changes", () => {
    const wsjt = { ...newLink("inbound", []), name: "Mine" };
    expect(withServiceDefaults(wsjt, "n1mm")).toMatchObject({ name: "Mine", port: 12060, multicast: false, multicast_group: "" });
    expect(withServiceDefaults(newLink("outbound", []), "pstrotator_freq")).toMatchObject({ port: 12040, destination_ip: "127.0.0.1" });
  });

  it("writes the address as multicast, arrow or port", () => {
    const base = newLink("inbound", []);
    expect(addressText(base)).toBe("multicast 224.0.0.1:2237");
    expect(addressText({ ...base, multicast: false, port: 2333 })).toBe(":2333");
    const out: UDPLink = { ...newLink("outbound", []), destination_ip: "192.0.2.5", port: 12060 };
    expect(addressText(out)).toBe("→ 192.0.2.5:12060");
  });

  it("takes ports from 1 to 65535 and saves only with a name and a port", () => {
    expect([parsePort("2237"), parsePort(" 1 "), parsePort("0"), parsePort("65536"), parsePort("12.5"), parsePort("")]).toEqual([
      2237, 1, 0, 0, 0, 0,
    ]);
    const link = newLink("inbound", []);
    expect(canSave(link)).toBe(false);
    expect(canSave({ ...link, name: " " })).toBe(false);
    expect(canSave({ ...link, name: "WSJT-X" })).toBe(true);
    expect(canSave({ ...link, name: "WSJT-X", port: 0 })).toBe(false);
  });

  it("joins the reload texts", () => {
    expect(reloadSummary(["A: x", "B: y"])).toBe("A: x • B: y");
    expect(reloadSummary([])).toBe("");
    expect(reloadSummary(null)).toBe("");
  });
});
