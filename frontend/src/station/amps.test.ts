import { describe, expect, it } from "vitest";

import {
  acomMeterMax,
  brandOf,
  dotOf,
  newAmp,
  operateRequest,
  operateSwitch,
  radioAmpOf,
  speMeterMax,
  withBrand,
  withModel,
  type ACOMStatus,
  type AmpStatus,
  type RadioAmp,
} from "./amps";

const spe = (connected: boolean, operate: boolean) => ({
  connected,
  operate,
  tx: false,
  output_w: 0,
  swr_atu: 0,
  swr_ant: 0,
  volt_pa: 0,
  curr_pa: 0,
  temp_c: 0,
});

describe("amplifier views", () => {
  const pgxl = (connected: boolean, operate: boolean) => ({ connected, operate, temperature: 0 });
  const acom = { connected: true, port_open: true, transport: "tcp", operate: true, tx: false, fwd_w: 0, refl_w: 0, swr: 0, temp_c: 0, fan: 0, max_w: 0 };
  it.each<{ name: string; s: AmpStatus; radio: RadioAmp | null; dot: string; request: [string, unknown[]] }>([
    { name: "SPE in operate", s: { id: "a", name: "", type: "spe13", spe: spe(true, true) }, radio: null, dot: "operate", request: ["AmpOperate", ["a", false]] },
    { name: "SPE in standby", s: { id: "a", name: "", type: "spe13", spe: spe(true, false) }, radio: null, dot: "standby", request: ["AmpOperate", ["a", true]] },
    // The last operate flag of a lost link does not count.
    { name: "lost link", s: { id: "a", name: "", type: "spe13", spe: spe(false, true) }, radio: null, dot: "off", request: ["AmpOperate", ["a", false]] },
    { name: "not running", s: { id: "a", name: "", type: "spe13" }, radio: null, dot: "off", request: ["AmpOperate", ["a", true]] },
    { name: "PowerGenius, no radio amplifier", s: { id: "a", name: "", type: "pgxl", pgxl: pgxl(true, false) }, radio: null, dot: "standby", request: ["AmpOperate", ["a", true]] },
    // The radio's amplifier is the one switched: its state wins over the PowerGenius link's.
    { name: "PowerGenius, radio amplifier in standby", s: { id: "a", name: "", type: "pgxl", pgxl: pgxl(true, true) }, radio: { operate: false }, dot: "standby", request: ["FlexAmpOperate", [true]] },
    // The PowerGenius link down (or never started) does not keep the radio's amplifier from switching.
    { name: "PowerGenius off its link, radio amplifier in operate", s: { id: "a", name: "", type: "pgxl", pgxl: pgxl(false, false) }, radio: { operate: true }, dot: "operate", request: ["FlexAmpOperate", [false]] },
    { name: "PowerGenius not running, radio amplifier", s: { id: "a", name: "", type: "pgxl" }, radio: { operate: false }, dot: "standby", request: ["FlexAmpOperate", [true]] },
    // An empty type is a PowerGenius too.
    { name: "untyped entry, radio amplifier", s: { id: "a", name: "", type: "" }, radio: { operate: true }, dot: "operate", request: ["FlexAmpOperate", [false]] },
    // Only a PowerGenius entry is the radio's amplifier.
    { name: "SPE beside a radio amplifier", s: { id: "a", name: "", type: "spe2k", spe: spe(false, false) }, radio: { operate: true }, dot: "off", request: ["AmpOperate", ["a", true]] },
    { name: "ACOM beside a radio amplifier", s: { id: "b", name: "", type: "acom700", acom }, radio: { operate: false }, dot: "operate", request: ["AmpOperate", ["b", false]] },
  ])("operate switch and status bar dot: $name", ({ s, radio, dot, request }) => {
    const sw = operateSwitch(s, radio);
    expect(sw.via).toBe(request[0] === "FlexAmpOperate" ? "radio" : "client");
    expect(dotOf(sw)).toBe(dot);
    expect(operateRequest(s.id, sw)).toEqual(request);
  });

  it.each<{ name: string; state: unknown; want: RadioAmp | null }>([
    { name: "amplifier in operate", state: { available: true, amp_available: true, amp_operate: true }, want: { operate: true } },
    { name: "amplifier in standby", state: { available: true, amp_available: true, amp_operate: false }, want: { operate: false } },
    { name: "no amplifier", state: { available: true, amp_available: false, amp_operate: false }, want: null },
    // The radio away: whatever it last said of its amplifier does not count.
    { name: "radio unavailable", state: { available: false, amp_available: true, amp_operate: true }, want: null },
    { name: "flags of another kind", state: { available: "true", amp_available: 1, amp_operate: true }, want: null },
    { name: "no state", state: null, want: null },
    { name: "a list", state: [], want: null },
  ])("the radio's amplifier from the console state: $name", ({ state, want }) => {
    expect(radioAmpOf(state)).toEqual(want);
  });

  it.each([
    { model: "20K", want: 2000 },
    { model: "2K-FA", want: 2000 },
    { model: "15K", want: 1500 },
    { model: "13K", want: 1300 },
    { model: undefined, want: 1300 },
  ])("SPE meter for $model is $want W", ({ model, want }) => {
    expect(speMeterMax(model)).toBe(want);
  });

  it("ACOM meter is the model's maximum, 800 W when it gives none", () => {
    const s = { max_w: 0 } as ACOMStatus;
    expect(acomMeterMax(s)).toBe(800);
    expect(acomMeterMax({ ...s, max_w: 1200 })).toBe(1200);
  });

  it("choosing a brand or a model sets what goes with it", () => {
    const a = { ...newAmp(), transport: "serial" };
    expect(withBrand(a, "pgxl")).toMatchObject({ type: "pgxl", transport: "tcp" });
    expect(withBrand(a, "acom")).toMatchObject({ type: "acom500", baud: 9600, transport: "serial" });
    expect(withModel({ ...a, baud: 9600 }, "spe2k")).toMatchObject({ type: "spe2k", baud: 115200 });
    // The core's rule: a type it does not know runs an SPE client.
    expect(brandOf("xyz")).toBe("spe");
    expect(brandOf("")).toBe("pgxl");
  });
});
