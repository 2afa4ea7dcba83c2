import { describe, expect, it } from "vitest";

import { acomMeterMax, brandOf, dotOf, newAmp, speMeterMax, withBrand, withModel, type ACOMStatus, type AmpStatus } from "./amps";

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
  it.each<{ name: string; s: AmpStatus; want: string }>([
    { name: "operate", s: { id: "a", name: "", type: "spe13", spe: spe(true, true) }, want: "operate" },
    { name: "standby", s: { id: "a", name: "", type: "spe13", spe: spe(true, false) }, want: "standby" },
    // The last operate flag of a lost link does not count.
    { name: "lost link", s: { id: "a", name: "", type: "spe13", spe: spe(false, true) }, want: "off" },
    { name: "not running", s: { id: "a", name: "", type: "spe13" }, want: "off" },
    { name: "PowerGenius", s: { id: "a", name: "", type: "pgxl", pgxl: { connected: true, operate: false, temperature: 0 } }, want: "standby" },
  ])("status bar dot: $name", ({ s, want }) => {
    expect(dotOf(s)).toBe(want);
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
