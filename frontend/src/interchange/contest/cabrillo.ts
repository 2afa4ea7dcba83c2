// The Cabrillo exports of the File menu and the log grid's context menu:
// each asks for the file first and does nothing when the dialog is
// cancelled, then writes the whole log, the filtered view (every match) or
// the selection and tells what was written, or why not.
import { call, errorText } from "../../bridge";
import { registerQsoAction } from "../../logbook/qso/qsoActions";
import type { QueryFilter } from "../../logbook/qso/types";
import { registerMenuAction } from "../../core/shell/actions";
import { cabrilloNotice } from "./model";

export interface ExportNotices {
  toast(text: string): void;
  status(text: string): void;
}

async function exportTo(notices: ExportNotices, op: string, selected: boolean, ...args: unknown[]): Promise<void> {
  try {
    const path: unknown = await call("SaveCabrilloFile");
    if (typeof path !== "string" || path === "") return;
    const r = (await call(op, path, ...args)) as { count: number; path: string };
    notices.toast(cabrilloNotice(r.count, r.path, selected));
  } catch (err) {
    notices.status(errorText(err));
  }
}

export function registerCabrilloExports(notices: ExportNotices): () => void {
  const offs = [
    registerMenuAction("exportCabrillo", () => void exportTo(notices, "ExportCabrillo", false)),
    registerQsoAction("exportCabrillo", (ids) => void exportTo(notices, "ExportCabrilloSelected", true, ids)),
    registerQsoAction(
      "exportFilteredCabrillo",
      (_ids, query: QueryFilter) => void exportTo(notices, "ExportCabrilloFiltered", false, { ...query, limit: 0, offset: 0 }),
    ),
  ];
  return () => offs.forEach((off) => off());
}
