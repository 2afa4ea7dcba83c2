import { describe, expect, it } from "vitest";

import { Store } from "../../logbook/qso/store";
import { followRig, rigLabel, tuneRig, typedFrequencyGoesToRig, type RigState } from "./rig";

describe("tuneRig", () => {
  it.each([
    { modeFirst: false, mode: "CW", want: ["SetCATFrequency 7030000", "sleep 150", "SetCATMode CW"] },
    { modeFirst: true, mode: "CW", want: ["SetCATMode CW", "sleep 150", "SetCATFrequency 7030000"] },
    { modeFirst: true, mode: undefined, want: ["SetCATFrequency 7030000"] },
  ])("orders frequency and mode (mode first: $modeFirst, mode $mode)", async ({ modeFirst, mode, want }) => {
    const seen: string[] = [];
    await tuneRig(7_030_000.4, mode, {
      modeFirst,
      send: async (op, arg) => void seen.push(`${op} ${arg}`),
      sleep: async (ms) => void seen.push(`sleep ${ms}`),
    });
    expect(seen).toEqual(want);
  });
});

describe("followRig", () => {
  it("asks at most 16 times, 800 ms apart, while CAT is on but not connected", async () => {
    const store = new Store<RigState>({ enabled: false, connected: false });
    let asked = 0;
    const sleeps: number[] = [];
    followRig(store, {
      ask: async () => (asked++, { enabled: true, connected: false }),
      listen: () => () => {},
      sleep: async (ms) => void sleeps.push(ms),
    });
    await new Promise((r) => setTimeout(r, 20));
    expect(asked).toBe(16);
    expect(sleeps).toEqual(Array(15).fill(800));
  });

  it("stops asking once settled, and an event replaces the whole state", async () => {
    const store = new Store<RigState>({ enabled: false, connected: false });
    let asked = 0;
    let emit: (p: unknown) => void = () => {};
    followRig(store, {
      ask: async () => (asked++, { enabled: true, connected: true, freq_hz: 14074000, rig: "TS-2000", band: "20m" }),
      listen: (_e, h) => ((emit = h), () => {}),
      sleep: async () => {},
    });
    await new Promise((r) => setTimeout(r, 10));
    expect(asked).toBe(1);
    expect(store.get().rig).toBe("TS-2000");
    emit({ enabled: false, connected: false });
    expect(store.get()).toMatchObject({ enabled: false, rig: undefined, band: undefined });
  });
});

describe("rig words", () => {
  it("labels the rig, CAT off and errors", () => {
    expect(rigLabel({ enabled: false, connected: false }, "CAT off")).toBe("CAT off");
    expect(rigLabel({ enabled: true, connected: true, rig: "TS-2000" }, "CAT off")).toBe("TS-2000");
    expect(rigLabel({ enabled: true, connected: false, error: "open /dev/ttyUSB0: no such file or directory" }, "x")).toBe(
      "open /dev/ttyUSB0: no such file…",
    );
  });
  it.each([
    [0.05, false],
    [0.1, true],
    [7.1, true],
    [3000, true],
    [3000.1, false],
    [NaN, false],
  ])("sends a typed %s MHz only inside 0.1..3000", (mhz, want) => {
    expect(typedFrequencyGoesToRig({ enabled: true, connected: true }, mhz)).toBe(want);
    expect(typedFrequencyGoesToRig({ enabled: true, connected: false }, mhz)).toBe(false);
  });
});
