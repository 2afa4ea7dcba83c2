// English texts of the band maps and of clicks on spots.
export const bandmapEn: Record<string, string> = {
  "bandmap.title": "Band map",
  "bandmap.band": "Band",
  "bandmap.legend": "Colours:",
  "bandmap.addBand": "Add a band",
  "bandmap.removeBand": "Remove {band}",
  "bandmap.radio": "Radio on {khz} kHz",
  "bandmap.spotTitle": "{call} on {khz} kHz {status} — {comment}. Click: fill the callsign and tune the radio.",
  "bandmap.rowHint": "Click: fill the callsign. Double click: tune the radio.",
};
