// Textes français de la section Comtés US.
export const ulsFr: Record<string, string> = {
  "uls.hint":
    "Une table locale des indicatifs radioamateurs des États-Unis avec leur État, leur comté et leur locator, construite d'après l'archive des licences de la FCC et un fichier des codes postaux. Les contacts et les recherches aux États-Unis, en Alaska et à Hawaï y prennent leur comté.",
  "uls.count": "Indicatifs",
  "uls.updated": "Dernier téléchargement",
  "uls.never": "jamais",
  "uls.download": "Télécharger la base des comtés",
  "uls.downloading": "Téléchargement…",
  "uls.done": "Base des comtés prête : {count} indicatifs.",
  "uls.backfill": "Compléter les comtés des contacts",
  "uls.backfilling": "En cours…",
  "uls.backfilled": "{scanned} contacts US examinés, {county} comtés et {grid} locators ajoutés.",
};
