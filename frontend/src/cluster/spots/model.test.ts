import { describe, expect, it } from "vitest";

import {
  addLines,
  addSpots,
  ClusterFeed,
  inferMode,
  keepRunning,
  masterServer,
  radioKHz,
  statusKey,
  type ConsoleLine,
  type ServerConfig,
  type ServerStatus,
  type Spot,
} from "./model";

function spot(call: string, band: string, extra: Partial<Spot> = {}): Spot {
  return {
    source_id: 1,
    source_name: "N",
    spotter: "W3LPL",
    dx_call: call,
    freq_khz: 14025,
    freq_hz: 14025000,
    band,
    received_at: "",
    raw: "",
    ...extra,
  };
}

describe("the spot list", () => {
  it("keeps the newest first and lets a live spot replace older live spots of its call and band", () => {
    let list = addSpots([], [spot("K1ABC", "20m", { comment: "a" }), spot("K1ABC", "40m"), spot("DL1X", "20m")]);
    list = addSpots(list, [spot("K1ABC", "20m", { historical: true, comment: "old" })]);
    list = addSpots(list, [spot("K1ABC", "20m", { comment: "b" })]);
    expect(list.map((s) => `${s.dx_call} ${s.band} ${s.comment ?? ""}${s.historical ? " H" : ""}`)).toEqual([
      "K1ABC 20m b",
      "K1ABC 20m old H",
      "DL1X 20m ",
      "K1ABC 40m ",
    ]);
  });

  it("keeps at most 1000 spots and 2000 console lines, dropping the oldest", () => {
    const many = Array.from({ length: 1005 }, (_, i) => spot(`K${i}A`, "20m"));
    const list = addSpots([], many);
    expect(list).toHaveLength(1000);
    expect(list[0].dx_call).toBe("K1004A");
    const lines: ConsoleLine[] = Array.from({ length: 2003 }, (_, i) => ({ server_id: 1, server_name: "N", text: String(i), sent: false, at: "" }));
    const kept = addLines([], lines);
    expect(kept).toHaveLength(2000);
    expect(kept[0].text).toBe("3");
  });

  it("drops the spots of a node whose session no longer runs", () => {
    const list = [spot("A1A", "20m", { source_id: 1 }), spot("B1B", "20m", { source_id: 2 })];
    const st = [{ server_id: 2, state: "connected" }] as ServerStatus[];
    expect(keepRunning(list, st).map((s) => s.dx_call)).toEqual(["B1B"]);
  });
});

describe("spot helpers", () => {
  it("infers the mode as the core does", () => {
    expect(inferMode("ft4 cq", 7000000)).toBe("FT4");
    expect(inferMode("FT8 and cw", 14025000)).toBe("FT8");
    expect(inferMode("", 14074000)).toBe("FT8");
    expect(inferMode("", 14025000)).toBe("CW");
    expect(inferMode(undefined, 14250000)).toBe("SSB");
  });

  it("rounds the radio's frequency to 0.1 kHz and picks the master server", () => {
    expect(radioKHz(14025549)).toBe(14025.5);
    expect(radioKHz(7074000)).toBe(7074);
    expect(radioKHz(0)).toBeNull();
    const servers = [
      { id: 3, name: "C", enabled: true, sort_order: 1 },
      { id: 2, name: "B", enabled: true, sort_order: 0 },
      { id: 1, name: "A", enabled: false, sort_order: 0 },
    ] as ServerConfig[];
    expect(masterServer(servers)?.name).toBe("B");
  });
});

describe("the feed", () => {
  it("asks once per batch for the keys not yet asked", async () => {
    const calls: unknown[][] = [];
    const feed = new ClusterFeed(async (name, ...args) => {
      calls.push([name, ...args]);
      if (name === "ClusterSpotStatuses") {
        return (args[0] as { call: string; band: string; mode: string }[]).map((q) => ({ ...q, status: "new", worked_call: false, new_county: false, new_pota: false }));
      }
      return [{ server_id: 1, state: "connected" }];
    }, 1);
    const handlers: Record<string, (p: unknown) => void> = {};
    feed.start((ev, fn) => {
      handlers[ev] = fn;
      return () => {};
    });
    handlers["cluster:state"]([{ server_id: 1, state: "connected" }]);
    handlers["cluster:spot"](spot("K1ABC", "20m"));
    handlers["cluster:spot"](spot("K1ABC", "20m", { comment: "again" }));
    handlers["cluster:spot"](spot("DL1X", "20m", { comment: "ft8", pota_ref: "DE-0001" }));
    feed.flush();
    handlers["cluster:spot"](spot("K1ABC", "20m"));
    feed.flush();
    await new Promise((r) => setTimeout(r, 5));
    const asked = calls.filter((c) => c[0] === "ClusterSpotStatuses");
    expect(asked).toEqual([
      [
        "ClusterSpotStatuses",
        [
          { call: "K1ABC", band: "20m", mode: "CW" },
          { call: "DL1X", band: "20m", mode: "FT8", pota_ref: "DE-0001" },
        ],
      ],
    ]);
    expect(feed.store.get().worked[statusKey("k1abc", "20M", "cw")].status).toBe("new");
    expect(feed.store.get().spots.map((s) => s.dx_call)).toEqual(["K1ABC", "DL1X"]);
  });
});
