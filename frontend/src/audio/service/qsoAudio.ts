// The QSO window as the entry strip drives it: which modes show the
// recording controls, whether a callsign begins or restarts the window, and
// the elapsed time as the strip shows it.

/** The modes whose contacts are recorded; the play button is for the phone modes only. */
export const RECORD_MODES: readonly string[] = ["SSB", "USB", "LSB", "AM", "FM", "DV", "CW"];
export const PHONE_MODES: readonly string[] = ["SSB", "USB", "LSB", "AM", "FM", "DV"];

export function showsRecordControls(mode: string): boolean {
  return RECORD_MODES.includes(mode.trim().toUpperCase());
}

export function playsOnAir(mode: string): boolean {
  return PHONE_MODES.includes(mode.trim().toUpperCase());
}

/**
 * The operation for a callsign whose lookup has completed: a window begun
 * for another callsign is restarted, otherwise one is begun. A window that
 * records for this very callsign needs nothing: a late lookup answer after
 * the field was left must not unpause it or set its clock back.
 */
export function beginOperation(beganFor: string, call: string, recording = false): "QSOAudioBegin" | "QSOAudioRestart" | null {
  if (beganFor !== "" && beganFor !== call) return "QSOAudioRestart";
  return recording && beganFor === call ? null : "QSOAudioBegin";
}

/** Minutes and seconds, two digits each. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const mm = Math.floor(s / 60);
  return `${String(mm).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}
