// The entry strip's record: what the form holds, turned into the contact
// that AddQSO receives.
import { applyExchange } from "./exchange";
import { fromMinuteField } from "./times";
import type { QSO } from "./types";

export interface EntryForm {
  callsign: string;
  band: string;
  mode: string;
  /** MHz as typed. */
  freq: string;
  freqRx: string;
  rst_sent: string;
  rst_rcvd: string;
  name: string;
  qth: string;
  grid: string;
  country: string;
  comment: string;
  notes: string;
  /** Received and sent exchange as typed. */
  srx: string;
  stx: string;
  /** Start and end set by hand ("YYYY-MM-DDTHH:MM"), or empty. */
  start: string;
  end: string;
  /** The own station: the band's default antenna fills these (watts as typed). */
  my_rig: string;
  my_antenna: string;
  tx_pwr: string;
}

export const EMPTY_ENTRY: EntryForm = {
  callsign: "",
  band: "",
  mode: "",
  freq: "",
  freqRx: "",
  rst_sent: "",
  rst_rcvd: "",
  name: "",
  qth: "",
  grid: "",
  country: "",
  comment: "",
  notes: "",
  srx: "",
  stx: "",
  start: "",
  end: "",
  my_rig: "",
  my_antenna: "",
  tx_pwr: "",
};

/** MHz typed (a decimal comma allowed) as whole Hz; undefined when not a positive number. */
export function mhzToHz(text: string): number | undefined {
  const s = text.trim().replace(",", ".");
  if (s === "") return undefined;
  const mhz = Number(s);
  if (!Number.isFinite(mhz) || mhz <= 0) return undefined;
  return Math.round(mhz * 1_000_000);
}

export interface EntryTimes {
  /** When the callsign was entered; null when unknown. */
  callEntered: Date | null;
  now: Date;
  /** "karvex.startEqualsEnd" is "1". */
  startEqualsEnd: boolean;
}

/**
 * The contact to log, or null without a callsign. The end is the manual end
 * time, else now; the start the manual start time, else the moment the
 * callsign was entered (or now), or the end when start equals end.
 */
export function entryQSO(form: EntryForm, times: EntryTimes): QSO | null {
  const callsign = form.callsign.trim().toUpperCase();
  if (!callsign) return null;
  const end = fromMinuteField(form.end) ?? times.now.toISOString();
  const manualStart = fromMinuteField(form.start);
  const start = manualStart ?? (times.startEqualsEnd ? end : (times.callEntered ?? times.now).toISOString());
  const rec: Record<string, unknown> = { id: 0, callsign, qso_date: start, qso_date_off: end, band: form.band, mode: form.mode };
  const text = (key: string, value: string) => {
    if (value.trim() !== "") rec[key] = value.trim();
  };
  text("rst_sent", form.rst_sent);
  text("rst_rcvd", form.rst_rcvd);
  text("name", form.name);
  text("qth", form.qth);
  text("grid", form.grid.toUpperCase());
  text("country", form.country);
  text("comment", form.comment);
  text("notes", form.notes);
  text("my_rig", form.my_rig);
  text("my_antenna", form.my_antenna);
  const power = Number(form.tx_pwr.trim().replace(",", "."));
  if (form.tx_pwr.trim() !== "" && Number.isFinite(power) && power >= 0) rec.tx_pwr = power;
  const tx = mhzToHz(form.freq);
  if (tx !== undefined) rec.freq_hz = tx;
  const rx = mhzToHz(form.freqRx);
  if (rx !== undefined) rec.freq_rx_hz = rx;
  applyExchange(rec, "srx", "srx_string", form.srx);
  applyExchange(rec, "stx", "stx_string", form.stx);
  return rec as QSO;
}

/** What stays in the strip after a contact is logged: the radio's state and times set by hand. */
export function afterLogging(form: EntryForm): EntryForm {
  return {
    ...EMPTY_ENTRY,
    band: form.band,
    mode: form.mode,
    freq: form.freq,
    freqRx: form.freqRx,
    rst_sent: form.rst_sent,
    rst_rcvd: form.rst_rcvd,
    start: form.start,
    end: form.end,
    my_rig: form.my_rig,
    my_antenna: form.my_antenna,
    tx_pwr: form.tx_pwr,
  };
}

/** `OperatingDefaultForBand`: the band's default antenna and its rig. */
export interface BandDefault {
  station_name: string;
  antenna_name: string;
  tx_pwr?: number;
}

/**
 * The strip after its band changed: rig and antenna are the band's default
 * (empty when the band has none), the power is the rig's when it has one,
 * else the power typed before stays.
 */
export function withBandDefault(form: EntryForm, d: BandDefault): EntryForm {
  return {
    ...form,
    my_rig: d.station_name ?? "",
    my_antenna: d.antenna_name ?? "",
    tx_pwr: typeof d.tx_pwr === "number" ? String(d.tx_pwr) : form.tx_pwr,
  };
}
