import * as Tabs from "@radix-ui/react-tabs";
import { X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useHasOperation } from "../../operations";
import { datePattern } from "../../dates";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { DateInput, DateTimeInput } from "../../core/shell/DateInputs";
import { Dialog } from "../../core/shell/Dialog";
import { bandMismatch, bandMismatchText, bandTableStore, loadBandTable } from "./bandTable";
import type { LogContext } from "./controller";
import {
  BUILTIN_BANDS,
  BUILTIN_MODES,
  draftFromQSO,
  EDITOR_TABS,
  FALLBACK_REPORTS,
  FLOAT_FIELDS,
  INT_FIELDS,
  PROP_MODES,
  qsoFromDraft,
  QSL_STATUSES,
  reportClass,
  TAB_FIELDS,
  withOwn,
  type Draft,
} from "./editorModel";
import { AwardRefPicker } from "../../awards/refs/AwardRefPicker";
import { applyPicks, pickableOf, pickOf, type EarnedRef } from "./awardPicks";
import { badMinuteField, todayADIF } from "./times";
import type { QSO } from "./types";

const input = "w-full rounded border border-input bg-background px-2 py-1 text-sm";
const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent";

// Fields whose change may change the references the contact earns.
const AWARD_INPUTS = new Set([
  "callsign", "band", "mode", "country", "dxcc", "cqz", "ituz", "cont", "grid", "state", "cnty", "notes", "sig", "sig_info", "wwff_ref",
]);

// Lookup answer members the "Fetch" button copies when not empty.
const LOOKUP_FIELDS = ["name", "qth", "address", "email", "country", "grid", "state", "cnty", "cont", "qsl_via", "dxcc", "cqz", "ituz", "lat", "lon"];

type ComputedRef = EarnedRef;

interface AdifFieldInfo {
  name: string;
  deprecated: boolean;
  /** The contact has a field of its own for it: never an extra. */
  promoted: boolean;
}

/** The catalogue of ADIF fields: names as text, or records with a name and the deprecated and promoted flags. */
function readCatalogue(v: unknown): AdifFieldInfo[] {
  if (!Array.isArray(v)) return [];
  return v
    .map((e) => {
      if (typeof e === "string") return { name: e.toUpperCase(), deprecated: false, promoted: false };
      if (!e || typeof e !== "object" || typeof (e as { name?: unknown }).name !== "string") return null;
      const f = e as { name: string; deprecated?: unknown; promoted?: unknown };
      return { name: f.name.toUpperCase(), deprecated: Boolean(f.deprecated), promoted: Boolean(f.promoted) };
    })
    .filter((e): e is AdifFieldInfo => e !== null);
}

/**
 * The QSO editor: a dialog over a copy of the contact with nine tabs.
 * "Save changes" (also Ctrl+Enter) stores it; "Delete" hands it to the
 * deletion; "Cancel" leaves it as it was.
 */
export function QsoEditor(props: {
  qso: QSO;
  context: LogContext;
  onSaved(): void;
  onDelete(id: number): void;
  onClose(): void;
}) {
  const t = useT();
  // The lookup button waits for the callsign lookup to be part of the core.
  const has = useHasOperation();
  const { format: dateFormat } = useDateFormat();
  const [draft, setDraft] = useState<Draft>(() => draftFromQSO(props.qso));
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const [tab, setTab] = useState<string>("info");
  // The award whose reference list the picker searches; "" while none.
  const [pickAward, setPickAward] = useState("");
  const [computed, setComputed] = useState<ComputedRef[] | null>(null);
  // The references set by hand, "CODE@REF"; null until the first answer,
  // which picks every pickable reference the contact earns.
  const [picks, setPicks] = useState<string[] | null>(null);
  const [catalogue, setCatalogue] = useState<AdifFieldInfo[]>([]);
  const [showDeprecated, setShowDeprecated] = useState(false);
  const [newExtra, setNewExtra] = useState({ name: "", value: "" });
  const awardTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const awardSeq = useRef(0);

  const f = draft.fields;
  const setField = (name: string, value: string) => {
    setDraft((d) => ({ ...d, fields: { ...d.fields, [name]: value } }));
    if (AWARD_INPUTS.has(name)) scheduleAwards();
  };
  const set = (patch: Partial<Draft>) => setDraft((d) => ({ ...d, ...patch }));

  // The references the contact earns, asked 250 ms after a relevant change.
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const askAwards = () => {
    const n = ++awardSeq.current;
    const rec = qsoFromDraft(props.qso, draftRef.current, new Date());
    call("ComputeQSOAwardRefs", rec).then(
      (refs: unknown) => {
        if (n !== awardSeq.current) return;
        const list = Array.isArray(refs) ? (refs as ComputedRef[]) : [];
        setComputed(list);
        setPicks((p) => p ?? pickableOf(list));
      },
      () => n === awardSeq.current && setComputed(null),
    );
  };
  const scheduleAwards = () => {
    if (awardTimer.current) clearTimeout(awardTimer.current);
    awardTimer.current = setTimeout(askAwards, 250);
  };
  useEffect(() => {
    askAwards();
    void loadBandTable();
    call("ADIFFields").then(
      (v: unknown) => setCatalogue(readCatalogue(v)),
      () => setCatalogue([]),
    );
    return () => {
      if (awardTimer.current) clearTimeout(awardTimer.current);
    };
    // Once per opened contact.
  }, []);

  const save = async () => {
    if (saving) return;
    if (!f.callsign?.trim()) {
      setError(t("qedit.callRequired"));
      return;
    }
    // A time typed by hand that is not a time must not become "now".
    if (badMinuteField(draft.start) || badMinuteField(draft.end)) {
      setError(t("qedit.badTime", { pattern: `${datePattern(dateFormat)} HH:MM` }));
      return;
    }
    const rec = qsoFromDraft(props.qso, draft, new Date());
    const hz = typeof rec.freq_hz === "number" ? rec.freq_hz : 0;
    const mismatch = bandMismatch(bandTableStore.get().rows, rec.band, hz);
    if (mismatch) {
      setError(bandMismatchText(t, mismatch, hz));
      return;
    }
    setSaving(true);
    setError("");
    try {
      await call("UpdateQSO", picks === null ? rec : applyPicks(rec, picks, fieldOfAward));
      props.onSaved();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };

  const fetchLookup = async () => {
    const callsign = f.callsign?.trim().toUpperCase() ?? "";
    if (!callsign) {
      setError(t("qedit.callRequired"));
      return;
    }
    setError("");
    try {
      const r = ((await call("LookupCallsignFresh", callsign)) ?? {}) as Record<string, unknown>;
      setDraft((d) => {
        const fields = { ...d.fields };
        for (const k of LOOKUP_FIELDS) {
          const v = r[k];
          if (v === undefined || v === null || v === "" || v === 0) continue;
          fields[k] = String(v);
        }
        return { ...d, fields };
      });
      scheduleAwards();
    } catch (err) {
      setError(t("qedit.lookupFailed", { err: errorText(err) }));
    }
  };

  const onCountry = (country: string) => {
    setField("country", country);
    if (!country.trim()) return;
    call("DXCCForCountry", country.trim()).then(
      (n: unknown) => typeof n === "number" && n > 0 && setField("dxcc", String(n)),
      () => {},
    );
  };

  const lists = props.context;
  const fieldOfAward = (code: string) => lists.awardDefs.find((d) => d.code.trim().toUpperCase() === code)?.field;
  // Offered picks: what the contact earns by hand-settable awards, and what
  // was picked earlier but is no longer computed.
  const offeredPicks = (() => {
    const earned = (computed ?? []).filter((r) => r.pickable);
    const seen = new Set(earned.map(pickOf));
    const rest: EarnedRef[] = (picks ?? [])
      .filter((p) => !seen.has(p))
      .map((p) => ({ code: p.slice(0, p.indexOf("@")), ref: p.slice(p.indexOf("@") + 1) }));
    return [...earned, ...rest].filter((r, i, all) => all.findIndex((o) => pickOf(o) === pickOf(r)) === i);
  })();
  const togglePick = (pick: string, on: boolean) =>
    setPicks((p) => {
      const cur = p ?? [];
      return on ? (cur.includes(pick) ? cur : [...cur, pick]) : cur.filter((x) => x !== pick);
    });
  const rClass = reportClass(f.mode ?? "");
  const reports = (() => {
    const l = lists.reports[rClass];
    return l.length > 0 ? l : FALLBACK_REPORTS[rClass];
  })();
  const bands = lists.bands.length > 0 ? lists.bands : BUILTIN_BANDS;
  const modes = lists.modes.length > 0 ? lists.modes : BUILTIN_MODES;

  const label = (name: string) => t(`field.${name}`);

  const textField = (name: string, extra: { list?: string } = {}) => {
    const numeric = INT_FIELDS.has(name) || FLOAT_FIELDS.has(name);
    return (
      <label key={name} className="flex flex-col gap-0.5 text-xs text-muted-foreground">
        {label(name)}
        <input
          className={input}
          type={numeric ? "number" : "text"}
          step={FLOAT_FIELDS.has(name) ? "any" : undefined}
          value={f[name] ?? ""}
          list={extra.list}
          name={name}
          onChange={(e) => setField(name, e.target.value)}
        />
      </label>
    );
  };

  const choice = (name: string, options: string[], blank = true) => (
    <label key={name} className="flex flex-col gap-0.5 text-xs text-muted-foreground">
      {label(name)}
      <select className={input} name={name} value={f[name] ?? ""} onChange={(e) => setField(name, e.target.value)}>
        {blank && <option value="" />}
        {withOwn(options, f[name] ?? "").map((o) => (
          <option key={o} value={o}>
            {o}
          </option>
        ))}
      </select>
    </label>
  );

  const statusSelect = (name: string) => {
    const v = f[name] ?? "";
    const options = QSL_STATUSES.includes(v) ? QSL_STATUSES : [...QSL_STATUSES, v];
    return (
      <select aria-label={label(name)} name={name} className={input} value={v} onChange={(e) => setField(name, e.target.value)}>
        {options.map((s) => (
          <option key={s} value={s}>
            {s === "" ? t("qedit.status.none") : QSL_STATUSES.includes(s) || s === "M" ? t(`qedit.status.${s}`) : s}
          </option>
        ))}
      </select>
    );
  };

  const adifDate = (name: string) => {
    const v = f[name] ?? "";
    if (v !== "" && !/^\d{8}$/.test(v)) {
      return (
        <div className="flex items-center gap-1">
          <span className="text-sm">{v}</span>
          <button type="button" className="rounded p-0.5 hover:bg-accent" aria-label={t("qedit.clearDate")} onClick={() => setField(name, "")}>
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      );
    }
    return (
      <div className="flex items-center gap-1">
        <DateInput
          aria-label={label(name)}
          name={name}
          className={`${input} font-mono aria-invalid:border-danger`}
          value={v}
          onChange={(d) => setField(name, d)}
        />
        <button type="button" className="shrink-0 rounded border border-border px-1.5 py-1 text-xs hover:bg-accent" onClick={() => setField(name, todayADIF())}>
          {t("qedit.today")}
        </button>
      </div>
    );
  };

  const freqPair = (which: "tx" | "rx") => {
    const k = which === "tx" ? "txKHz" : "rxKHz";
    const h = which === "tx" ? "txHz" : "rxHz";
    return (
      <div className="flex flex-col gap-0.5 text-xs text-muted-foreground">
        {t(which === "tx" ? "qedit.txFreq" : "qedit.rxFreq")}
        <div className="flex items-center gap-1">
          <input className={input} type="number" aria-label={`${t(which === "tx" ? "qedit.txFreq" : "qedit.rxFreq")} ${t("qedit.khz")}`} value={draft[k]} onChange={(e) => set({ [k]: e.target.value } as Partial<Draft>)} />
          <span>{t("qedit.khz")}</span>
          <input className={`${input} w-20`} type="text" inputMode="numeric" maxLength={3} aria-label={`${t(which === "tx" ? "qedit.txFreq" : "qedit.rxFreq")} ${t("qedit.hz")}`} value={draft[h]} onChange={(e) => set({ [h]: e.target.value.replace(/\D/g, "").slice(0, 3) } as Partial<Draft>)} />
          <span>{t("qedit.hz")}</span>
        </div>
      </div>
    );
  };

  const qslRows: { label: string; sent: string; rcvd?: string; sentDate: string; rcvdDate?: string; via?: boolean }[] = [
    { label: "qedit.paper", sent: "qsl_sent", rcvd: "qsl_rcvd", sentDate: "qsl_sent_date", rcvdDate: "qsl_rcvd_date", via: true },
    { label: "qedit.lotw", sent: "lotw_sent", rcvd: "lotw_rcvd", sentDate: "lotw_sent_date", rcvdDate: "lotw_rcvd_date" },
    { label: "qedit.eqsl", sent: "eqsl_sent", rcvd: "eqsl_rcvd", sentDate: "eqsl_sent_date", rcvdDate: "eqsl_rcvd_date" },
    {
      label: "qedit.qrz",
      sent: "qrzcom_qso_upload_status",
      rcvd: "qrzcom_qso_download_status",
      sentDate: "qrzcom_qso_upload_date",
      rcvdDate: "qrzcom_qso_download_date",
    },
    { label: "qedit.clublog", sent: "clublog_qso_upload_status", sentDate: "clublog_qso_upload_date" },
    { label: "qedit.hrdlog", sent: "hrdlog_qso_upload_status", sentDate: "hrdlog_qso_upload_date" },
  ];

  const extrasNames = Object.keys(draft.extras).sort();
  const known = useMemo(() => new Set(catalogue.map((c) => c.name)), [catalogue]);
  // A field the contact holds itself (CALL, FREQ, ...) would be written twice as an extra.
  const offered = catalogue
    .filter((c) => !c.promoted && (showDeprecated || !c.deprecated) && !(c.name in draft.extras))
    .map((c) => c.name);

  const addExtra = () => {
    const name = newExtra.name.trim().toUpperCase();
    if (!name) return;
    set({ extras: { ...draft.extras, [name]: newExtra.value } });
    setNewExtra({ name: "", value: "" });
  };

  const grid = "grid grid-cols-2 gap-x-4 gap-y-2 md:grid-cols-3";

  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={t("qedit.title")} className="w-[min(980px,96vw)]">
      <div
        className="px-5 pb-4"
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void save();
          }
        }}
        data-qso-editor={props.qso.id}
      >
        <p className="mb-2 text-xs text-muted-foreground">{t("qedit.subtitle", { id: props.qso.id })}</p>
        <Tabs.Root value={tab} onValueChange={setTab}>
          <Tabs.List className="mb-3 flex flex-wrap gap-1 border-b border-border">
            {EDITOR_TABS.map((id) => (
              <Tabs.Trigger
                key={id}
                value={id}
                className="rounded-t px-2.5 py-1 text-xs text-muted-foreground data-[state=active]:bg-accent data-[state=active]:text-foreground"
              >
                {t(`qedit.tab.${id}`)}
                {id === "adif" && extrasNames.length > 0 && (
                  <span className="ml-1 rounded-full bg-primary px-1.5 text-[10px] text-primary-foreground">{extrasNames.length}</span>
                )}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
          <div className="h-[52vh] overflow-auto pr-1">
            <Tabs.Content value="info" className={grid}>
              <div className="flex items-end gap-2">
                <div className="flex-1">{textField("callsign")}</div>
                <button type="button" className={button} disabled={!has("LookupCallsignFresh")} onClick={() => void fetchLookup()}>
                  {t("qedit.fetch")}
                </button>
              </div>
              {textField("rst_sent", { list: "qedit-reports" })}
              {textField("rst_rcvd", { list: "qedit-reports" })}
              <datalist id="qedit-reports">
                {reports.map((r) => (
                  <option key={r} value={r} />
                ))}
              </datalist>
              {textField("name")}
              {choice("band", bands)}
              {choice("band_rx", bands)}
              {choice("mode", modes)}
              <label className="flex flex-col gap-0.5 text-xs text-muted-foreground">
                {label("country")}
                <input className={input} name="country" value={f.country ?? ""} onChange={(e) => setField("country", e.target.value)} onBlur={(e) => onCountry(e.target.value)} />
              </label>
              {textField("cqz")}
              {textField("ituz")}
              {textField("dxcc")}
              {freqPair("tx")}
              {freqPair("rx")}
              <label className="flex flex-col gap-0.5 text-xs text-muted-foreground">
                {t("qedit.start")}
                <DateTimeInput className={`${input} font-mono aria-invalid:border-danger`} name="qso_start" value={draft.start} onChange={(v) => set({ start: v })} />
              </label>
              <label className="flex flex-col gap-0.5 text-xs text-muted-foreground">
                {t("qedit.end")}
                <DateTimeInput className={`${input} font-mono aria-invalid:border-danger`} name="qso_end" value={draft.end} onChange={(v) => set({ end: v })} />
              </label>
              {textField("grid")}
              {textField("comment")}
              {textField("notes")}
            </Tabs.Content>
            <Tabs.Content value="details" className={grid}>
              {TAB_FIELDS.details.map((n) => textField(n))}
            </Tabs.Content>
            <Tabs.Content value="awards" className="text-sm">
              <h3 className="mb-2 text-xs font-semibold text-muted-foreground">{t("qedit.computed")}</h3>
              {!computed || computed.length === 0 ? (
                <p className="text-muted-foreground">{t("qedit.noComputed")}</p>
              ) : (
                <ul className="flex flex-wrap gap-2">
                  {computed
                    .filter((r) => !r.pickable)
                    .map((r, i) => (
                      <li key={i} className="rounded border border-border px-2 py-0.5" title={r.name}>
                        <span className="font-mono text-xs">{r.code}</span> {r.ref}
                      </li>
                    ))}
                </ul>
              )}
              <h3 className="mb-2 mt-4 text-xs font-semibold text-muted-foreground">{t("qedit.picks")}</h3>
              {offeredPicks.length === 0 ? (
                <p className="text-muted-foreground">{t("qedit.noPicks")}</p>
              ) : (
                <ul className="flex flex-wrap gap-2" aria-label={t("qedit.picks")}>
                  {offeredPicks.map((r) => {
                    const pick = pickOf(r);
                    return (
                      <li key={pick}>
                        <label className="flex items-center gap-1 rounded border border-border px-2 py-0.5" title={r.name}>
                          <input type="checkbox" data-pick={pick} checked={(picks ?? []).includes(pick)} onChange={(e) => togglePick(pick, e.target.checked)} />
                          <span className="font-mono text-xs">{r.code}</span> {r.ref}
                        </label>
                      </li>
                    );
                  })}
                </ul>
              )}
              <div className="mt-3 flex flex-col gap-1" data-award-pick-search>
                <select className={input} aria-label={t("qedit.pickAward")} value={pickAward} onChange={(e) => setPickAward(e.target.value)}>
                  <option value="">{t("qedit.pickAwardNone")}</option>
                  {lists.awardDefs.map((d) => (
                    <option key={d.code} value={d.code}>
                      {d.code} — {d.name}
                    </option>
                  ))}
                </select>
                {pickAward && (
                  <AwardRefPicker
                    award={pickAward}
                    predefined={!lists.awardDefs.find((d) => d.code === pickAward)?.dynamic}
                    qsoDxcc={Number(f.dxcc) || 0}
                    onPick={(r) => togglePick(pickOf({ code: pickAward, ref: r.code }), true)}
                  />
                )}
              </div>
            </Tabs.Content>
            <Tabs.Content value="qsl" className="text-sm">
              <table className="w-full border-separate border-spacing-y-1">
                <thead className="text-xs text-muted-foreground">
                  <tr>
                    <th className="text-left">{t("qedit.channel")}</th>
                    <th className="text-left">{t("qedit.sent")}</th>
                    <th className="text-left">{t("qedit.rcvd")}</th>
                    <th className="text-left">{t("qedit.sentDate")}</th>
                    <th className="text-left">{t("qedit.rcvdDate")}</th>
                  </tr>
                </thead>
                <tbody>
                  {qslRows.map((r) => (
                    <tr key={r.label}>
                      <td className="pr-2">
                        {t(r.label)}
                        {r.via && (
                          <input className={`${input} mt-1`} aria-label={label("qsl_via")} placeholder={t("qedit.via")} value={f.qsl_via ?? ""} onChange={(e) => setField("qsl_via", e.target.value)} />
                        )}
                      </td>
                      <td className="pr-2">{statusSelect(r.sent)}</td>
                      <td className="pr-2">{r.rcvd ? statusSelect(r.rcvd) : null}</td>
                      <td className="pr-2">{adifDate(r.sentDate)}</td>
                      <td>{r.rcvdDate ? adifDate(r.rcvdDate) : null}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </Tabs.Content>
            <Tabs.Content value="contest" className={grid}>
              {textField("contest_id")}
              <label className="flex flex-col gap-0.5 text-xs text-muted-foreground">
                {t("qedit.srx")}
                <input className={input} name="srx_exchange" value={draft.srx} onChange={(e) => set({ srx: e.target.value })} />
              </label>
              <label className="flex flex-col gap-0.5 text-xs text-muted-foreground">
                {t("qedit.stx")}
                <input className={input} name="stx_exchange" value={draft.stx} onChange={(e) => set({ stx: e.target.value })} />
              </label>
              {textField("check")}
              {textField("precedence")}
              {textField("arrl_sect")}
            </Tabs.Content>
            <Tabs.Content value="sat" className={grid}>
              {choice("prop_mode", PROP_MODES)}
              {TAB_FIELDS.sat.filter((n) => n !== "prop_mode").map((n) => textField(n))}
            </Tabs.Content>
            <Tabs.Content value="my">
              <p className="mb-2 text-xs text-muted-foreground">{t("qedit.myHint")}</p>
              <div className={grid}>{TAB_FIELDS.my.map((n) => textField(n))}</div>
            </Tabs.Content>
            <Tabs.Content value="more" className={grid}>
              {TAB_FIELDS.more.map((n) => textField(n))}
            </Tabs.Content>
            <Tabs.Content value="adif" className="text-sm">
              {extrasNames.length === 0 && <p className="mb-2 text-muted-foreground">{t("qedit.noExtras")}</p>}
              <table className="mb-3 w-full">
                <tbody>
                  {extrasNames.map((name) => (
                    <tr key={name} data-extra={name}>
                      <td className="w-1/3 py-0.5 pr-2 font-mono text-xs">
                        {name}
                        {catalogue.length > 0 && !known.has(name) && (
                          <span className="ml-1 rounded bg-warning-muted px-1 text-[10px] text-warning-muted-foreground">{t("qedit.nonStandard")}</span>
                        )}
                      </td>
                      <td className="py-0.5">
                        <input
                          className={input}
                          aria-label={name}
                          value={draft.extras[name]}
                          onChange={(e) => set({ extras: { ...draft.extras, [name]: e.target.value } })}
                        />
                      </td>
                      <td className="w-8 py-0.5 text-right">
                        <button
                          type="button"
                          aria-label={t("qedit.removeField", { name })}
                          className="rounded p-1 hover:bg-accent"
                          onClick={() => {
                            const next = { ...draft.extras };
                            delete next[name];
                            set({ extras: next });
                          }}
                        >
                          <X size={12} aria-hidden="true" />
                        </button>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <div className="flex flex-wrap items-center gap-2">
                <input
                  className={`${input} w-56 uppercase`}
                  list="qedit-adif-fields"
                  placeholder={t("qedit.extraName")}
                  aria-label={t("qedit.extraName")}
                  value={newExtra.name}
                  onChange={(e) => setNewExtra({ ...newExtra, name: e.target.value.toUpperCase() })}
                />
                <datalist id="qedit-adif-fields">
                  {offered.map((n) => (
                    <option key={n} value={n} />
                  ))}
                </datalist>
                <input
                  className={`${input} w-56`}
                  placeholder={t("qedit.extraValue")}
                  aria-label={t("qedit.extraValue")}
                  value={newExtra.value}
                  onChange={(e) => setNewExtra({ ...newExtra, value: e.target.value })}
                />
                <button type="button" className={button} onClick={addExtra} disabled={!newExtra.name.trim()}>
                  {t("qedit.addField")}
                </button>
                <label className="flex items-center gap-1 text-xs">
                  <input type="checkbox" checked={showDeprecated} onChange={(e) => setShowDeprecated(e.target.checked)} />
                  {t("qedit.showDeprecated")}
                </label>
              </div>
            </Tabs.Content>
          </div>
        </Tabs.Root>
        {error && (
          <p role="alert" className="mt-2 rounded border border-danger-border bg-danger-muted px-2 py-1 text-sm text-danger-muted-foreground select-text">
            {error}
          </p>
        )}
        <div className="mt-3 flex items-center gap-2">
          <button type="button" className={`${button} text-danger`} onClick={() => props.onDelete(props.qso.id)}>
            {t("qedit.delete")}
          </button>
          <span className="flex-1" />
          <button type="button" className={button} onClick={props.onClose}>
            {t("qedit.cancel")}
          </button>
          <button
            type="button"
            disabled={saving}
            className="rounded bg-primary px-3 py-1 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
            onClick={() => void save()}
          >
            {t("qedit.save")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
