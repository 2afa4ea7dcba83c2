import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { entryLogged, stampEntry } from "../../logbook/qso/entryStamp";
import { ContestController, DUPE_DELAY_MS, STATS_EVERY_MS } from "./controller";

/** A core that answers ContestDupe from `dupes` and records every call. */
function fakeCore(dupes: Record<string, boolean> = {}) {
  const calls: { op: string; args: unknown[] }[] = [];
  const ask = (op: string, ...args: unknown[]): Promise<unknown> => {
    calls.push({ op, args });
    if (op === "ContestDupe") return Promise.resolve(dupes[String(args[0])] === true);
    if (op === "ContestStats") return Promise.resolve({ qsos: 1, by_band: [], mult: 0, mult_label: "DXCC", score: 1, last_hour: 1 });
    return Promise.resolve(null);
  };
  return { calls, ask, of: (op: string) => calls.filter((c) => c.op === op) };
}

describe("contest controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks the scoreboard every 4 s only while a contest runs", async () => {
    const core = fakeCore();
    const c = new ContestController(core.ask);
    c.update({ code: "CQ-WW-CW", exchangeMode: "fixed", fixedKind: "CQ Zone", start: "2024-11-23T00:00" });
    expect(core.of("ContestStats")).toHaveLength(0);
    c.start();
    await vi.advanceTimersByTimeAsync(2 * STATS_EVERY_MS);
    expect(core.of("ContestStats")).toHaveLength(3);
    expect(core.of("ContestStats")[0].args).toEqual(["CQ-WW-CW", "cq-zone", "2024-11-23T00:00:00Z", ""]);
    c.stop();
    await vi.advanceTimersByTimeAsync(2 * STATS_EVERY_MS);
    expect(core.of("ContestStats")).toHaveLength(3);
    expect(c.state.get().stats).toBeNull();
  });

  it("asks about the last call typed, 250 ms after it changed", async () => {
    const core = fakeCore({ QX1AA: true });
    const c = new ContestController(core.ask);
    c.update({ code: "CQ-WW-SSB", start: "2024-11-23T00:00" });
    c.setEntry("qx1", "20m", "USB");  // no contest running yet: nothing asked
    await vi.advanceTimersByTimeAsync(DUPE_DELAY_MS);
    expect(core.of("ContestDupe")).toHaveLength(0);

    c.start();
    c.setEntry(" qx1a", "20m", "USB");
    await vi.advanceTimersByTimeAsync(DUPE_DELAY_MS / 2);
    c.setEntry(" qx1aa ", "20m", "USB");
    await vi.advanceTimersByTimeAsync(DUPE_DELAY_MS);
    expect(core.of("ContestDupe").map((x) => x.args)).toEqual([["QX1AA", "CQ-WW-SSB", "20m", "USB", "2024-11-23T00:00:00Z"]]);
    expect(c.state.get().dupe).toBe(true);

    c.setEntry("", "20m", "USB");  // a blank call clears the badge at once
    expect(c.state.get().dupe).toBe(false);
    c.halt();
  });

  it("stamps logged contacts while the contest runs and moves the serial on", () => {
    const c = new ContestController(fakeCore().ask);
    const off = c.stampEntries();
    const rec: Record<string, unknown> = { callsign: "QX1AA" };
    stampEntry(rec);
    expect(rec).toEqual({ callsign: "QX1AA" });  // no contest running

    c.update({ code: "CQ-WPX-CW", exchangeMode: "serial", serial: 7 });
    c.start();
    stampEntry(rec);
    expect(rec).toMatchObject({ contest_id: "CQ-WPX-CW", stx: 7 });
    entryLogged();
    expect(c.state.get().settings.serial).toBe(8);

    // An exchange typed in the strip wins over the contest's.
    const typed: Record<string, unknown> = { callsign: "QX2BB", stx_string: "MA" };
    stampEntry(typed);
    expect(typed).toEqual({ callsign: "QX2BB", stx_string: "MA", contest_id: "CQ-WPX-CW" });

    c.update({ exchangeMode: "fixed", fixedText: " 14 " });
    const fixed: Record<string, unknown> = {};
    stampEntry(fixed);
    expect(fixed).toEqual({ contest_id: "CQ-WPX-CW", stx: 14 });
    entryLogged();
    expect(c.state.get().settings.serial).toBe(8);
    off();
    c.halt();
  });
});
