// Textes français communs à la page : noms de touches, formes de dates, et
// les noms que le programme donne de lui-même.
export const wordsFr: Record<string, string> = {
  "key.enter": "Entrée",
  "key.del": "Suppr",
  "date.year": "AAAA",
  "date.month": "MM",
  "date.day": "JJ",
  "help.developer": "les contributeurs de Karvex",
  "prf.defaultName": "Par défaut",
  "cat.hostPort": "hôte:port",
  "awards.stat.WORKED": "CONTACTÉS",
  "awards.stat.CONFIRMED": "CONFIRMÉS",
  "awards.stat.VALIDATED": "VALIDÉS",
  "awards.stat.CW": "CW",
  "awards.stat.DIGITAL": "NUMÉRIQUE",
  "awards.stat.PHONE": "PHONIE",
};
