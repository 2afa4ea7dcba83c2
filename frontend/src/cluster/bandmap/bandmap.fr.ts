// Textes français des cartes de bande et des clics sur les spots.
export const bandmapFr: Record<string, string> = {
  "bandmap.title": "Carte de bande",
  "bandmap.band": "Bande",
  "bandmap.legend": "Couleurs :",
  "bandmap.addBand": "Ajouter une bande",
  "bandmap.removeBand": "Retirer {band}",
  "bandmap.radio": "Radio sur {khz} kHz",
  "bandmap.spotTitle": "{call} sur {khz} kHz {status} — {comment}. Clic : remplir l’indicatif et accorder la radio.",
  "bandmap.rowHint": "Clic : remplir l’indicatif. Double clic : accorder la radio.",
};
