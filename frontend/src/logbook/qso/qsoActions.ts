// Context-menu entries whose work belongs to other parts of the program
// (exports, uploads, card and recording e-mails) reach it through here: the
// part registers its handler, and an entry without one is shown disabled.
import type { QueryFilter } from "./types";

export type QsoActionKind =
  | "sendCard"
  | "sendRecording"
  | "exportAdif"
  | "exportFields"
  | "exportFilteredAdif"
  | "exportCabrillo"
  | "exportFilteredCabrillo"
  | "sendQRZ"
  | "sendClublog"
  | "sendHRDLog"
  | "sendEQSL"
  | "sendLoTW";

/** The selected ids, and the query of the view the menu was opened on (for the filtered exports). */
export type QsoActionHandler = (ids: number[], query: QueryFilter) => void;

const handlers = new Map<QsoActionKind, QsoActionHandler>();

export function registerQsoAction(kind: QsoActionKind, handler: QsoActionHandler): () => void {
  handlers.set(kind, handler);
  return () => {
    if (handlers.get(kind) === handler) handlers.delete(kind);
  };
}

export function qsoActionHandler(kind: QsoActionKind): QsoActionHandler | undefined {
  return handlers.get(kind);
}

/** The online services, by the site names the menu shows and the names the core knows them by. */
export const SEND_TARGETS: { kind: QsoActionKind; name: string; service: string }[] = [
  { kind: "sendQRZ", name: "QRZ.com", service: "qrz" },
  { kind: "sendClublog", name: "Club Log", service: "clublog" },
  { kind: "sendHRDLog", name: "HRDLog.net", service: "hrdlog" },
  { kind: "sendEQSL", name: "eQSL.cc", service: "eqsl" },
  { kind: "sendLoTW", name: "LoTW", service: "lotw" },
];
