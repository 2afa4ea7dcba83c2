// The antenna switch and the tuner on the page: their settings as parts of
// the Preferences, the records the core reports, and the rules the views
// keep (which antennas the band filter shows, how SWR and power read).
import type { SettingsPart } from "../core/settings/parts";

/**
 * `AntGeniusSettings` and `TunerGeniusSettings` of the core. The stored
 * password never comes back: `password` is what the user types (empty keeps
 * the stored one), `password_set` whether one is stored, `password_clear`
 * asks the save to remove it.
 */
export interface LinkSettings {
  enabled: boolean;
  host: string;
  password: string;
  password_set?: boolean;
  password_clear?: boolean;
}

export const antGeniusPart: SettingsPart<LinkSettings> = {
  key: "antgenius",
  ops: ["GetAntGeniusSettings", "SaveAntGeniusSettings"],
  load: (call) => call("GetAntGeniusSettings"),
  save: (call, s) => call("SaveAntGeniusSettings", s).then(() => {}),
  reloadOn: ["profile:changed"],
};

export const tunerGeniusPart: SettingsPart<LinkSettings> = {
  key: "tunergenius",
  ops: ["GetTunerGeniusSettings", "SaveTunerGeniusSettings"],
  load: (call) => call("GetTunerGeniusSettings"),
  save: (call, s) => call("SaveTunerGeniusSettings", s).then(() => {}),
  reloadOn: ["profile:changed"],
};

/** One antenna of the switch. */
export interface SwitchAntenna {
  index: number;
  name: string;
  bands: number;
}

/** The switch's `Status`. */
export interface SwitchStatus {
  connected: boolean;
  host?: string;
  last_error?: string;
  port_a: number;
  port_b: number;
  tx_a: boolean;
  tx_b: boolean;
  antennas: SwitchAntenna[] | null;
}

/** One radio input of the tuner. */
export interface TunerChannel {
  ptt: boolean;
  band: number;
  mode: number;
  mode_str: string;
  flex: string;
  freq_mhz: number;
  bypass: boolean;
  antenna: number;
}

/** The tuner's `Status`. */
export interface TunerStatus {
  connected: boolean;
  host?: string;
  last_error?: string;
  fwd_dbm: number;
  fwd_w: number;
  swr_db: number;
  vswr: number;
  operate: boolean;
  bypass: boolean;
  tuning: boolean;
  active: number;
  three_way: boolean;
  a: TunerChannel;
  b: TunerChannel;
  freq_mhz: number;
  antenna: number;
  message?: string;
}

/** The switch's band bits; 60 m and the bands not named have none. */
export const BAND_BITS: Readonly<Record<string, number>> = {
  "160m": 1,
  "80m": 2,
  "40m": 4,
  "30m": 8,
  "20m": 16,
  "17m": 32,
  "15m": 64,
  "12m": 128,
  "10m": 256,
  "6m": 512,
};

/**
 * The antennas the panel lists: with the filter on, those for every band
 * (mask 0) or with the band's bit; all of them when none matches or the
 * band has no bit.
 */
export function antennasForBand(antennas: readonly SwitchAntenna[], band: string, filter: boolean): SwitchAntenna[] {
  const bit = BAND_BITS[band.trim().toLowerCase()] ?? 0;
  if (!filter || bit === 0) return [...antennas];
  const matching = antennas.filter((a) => a.bands === 0 || (a.bands & bit) !== 0);
  return matching.length > 0 ? matching : [...antennas];
}

/** What a click on an antenna's A or B button asks: that antenna, or 0 to clear the port it is on. */
export function antennaChoice(current: number, clicked: number): number {
  return current === clicked ? 0 : clicked;
}

/** The SWR as a ratio: "1.22:1". */
export function swrText(vswr: number): string {
  return `${(Number.isFinite(vswr) ? vswr : 0).toFixed(2)}:1`;
}

/** The forward power in whole watts, or "" below 1 W. */
export function powerText(watts: number): string {
  return Number.isFinite(watts) && watts >= 1 ? `${Math.round(watts)} W` : "";
}

/** A channel's frequency with three decimals. */
export function mhzText(mhz: number): string {
  return (Number.isFinite(mhz) ? mhz : 0).toFixed(3);
}
