// English texts shared across the page: key names, date patterns, and the
// names the program gives on its own.
export const wordsEn: Record<string, string> = {
  "key.enter": "Enter",
  "key.del": "Del",
  "date.year": "YYYY",
  "date.month": "MM",
  "date.day": "DD",
  "help.developer": "the Karvex contributors",
  "prf.defaultName": "Default",
  "cat.hostPort": "host:port",
  "awards.stat.WORKED": "WORKED",
  "awards.stat.CONFIRMED": "CONFIRMED",
  "awards.stat.VALIDATED": "VALIDATED",
  "awards.stat.CW": "CW",
  "awards.stat.DIGITAL": "DIGITAL",
  "awards.stat.PHONE": "PHONE",
};
