import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { GridStates, QSO_GRID, viewGridKey, QSO_GRID_BASE } from "./gridState";
import { MemoryStorage } from "./storage";

type Call = [string, ...unknown[]];

function harness(answer: (op: string, args: unknown[], n: number) => unknown) {
  const calls: Call[] = [];
  const storage = new MemoryStorage();
  const call = async (op: string, ...args: unknown[]) => {
    calls.push([op, ...args]);
    const r = answer(op, args, calls.length);
    if (r instanceof Error) throw r;
    return r;
  };
  const grids = new GridStates(call, () => storage);
  return { grids, calls, storage };
}

const cols = (width: number) => [{ colId: "callsign", width, hide: false }];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("saving a grid's state", () => {
  it("writes locally at once and the settings once, 400 ms after the last change", async () => {
    const { grids, calls, storage } = harness(() => null);
    grids.setProfile(3);
    grids.save(QSO_GRID, cols(80));
    expect(storage.getItem("p3.sorvak.qsoColState.v2")).toBe(JSON.stringify(cols(80)));

    await vi.advanceTimersByTimeAsync(300);
    grids.save(QSO_GRID, cols(120));
    await vi.advanceTimersByTimeAsync(399);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    // The settings key carries no prefix: the store adds its own profile scope.
    expect(calls).toEqual([["SetUIPref", QSO_GRID, JSON.stringify(cols(120))]]);
    expect(grids.hasPending()).toBe(false);
  });

  it("tries a failed settings write again every 2 s until it succeeds, unless a newer change replaces it", async () => {
    let failures = 2;
    const { grids, calls } = harness((op) => (op === "SetUIPref" && failures-- > 0 ? new Error("settings store not ready") : null));
    grids.save(QSO_GRID, cols(80));
    await vi.advanceTimersByTimeAsync(400);
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls).toHaveLength(3);
    expect(grids.hasPending()).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(3);

    // A failure, then a newer change before the retry: only the newer value goes.
    failures = 1;
    grids.save(QSO_GRID, cols(90));
    await vi.advanceTimersByTimeAsync(400);
    grids.save(QSO_GRID, cols(95));
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.slice(3)).toEqual([
      ["SetUIPref", QSO_GRID, JSON.stringify(cols(90))],
      ["SetUIPref", QSO_GRID, JSON.stringify(cols(95))],
    ]);
  });

  it("writes every pending state at once when the page goes away", async () => {
    const { grids, calls } = harness(() => null);
    const paper = viewGridKey(QSO_GRID_BASE, "qslmgr.paper");
    grids.save(QSO_GRID, cols(1));
    grids.save(paper, cols(2));
    grids.flush();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([
      ["SetUIPref", QSO_GRID, JSON.stringify(cols(1))],
      ["SetUIPref", "sorvak.qsoColState.qslmgr.paper", JSON.stringify(cols(2))],
    ]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toHaveLength(2);
  });
});

describe("restoring a grid's state", () => {
  it("takes the profile's local copy without asking the core", async () => {
    const { grids, calls, storage } = harness(() => "[]");
    storage.setItem("p7.sorvak.qsoColState.v2", JSON.stringify(cols(70)));
    storage.setItem("p8.sorvak.qsoColState.v2", JSON.stringify(cols(80)));
    grids.setProfile(7);
    expect(await grids.restore(QSO_GRID)).toEqual(cols(70));
    grids.setProfile(8);
    expect(await grids.restore(QSO_GRID)).toEqual(cols(80));
    expect(calls).toEqual([]);
  });

  it("asks the settings, again every 300 ms while the call fails, and keeps the answer locally", async () => {
    const { grids, calls, storage } = harness((_op, _args, n) => (n < 4 ? new Error("settings store not ready") : JSON.stringify(cols(60))));
    grids.setProfile(2);
    const restoring = grids.restore(QSO_GRID);
    await vi.advanceTimersByTimeAsync(900);
    expect(await restoring).toEqual(cols(60));
    expect(calls).toHaveLength(4);
    expect(storage.getItem("p2.sorvak.qsoColState.v2")).toBe(JSON.stringify(cols(60)));
  });

  it("gives up after 10 failed calls, and treats anything but an array as nothing saved", async () => {
    const failing = harness(() => new Error("settings store not ready"));
    const restoring = failing.grids.restore(QSO_GRID);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await restoring).toBeNull();
    expect(failing.calls).toHaveLength(10);

    for (const answer of ["", "{\"a\":1}", "not json"]) {
      const h = harness(() => answer);
      expect(await h.grids.restore(QSO_GRID)).toBeNull();
      expect(h.storage.map.size).toBe(0);
    }
  });

  it("waits for the first profile at most 5 s", async () => {
    const { grids } = harness(() => null);
    let ready = false;
    void grids.waitForProfile().then(() => (ready = true));
    await vi.advanceTimersByTimeAsync(4999);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(ready).toBe(true);

    const other = harness(() => null).grids;
    let set = false;
    void other.waitForProfile().then(() => (set = true));
    other.setProfile(4);
    await vi.advanceTimersByTimeAsync(0);
    expect(set).toBe(true);
    expect(other.localKey(QSO_GRID)).toBe("p4.sorvak.qsoColState.v2");
    other.setProfile("");
    expect(other.localKey(QSO_GRID)).toBe(QSO_GRID);
  });
});
