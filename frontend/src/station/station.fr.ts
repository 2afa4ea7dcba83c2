// Textes français de l'onglet Contrôle de la station.
export const stationFr: Record<string, string> = {
  "station.columns": "Colonnes",
  "station.empty": "Aucun appareil de station configuré — ajoutez-les dans les Préférences.",
  "station.dragHint": "Faites glisser une carte par son titre pour la déplacer",
};
