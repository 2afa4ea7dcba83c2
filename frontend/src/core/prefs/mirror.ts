// The page's preferences live in local storage for speed and are mirrored
// into the active profile's settings ("ui." + key), so they follow the
// station profile and survive a reset of the browser's storage.
import { call as bridgeCall, errorText } from "../../bridge";
import { localGet, localSet, pageStorage, type KVStorage } from "./storage";

export type Caller = (op: string, ...args: unknown[]) => Promise<any>;

/** The keys read back from the settings at every page start, in this order. */
export const MIRRORED_KEYS = [
  "karvex.theme",
  "sorvak.qsoLimit",
  "bandmap.side",
  "bandmap.show",
  "karvex.autofocusWB",
  "sorvak.filterPresets",
  "karvex.showRotor",
  "karvex.showBeamOnMap",
  "karvex.startEqualsEnd",
  "karvex.showQsoRate",
  "karvex.catModeBeforeFreq",
  "karvex.bandMapBands",
  "karvex.mapAutoZoomDX",
  "karvex.mapView",
  "karvex.lookupOnBlur",
  "karvex.groupDigitalSlots",
  "karvex.clusterShowFilters",
  "karvex.mapBasemap",
  "karvex.dateFormat",
  "karvex.mapGreyline",
  "karvex.awardRefSort",
  "karvex.awardRefSortDir",
  "karvex.clusterFilterSource",
  "karvex.clusterGroup",
  "karvex.clusterBands",
  "karvex.clusterLockBand",
  "karvex.clusterLockMode",
  "karvex.clusterStatusFilter",
  "karvex.clusterModeFilter",
  "karvex.clusterSearch",
  "karvex.clusterHideWorked",
  "karvex.activeTab",
] as const;

/**
 * Keys the page writes through the mirror but does not take back from the
 * settings while it has them itself. A page on a new origin (the browser
 * shell on another port) starts with empty local storage: it takes these
 * from the settings then, so that the language and the other switches are
 * not asked or lost again.
 */
export const FILLED_KEYS = [
  "karvex.lang",
  "karvex.checkUpdates",
  "karvex.showTuner",
  "karvex.showScp",
  "karvex.showAntGenius",
  "karvex.showLiveStations",
  "karvex.wkAutoCall",
  "karvex.wkAutoCallSecs",
  "karvex.stationOrder",
  "karvex.stationCols",
  "karvex.bandMapFit",
  "karvex.bandMapHideFt",
  "karvex.exportFields",
] as const;

/**
 * Brings the profile's values into local storage before the page is drawn.
 * For each key: a settings value wins over the local one; a key the
 * settings lack gets the local value; a failed call leaves the key as it
 * was. The keys of FILLED_KEYS that local storage lacks are taken from the
 * settings. Resolves once every key has finished, whatever the outcome.
 */
export async function restorePrefs(call: Caller = bridgeCall, storage: KVStorage | null = pageStorage()): Promise<void> {
  const mirrored = MIRRORED_KEYS.map(async (key) => {
    const local = localGet(key, storage);
    const stored: unknown = await call("GetUIPref", key);
    const remote = typeof stored === "string" ? stored : "";
    if (remote !== "") {
      if (remote !== local) localSet(key, remote, storage);
      return;
    }
    if (local !== null && local !== "") await call("SetUIPref", key, local);
  });
  const filled = FILLED_KEYS.filter((key) => localGet(key, storage) === null).map(async (key) => {
    const stored: unknown = await call("GetUIPref", key);
    if (typeof stored === "string" && stored !== "") localSet(key, stored, storage);
  });
  await Promise.allSettled([...mirrored, ...filled]);
}

/**
 * Stores one preference: local storage at once, then the settings. A failed
 * settings write changes nothing else; it goes to the program's log so that
 * a preference that never sticks can be explained.
 */
export async function storePref(
  key: string,
  value: string,
  call: Caller = bridgeCall,
  storage: KVStorage | null = pageStorage(),
): Promise<void> {
  localSet(key, value, storage);
  try {
    await call("SetUIPref", key, value);
  } catch (err) {
    try {
      await call("LogUIError", "ui pref", `could not store ${key}: ${errorText(err)}`, "");
    } catch {
      // nothing left to tell
    }
  }
}
