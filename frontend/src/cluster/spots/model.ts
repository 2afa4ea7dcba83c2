// The page's side of the live spots: what the core sends ("cluster:spot",
// "cluster:line", "cluster:state"), the spot list and console the Cluster
// tab and the Main-tab pane show, and the worked status of each spot asked
// once per call, band and mode. Everything here is plain data; outside text
// (spot comments, console lines) is only ever shown as text.
import { call as bridgeCall, on as bridgeOn } from "../../bridge";
import { Store } from "../../logbook/qso/store";

export interface Spot {
  source_id: number;
  source_name: string;
  spotter: string;
  dx_call: string;
  freq_khz: number;
  freq_hz: number;
  band?: string;
  comment?: string;
  locator?: string;
  time_utc?: string;
  country?: string;
  continent?: string;
  cqz?: number;
  ituz?: number;
  distance_km?: number;
  sp_deg?: number;
  lp_deg?: number;
  received_at: string;
  raw: string;
  historical?: boolean;
  pota_ref?: string;
  pota_name?: string;
}

export interface ConsoleLine {
  server_id: number;
  server_name: string;
  text: string;
  sent: boolean;
  at: string;
}

export interface ServerStatus {
  server_id: number;
  name: string;
  host: string;
  port: number;
  state: "connecting" | "connected" | "reconnecting";
  login?: string;
  error?: string;
  connected_at: string;
  spots_count?: number;
  retries?: number;
}

export interface ServerConfig {
  id: number;
  name: string;
  host: string;
  port: number;
  login_override: string;
  password?: string;
  /** Sent with an empty password: remove the stored one rather than keep it. */
  password_clear?: boolean;
  init_commands: string;
  enabled: boolean;
  sort_order: number;
}

export interface SpotStatus {
  call: string;
  band: string;
  mode: string;
  country?: string;
  continent?: string;
  status: "" | "new" | "new-band" | "new-mode" | "new-slot" | "worked";
  worked_call: boolean;
  new_county: boolean;
  new_pota: boolean;
}

export const MAX_SPOTS = 1000;
export const MAX_LINES = 2000;
export const BATCH_MS = 50;
export const DEFAULT_PORT = 7300;

// ---- The mode of a spot, as the core's InferMode gives it. ----------------

const FT8_WINDOWS: [number, number][] = [
  [1839, 1843], [3572, 3576], [7073, 7077], [10135, 10139], [14073, 14077],
  [18099, 18103], [21073, 21077], [24914, 24918], [28073, 28077], [50312, 50316],
];
const CW_SEGMENTS: [number, number][] = [
  [1810, 1840], [3500, 3570], [7000, 7040], [10100, 10130], [14000, 14070],
  [18068, 18095], [21000, 21070], [24890, 24910], [28000, 28070],
];
// In the order searched: the first text found gives the mode.
const COMMENT_MODES: [string, string][] = [
  ["FT8", "FT8"], ["FT4", "FT4"], ["RTTY", "RTTY"], ["PSK", "PSK"], ["JS8", "JS8"],
  ["CW", "CW"], ["SSB", "SSB"], ["USB", "SSB"], ["LSB", "SSB"], ["PH", "SSB"],
];

export function inferMode(comment: string | undefined, freqHz: number): string {
  const upper = (comment ?? "").toUpperCase();
  for (const [text, mode] of COMMENT_MODES) if (upper.includes(text)) return mode;
  const khz = freqHz / 1000;
  const within = (rs: [number, number][]) => rs.some(([lo, hi]) => khz >= lo && khz <= hi);
  if (within(FT8_WINDOWS)) return "FT8";
  if (within(CW_SEGMENTS)) return "CW";
  return "SSB";
}

/** The key a spot's worked status is asked and kept under. */
export function statusKey(call: string, band: string, mode: string): string {
  return `${call.toUpperCase()}|${band.toLowerCase()}|${mode.toUpperCase()}`;
}

export function spotKey(s: Spot): string {
  return statusKey(s.dx_call, s.band ?? "", inferMode(s.comment, s.freq_hz));
}

/**
 * addSpots puts new spots (oldest first, as they came) at the top of the
 * list: newest first, a live spot replacing the older live spots of its call
 * and band, at most MAX_SPOTS kept.
 */
export function addSpots(list: readonly Spot[], incoming: readonly Spot[], max = MAX_SPOTS): Spot[] {
  let out = [...list];
  for (const s of incoming) {
    if (!s.historical) {
      const band = s.band ?? "";
      out = out.filter((o) => o.historical || o.dx_call !== s.dx_call || (o.band ?? "") !== band);
    }
    out.unshift(s);
  }
  return out.length > max ? out.slice(0, max) : out;
}

/** addLines keeps the last MAX_LINES console lines, oldest first. */
export function addLines(list: readonly ConsoleLine[], incoming: readonly ConsoleLine[], max = MAX_LINES): ConsoleLine[] {
  const out = [...list, ...incoming];
  return out.length > max ? out.slice(out.length - max) : out;
}

/** Spots of a node whose session no longer runs go from the list. */
export function keepRunning(list: readonly Spot[], statuses: readonly ServerStatus[]): Spot[] {
  const running = new Set(statuses.map((s) => s.server_id));
  return list.filter((s) => running.has(s.source_id));
}

/** The frequency the spot dialog offers: the radio's, in kHz rounded to 0.1. */
export function radioKHz(freqHz: number | undefined): number | null {
  if (!freqHz || freqHz <= 0) return null;
  return Math.round(freqHz / 100) / 10;
}

/** The master server: the first enabled one by sort order, then id. */
export function masterServer(servers: readonly ServerConfig[]): ServerConfig | null {
  const enabled = servers.filter((s) => s.enabled);
  enabled.sort((a, b) => a.sort_order - b.sort_order || a.id - b.id);
  return enabled[0] ?? null;
}

// ---- The feed: events in, lists and statuses out. ---------------------------

export interface FeedState {
  spots: Spot[];
  lines: ConsoleLine[];
  statuses: ServerStatus[];
  worked: Record<string, SpotStatus>;
}

type Caller = (name: string, ...args: unknown[]) => Promise<unknown>;
type Subscriber = (event: string, fn: (payload: unknown) => void) => () => void;

/**
 * ClusterFeed collects the core's cluster events for the whole page. Spots
 * are gathered for BATCH_MS, then shown and asked about in one
 * ClusterSpotStatuses for the keys never asked before.
 */
export class ClusterFeed {
  readonly store = new Store<FeedState>({ spots: [], lines: [], statuses: [], worked: {} });
  private pendingSpots: Spot[] = [];
  private pendingLines: ConsoleLine[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly asked = new Set<string>();

  constructor(
    private readonly call: Caller = bridgeCall,
    private readonly batchMs = BATCH_MS,
  ) {}

  /** start subscribes to the events; the returned function unsubscribes. */
  start(on: Subscriber = bridgeOn): () => void {
    const offs = [
      on("cluster:spot", (p) => {
        if (p && typeof p === "object" && typeof (p as Spot).dx_call === "string") this.pendingSpots.push(p as Spot);
        this.schedule();
      }),
      on("cluster:line", (p) => {
        if (p && typeof p === "object" && typeof (p as ConsoleLine).text === "string") this.pendingLines.push(p as ConsoleLine);
        this.schedule();
      }),
      on("cluster:state", (p) => this.setStatuses(Array.isArray(p) ? (p as ServerStatus[]) : [])),
    ];
    void this.refreshStatuses();
    return () => {
      offs.forEach((off) => off());
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
    };
  }

  async refreshStatuses(): Promise<void> {
    try {
      const st = await this.call("GetClusterStatus");
      this.setStatuses(Array.isArray(st) ? (st as ServerStatus[]) : []);
    } catch {
      // The statuses come again with the next "cluster:state".
    }
  }

  setStatuses(statuses: ServerStatus[]): void {
    const s = this.store.get();
    this.store.set({ statuses, spots: keepRunning(s.spots, statuses) });
  }

  private schedule(): void {
    if (this.timer) return;
    this.timer = setTimeout(() => this.flush(), this.batchMs);
  }

  flush(): void {
    this.timer = null;
    const spots = this.pendingSpots;
    const lines = this.pendingLines;
    this.pendingSpots = [];
    this.pendingLines = [];
    const s = this.store.get();
    this.store.set({
      spots: spots.length ? addSpots(s.spots, spots) : s.spots,
      lines: lines.length ? addLines(s.lines, lines) : s.lines,
    });
    if (spots.length) void this.askStatuses(spots);
  }

  private async askStatuses(spots: readonly Spot[]): Promise<void> {
    const queries: { call: string; band: string; mode: string; pota_ref?: string }[] = [];
    const keys: string[] = [];
    for (const sp of spots) {
      const mode = inferMode(sp.comment, sp.freq_hz);
      const key = statusKey(sp.dx_call, sp.band ?? "", mode);
      if (this.asked.has(key)) continue;
      this.asked.add(key);
      keys.push(key);
      queries.push({ call: sp.dx_call, band: sp.band ?? "", mode, ...(sp.pota_ref ? { pota_ref: sp.pota_ref } : {}) });
    }
    if (!queries.length) return;
    try {
      const answers = (await this.call("ClusterSpotStatuses", queries)) as SpotStatus[];
      const worked = { ...this.store.get().worked };
      answers.forEach((a, i) => {
        if (keys[i]) worked[keys[i]] = a;
      });
      this.store.set({ worked });
    } catch {
      // Asked again with the next spot of the key.
      keys.forEach((k) => this.asked.delete(k));
    }
  }
}

/** The page's one feed. */
export const clusterFeed = new ClusterFeed();

/** Whether some session is connected (the status bar's light). */
export function anyConnected(statuses: readonly ServerStatus[]): boolean {
  return statuses.some((s) => s.state === "connected");
}
