// English texts of the CW decoder strip.
export const cwEn: Record<string, string> = {
  "cw.decoder": "CW decoder",
  "cw.toggleTitle": "Decode CW from the radio's receive audio while the entry's mode is CW",
  "cw.key": "Key",
  "cw.keyDown": "Key down",
  "cw.keyUp": "Key up",
  "cw.level": "Level",
  "cw.wpm": "WPM",
  "cw.pitch": "Pitch",
  "cw.pitchField": "Listen at (Hz)",
  "cw.auto": "auto",
  "cw.listening": "listening…",
  "cw.clear": "Clear",
  "cw.pickTitle": "Put into the callsign field",
};
