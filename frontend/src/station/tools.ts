// The header's switches of the station panels under the entry strip: the
// rotor compass, the Antenna Genius and the Tuner Genius panels. Each is
// kept in the page's preferences.
import { Store } from "../logbook/qso/store";
import { storePref } from "../core/prefs/mirror";
import { localGet } from "../core/prefs/storage";

export const SHOW_ROTOR = "karvex.showRotor";
export const SHOW_ANTGENIUS = "karvex.showAntGenius";
export const SHOW_TUNER = "karvex.showTuner";

export interface StationTools {
  rotor: boolean;
  antgenius: boolean;
  tuner: boolean;
}

const KEYS: Record<keyof StationTools, string> = { rotor: SHOW_ROTOR, antgenius: SHOW_ANTGENIUS, tuner: SHOW_TUNER };

function read(): StationTools {
  return { rotor: localGet(SHOW_ROTOR) === "1", antgenius: localGet(SHOW_ANTGENIUS) !== "0", tuner: localGet(SHOW_TUNER) !== "0" };
}

export const stationTools = new Store<StationTools>({ rotor: false, antgenius: true, tuner: true });

/** Reads the stored switches (after the page's preferences are restored). */
export function loadStationTools(): void {
  stationTools.set(read());
}

/** Flips one panel and stores the choice. */
export function toggleTool(tool: keyof StationTools): void {
  const on = !stationTools.get()[tool];
  stationTools.set({ [tool]: on });
  void storePref(KEYS[tool], on ? "1" : "0");
}
