import { describe, expect, it } from "vitest";

import { withBandDefault, EMPTY_ENTRY, entryQSO } from "../../logbook/qso/entry";
import { lastRunText, rotationOf } from "./BackupBlock";
import { listsDraft, normaliseLists, normaliseProfile, withStationInfo, type Profile } from "./model";
import { toggledBands } from "./OperatingSection";
import { inSaveOrder, loadParts, saveParts, SAVE_ORDER, type SettingsPart } from "./parts";
import { allParts, SECTIONS } from "./sections";

/** A part that records its save in `log` and fails when told to. */
function part(key: string, log: string[], fail = false): SettingsPart {
  return {
    key,
    ops: [`Get${key}`, `Save${key}`],
    load: async () => `${key}-value`,
    save: async (_call, v) => {
      log.push(`${key}=${v}`);
      if (fail) throw new Error(`${key} refused`);
    },
  };
}

const noCall = async () => null;

describe("saving the Preferences", () => {
  it("writes the parts in the fixed order whatever the tree's order, and stops at the first failure", async () => {
    const log: string[] = [];
    const parts = [part("backup", log), part("qsl", log), part("station", log, true), part("lists", log)];
    const drafts = new Map(parts.map((p) => [p.key, "v"]));
    await expect(saveParts(noCall, parts, drafts)).rejects.toThrow("station refused");
    expect(log).toEqual(["lists=v", "station=v"]);

    log.length = 0;
    const ok = [part("qsl", log), part("backup", log), part("lists", log), part("station", log)];
    await saveParts(noCall, ok, new Map(ok.map((p) => [p.key, "v"])));
    expect(log).toEqual(["lists=v", "station=v", "backup=v", "qsl=v"]);
  });

  it("does not write a part it could not read, so its defaults never overwrite what is stored", async () => {
    const log: string[] = [];
    const broken: SettingsPart = { ...part("qsl", log), load: async () => Promise.reject(new Error("db not initialized")) };
    const parts = [part("lists", log), broken, part("station", log)];
    // The core lacks the station's operations: it is neither read nor written.
    const { drafts, errors } = await loadParts(noCall, parts, (op) => !op.endsWith("station"));
    expect([...drafts.keys()].sort()).toEqual(["lists"]);
    expect(errors.get("qsl")).toBe("db not initialized");
    await saveParts(noCall, parts, drafts);
    expect(log).toEqual(["lists=lists-value"]);
  });

  it("puts a section unknown to the order last, keeping its own order", () => {
    const keys = inSaveOrder([{ key: "udp" }, { key: "cluster" }, { key: "autostart" }, { key: "lists" }]).map((p) => p.key);
    expect(keys).toEqual(["lists", "cluster", "udp", "autostart"]);
  });

  it("has one tree entry per section id, and every saved part in the save order", () => {
    const ids = SECTIONS.map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const p of allParts()) expect(SAVE_ORDER, p.key).toContain(p.key);
  });
});

describe("the Lists pages", () => {
  it("store bands trimmed in lower case without blanks or repeats, named modes in capitals, reports split", () => {
    const d = {
      ...listsDraft({ bands: ["20M ", " 40m", "", "20m", "70CM"], modes: [] }),
      modes: [
        { name: " ft8 ", default_rst_sent: " -10 ", default_rst_rcvd: "" },
        { name: "  ", default_rst_sent: "59", default_rst_rcvd: "59" },
        { name: "ssb", default_rst_sent: "59", default_rst_rcvd: "57" },
      ],
      rst_phone: "59, 58 ,57  56",
      rst_cw: "",
      rst_digital: "+00,-01",
    };
    expect(normaliseLists(d)).toEqual({
      bands: ["20m", "40m", "70cm"],
      modes: [{ name: "FT8", default_rst_sent: "-10" }, { name: "SSB", default_rst_sent: "59", default_rst_rcvd: "57" }],
      rst_phone: ["59", "58", "57", "56"],
      rst_cw: [],
      rst_digital: ["+00", "-01"],
    });
  });

  it("edits each report list as one line and gives it back whole", () => {
    const stored = { bands: ["20m"], modes: [{ name: "CW" }], rst_phone: ["59+60", "59"], rst_cw: ["599"], rst_digital: ["+30", "-30"] };
    expect(normaliseLists(listsDraft(stored))).toEqual({ ...stored, modes: [{ name: "CW" }] });
  });
});

describe("the station of the profile", () => {
  const base = { id: 3, name: "Home", callsign: " f4abc ", operator: "f4abc", my_grid: " jn18eu", my_sota_ref: "f/al-001", my_pota_ref: "", op_name: " Jo " };

  it("is saved with callsign, operator, locator and own references trimmed in capitals; the rest as typed", () => {
    expect(normaliseProfile(base)).toEqual({ ...base, callsign: "F4ABC", operator: "F4ABC", my_grid: "JN18EU", my_sota_ref: "F/AL-001" });
  });

  const info = { country: "France", dxcc: 227, cqz: 14, ituz: 27, lat: 48.854, lon: 2.375 };
  const held: Partial<Profile> = { my_country: "Corsica", my_dxcc: 0, my_lat: 42.1 };

  it("fills only empty fields from the first answer, and follows later answers", () => {
    expect(withStationInfo(held, info, true)).toEqual({ my_country: "Corsica", my_dxcc: 227, my_cqz: 14, my_ituz: 27, my_lat: 42.1, my_lon: 2.375 });
    expect(withStationInfo(held, info, false)).toEqual({ my_country: "France", my_dxcc: 227, my_cqz: 14, my_ituz: 27, my_lat: 48.854, my_lon: 2.375 });
  });

  it("takes nothing the answer lacks: without a country file only the locator's position", () => {
    const locatorOnly = { country: "", dxcc: 0, cqz: 0, ituz: 0, lat: 48.854, lon: 2.375 };
    expect(withStationInfo(held, locatorOnly, false)).toEqual({ ...held, my_lat: 48.854, my_lon: 2.375 });
  });
});

describe("the operating tree", () => {
  it("ticks, unticks and stars a band of an antenna", () => {
    const bands = [{ band: "20m", is_default: false }];
    expect(toggledBands(bands, "40m", "tick")).toEqual([...bands, { band: "40m", is_default: false }]);
    expect(toggledBands(bands, "20m", "tick")).toEqual([]);
    expect(toggledBands(bands, "20m", "star")).toEqual([{ band: "20m", is_default: true }]);
    expect(toggledBands([{ band: "20m", is_default: true }], "20m", "star")).toEqual(bands);
  });

  it("gives the entry strip the band's rig and antenna, and the rig's power only when it has one", () => {
    const form = { ...EMPTY_ENTRY, my_rig: "Old", my_antenna: "Old", tx_pwr: "50" };
    expect(withBandDefault(form, { station_name: "IC-7300", antenna_name: "Dipole", tx_pwr: 100 })).toMatchObject({
      my_rig: "IC-7300",
      my_antenna: "Dipole",
      tx_pwr: "100",
    });
    expect(withBandDefault(form, { station_name: "", antenna_name: "" })).toMatchObject({ my_rig: "", my_antenna: "", tx_pwr: "50" });
    const q = entryQSO({ ...form, callsign: "K1ABC", band: "20m", mode: "SSB", tx_pwr: "7,5" }, { callEntered: null, now: new Date(), startEqualsEnd: false })!;
    expect(q).toMatchObject({ my_rig: "Old", my_antenna: "Old", tx_pwr: 7.5 });
  });
});

describe("the backup block", () => {
  it.each([
    ["7", 5, 7],
    ["3.9", 5, 3],
    ["0", 9, 9],
    ["-2", 9, 9],
    ["", 9, 9],
    ["1000", 5, 365],
  ])("reads the rotation %j (before %d) as %d", (text, before, want) => {
    expect(rotationOf(text, before)).toBe(want);
  });

  it("shows the last run in UTC to the minute, or nothing", () => {
    expect(lastRunText("2024-05-01T19:30:42Z")).toBe("2024-05-01 19:30 UTC");
    expect(lastRunText("")).toBeNull();
  });
});
