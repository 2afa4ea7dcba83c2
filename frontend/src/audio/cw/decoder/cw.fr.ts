// Textes français de la bande du décodeur CW.
export const cwFr: Record<string, string> = {
  "cw.decoder": "Décodeur CW",
  "cw.toggleTitle": "Décoder la CW de l'audio reçu de la radio tant que le mode de la saisie est CW",
  "cw.key": "Manipulation",
  "cw.keyDown": "Porteuse",
  "cw.keyUp": "Silence",
  "cw.level": "Niveau",
  "cw.wpm": "WPM",
  "cw.pitch": "Tonalité",
  "cw.pitchField": "Écouter à (Hz)",
  "cw.auto": "auto",
  "cw.listening": "à l'écoute…",
  "cw.clear": "Effacer",
  "cw.pickTitle": "Mettre dans le champ indicatif",
};
