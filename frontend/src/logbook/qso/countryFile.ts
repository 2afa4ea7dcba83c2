// What the entry strip says about the country file in use: which file and
// of what date, or that there is none and contacts go without country.
import { call } from "../../bridge";

/** `GetCtyDatInfo` of the core. */
export interface CtyDatInfo {
  path: string;
  entities: number;
  loaded_at?: string;
  file_mod_time?: string;
  copied_from?: string;
}

type T = (key: string, vars?: Record<string, string | number>) => string;

/** The line shown, and whether it is a warning. */
export function countryFileNote(info: CtyDatInfo, t: T): { text: string; warn: boolean } {
  if (!info.entities) return { text: t("es.ctyNone"), warn: true };
  const date = (info.file_mod_time ?? "").slice(0, 10);
  const vars = { path: info.path, date, from: info.copied_from ?? "" };
  return { text: t(info.copied_from ? "es.ctyCopied" : "es.ctyFile", vars), warn: false };
}

/**
 * How long to wait before asking again: the start-up load runs beside the
 * page, so a missing file is asked about again soon; a loaded one changes
 * only by a refresh.
 */
export function nextCheckMs(info: CtyDatInfo | null): number {
  return info && info.entities > 0 ? 60_000 : 3_000;
}

export async function readCountryFile(): Promise<CtyDatInfo | null> {
  try {
    return (await call("GetCtyDatInfo")) as CtyDatInfo;
  } catch {
    return null;
  }
}
