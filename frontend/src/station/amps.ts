// The amplifiers of the station profile as the page sees them: the list
// kept in the Preferences ("Amplifier", part "pgxl"), the statuses polled
// by every amplifier view (with the FlexRadio's own amplifier, which a
// PowerGenius entry is switched through), and the small rules those views
// share.
import { useEffect, useState } from "react";

import { call } from "../bridge";
import { useStore } from "../logbook/qso/store";
import { hasOperation } from "../operations";
import { rigStore } from "../rig/cat/rig";
import type { SettingsPart } from "../core/settings/parts";
import { flag, isObj, num, opt, str } from "../readers";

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


function speOf(v: Record<string, unknown>): SPEStatus {
  return {
    connected: flag(v.connected),
    last_error: opt(v.last_error),
    model: opt(v.model),
    operate: flag(v.operate),
    tx: flag(v.tx),
    input: opt(v.input),
    band: opt(v.band),
    power_level: opt(v.power_level),
    output_w: num(v.output_w),
    swr_atu: num(v.swr_atu),
    swr_ant: num(v.swr_ant),
    volt_pa: num(v.volt_pa),
    curr_pa: num(v.curr_pa),
    temp_c: num(v.temp_c),
    warnings: opt(v.warnings),
    alarms: opt(v.alarms),
  };
}

function acomOf(v: Record<string, unknown>): ACOMStatus {
  return {
    connected: flag(v.connected),
    port_open: flag(v.port_open),
    transport: str(v.transport),
    last_error: opt(v.last_error),
    model: opt(v.model),
    state: opt(v.state),
    operate: flag(v.operate),
    tx: flag(v.tx),
    fwd_w: num(v.fwd_w),
    refl_w: num(v.refl_w),
    swr: num(v.swr),
    temp_c: num(v.temp_c),
    band: opt(v.band),
    fan: num(v.fan),
    err_text: opt(v.err_text),
    max_w: num(v.max_w),
  };
}

export function pgxlOf(v: unknown): PGXLStatus {
  const s = isObj(v) ? v : {};
  return {
    connected: flag(s.connected),
    host: opt(s.host),
    last_error: opt(s.last_error),
    state: opt(s.state),
    fan_mode: opt(s.fan_mode),
    temperature: num(s.temperature),
    operate: flag(s.operate),
  };
}

/**
 * The core's amplifier statuses as the views read them: members of the
 * wrong type read as empty, and entries without an id are left out (a view
 * switches amplifiers by id).
 */
export function ampsOf(v: unknown): AmpStatus[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObj).flatMap((a) => {
    const id = str(a.id);
    if (id === "") return [];
    const out: AmpStatus = { id, name: str(a.name), type: str(a.type) };
    if (isObj(a.pgxl)) out.pgxl = pgxlOf(a.pgxl);
    if (isObj(a.spe)) out.spe = speOf(a.spe);
    if (isObj(a.acom)) out.acom = acomOf(a.acom);
    return [out];
  });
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

/**
 * The FlexRadio's own amplifier as the console state reports it (its
 * `available`, `amp_available` and `amp_operate`); null while the radio is
 * away or reports none.
 */
export interface RadioAmp {
  operate: boolean;
}

export function radioAmpOf(state: unknown): RadioAmp | null {
  if (typeof state !== "object" || state === null) return null;
  const s = state as Record<string, unknown>;
  return s.available === true && s.amp_available === true ? { operate: s.amp_operate === true } : null;
}

/** What one amplifier's OPERATE switch shows and which way it switches. */
export interface OperateSwitch {
  /** "radio": through the FlexRadio console (`FlexAmpOperate`); "client": the entry's own client (`AmpOperate`). */
  via: "client" | "radio";
  connected: boolean;
  operate: boolean;
  last_error?: string;
}

/**
 * A PowerGenius entry whose FlexRadio reports an amplifier of its own is
 * switched through the radio, which then owns the amplifier's operate state;
 * every other entry by its own client's status.
 */
export function operateSwitch(s: AmpStatus, radio: RadioAmp | null): OperateSwitch {
  if (radio && brandOf(s.type) === "pgxl") return { via: "radio", connected: true, operate: radio.operate };
  const c = clientStatus(s);
  return { via: "client", connected: c?.connected === true, operate: c?.operate === true, last_error: c?.last_error };
}

/** The call that asks for the opposite of what the switch shows, the way it switches. */
export function operateRequest(id: string, sw: OperateSwitch): [op: string, args: unknown[]] {
  return sw.via === "radio" ? ["FlexAmpOperate", [!sw.operate]] : ["AmpOperate", [id, !sw.operate]];
}

/** A click on an OPERATE switch; `after` asks for the next poll at once. */
export function toggleOperate(id: string, sw: OperateSwitch, after?: () => void): void {
  ampAction(...operateRequest(id, sw), after);
}

export type Dot = "operate" | "standby" | "off";

/** The status bar's dot: green in operate, amber in standby, red while not connected. */
export function dotOf(sw: OperateSwitch): Dot {
  if (!sw.connected) return "off";
  return sw.operate ? "operate" : "standby";
}

export const DOT_CLASS: Record<Dot, string> = {
  operate: "bg-success",
  standby: "bg-warning",
  off: "bg-danger",
};

/**
 * The amplifiers' statuses, asked every `periodMs`; empty while the core
 * has no amplifiers (or no such operation). With `withRadio`, while the CAT
 * backend is the FlexRadio, the console state is asked at the same time and
 * its amplifier given beside the list (null otherwise).
 */
export function useAmpStatuses(periodMs: number, withRadio = false): [AmpStatus[], () => void, RadioAmp | null] {
  const [list, setList] = useState<AmpStatus[]>([]);
  const [radio, setRadio] = useState<RadioAmp | null>(null);
  const [tick, setTick] = useState(0);
  const backend = useStore(rigStore).backend;
  const flex = withRadio && backend === "flex";
  useEffect(() => {
    if (!hasOperation("GetAmpStatuses")) return;
    let live = true;
    const read = () => {
      const amps = call("GetAmpStatuses").then(ampsOf, () => [] as AmpStatus[]);
      const ownAmp = flex
        ? call("GetFlexState").then(
            (v: unknown) => radioAmpOf(v),
            () => null,
          )
        : Promise.resolve(null);
      // Both answers land together, so a view never shows a list with the other poll's radio.
      return Promise.all([amps, ownAmp]).then(([l, r]) => {
        if (!live) return;
        setList(l);
        setRadio(r);
      });
    };
    void read();
    const timer = setInterval(() => void read(), periodMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [periodMs, tick, flex]);
  return [list, () => setTick((n) => n + 1), flex ? radio : null];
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
