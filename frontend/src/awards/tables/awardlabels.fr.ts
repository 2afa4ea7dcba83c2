// Textes français des actions sur les références de diplômes de la vue des diplômes.
export const awardLabelsFr: Record<string, string> = {
  "awl.rescan": "Recalculer",
  "awl.reference": "Référence",
  "awl.assign": "Attribuer aux {n} sélectionnés",
};
