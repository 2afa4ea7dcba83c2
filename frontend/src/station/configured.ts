// Whether the antenna switch and the tuner are configured. Their settings are
// read once when a view first asks, and again after each save of the
// settings and each profile switch, so that no view polls a device that is
// not there: with none configured the page asks the core nothing about them.
import { useEffect } from "react";

import { call as bridgeCall, on as bridgeOn } from "../bridge";
import { Store, useStore } from "../logbook/qso/store";
import { settingsSaved } from "../core/settings/saved";
import type { LinkSettings } from "./antenna";

export interface ConfiguredDevices {
  /** The switch's settings while it is enabled with an address, else null. */
  antgenius: LinkSettings | null;
  tuner: LinkSettings | null;
}

export const configuredDevices = new Store<ConfiguredDevices>({ antgenius: null, tuner: null });

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;

function configured(s: PromiseSettledResult<unknown>): LinkSettings | null {
  if (s.status !== "fulfilled" || !s.value || typeof s.value !== "object") return null;
  const v = s.value as LinkSettings;
  return v.enabled === true && String(v.host ?? "").trim() !== "" ? v : null;
}

let reads = 0;

/** Reads both devices' settings; an answer overtaken by a newer read is dropped. */
export async function readConfiguredDevices(call: Call = bridgeCall): Promise<void> {
  const mine = ++reads;
  const [ag, tg] = await Promise.allSettled([call("GetAntGeniusSettings"), call("GetTunerGeniusSettings")]);
  if (mine === reads) configuredDevices.set({ antgenius: configured(ag), tuner: configured(tg) });
}

let following: (() => void) | null = null;

/** Starts following saves and profile switches; later calls do nothing until `stopFollowing`. */
export function followConfiguredDevices(call: Call = bridgeCall, on = bridgeOn): void {
  if (following) return;
  const offs = [settingsSaved.subscribe(() => void readConfiguredDevices(call)), on("profile:changed", () => void readConfiguredDevices(call))];
  following = () => offs.forEach((off) => off());
  void readConfiguredDevices(call);
}

export function stopFollowing(): void {
  following?.();
  following = null;
}

export function useConfiguredDevices(): ConfiguredDevices {
  useEffect(() => followConfiguredDevices(), []);
  return useStore(configuredDevices);
}
