// The data grid draws texts of its own (the empty grid, the column filters'
// operators, its menus); they follow the page's language like every other text.
import { AG_GRID_LOCALE_EN, AG_GRID_LOCALE_FR } from "@ag-grid-community/locale";

import type { Language } from "../../core/i18n/translate";

export function gridLocaleText(lang: Language): Record<string, string> {
  return lang === "fr" ? AG_GRID_LOCALE_FR : AG_GRID_LOCALE_EN;
}
