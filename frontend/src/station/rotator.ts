// The rotator on the page: its settings as a part of the Preferences, the
// heading the core reads, and the turns the views ask for.
import { gridToLatLon } from "../logbook/qso/geo";
import { paths } from "../refdata/maps/model";
import type { SettingsPart } from "../core/settings/parts";

/** `RotatorSettings` of the core. */
export interface RotatorSettings {
  enabled: boolean;
  type: "pst" | "rotgenius" | "arco" | string;
  host: string;
  port: number;
  has_elevation: boolean;
  rotator_num: number;
  transport: "tcp" | "serial" | string;
  com_port: string;
  baud: number;
}

/** `RotatorHeading` of the core. */
export interface RotatorHeading {
  enabled: boolean;
  ok: boolean;
  azimuth: number;
  raw: string;
}

export const rotatorPart: SettingsPart<RotatorSettings> = {
  key: "rotator",
  ops: ["GetRotatorSettings", "SaveRotatorSettings"],
  load: (call) => call("GetRotatorSettings"),
  save: (call, s) => call("SaveRotatorSettings", s).then(() => {}),
  reloadOn: ["profile:changed"],
};

export const ROTATOR_TYPES = ["pst", "rotgenius", "arco"] as const;
export const BAUD_CHOICES = [4800, 9600, 19200, 38400, 57600] as const;

/** The port a type starts with: choosing a type sets it. */
export function defaultPort(type: string): number {
  if (type === "rotgenius") return 9006;
  if (type === "arco") return 4001;
  return 12000;
}

/** Every turn the page asks for passes no elevation. */
export const NO_ELEVATION = -1;

/** A heading typed or clicked, brought into 0 to 359; null for what is no number. */
export function turnTarget(value: string | number): number | null {
  const n = typeof value === "number" ? value : value.trim() === "" ? NaN : Number(value);
  if (!Number.isFinite(n)) return null;
  return ((Math.round(n) % 360) + 360) % 360;
}

/**
 * A heading typed in the Station Control card: a number from 0 to 360,
 * brought into 0 to 359; null for anything else (empty, no number, or
 * outside one turn, as "1e9" is), which the card refuses with a message.
 */
export function typedHeading(value: string): number | null {
  const text = value.trim();
  if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(text)) return null;
  const n = Number(text);
  if (n < 0 || n > 360) return null;
  return turnTarget(n);
}

/** The short- and long-path bearings from the operator's locator to the other station's; null without both. */
export function bearings(myLocator: string, theirLocator: string): { short: number; long: number } | null {
  const from = gridToLatLon(myLocator);
  const to = gridToLatLon(theirLocator);
  if (!from || !to) return null;
  const p = paths(from, to);
  return { short: p.shortDeg, long: p.longDeg };
}

/**
 * The bearing of a click on the compass dial: 0 at north (up), clockwise,
 * in whole degrees. dx and dy are from the dial's centre, y growing down.
 */
export function dialBearing(dx: number, dy: number): number {
  const deg = (Math.atan2(dx, -dy) * 180) / Math.PI;
  return ((Math.round(deg) % 360) + 360) % 360;
}
