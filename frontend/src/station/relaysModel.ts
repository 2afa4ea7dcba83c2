// The relay boards and relay automation records as the core exchanges them,
// and the rules the page applies to them before saving.

export type RelayBoardType = "webswitch" | "kmtronic" | "usbrelay" | "denkovi";

export interface StationDevice {
  id: string;
  type: RelayBoardType | string;
  name: string;
  host: string;
  user?: string;
  /** What the user types: the stored password never comes back, and an empty one keeps it. */
  pass?: string;
  /** Whether a password is stored for this board. */
  pass_set?: boolean;
  /** Asks the save to remove the stored password. */
  pass_clear?: boolean;
  channels?: number;
  labels: string[];
}

export interface StationRelay {
  number: number;
  label: string;
  on: boolean;
}

export interface StationDeviceStatus {
  id: string;
  name: string;
  type: string;
  connected: boolean;
  error?: string;
  relays: StationRelay[];
}

export interface StationTestResult {
  ok: boolean;
  relays: number;
  error?: string;
}

export interface RelayAutoRule {
  device_id: string;
  relay: number;
  mode: "off" | "band" | "freq" | string;
  freq_lo_khz: number;
  freq_hi_khz: number;
  bands: string[];
}

export interface RelayAutoConfig {
  enabled: boolean;
  rules: RelayAutoRule[] | null;
}

/** The editor's type choices, in its order, with their translation keys. */
export const BOARD_TYPES: readonly { type: RelayBoardType; choice: string; label: string }[] = [
  { type: "webswitch", choice: "relays.type.webswitch", label: "relays.label.webswitch" },
  { type: "kmtronic", choice: "relays.type.kmtronic", label: "relays.label.kmtronic" },
  { type: "denkovi", choice: "relays.type.denkovi", label: "relays.label.denkovi" },
  { type: "usbrelay", choice: "relays.type.usbrelay", label: "relays.label.usbrelay" },
];

/** Relay counts the editor offers for the two USB boards. */
export const CHANNEL_CHOICES: Readonly<Record<string, readonly number[]>> = {
  denkovi: [4, 8],
  usbrelay: [1, 2, 4, 8, 16],
};

/** The bands a band rule can name, in the order of their buttons. */
export const AUTO_BANDS = ["160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m", "4m", "2m", "70cm"];

/** Translation key of a board's page label ("" for an unknown type). */
export function pageLabelKey(type: string): string {
  return BOARD_TYPES.find((b) => b.type === type)?.label ?? "";
}

/** The relays of an entry, by the core's rule. */
export function relayCount(d: Pick<StationDevice, "type" | "channels">): number {
  if (d.type === "usbrelay" || d.type === "denkovi") return (d.channels ?? 0) >= 1 ? (d.channels as number) : 8;
  if (d.type === "kmtronic") return 8;
  return 5;
}

/** The label list resized to the entry's relay count. */
export function fitLabels(d: StationDevice): string[] {
  const n = relayCount(d);
  return Array.from({ length: n }, (_, i) => d.labels[i] ?? "");
}

/**
 * The list after the editor's "Save": the host trimmed, the page label in
 * place of an empty name, the entry of the same id replaced or a new one
 * appended (a new entry's blank id is given by the core).
 */
export function withSavedEntry(list: readonly StationDevice[], entry: StationDevice, pageLabel: string): StationDevice[] {
  const saved: StationDevice = {
    ...entry,
    host: entry.host.trim(),
    name: entry.name.trim() === "" ? pageLabel : entry.name,
    labels: fitLabels(entry),
  };
  const at = saved.id ? list.findIndex((d) => d.id === saved.id) : -1;
  if (at < 0) return [...list, saved];
  return list.map((d, i) => (i === at ? saved : d));
}

/** The relays the automation editor shows for a board. */
export function autoRelayCount(d: StationDevice): number {
  if (d.labels.length > 0) return d.labels.length;
  return d.type === "kmtronic" || d.type === "denkovi" ? 8 : 5;
}

/** The rule of one board's relay, if any. */
export function ruleOf(config: RelayAutoConfig, deviceId: string, relay: number): RelayAutoRule | undefined {
  return (config.rules ?? []).find((r) => r.device_id === deviceId && r.relay === relay);
}

/**
 * The configuration with one relay's rule changed: the page keeps at most
 * one rule per board and relay, so the change replaces that pair's rule (or
 * adds one), and "off" stays as a rule with mode "off".
 */
export function withRule(
  config: RelayAutoConfig,
  deviceId: string,
  relay: number,
  change: Partial<Omit<RelayAutoRule, "device_id" | "relay">>,
): RelayAutoConfig {
  const rules = config.rules ?? [];
  const old = ruleOf(config, deviceId, relay);
  const rule: RelayAutoRule = {
    device_id: deviceId,
    relay,
    mode: "off",
    freq_lo_khz: 0,
    freq_hi_khz: 0,
    bands: [],
    ...old,
    ...change,
  };
  const kept = rules.filter((r) => !(r.device_id === deviceId && r.relay === relay));
  const at = old ? rules.indexOf(old) : kept.length;
  kept.splice(at, 0, rule);
  return { ...config, rules: kept };
}

/** A band toggled in or out of a rule's list. */
export function toggleBand(bands: readonly string[], band: string): string[] {
  return bands.includes(band) ? bands.filter((b) => b !== band) : [...bands, band];
}
