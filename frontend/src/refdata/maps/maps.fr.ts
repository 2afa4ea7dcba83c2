// Textes français des cartes de l'onglet Principal et de l'affichage de la radio dans l'en-tête.
export const mapsFr: Record<string, string> = {
  "maps.noLocator": "Indiquez le locator de la station (Préférences › Informations station) pour tracer la carte orthodromique.",
  "maps.gcTitle": "Carte orthodromique centrée sur {locator}",
  "maps.from": "Depuis {locator}",
  "maps.short": "Court {deg}° {km} km",
  "maps.long": "Long {deg}° {km} km",
  "maps.typeCall": "Tapez un indicatif pour voir son azimut et sa distance.",
  "maps.gridTitle": "Carrés locator contactés sur {band}",
  "maps.worked": "Carrés contactés : {n}",
  "maps.confirmed": "Confirmés : {n}",
  "maps.callSquare": "{call} dans {square}",
  "rigro.freq": "Fréquence en MHz",
  "rigro.freqTitle": "Fréquence de la radio : cliquez pour en taper une autre (MHz), Entrée accorde",
  "rigro.mhz": "{mhz} MHz",
  "rigro.noFreq": "— MHz",
  "rigro.split": "SPLIT",
};
