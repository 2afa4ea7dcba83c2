// Textes français des dialogues de fichiers du navigateur.
export const filesFr: Record<string, string> = {
  "files.chooseTitle": "Choisir un fichier",
  "files.chooseHint": "Le fichier est envoyé à Karvex, qui le lit depuis sa propre copie.",
  "files.choose": "Choisir un fichier…",
  "files.cancel": "Annuler",
  "files.sending": "Envoi du fichier…",
  "files.sendFailed": "Le fichier n'a pas pu être envoyé : {reason}",
  "files.connectionLost": "connexion à Karvex perdue",
};
