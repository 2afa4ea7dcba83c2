import { useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { onEntryCallRequest } from "../../interchange/adif/entryCall";
import { udpCallDecision } from "../../interchange/adif/model";
import { useT } from "../../core/i18n/LanguageProvider";
import { localGet } from "../../core/prefs/storage";
import { datePattern } from "../../dates";
import { LoTWBadge } from "../../refdata/lists/LoTWBadge";
import { registerKeyAction } from "../../core/shell/actions";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { DateTimeInput } from "../../core/shell/DateInputs";
import type { LogbookController } from "./controller";
import { BUILTIN_BANDS, BUILTIN_MODES, FALLBACK_REPORTS, reportClass, withOwn } from "./editorModel";
import { entryLogged, stampEntry } from "./entryStamp";
import { applyPicks } from "./awardPicks";
import { EntryAwards } from "./EntryAwards";
import { CountryFileNote } from "./CountryFileNote";
import { detailsAfterLogging, withEntryDetails } from "./entryDetails";
import { afterLogging, EMPTY_ENTRY, entryQSO, mhzToHz, withBandDefault, type BandDefault, type EntryForm } from "./entry";
import { bandMismatch, bandMismatchText, bandOfHz, bandTableStore, bandTuneHz, loadBandTable } from "./bandTable";
import type { Notices } from "./environment";
import { RecordControls } from "../../audio/service/RecordControls";
import { useQSOAudio } from "../../audio/service/useQSOAudio";
import { useStore } from "./store";
import { BearingPill, rotatorShown } from "../../station/RotatorViews";
import { rigStore, tuneRig, typedFrequencyGoesToRig } from "../../rig/cat/rig";
import { badMinuteField } from "./times";
import { hasOperation } from "../../operations";
import {
  dropFilled,
  fillEmpty,
  filledBy,
  lookupDetails,
  LOOKUP_MIN_CALL,
  LOOKUP_TYPING_PAUSE_MS,
  type Filled,
  type LookupAnswer,
} from "../../refdata/lookup/model";
import { reportLiveActivity } from "../../cluster/team/useTeam";
import { connectEntry, keyerTakesEnter, tellCallsignChanged, type EntrySnapshot } from "../../audio/cw/keyer/entryLink";

export const LOOKUP_ON_BLUR_KEY = "karvex.lookupOnBlur";

export const START_EQUALS_END_KEY = "karvex.startEqualsEnd";

const input = "rounded border border-input bg-background px-2 py-1 text-sm";

function preferred(list: readonly string[], wanted: string): string {
  return list.includes(wanted) ? wanted : (list[0] ?? wanted);
}

// hzToMHzText: "14.074" for 14074000 Hz (up to six decimals, no trailing zeros).
function hzToMHzText(hz: number | undefined): string {
  return ((hz ?? 0) / 1e6).toFixed(6).replace(/\.?0+$/, "");
}

// rigMode: the rig's mode as the entry's; a sideband the list lacks is SSB.
function rigMode(mode: string | undefined, modes: readonly string[]): string {
  if (!mode) return "";
  if (!modes.includes(mode) && (mode === "USB" || mode === "LSB") && modes.includes("SSB")) return "SSB";
  return mode;
}

/** The QSO entry line under the header: type a contact and log it. */
export function EntryStrip({ controller, notices }: { controller: LogbookController; notices: Notices }) {
  const t = useT();
  const { format } = useDateFormat();
  const ctx = useStore(controller.context);
  const rotatorOn = useStore(rotatorShown).enabled;
  const bands = ctx.bands.length > 0 ? ctx.bands : BUILTIN_BANDS;
  const modes = ctx.modes.length > 0 ? ctx.modes : BUILTIN_MODES;
  const [form, setForm] = useState<EntryForm>(EMPTY_ENTRY);
  const [logging, setLogging] = useState(false);
  // The awards panel and the references picked in it for the next contact.
  const [awardsOpen, setAwardsOpen] = useState(false);
  const [picks, setPicks] = useState<string[]>([]);
  const busy = useRef(false);
  const callEntered = useRef<Date | null>(null);
  const callInput = useRef<HTMLInputElement>(null);
  const rstSentInput = useRef<HTMLInputElement>(null);
  // The callsign lookup: the call shown now, the number of the last
  // question (an answer to an older one is dropped), the pause timer, and
  // the answer for the call shown, whose details go with the contact.
  const shownCall = useRef("");
  const lookupSeq = useRef(0);
  const lookupTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lookupAnswer = useRef<LookupAnswer | null>(null);
  // What that answer wrote into the strip's fields: it goes with the call.
  const lookupFilled = useRef<Filled>({});
  // A frequency typed since it last went to the radio (Enter then the blur
  // that follows must not tune it twice).
  const freqTyped = useRef(false);
  const bandRows = useStore(bandTableStore).rows;
  useEffect(() => void loadBandTable(), []);
  // The QSO recording's window: begun once the call's lookup has completed.
  const qa = useQSOAudio((text) => notices.status(text));

  const askLookup = (text: string) => {
    const wanted = text.trim().toUpperCase();
    const n = ++lookupSeq.current;
    if (wanted.length < LOOKUP_MIN_CALL || !hasOperation("LookupCallsign")) return;
    call("LookupCallsign", wanted).then(
      (r: LookupAnswer | null) => {
        if (!r || n !== lookupSeq.current || shownCall.current !== wanted) return;
        lookupAnswer.current = r;
        qa.began(wanted);
        setForm((f) => {
          const next = fillEmpty(f, r);
          lookupFilled.current = { ...lookupFilled.current, ...filledBy(f, next) };
          return next;
        });
      },
      // An unknown call or an unreachable service: the operator types on.
      () => {},
    );
  };

  // A changed call forgets the answer for the old one, and what it wrote into
  // the fields, and asks again after a pause in typing (or, with the
  // preference, when the field is left).
  const callChanged = (text: string) => {
    const wanted = text.trim().toUpperCase();
    if (wanted === shownCall.current) return;
    shownCall.current = wanted;
    lookupAnswer.current = null;
    const filled = lookupFilled.current;
    lookupFilled.current = {};
    if (Object.keys(filled).length > 0) setForm((f) => dropFilled(f, filled));
    lookupSeq.current++;
    if (lookupTimer.current !== null) clearTimeout(lookupTimer.current);
    lookupTimer.current = null;
    if (localGet(LOOKUP_ON_BLUR_KEY) === "1") return;
    lookupTimer.current = setTimeout(() => askLookup(text), LOOKUP_TYPING_PAUSE_MS);
  };

  useEffect(
    () => () => {
      if (lookupTimer.current !== null) clearTimeout(lookupTimer.current);
    },
    [],
  );

  const rig = useStore(rigStore);

  // While the rig is connected, its frequency, band and mode are the entry's.
  useEffect(() => {
    if (!rig.enabled || !rig.connected || !rig.freq_hz) return;
    // A report that arrives while the operator is typing a frequency (the
    // rig's answer to the tune before, say) leaves the typed text and its
    // band alone: it goes to the rig when the field is left.
    const typing = freqTyped.current;
    setForm((f) => ({
      ...f,
      freq: typing ? f.freq : hzToMHzText(rig.freq_hz),
      freqRx: rig.split && rig.freq_rx_hz ? hzToMHzText(rig.freq_rx_hz) : f.freqRx,
      band: typing ? f.band : rig.band || f.band,
      mode: rigMode(rig.mode, modes) || f.mode,
    }));
    // Only a change of the rig moves the fields, never the list of modes.
  }, [rig.enabled, rig.connected, rig.freq_hz, rig.freq_rx_hz, rig.split, rig.band, rig.mode]);

  // A frequency typed while the rig is connected tunes it, once.
  const sendTypedFrequency = (text: string) => {
    if (!freqTyped.current) return;
    freqTyped.current = false;
    const mhz = Number(text.trim().replace(",", "."));
    if (text.trim() === "" || !typedFrequencyGoesToRig(rigStore.get(), mhz)) return;
    const hz = Math.round(mhz * 1e6);
    if (hz === rigStore.get().freq_hz) return;
    call("SetCATFrequency", hz).catch((err) => notices.status(errorText(err)));
  };

  // The band follows a typed frequency that lies in one.
  const typeFrequency = (text: string) => {
    freqTyped.current = true;
    const held = bandOfHz(bandRows, mhzToHz(text));
    setForm((f) => ({ ...f, freq: text, band: held || f.band }));
  };

  const rigConnected = () => {
    const s = rigStore.get();
    return s.enabled && s.connected;
  };

  // A band or mode chosen while the radio is connected tunes it, as a band
  // button does; the strip then follows what the radio reports.
  const chooseBand = (b: string) => {
    set({ band: b });
    if (!rigConnected()) return;
    const hz = bandTuneHz(bandRows, b);
    if (hz !== undefined) tuneRig(hz).catch((err) => notices.status(errorText(err)));
  };
  const chooseMode = (m: string) => {
    set({ mode: m, rst_sent: "", rst_rcvd: "" });
    if (rigConnected()) call("SetCATMode", m).catch((err) => notices.status(errorText(err)));
  };

  const band = form.band || preferred(bands, "20m");
  const mode = form.mode || preferred(modes, "SSB");
  const defaults = ctx.modeReports[mode];
  const fallback = FALLBACK_REPORTS[reportClass(mode)][0];
  const rstSent = form.rst_sent || defaults?.sent || fallback;
  const rstRcvd = form.rst_rcvd || defaults?.rcvd || fallback;

  // The compact header shows what the strip will log with.
  useEffect(() => controller.setEntryRadio(band, mode), [controller, band, mode]);
  // The team's live list shows where this station is.
  useEffect(() => {
    reportLiveActivity(form.freq, band, mode);
  }, [form.freq, band, mode]);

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
    const before = formRef.current.callsign;
    if (text.trim() === "" && before.trim() !== "") qa.cancel();
    if (text.trim() === "") callEntered.current = null;
    else if (callEntered.current === null) callEntered.current = new Date();
    set({ callsign: text });
    controller.setEntryCall(text);
    callChanged(text);
    // The first letter of a call cuts off a CQ the keyer is sending.
    tellCallsignChanged(before, text);
  };

  // Calls from other programs (UDP call events). A "wsjt" call replaces only
  // an empty field or the previous such call; `lastUdpCall` is that call.
  const lastUdpCall = useRef("");
  const formRef = useRef(form);
  formRef.current = form;
  useEffect(
    () =>
      onEntryCallRequest((r) => {
        if (r.kind === "clear") {
          if (formRef.current.callsign !== "") clear();
          return;
        }
        const d = udpCallDecision(formRef.current.callsign, r.call, r.service, lastUdpCall.current);
        lastUdpCall.current = d.last;
        if (d.take) {
          setCallsign(r.call);
          qa.restartFor(r.call.trim().toUpperCase());
        }
      }),
    [],
  );
  // A spot clicked on the FlexRadio's panadapter is a pick like one in the page.
  useEffect(
    () =>
      on("flex:spot_clicked", (p) => {
        const c = (p as { call?: unknown } | null)?.call;
        if (typeof c === "string" && c.trim() !== "") controller.fillEntryCall(c.trim());
      }),
    [controller],
  );
  // A call picked in another view (a spot, the super check partial panel) lands here.
  const fill = useStore(controller.entryFill);
  useEffect(() => {
    if (fill.seq === 0) return;
    setCallsign(fill.call);
    qa.restartFor(fill.call.trim().toUpperCase());
    callInput.current?.focus();
    // Only a new pick counts, not a redraw.
  }, [fill.seq]);

  // The frame hands the keyboard to the strip once the start dialogs are gone.
  const focusAsked = useStore(controller.entryFocus);
  useEffect(() => {
    if (focusAsked.seq > 0) callInput.current?.focus();
  }, [focusAsked.seq]);

  // A report taken from the radio's S-meter.
  const rstFill = useStore(controller.rstFill);
  useEffect(() => {
    if (rstFill.seq === 0) return;
    setForm((f) => ({ ...f, rst_sent: rstFill.rst }));
  }, [rstFill.seq]);

  const clear = () => {
    qa.cancel();
    setForm((f) => afterLogging(f));
    detailsAfterLogging();
    setPicks([]);
    callChanged("");
    callEntered.current = null;
    controller.setEntryCall("");
    callInput.current?.focus();
  };

  // Escape outside a keyer clears the entry (the frame's key handler).
  useEffect(() => registerKeyAction("clearEntry", clear));

  // The CW keyer's macros read the contact being entered and log it.
  const snapshot = (): EntrySnapshot => ({ ...form, mode, rst_sent: rstSent, rst_rcvd: rstRcvd });
  useEffect(() => connectEntry({ read: snapshot, log, focusRstSent: () => rstSentInput.current?.focus() }));

  const log = async () => {
    if (busy.current) return;
    // A time typed by hand that is not a time must not become "now".
    if (badMinuteField(form.start) || badMinuteField(form.end)) {
      notices.status(t("es.badTime", { pattern: `${datePattern(format)} HH:MM` }));
      return;
    }
    const typed = entryQSO(
      { ...form, band, mode, rst_sent: rstSent, rst_rcvd: rstRcvd },
      { callEntered: callEntered.current, now: new Date(), startEqualsEnd: localGet(START_EQUALS_END_KEY) === "1" },
    );
    const rec = typed && picks.length > 0 ? applyPicks(typed, picks, fieldOfAward) : typed;
    if (!rec) {
      notices.status(t("es.callRequired"));
      callInput.current?.focus();
      return;
    }
    const hz = typeof rec.freq_hz === "number" ? rec.freq_hz : 0;
    const mismatch = bandMismatch(bandRows, rec.band, hz);
    if (mismatch) {
      notices.status(bandMismatchText(t, mismatch, hz));
      return;
    }
    stampEntry(rec as unknown as Record<string, unknown>);
    // The details of the lookup answer for this very call, under what the
    // strip itself sends.
    const answer = lookupAnswer.current;
    const withDetails = answer && answer.callsign === rec.callsign ? { ...lookupDetails(answer), ...rec } : rec;
    busy.current = true;
    setLogging(true);
    try {
      const id = Number(await call("AddQSO", withEntryDetails(withDetails)));
      entryLogged();
      detailsAfterLogging();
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
      setPicks([]);
      // The window went with the contact; a parked one is dropped here.
      qa.cancel();
      callChanged("");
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

  const fieldOfAward = (code: string) => ctx.awardDefs.find((d) => d.code.trim().toUpperCase() === code)?.field;
  // What the awards panel asks about: the contact as it would be logged
  // today (a time that moves every render would ask again every render).
  const today = new Date();
  today.setUTCHours(0, 0, 0, 0);
  const typedRecord = awardsOpen
    ? entryQSO({ ...form, band, mode, rst_sent: rstSent, rst_rcvd: rstRcvd }, { callEntered: null, now: today, startEqualsEnd: false })
    : null;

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
      // A select does not submit its form on Enter; in the strip it logs
      // like every other field.
      onKeyDown={(e) => {
        // With ESM in CW, Enter in the call or a report sends a macro instead of logging.
        if (e.key === "Enter" && e.target instanceof HTMLInputElement && !e.nativeEvent.isComposing) {
          if (keyerTakesEnter(e.target.name, snapshot())) e.preventDefault();
          return;
        }
        if (e.key === "Enter" && e.target instanceof HTMLSelectElement && !e.nativeEvent.isComposing) {
          e.preventDefault();
          void log();
        }
      }}
    >
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.callsign")}
        <span className="relative">
          <input
            ref={callInput}
            name="callsign"
            autoComplete="off"
            spellCheck={false}
            className={`${input} w-36 font-mono text-base uppercase`}
            value={form.callsign}
            onChange={(e) => setCallsign(e.target.value)}
            onBlur={(e) => {
              if (localGet(LOOKUP_ON_BLUR_KEY) === "1") askLookup(e.target.value);
              else qa.began(e.target.value.trim().toUpperCase());
            }}
          />
          <RecordControls qa={qa} mode={mode} />
        </span>
      </label>
      <LoTWBadge callsign={form.callsign} />
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.band")}
        <select name="band" className={`${input} w-24`} value={band} onChange={(e) => chooseBand(e.target.value)}>
          {withOwn(bands, band).map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.mode")}
        <select name="mode" className={`${input} w-28`} value={mode} onChange={(e) => chooseMode(e.target.value)}>
          {withOwn(modes, mode).map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      </label>
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.freq")}
        <input
          name="freq"
          inputMode="decimal"
          className={`${input} w-28`}
          value={form.freq}
          onChange={(e) => typeFrequency(e.target.value)}
          onBlur={(e) => sendTypedFrequency(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") sendTypedFrequency(e.currentTarget.value);
          }}
        />
      </label>
      {rig.enabled && rig.backend === "omnirig" && (
        <div className="flex gap-0.5 pb-0.5" role="group" aria-label={t("es.rigSwitch")}>
          {[1, 2].map((n) => (
            <button
              key={n}
              type="button"
              aria-pressed={(rig.rig_num || 1) === n}
              onClick={() => call("SwitchCATRig", n).catch((err) => notices.status(errorText(err)))}
              className={`rounded border border-border px-1.5 py-1 text-xs ${(rig.rig_num || 1) === n ? "bg-primary text-primary-foreground" : "hover:bg-accent"}`}
            >
              {t("es.rigN", { n })}
            </button>
          ))}
        </div>
      )}
      {field("freqRx", t("es.freqRx"), "w-28", { inputMode: "decimal", name: "freqRx" })}
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.rstSent")}
        <input ref={rstSentInput} name="rst_sent" className={`${input} w-16`} value={rstSent} onChange={(e) => set({ rst_sent: e.target.value })} />
      </label>
      <label className="flex flex-col text-[10px] uppercase tracking-wide text-muted-foreground">
        {t("es.rstRcvd")}
        <input name="rst_rcvd" className={`${input} w-16`} value={rstRcvd} onChange={(e) => set({ rst_rcvd: e.target.value })} />
      </label>
      {field("name", t("es.name"), "w-32", { name: "name" })}
      {field("qth", t("es.qth"), "w-32", { name: "qth" })}
      {field("grid", t("es.grid"), "w-20 uppercase", { name: "grid" })}
      {rotatorOn && <BearingPill myLocator={ctx.locator} theirLocator={form.grid} onError={notices.status} />}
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
      <button
        type="button"
        aria-pressed={awardsOpen}
        onClick={() => setAwardsOpen((o) => !o)}
        className={`rounded border border-border px-2 py-1.5 text-sm ${awardsOpen ? "bg-accent" : "hover:bg-accent"}`}
      >
        {t("es.awards")}
      </button>
      {awardsOpen && <EntryAwards record={typedRecord} picks={picks} onPicks={setPicks} />}
      <CountryFileNote />
    </form>
  );
}
