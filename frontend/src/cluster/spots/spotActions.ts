// What a click on a spot does, wherever the spot is shown (the Cluster tab,
// its Main-tab pane, the band maps): fill the callsign, tune the radio.
import { errorText } from "../../bridge";
import { rigStore, tuneRig, type RigState } from "../../rig/cat/rig";
import { inferMode, type Spot } from "./model";

export interface SpotActions {
  /** Puts the spot's callsign into the entry strip. */
  pick(spot: Spot): void;
  /** Tunes the radio to the spot's frequency and mode. */
  tune(spot: Spot): void;
}

/** The mode a spot is tuned in: what its comment or its place in the band says. */
export function spotMode(spot: Spot): string {
  return inferMode(spot.comment, spot.freq_hz);
}

/**
 * tuneToSpot tunes the rig to the spot while rig control is on; a radio that
 * cannot be reached says why through `fail`.
 */
export function tuneToSpot(
  spot: Spot,
  fail: (text: string) => void,
  deps: { rig?: () => RigState; tune?: typeof tuneRig } = {},
): boolean {
  const rig = (deps.rig ?? (() => rigStore.get()))();
  if (!rig.enabled || !(spot.freq_hz > 0)) return false;
  void (deps.tune ?? tuneRig)(spot.freq_hz, spotMode(spot)).catch((err) => fail(errorText(err)));
  return true;
}
