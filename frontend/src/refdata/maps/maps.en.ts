// English texts of the Main tab's maps and the rig's header readout.
export const mapsEn: Record<string, string> = {
  "maps.noLocator": "Set the station's locator (Preferences › Station Information) to draw the great-circle map.",
  "maps.gcTitle": "Great-circle map centred on {locator}",
  "maps.from": "From {locator}",
  "maps.short": "SP {deg}° {km} km",
  "maps.long": "LP {deg}° {km} km",
  "maps.typeCall": "Type a callsign to see its heading and distance.",
  "maps.gridTitle": "Grid squares worked on {band}",
  "maps.worked": "Squares worked: {n}",
  "maps.confirmed": "Confirmed: {n}",
  "maps.callSquare": "{call} in {square}",
  "rigro.freq": "Frequency in MHz",
  "rigro.freqTitle": "The radio's frequency: click to type another (MHz), Enter tunes",
  "rigro.mhz": "{mhz} MHz",
  "rigro.noFreq": "— MHz",
  "rigro.split": "SPLIT",
};
