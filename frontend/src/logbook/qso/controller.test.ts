import { beforeEach, describe, expect, it } from "vitest";

import { MemoryStorage, setPageStorage } from "../../core/prefs/storage";
import { announceSettingsSaved } from "../../core/settings/saved";
import { LogbookController } from "./controller";
import type { Env, Timers } from "./environment";

interface Pending {
  op: string;
  args: unknown[];
  resolve(v: unknown): void;
  reject(e: Error): void;
}

/** A core whose answers the test hands out one by one. */
function fakeEnv() {
  const calls: Pending[] = [];
  const statuses: string[] = [];
  const toasts: string[] = [];
  const intervals: (() => void)[] = [];
  const timers: Timers = {
    setTimeout: () => 0,
    clearTimeout: () => {},
    setInterval: (fn) => intervals.push(fn),
    clearInterval: () => {},
  };
  const env: Env = {
    call: (op, ...args) => new Promise((resolve, reject) => calls.push({ op, args, resolve, reject })),
    on: () => () => {},
    timers,
    notices: { status: (s) => statuses.push(s), toast: (s) => toasts.push(s) },
  };
  const next = async (op: string) => {
    for (let i = 0; i < 20 && !calls.some((c) => c.op === op); i++) await Promise.resolve();
    const i = calls.findIndex((c) => c.op === op);
    if (i < 0) throw new Error(`no call to ${op}; waiting: ${calls.map((c) => c.op).join(", ")}`);
    return calls.splice(i, 1)[0];
  };
  return { env, calls, statuses, toasts, intervals, next };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

beforeEach(() => setPageStorage(new MemoryStorage({ "sorvak.qsoLimit": "0" })));

describe("loading the log", () => {
  it("lists, then counts all, then counts the filtered view only while filtered", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    expect(c.log.get().limit).toBe(500);

    void c.reload();
    const list = await f.next("ListQSOFiltered");
    expect(list.args[0]).toMatchObject({ limit: 500, quick_callsign: "", conditions: [], match: "AND" });
    list.resolve([{ id: 1 }, { id: 2 }]);
    (await f.next("CountQSO")).resolve(2);
    await settle();
    expect(f.calls.map((x) => x.op)).not.toContain("CountQSOFiltered");
    expect(c.log.get()).toMatchObject({ total: 2, matches: 2, filtered: false });

    c.setQuick("DL");
    const filtered = await f.next("ListQSOFiltered");
    expect(filtered.args[0]).toMatchObject({ limit: 10_000, quick_callsign: "DL" });
    filtered.resolve([{ id: 1 }]);
    (await f.next("CountQSO")).resolve(2);
    const count = await f.next("CountQSOFiltered");
    expect(count.args[0]).toEqual(filtered.args[0]);
    count.resolve(12_345);
    await settle();
    expect(c.log.get()).toMatchObject({ total: 2, matches: 12_345, filtered: true });
  });

  it("drops the answers of a reload overtaken by a newer one", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    void c.reload();
    const old = await f.next("ListQSOFiltered");
    void c.reload();
    const fresh = await f.next("ListQSOFiltered");
    fresh.resolve([{ id: 2 }]);
    (await f.next("CountQSO")).resolve(1);
    await settle();
    old.resolve([{ id: 1 }, { id: 9 }]);
    await settle();
    expect(f.calls.map((x) => x.op)).toEqual([]);
    expect(c.log.get().rows.map((r) => r.id)).toEqual([2]);
  });

  it("shows an error as the page's message, except for the quiet reloads of the revision poll", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    void c.reload();
    (await f.next("ListQSOFiltered")).reject(new Error("db not initialized"));
    await settle();
    void c.reload({ quiet: true });
    (await f.next("ListQSOFiltered")).reject(new Error("connection lost"));
    await settle();
    expect(f.statuses).toEqual(["db not initialized"]);
  });
});

describe("award labels", () => {
  it("reads the log and the award definitions again after a recompute", async () => {
    const f = fakeEnv();
    const handlers = new Map<string, (p: unknown) => void>();
    f.env.on = (ev, fn) => {
      handlers.set(ev, fn as (p: unknown) => void);
      return () => {};
    };
    const c = new LogbookController(f.env);
    c.start();
    (await f.next("ListQSOFiltered")).resolve([]);
    (await f.next("CountQSO")).resolve(0);
    (await f.next("GetAwardDefs")).resolve([{ code: "DXCC", name: "DXCC", field: "dxcc" }]);
    (await f.next("GetActiveProfile")).resolve({});
    (await f.next("GetListsSettings")).resolve({});
    await settle();
    expect(c.context.get().awardDefs.map((d) => d.code)).toEqual(["DXCC"]);

    f.calls.length = 0;
    handlers.get("awards:recomputed")!(3);
    (await f.next("ListQSOFiltered")).resolve([{ id: 1, award_refs: '{"POTA":"K-0001"}' }]);
    (await f.next("GetAwardDefs")).resolve([{ code: "POTA", name: "Parks", field: "pota_ref" }]);
    (await f.next("GetActiveProfile")).resolve({});
    (await f.next("GetListsSettings")).resolve({});
    await settle();
    expect(c.context.get().awardDefs.map((d) => d.code)).toEqual(["POTA"]);
    expect(f.calls.map((x) => x.op)).not.toContain("GetDBConnectionInfo");
    c.stop();
  });
});

describe("the station settings", () => {
  it("follow a save at once: the locator just saved reaches the maps without a reload", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    c.start();
    (await f.next("ListQSOFiltered")).resolve([]);
    (await f.next("CountQSO")).resolve(0);
    (await f.next("GetAwardDefs")).resolve([]);
    (await f.next("GetActiveProfile")).resolve({ my_grid: "" });
    (await f.next("GetListsSettings")).resolve({});
    await settle();
    expect(c.context.get().locator).toBe("");

    announceSettingsSaved();
    (await f.next("GetAwardDefs")).resolve([]);
    (await f.next("GetActiveProfile")).resolve({ my_grid: "JO62QM" });
    (await f.next("GetListsSettings")).resolve({});
    await settle();
    expect(c.context.get().locator).toBe("JO62QM");

    c.stop();
    announceSettingsSaved();
    await settle();
    expect(f.calls.map((x) => x.op)).not.toContain("GetActiveProfile");
  });
});

describe("the revision poll of a shared logbook", () => {
  it("runs only on MySQL; the first answer is only noted and a changed one reloads", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    c.start();
    (await f.next("ListQSOFiltered")).resolve([]);
    (await f.next("CountQSO")).resolve(0);
    (await f.next("GetDBConnectionInfo")).resolve({ backend: "mysql", label: "db" });
    await settle();
    expect(f.intervals).toHaveLength(1);

    f.intervals[0]();
    (await f.next("GetLogbookRevision")).resolve("5:10");
    await settle();
    expect(f.calls.map((x) => x.op)).not.toContain("ListQSOFiltered");
    f.intervals[0]();
    (await f.next("GetLogbookRevision")).resolve("5:10");
    await settle();
    expect(f.calls.map((x) => x.op)).not.toContain("ListQSOFiltered");
    f.intervals[0]();
    (await f.next("GetLogbookRevision")).resolve("6:11");
    (await f.next("ListQSOFiltered")).resolve([{ id: 11 }]);
    (await f.next("CountQSO")).resolve(6);
    await settle();
    expect(c.log.get().total).toBe(6);
    c.stop();
  });

  it("does not poll a SQLite logbook", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    c.start();
    (await f.next("GetDBConnectionInfo")).resolve({ backend: "sqlite" });
    await settle();
    expect(f.intervals).toHaveLength(0);
    c.stop();
  });
});

describe("worked before", () => {
  it("asks from three characters on and keeps only the answer for the latest call", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    c.setEntryCall("DL");
    await settle();
    expect(f.calls).toHaveLength(0);
    c.setEntryCall("DL1");
    const first = await f.next("WorkedBefore");
    expect(first.args).toEqual(["DL1", 0]);
    c.setEntryCall("DL1A");
    const second = await f.next("WorkedBefore");
    second.resolve({ callsign: "DL1A", count: 0, entries: [] });
    await settle();
    first.resolve({ callsign: "DL1", count: 3, entries: [] });
    await settle();
    expect(c.wb.get().answer?.callsign).toBe("DL1A");
  });

  it("words the toast of a fix-up by the number changed", async () => {
    const f = fakeEnv();
    const c = new LogbookController(f.env);
    for (const [n, text] of [
      [1, "1 QSO updated from cty.dat"],
      [3, "3 QSOs updated from cty.dat"],
      [0, "No change from cty.dat"],
    ] as const) {
      void c.updateFrom("UpdateQSOsFromCty", [1, 2, 3]);
      const u = await f.next("UpdateQSOsFromCty");
      expect(u.args).toEqual([[1, 2, 3]]);
      u.resolve(n);
      await settle();
      expect(f.toasts.at(-1)).toBe(text);
      f.calls.splice(0);
    }
  });
});
