// The CAT interface section's data: the settings record of the core, what
// each backend shows, the Icom models and their CI-V addresses, and the
// record "Save" sends.
import type { SettingsPart } from "../../core/settings/parts";

/** `CATSettings` of the core; `icom_net_pass` is write-only (empty from the core). */
export interface CATSettings {
  enabled: boolean;
  backend: string;
  omnirig_rig: number;
  omnirig_vfo: string;
  flex_host: string;
  flex_port: number;
  flex_spots: boolean;
  flex_decode_spots: boolean;
  flex_decode_secs: number;
  xiegu_port: string;
  xiegu_baud: number;
  xiegu_addr: number;
  yaesu_port: string;
  yaesu_baud: number;
  kenwood_host: string;
  kenwood_port: string;
  kenwood_baud: number;
  icom_port: string;
  icom_baud: number;
  icom_addr: number;
  icom_net_host: string;
  icom_net_user: string;
  icom_net_pass: string;
  icom_net_audio: boolean;
  tci_host: string;
  tci_port: number;
  tci_spots: boolean;
  poll_ms: number;
  delay_ms: number;
  digital_default: string;
  share_enabled: boolean;
  share_port: number;
  /** Sharing listens on every interface, not only for programs on this machine. */
  share_network: boolean;
  /** With share_network: the other machines' addresses accepted (commas or blanks); empty: any. */
  share_allow: string;
  /** Whether the core holds a network password (it never sends it). */
  icom_net_pass_stored?: boolean;
  /** Sent with an empty password: remove the stored one rather than keep it. */
  icom_net_pass_clear?: boolean;
}

/** The backends in the order the section offers them, with their label keys. */
export const BACKENDS: readonly [string, string][] = [
  ["omnirig", "cat.be.omnirig"],
  ["flex", "cat.be.flex"],
  ["yaesu", "cat.be.yaesu"],
  ["kenwood", "cat.be.kenwood"],
  ["xiegu", "cat.be.xiegu"],
  ["icom", "cat.be.icom"],
  ["icom-net", "cat.be.icomNet"],
  ["tci", "cat.be.tci"],
];

export const BAUDS = [4800, 9600, 19200, 38400, 57600, 115200] as const;

export const DIGITAL_MODES = ["FT8", "FT4", "RTTY", "PSK31", "MFSK", "JS8", "JT65", "JT9", "OLIVIA", "DIGITALVOICE", "DATA"] as const;

/** Icom models and their factory CI-V addresses. */
export const ICOM_MODELS: readonly [string, number][] = [
  ["IC-705", 0xa4],
  ["IC-7100", 0x88],
  ["IC-7300", 0x94],
  ["IC-7300MKII", 0xb6],
  ["IC-7410", 0x80],
  ["IC-7600", 0x7a],
  ["IC-7610", 0x98],
  ["IC-7700", 0x74],
  ["IC-7800", 0x6a],
  ["IC-7851", 0x8e],
  ["IC-9100", 0x7c],
  ["IC-9700", 0xa2],
];

/** The model of an address, or "" for another address. */
export function modelOfAddress(addr: number): string {
  return ICOM_MODELS.find(([, a]) => a === addr)?.[0] ?? "";
}

/** An address as two upper-case hexadecimal digits. */
export function addressHex(addr: number): string {
  return (Number.isFinite(addr) ? addr : 0).toString(16).toUpperCase().padStart(2, "0");
}

/** A typed address: one or two hexadecimal digits, 01 to FF; else null. */
export function parseAddress(text: string): number | null {
  const t = text.trim();
  if (!/^[0-9a-fA-F]{1,2}$/.test(t)) return null;
  const v = parseInt(t, 16);
  return v >= 1 && v <= 255 ? v : null;
}

/** Whether the poll interval and CAT delay apply to a backend. */
export function hasTiming(backend: string): boolean {
  return backend === "omnirig" || backend === "icom" || backend === "icom-net";
}

/** Whether the wire-trace switch applies to a backend. */
export function hasTrace(backend: string): boolean {
  return backend === "icom" || backend === "icom-net" || backend === "xiegu" || backend === "kenwood";
}

/** The Kenwood network bridge as "host:port" text is one field of the core: kept as typed. */

/** A value of a number field kept within its range and step; null for text that is not a number. */
export function stepped(text: string, min: number, max: number, step: number): number | null {
  const v = Number(text.trim());
  if (text.trim() === "" || !Number.isFinite(v)) return null;
  const snapped = Math.round((v - min) / step) * step + min;
  return Math.min(max, Math.max(min, snapped));
}

/** The record "Save" sends: the password only when a new one was typed, and whether to remove the stored one. */
export function toSave(s: CATSettings): Omit<CATSettings, "icom_net_pass_stored"> {
  const { icom_net_pass_stored: _stored, ...rest } = s;
  return { ...rest, icom_net_pass: s.icom_net_pass ?? "" };
}

export const catPart: SettingsPart<CATSettings> = {
  key: "cat",
  ops: ["GetCATSettings", "SaveCATSettings"],
  load: (call) => call("GetCATSettings"),
  save: (call, s) => call("SaveCATSettings", toSave(s)).then(() => {}),
};
