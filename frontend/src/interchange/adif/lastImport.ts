// The outcome of the last ADIF import, kept after its dialog closed: the
// Recent QSOs tab shows it above the log the import changed.
import { Store } from "../../logbook/qso/store";
import type { ImportResult } from "./model";

export const lastImport = new Store<{ result: ImportResult | null }>({ result: null });
