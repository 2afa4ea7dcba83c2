import { describe, expect, it } from "vitest";

import { autoCqSecs, isCqLabel, runCqLoop, slotText, transmitsOn, type LoopDeps } from "./dvk";

describe("the voice keyer panel's rules", () => {
  it.each([
    [null, 3],
    ["", 3],
    ["abc", 3],
    ["0", 0],
    ["7", 7],
    ["2.6", 3],
    ["-4", 0],
    ["500", 120],
  ])("the CQ gap %j reads as %d s", (text, secs) => expect(autoCqSecs(text)).toBe(secs));

  it("transmits on the phone modes only, in any case", () => {
    expect(["ssb", "USB", "lsb", "AM", "FM", "DV"].every(transmitsOn)).toBe(true);
    expect(["CW", "FT8", "RTTY", ""].some(transmitsOn)).toBe(false);
  });

  it("takes a label with CQ anywhere in it for a CQ call and names a slot without a label", () => {
    expect([isCqLabel("Contest cq"), isCqLabel("CQ"), isCqLabel("73")]).toEqual([true, true, false]);
    expect(slotText({ slot: 2, label: " ", has_audio: true, duration_sec: 2.45 }, "message")).toBe("F2 message 2.5s");
  });
});

/** A scripted world: each playback plays for `polls` status checks. */
function world(polls: number, stopAfterPlays: number) {
  const log: string[] = [];
  let left = 0;
  let plays = 0;
  let cancelled = false;
  const deps: LoopDeps = {
    play: async (n) => {
      plays++;
      log.push(`play ${n}`);
      left = polls;
      if (plays === stopAfterPlays) cancelled = true;
    },
    playing: async () => left-- > 0,
    sleep: async (ms) => void log.push(`sleep ${ms}`),
    goOn: () => !cancelled,
    gapSecs: () => 2,
  };
  return { deps, log, cancel: () => (cancelled = true) };
}

describe("the automatic CQ loop", () => {
  it("plays, waits out the playback and the gap, and plays again", async () => {
    const w = world(2, 3);
    // Cancelled during the third playback: no gap after it.
    await runCqLoop(4, w.deps);
    const round = ["play 4", "sleep 300", "sleep 150", "sleep 150", "sleep 2000"];
    expect(w.log).toEqual([...round, ...round, "play 4", "sleep 300"]);
  });

  it("gives up waiting on a playback that never ends and still keeps to the gap", async () => {
    const w = world(Infinity, 2);
    await runCqLoop(1, w.deps);
    expect(w.log.filter((l) => l === "sleep 150")).toHaveLength(600);
    expect(w.log.indexOf("sleep 2000")).toBe(w.log.lastIndexOf("play 1") - 1);
  });

  it("ends at once when it may not start, and a failing play or status does not stop it", async () => {
    const w = world(0, 99);
    w.cancel();
    await runCqLoop(1, w.deps);
    expect(w.log).toEqual([]);

    let rounds = 0;
    await runCqLoop(5, {
      play: () => Promise.reject(new Error("no recording in slot 5")),
      playing: () => Promise.reject(new Error("gone")),
      sleep: async () => {},
      goOn: () => rounds < 3,
      gapSecs: () => (rounds++, 0),
    });
    expect(rounds).toBe(3);
  });
});
