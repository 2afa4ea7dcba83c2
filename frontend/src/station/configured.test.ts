import { afterEach, describe, expect, it } from "vitest";

import { announceSettingsSaved } from "../core/settings/saved";
import { configuredDevices, followConfiguredDevices, stopFollowing } from "./configured";

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

/** A core with the given settings records, counting what it was asked. */
function core(answers: Record<string, unknown>) {
  const asked: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const call = (op: string) => {
    asked.push(op);
    return op in answers ? Promise.resolve(answers[op]) : Promise.reject(new Error(`unknown operation ${op}`));
  };
  const on = (ev: string, fn: (payload: unknown) => void) => {
    handlers.set(ev, fn);
    return () => void handlers.delete(ev);
  };
  return { asked, handlers, call, on, answers };
}

afterEach(() => {
  stopFollowing();
  configuredDevices.set({ antgenius: null, tuner: null });
});

describe("the station devices' settings", () => {
  it.each([
    ["none configured", { enabled: false, host: "" }, { enabled: false, host: "" }, [false, false]],
    ["enabled without an address", { enabled: true, host: " " }, { enabled: false, host: "tg" }, [false, false]],
    ["both configured", { enabled: true, host: "ag.local" }, { enabled: true, host: "tg.local" }, [true, true]],
  ])("%s", async (_name, ag, tg, [agOn, tgOn]) => {
    const c = core({ GetAntGeniusSettings: ag, GetTunerGeniusSettings: tg });
    followConfiguredDevices(c.call, c.on);
    await settle();
    expect(configuredDevices.get().antgenius !== null).toBe(agOn);
    expect(configuredDevices.get().tuner !== null).toBe(tgOn);
  });

  it("are read once, then only after a save or a profile switch: nothing polls them", async () => {
    const c = core({ GetAntGeniusSettings: { enabled: false, host: "" }, GetTunerGeniusSettings: { enabled: false, host: "" } });
    followConfiguredDevices(c.call, c.on);
    followConfiguredDevices(c.call, c.on);
    await settle();
    expect(c.asked).toEqual(["GetAntGeniusSettings", "GetTunerGeniusSettings"]);

    c.answers.GetTunerGeniusSettings = { enabled: true, host: "tg.local" };
    announceSettingsSaved();
    await settle();
    expect(configuredDevices.get().tuner?.host).toBe("tg.local");

    c.answers.GetTunerGeniusSettings = { enabled: false, host: "tg.local" };
    c.handlers.get("profile:changed")!(2);
    await settle();
    expect(configuredDevices.get().tuner).toBeNull();
    expect(c.asked.length).toBe(6);
  });

  it("count a device the core does not know as not configured", async () => {
    const c = core({ GetAntGeniusSettings: { enabled: true, host: "ag" } });
    followConfiguredDevices(c.call, c.on);
    await settle();
    expect(configuredDevices.get()).toMatchObject({ tuner: null });
    expect(configuredDevices.get().antgenius?.host).toBe("ag");
  });
});
