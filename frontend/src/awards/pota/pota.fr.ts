// Textes français de Parks on the Air.
export const potaFr: Record<string, string> = {
  "pota.token": "Jeton POTA",
  "pota.tokenHint":
    "Le journal de chasseur est lu avec le jeton de votre session POTA : copiez l'en-tête Authorization depuis les outils de développement du navigateur.",
  "pota.tokenKept": "(laisser vide pour garder le jeton enregistré)",
  "pota.tokenSave": "Enregistrer le jeton",
  "pota.tokenSaved": "Jeton enregistré.",
  "pota.title": "Journal de chasseur POTA",
  "pota.onlyMine": "Seulement l'indicatif de mon profil",
  "pota.onlyMineHint":
    "Ne synchroniser que les chasses faites sous l'indicatif du profil actif ; celles faites sous un autre indicatif et absentes de ce journal sont ignorées.",
  "pota.addMissing": "Ajouter à mon journal les QSO absents",
  "pota.addMissingHint": "Insérer les contacts du journal de chasseur absents du journal, avec indicatif, date, bande, mode et parc.",
  "pota.tokenWhere": "Jeton dans Préférences → Services externes → POTA.",
  "pota.sync": "Synchroniser le journal de chasseur",
  "pota.syncing": "Synchronisation avec pota.app…",
  "pota.prompt": "Appuyez sur « Synchroniser le journal de chasseur » pour lire votre journal POTA et inscrire les références de parcs sur vos QSO.",
  "pota.summary":
    "{updated} QSO mis à jour · {added} ajoutés au journal · {already} déjà marqués · {unmatched} sans correspondance (sur {fetched} entrées du journal de chasseur).",
  "pota.summarySkipped": " {n} chasse(s) faite(s) sous un autre indicatif ignorée(s)",
  "pota.summaryKept": " (seul {call} gardé)",
  "pota.short": "{updated} mis à jour · {added} ajoutés · {already} déjà · {unmatched} sans correspondance",
  "pota.shortOther": " · {n} autre indicatif",
  "pota.rescanHint": "Relancez l'analyse du diplôme POTA pour compter les nouvelles références.",
  "pota.colActivator": "Activateur",
  "pota.colDate": "Date UTC",
  "pota.colBand": "Bande",
  "pota.colPark": "Parc",
  "pota.colReason": "Pourquoi sans correspondance",
  "pota.openQSO": "Ouvrir ce QSO pour le corriger",
};
