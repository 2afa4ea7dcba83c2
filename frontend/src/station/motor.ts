// The motorised antenna on the page: its settings record as a part of the
// Preferences, its status as the core gives it, the 3 s poll shared by the
// Station Control card and the header chip, and the rules of the element
// lengths the card edits.
import { useCallback, useEffect, useState } from "react";

import { call } from "../bridge";
import type { SettingsPart } from "../core/settings/parts";

/** `UltrabeamSettings` of the core. */
export interface UltrabeamSettings {
  enabled: boolean;
  type: "ultrabeam" | "steppir" | string;
  transport: "tcp" | "serial" | string;
  host: string;
  port: number;
  com: string;
  baud: number;
  follow: boolean;
  step_khz: number;
  tx_inhibit: boolean;
  freq_min_mhz: number;
  freq_max_mhz: number;
}

/** `UltrabeamStatusInfo` of the core. */
export interface UltrabeamStatus {
  enabled: boolean;
  type: string;
  connected: boolean;
  direction: number;
  frequency: number;
  band: number;
  moving: boolean;
  elements: number[];
}

export const motorPart: SettingsPart<UltrabeamSettings> = {
  key: "antenna",
  ops: ["GetUltrabeamSettings", "SaveUltrabeamSettings"],
  load: (call) => call("GetUltrabeamSettings"),
  save: (call, s) => call("SaveUltrabeamSettings", s).then(() => {}),
  reloadOn: ["profile:changed"],
};

export const MOTOR_STATUS_MS = 3000;
export const STEP_CHOICES = [25, 50, 100] as const;
export const BAUD_CHOICES = [1200, 4800, 9600, 19200] as const;
/** The pattern buttons: direction, label, and the title of the header's. */
export const DIRECTIONS = [
  { dir: 0, label: "N", title: "mot.dirNormal" },
  { dir: 1, label: "180°", title: "mot.dirReverse" },
  { dir: 2, label: "Bi", title: "mot.dirBi" },
] as const;
/** The element lengths the card lists, by element index. */
export const ELEMENT_NAMES = ["mot.reflector", "mot.driven", "mot.dir1"] as const;
export const ELEMENT_STEP_MM = 2;

/** The range a SteppIR reads as when none is stored, as the core reads it. */
export const STEPPIR_RANGE = { min: 13, max: 54 } as const;

/**
 * A type change keeps the record consistent: an UltraBeam is reached over
 * TCP only, so choosing it drops a serial link; a SteppIR without a range
 * takes the one the core would read for it.
 */
export function withType(s: UltrabeamSettings, type: string): UltrabeamSettings {
  if (type !== "steppir") return { ...s, type: "ultrabeam", transport: "tcp" };
  return {
    ...s,
    type,
    freq_min_mhz: s.freq_min_mhz > 0 ? s.freq_min_mhz : STEPPIR_RANGE.min,
    freq_max_mhz: s.freq_max_mhz > 0 ? s.freq_max_mhz : STEPPIR_RANGE.max,
  };
}

/** The TCP port field: 23 when empty or not a port. */
export function portValue(text: string): number {
  const n = Number(text.trim());
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : 23;
}

/** The range fields of a SteppIR: whole MHz from 1 to 60. */
export function mhzValue(text: string, fallback: number): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n) || text.trim() === "") return fallback;
  return Math.min(60, Math.max(1, n));
}

/** "Test connection" needs the address of the link chosen. */
export function canTest(s: UltrabeamSettings): boolean {
  return s.transport === "serial" && s.type === "steppir" ? s.com.trim() !== "" : s.host.trim() !== "";
}

/** The tuned frequency in MHz with three decimals; empty while none. */
export function tunedMHz(kHz: number): string {
  return kHz > 0 ? (kHz / 1000).toFixed(3) : "";
}

/** The status dot: green connected, amber moving, grey offline. */
export function dotClass(s: UltrabeamStatus): string {
  if (!s.connected) return "bg-muted-foreground/50";
  return s.moving ? "bg-amber-500" : "bg-green-500";
}

/**
 * The text shown when the controller refuses a length: a lengthening is
 * most likely at the band's limit, anything else shows the error itself.
 */
export function elementRefusal(oldMM: number, newMM: number, err: string, limitText: string): string {
  return newMM > oldMM ? limitText : err;
}

/**
 * The antenna's status, read every 3 s while `on`; null until the first
 * answer and while the core has no antenna operations.
 */
export function useMotorStatus(on = true): [UltrabeamStatus | null, () => void] {
  const [status, setStatus] = useState<UltrabeamStatus | null>(null);
  const read = useCallback(() => {
    call("GetUltrabeamStatus").then(
      (s: UltrabeamStatus) => setStatus(s),
      () => setStatus(null),
    );
  }, []);
  useEffect(() => {
    if (!on) return;
    read();
    const timer = setInterval(read, MOTOR_STATUS_MS);
    return () => clearInterval(timer);
  }, [on, read]);
  return [status, read];
}
