import type { Params } from "../i18n/translate";

// The profile the program makes on a first start is stored as "Default"; it
// is shown in the page's language. Names the user gave are shown as given.
const STORED_DEFAULT = "Default";

export function shownProfileName(t: (key: string, params?: Params) => string, name: string): string {
  return name === STORED_DEFAULT ? t("prf.defaultName") : name;
}
