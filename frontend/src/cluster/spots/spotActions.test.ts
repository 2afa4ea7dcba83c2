import { describe, expect, it } from "vitest";

import type { Spot } from "./model";
import { spotMode, tuneToSpot } from "./spotActions";

const spot = (khz: number, comment = ""): Spot => ({
  source_id: 1,
  source_name: "n",
  spotter: "W3LPL",
  dx_call: "DL1ABC",
  freq_khz: khz,
  freq_hz: khz * 1000,
  comment,
  received_at: "",
  raw: "",
});

describe("tuning to a spot", () => {
  it("tunes to the spot's frequency in the mode its comment or segment says", async () => {
    const tuned: [number, string | undefined][] = [];
    const fails: string[] = [];
    const tune = async (hz: number, mode?: string) => void tuned.push([hz, mode]);
    expect(tuneToSpot(spot(14025), (t) => fails.push(t), { rig: () => ({ enabled: true, connected: true }), tune })).toBe(true);
    expect(tuneToSpot(spot(14200, "up 5 ssb"), (t) => fails.push(t), { rig: () => ({ enabled: true, connected: true }), tune })).toBe(true);
    expect(tuned).toEqual([
      [14025000, "CW"],
      [14200000, "SSB"],
    ]);
    expect(spotMode(spot(14074))).toBe("FT8");
  });

  it("sends nothing without rig control and reports a radio that fails", async () => {
    const fails: string[] = [];
    let asked = 0;
    const tune = async () => {
      asked++;
      throw new Error("cat: not connected");
    };
    expect(tuneToSpot(spot(14025), (t) => fails.push(t), { rig: () => ({ enabled: false, connected: false }), tune })).toBe(false);
    expect(asked).toBe(0);
    expect(tuneToSpot(spot(14025), (t) => fails.push(t), { rig: () => ({ enabled: true, connected: false }), tune })).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(fails).toEqual(["cat: not connected"]);
  });
});
