// The amplifiers of the station profile as the page sees them: the list
// kept in the Preferences ("Amplifier", part "pgxl"), the statuses polled
// by every amplifier view, and the small rules those views share.
import { useEffect, useState } from "react";

import { call } from "../bridge";
import { hasOperation } from "../operations";
import type { SettingsPart } from "../settings/parts";

export interface AmpConfig {
  id: string;
  name: string;
  enabled: boolean;
  type: string;
  transport: string;
  host: string;
  port: number;
  com_port: string;
  baud: number;
  freq_out: boolean;
  freq_com_port: string;
  freq_baud: number;
  freq_broadcast_ms: number;
}

export interface SPEStatus {
  connected: boolean;
  last_error?: string;
  model?: string;
  operate: boolean;
  tx: boolean;
  input?: string;
  band?: string;
  power_level?: string;
  output_w: number;
  swr_atu: number;
  swr_ant: number;
  volt_pa: number;
  curr_pa: number;
  temp_c: number;
  warnings?: string;
  alarms?: string;
}

export interface ACOMStatus {
  connected: boolean;
  port_open: boolean;
  transport: string;
  last_error?: string;
  model?: string;
  state?: string;
  operate: boolean;
  tx: boolean;
  fwd_w: number;
  refl_w: number;
  swr: number;
  temp_c: number;
  band?: string;
  fan: number;
  err_text?: string;
  max_w: number;
}

export interface PGXLStatus {
  connected: boolean;
  host?: string;
  last_error?: string;
  state?: string;
  fan_mode?: string;
  temperature: number;
  operate: boolean;
}

export interface AmpStatus {
  id: string;
  name: string;
  type: string;
  pgxl?: PGXLStatus;
  spe?: SPEStatus;
  acom?: ACOMStatus;
}

export type Brand = "pgxl" | "spe" | "acom";

/** The models the page offers, by brand; the first is what choosing the brand picks. */
export const MODELS: Record<Brand, { type: string; label: string }[]> = {
  pgxl: [{ type: "pgxl", label: "PowerGenius XL" }],
  spe: [
    { type: "spe13", label: "SPE Expert 1.3K-FA" },
    { type: "spe15", label: "SPE Expert 1.5K-FA" },
    { type: "spe2k", label: "SPE Expert 2K-FA" },
  ],
  acom: [
    { type: "acom500", label: "ACOM 500S" },
    { type: "acom600", label: "ACOM 600S" },
    { type: "acom700", label: "ACOM 700S" },
    { type: "acom1200", label: "ACOM 1200S" },
    { type: "acom2020", label: "ACOM 2020S" },
  ],
};

export const BROADCAST_CHOICES = [0, 500, 1000] as const;
export const FAN_MODES = ["STANDARD", "CONTEST", "BROADCAST"] as const;
export const POWER_LEVELS = ["L", "M", "H"] as const;

/** Which client runs a type: the core's rule (anything unknown is an SPE). */
export function brandOf(type: string): Brand {
  if (type === "" || type === "pgxl") return "pgxl";
  if (type.startsWith("acom")) return "acom";
  return "spe";
}

export function newAmp(): AmpConfig {
  return {
    id: "",
    name: "",
    enabled: true,
    type: "spe13",
    transport: "tcp",
    host: "",
    port: 9008,
    com_port: "",
    baud: 115200,
    freq_out: false,
    freq_com_port: "",
    freq_baud: 9600,
    freq_broadcast_ms: 0,
  };
}

/** Choosing a model sets the type and what goes with it. */
export function withModel(a: AmpConfig, type: string): AmpConfig {
  const brand = brandOf(type);
  const next = { ...a, type };
  if (brand === "pgxl") next.transport = "tcp";
  if (brand === "acom") next.baud = 9600;
  if (brand === "spe") next.baud = 115200;
  return next;
}

/** Choosing a brand picks its first model. */
export function withBrand(a: AmpConfig, brand: Brand): AmpConfig {
  return withModel(a, MODELS[brand][0].type);
}

/** The full scale of an SPE's output meter, from the model it reports. */
export function speMeterMax(model: string | undefined): number {
  const m = (model ?? "").toUpperCase();
  if (m.includes("20K") || m.includes("2K")) return 2000;
  if (m.includes("15K")) return 1500;
  return 1300;
}

/** The full scale of an ACOM's meter: its maximum power, 800 W when it gives none. */
export function acomMeterMax(s: ACOMStatus): number {
  return s.max_w > 0 ? s.max_w : 800;
}

/** The running client's status of a listed amplifier, whatever its type. */
export function clientStatus(s: AmpStatus): { connected: boolean; operate: boolean; last_error?: string } | null {
  return s.pgxl ?? s.spe ?? s.acom ?? null;
}

export type Dot = "operate" | "standby" | "off";

/** The status bar's dot: green in operate, amber in standby, red while not connected. */
export function dotOf(s: AmpStatus): Dot {
  const c = clientStatus(s);
  if (!c || !c.connected) return "off";
  return c.operate ? "operate" : "standby";
}

export const DOT_CLASS: Record<Dot, string> = {
  operate: "bg-success",
  standby: "bg-warning",
  off: "bg-danger",
};

/**
 * The amplifiers' statuses, asked every `periodMs`; empty while the core
 * has no amplifiers (or no such operation).
 */
export function useAmpStatuses(periodMs: number): [AmpStatus[], () => void] {
  const [list, setList] = useState<AmpStatus[]>([]);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!hasOperation("GetAmpStatuses")) return;
    let live = true;
    const read = () =>
      call("GetAmpStatuses").then(
        (v: unknown) => live && setList(Array.isArray(v) ? (v as AmpStatus[]) : []),
        () => live && setList([]),
      );
    void read();
    const timer = setInterval(() => void read(), periodMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [periodMs, tick]);
  return [list, () => setTick((n) => n + 1)];
}

/**
 * A button's operation: its errors are dropped, the next poll shows the
 * effect; `after` asks for that poll at once.
 */
export function ampAction(op: string, args: unknown[], after?: () => void): void {
  call(op, ...args).then(
    () => after?.(),
    () => after?.(),
  );
}

/** The "Amplifier" section's saved part. */
export const ampsPart: SettingsPart<AmpConfig[]> = {
  key: "pgxl",
  ops: ["GetAmplifiers", "SaveAmplifiers"],
  load: (c) => c("GetAmplifiers").then((v: unknown) => (Array.isArray(v) ? (v as AmpConfig[]) : [])),
  save: (c, list) => c("SaveAmplifiers", list).then(() => {}),
};
