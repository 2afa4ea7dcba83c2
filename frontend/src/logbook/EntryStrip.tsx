import { useEffect, useRef, useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../i18n/LanguageProvider";
import { localGet } from "../prefs/storage";
import { datePattern } from "../dates";
import { registerKeyAction } from "../shell/actions";
import { useDateFormat } from "../shell/DateFormatProvider";
import { DateTimeInput } from "../shell/DateInputs";
import type { LogbookController } from "./controller";
import { BUILTIN_BANDS, BUILTIN_MODES, FALLBACK_REPORTS, reportClass, withOwn } from "./editorModel";
import { entryLogged, stampEntry } from "./entryStamp";
import { afterLogging, EMPTY_ENTRY, entryQSO, withBandDefault, type BandDefault, type EntryForm } from "./entry";
import type { Notices } from "./environment";
import { useStore } from "./store";
import { badMinuteField } from "./times";

export const START_EQUALS_END_KEY = "karvex.startEqualsEnd";

const input = "rounded border border-input bg-background px-2 py-1 text-sm";

function preferred(list: readonly string[], wanted: string): string {
  return list.includes(wanted) ? wanted : (list[0] ?? wanted);
}

/** The QSO entry line under the header: type a contact and log it. */
export function EntryStrip({ controller, notices }: { controller: LogbookController; notices: Notices }) {
  const t = useT();
  const { format } = useDateFormat();
  const ctx = useStore(controller.context);
  const bands = ctx.bands.length > 0 ? ctx.bands : BUILTIN_BANDS;
  const modes = ctx.modes.length > 0 ? ctx.modes : BUILTIN_MODES;
  const [form, setForm] = useState<EntryForm>(EMPTY_ENTRY);
  const [logging, setLogging] = useState(false);
  const busy = useRef(false);
  const callEntered = useRef<Date | null>(null);
  const callInput = useRef<HTMLInputElement>(null);

  const band = form.band || preferred(bands, "20m");
  const mode = form.mode || preferred(modes, "SSB");
  const defaults = ctx.modeReports[mode];
  const fallback = FALLBACK_REPORTS[reportClass(mode)][0];
  const rstSent = form.rst_sent || defaults?.sent || fallback;
  const rstRcvd = form.rst_rcvd || defaults?.rcvd || fallback;

  // The compact header shows what the strip will log with.
  useEffect(() => controller.setEntryRadio(band, mode), [controller, band, mode]);

  // Each band brings its default antenna, its rig and the rig's power.
  useEffect(() => {
    if (!band) return;
    let live = true;
    call("OperatingDefaultForBand", band).then(
      (d: BandDefault | null) => live && d && setForm((f) => withBandDefault(f, d)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [band]);

  const set = (patch: Partial<EntryForm>) => setForm((f) => ({ ...f, ...patch }));

  const setCallsign = (text: string) => {
    if (text.trim() === "") callEntered.current = null;
    else if (callEntered.current === null) callEntered.current = new Date();
    set({ callsign: text });
    controller.setEntryCall(text);
  };

  const clear = () => {
    setForm((f) => afterLogging(f));
    callEntered.current = null;
    controller.setEntryCall("");
    callInput.current?.focus();
  };

  // Escape outside a keyer clears the entry (the frame's key handler).
  useEffect(() => registerKeyAction("clearEntry", clear));

  const log = async () => {
    if (busy.current) return;
    // A time typed by hand that is not a time must not become "now".
    if (badMinuteField(form.start) || badMinuteField(form.end)) {
      notices.status(t("es.badTime", { pattern: `${datePattern(format)} HH:MM` }));
      return;
    }
    const rec = entryQSO(
      { ...form, band, mode, rst_sent: rstSent, rst_rcvd: rstRcvd },
      { callEntered: callEntered.current, now: new Date(), startEqualsEnd: localGet(START_EQUALS_END_KEY) === "1" },
    );
    if (!rec) {
      notices.status(t("es.callRequired"));
      callInput.current?.focus();
      return;
    }
    stampEntry(rec as unknown as Record<string, unknown>);
    busy.current = true;
    setLogging(true);
    try {
      const id = Number(await call("AddQSO", rec));
      entryLogged();
      // A negative id: the logbook is unreachable and the contact waits in
      // the outbox. The operator must see that toast at once: it replaces the
      // connection errors on the status line (the worked-before question
      // typically failed already), which it explains, and the reload below
      // fails the same way without putting its error over it.
      const parked = id < 0;
      if (parked) {
        notices.status("");
        notices.toast(t("es.offline"));
      }
      setForm((f) => afterLogging({ ...f, band, mode }));
      callEntered.current = null;
      controller.setEntryCall("");
      callInput.current?.focus();
      void controller.reload({ quiet: parked });
    } catch (err) {
      notices.status(errorText(err));
    } finally {
      busy.current = false;
      setLogging(false);
    }
  };

  const field = (key: keyof EntryForm, label: string, className = "w-24", extra: React.InputHTMLAttributes<HTMLInputElement> = {}) => (
    <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
      {label}
      <input
        {...extra}
        className={`${input} ${className}`}
        value={form[key]}
        onChange={(e) => set({ [key]: e.target.value } as Partial<EntryForm>)}
      />
    </label>
  );

  const timeField = (key: "start" | "end", label: string) => (
    <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
      {label}
      <DateTimeInput
        name={key}
        className={`${input} w-40 font-mono aria-invalid:border-danger`}
        value={form[key]}
        onChange={(v) => set({ [key]: v })}
      />
    </label>
  );

  return (
    <form
      className="flex shrink-0 flex-wrap items-end gap-2 border-b border-border bg-card px-3 py-2"
      data-entry-strip=""
      onSubmit={(e) => {
        e.preventDefault();
        void log();
      }}
    >
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.callsign")}
        <input
          ref={callInput}
          name="callsign"
          autoComplete="off"
          spellCheck={false}
          className={`${input} w-36 font-mono text-base uppercase`}
          value={form.callsign}
          onChange={(e) => setCallsign(e.target.value)}
        />
      </label>
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.band")}
        <select className={`${input} w-24`} value={band} onChange={(e) => set({ band: e.target.value })}>
          {withOwn(bands, band).map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.mode")}
        <select className={`${input} w-28`} value={mode} onChange={(e) => set({ mode: e.target.value, rst_sent: "", rst_rcvd: "" })}>
          {withOwn(modes, mode).map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      </label>
      {field("freq", t("es.freq"), "w-28", { inputMode: "decimal", name: "freq" })}
      {field("freqRx", t("es.freqRx"), "w-28", { inputMode: "decimal", name: "freqRx" })}
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.rstSent")}
        <input name="rst_sent" className={`${input} w-16`} value={rstSent} onChange={(e) => set({ rst_sent: e.target.value })} />
      </label>
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.rstRcvd")}
        <input name="rst_rcvd" className={`${input} w-16`} value={rstRcvd} onChange={(e) => set({ rst_rcvd: e.target.value })} />
      </label>
      {field("name", t("es.name"), "w-32", { name: "name" })}
      {field("qth", t("es.qth"), "w-32", { name: "qth" })}
      {field("grid", t("es.grid"), "w-20 uppercase", { name: "grid" })}
      {field("country", t("es.country"), "w-32", { name: "country" })}
      {field("srx", t("es.srx"), "w-20", { name: "srx" })}
      {field("stx", t("es.stx"), "w-20", { name: "stx" })}
      {field("comment", t("es.comment"), "w-40", { name: "comment" })}
      {field("notes", t("es.notes"), "w-32", { name: "notes" })}
      {field("my_rig", t("es.myRig"), "w-32", { name: "my_rig" })}
      {field("my_antenna", t("es.myAntenna"), "w-32", { name: "my_antenna" })}
      {field("tx_pwr", t("es.power"), "w-16", { name: "tx_pwr", inputMode: "decimal" })}
      {timeField("start", t("es.start"))}
      {timeField("end", t("es.end"))}
      <button
        type="submit"
        disabled={logging}
        className="rounded bg-primary px-3 py-1.5 text-sm font-medium text-primary-foreground hover:opacity-90 disabled:opacity-60"
      >
        {logging ? t("es.logging") : t("es.log")}
      </button>
      <button type="button" onClick={clear} className="rounded border border-border px-2 py-1.5 text-sm hover:bg-accent">
        {t("es.clear")}
      </button>
    </form>
  );
}
