import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { ConfirmDialog } from "../../logbook/qso/ConfirmDialog";
import { isUnsetTime } from "../../logbook/qso/format";
import type { QSO, WorkedBeforeAnswer } from "../../logbook/qso/types";
import { Dialog } from "../../core/shell/Dialog";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import {
  chooseNet,
  FORM_FIELDS,
  inOrder,
  mhz,
  moved,
  nextAfter,
  offAir,
  readOrder,
  withLookup,
  writeOrder,
  type Net,
  type Station,
  type StationForm,
} from "./model";

const button = "rounded border border-border px-2 py-1 text-sm hover:bg-accent disabled:opacity-50";
const input = "w-full rounded border border-border bg-background px-2 py-1 text-sm";
// What a drag carries: a roster call going on the air, or an on-air id going back.
const DRAG_CALL = "application/x-karvex-net-call";
const DRAG_QSO = "application/x-karvex-net-qso";

type Ask =
  | { kind: "none" }
  | { kind: "name"; rename: boolean }
  | { kind: "delete" }
  | { kind: "close" }
  | { kind: "logAll" }
  | { kind: "add" };

/**
 * Net control: the saved nets with their rosters, the open net's stations
 * on the air, and their logging. Shown in the Net tab and in a Main pane;
 * each refreshes after its own calls.
 */
export function NetControl({ onLogged, notify }: { onLogged(): void; notify(text: string): void }) {
  const t = useT();
  const [nets, setNets] = useState<Net[]>([]);
  const [chosen, setChosen] = useState("");
  const [openId, setOpenId] = useState("");
  const [roster, setRoster] = useState<Station[]>([]);
  const [active, setActive] = useState<QSO[]>([]);
  const [order, setOrder] = useState<number[]>([]);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [current, setCurrent] = useState<number | null>(null);
  const [focus, setFocus] = useState<{ call: string; dxcc: number } | null>(null);
  const [ask, setAsk] = useState<Ask>({ kind: "none" });
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;

  const load = useCallback(async (want?: string) => {
    try {
      const [list, open] = (await Promise.all([call("NetList"), call("NetOpenID")])) as [Net[] | null, string];
      const all = Array.isArray(list) ? list : [];
      const id = chooseNet(all, want ?? chosenRef.current, open ?? "");
      setNets(all);
      setOpenId(open ?? "");
      setChosen(id);
      chosenRef.current = id;
      const [r, a] = await Promise.all([
        id ? (call("NetRoster", id) as Promise<Station[] | null>) : Promise.resolve([]),
        id && id === open ? (call("NetActiveList") as Promise<QSO[] | null>) : Promise.resolve([]),
      ]);
      setRoster(Array.isArray(r) ? r : []);
      setActive(Array.isArray(a) ? a : []);
      setOrder(open ? readOrder(open) : []);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const isOpen = chosen !== "" && chosen === openId;
  const net = nets.find((n) => n.id === chosen);
  const ordered = useMemo(() => inOrder(active, order), [active, order]);
  const free = useMemo(() => offAir(roster, active), [roster, active]);

  const saveOrder = (ids: number[]) => {
    if (!openId) return;
    writeOrder(openId, ids);
    setOrder(ids);
  };

  const run = async (fn: () => Promise<unknown>, want?: string) => {
    setError("");
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    }
    await load(want);
  };

  const activate = (callsign: string) =>
    run(async () => {
      const q = (await call("NetActivate", callsign)) as QSO;
      const ids = ordered.map((x) => x.id);
      if (!ids.includes(q.id)) saveOrder([...ids, q.id]);
      setCurrent(q.id);
      setFocus({ call: q.callsign, dxcc: Number(q.dxcc ?? 0) });
    });

  const logEnd = async (id: number) => {
    if (busy) return;
    setBusy(true);
    setError("");
    const q = active.find((x) => x.id === id);
    const next = nextAfter(ordered, id);
    try {
      const logged = Number(await call("NetDeactivate", id));
      onLogged();
      notify(t(logged === -1 ? "net.parked" : "net.logged", { call: q?.callsign ?? "" }));
      saveOrder(ordered.map((x) => x.id).filter((x) => x !== id));
      setCurrent(next);
      // The worked-before line spoke of the station just logged: it is
      // worked now, and the line no longer matches the contact.
      setFocus((f) => (f && f.call === q?.callsign ? null : f));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
    await load();
  };

  const logAll = async () => {
    setBusy(true);
    setError("");
    const failures: string[] = [];
    let any = false;
    for (const q of ordered) {
      try {
        await call("NetDeactivate", q.id);
        any = true;
      } catch (e) {
        failures.push(`${q.callsign}: ${errorText(e)}`);
      }
    }
    if (any) onLogged();
    if (failures.length > 0) setError(failures.join("\n"));
    setBusy(false);
    setCurrent(null);
    if (any) setFocus(null);
    await load();
  };

  const drop = (id: number) =>
    run(async () => {
      await call("NetDiscardActive", id);
      saveOrder(ordered.map((x) => x.id).filter((x) => x !== id));
      setCurrent(nextAfter(ordered, id));
    });

  const removePicked = () =>
    run(async () => {
      for (const c of picked) await call("NetRosterRemove", chosen, c);
      setPicked(new Set());
    });

  const onRosterClick = (s: Station, additive: boolean) => {
    setFocus({ call: s.callsign, dxcc: s.dxcc ?? 0 });
    setPicked((p) => {
      const next = new Set(additive ? p : []);
      if (additive && p.has(s.callsign)) next.delete(s.callsign);
      else next.add(s.callsign);
      return next;
    });
  };

  const dropOnAir = (e: DragEvent) => {
    const c = e.dataTransfer.getData(DRAG_CALL);
    if (!c || !isOpen) return;
    e.preventDefault();
    void activate(c);
  };
  const dropOnRoster = (e: DragEvent) => {
    const id = Number(e.dataTransfer.getData(DRAG_QSO));
    if (!id) return;
    e.preventDefault();
    void logEnd(id);
  };
  const allowDrop = (type: string) => (e: DragEvent) => {
    if (e.dataTransfer.types.includes(type)) e.preventDefault();
  };

  const selected = ordered.find((q) => q.id === current) ?? null;

  return (
    <div className="flex h-full min-h-0 flex-col gap-2 p-2 text-sm" data-view="net-control">
      <div className="flex flex-wrap items-center gap-2">
        <label className="flex items-center gap-1">
          <span>{t("net.net")}</span>
          <select
            aria-label={t("net.net")}
            className="rounded border border-border bg-background px-2 py-1"
            value={chosen}
            onChange={(e) => {
              setPicked(new Set());
              setCurrent(null);
              void load(e.target.value);
            }}
          >
            {nets.map((n) => (
              <option key={n.id} value={n.id}>
                {n.name}
              </option>
            ))}
          </select>
        </label>
        {isOpen && <span className="rounded bg-success px-2 py-0.5 text-xs font-bold text-success-foreground">{t("net.isOpen")}</span>}
        <button type="button" className={button} onClick={() => setAsk({ kind: "name", rename: false })}>
          {t("net.new")}
        </button>
        <button type="button" className={button} disabled={!net || isOpen} onClick={() => setAsk({ kind: "name", rename: true })}>
          {t("net.rename")}
        </button>
        <button type="button" className={button} disabled={!net || isOpen} onClick={() => setAsk({ kind: "delete" })}>
          {t("net.delete")}
        </button>
        {isOpen ? (
          <button
            type="button"
            className={button}
            onClick={() => (active.length > 0 ? setAsk({ kind: "close" }) : void run(() => call("NetClose")))}
          >
            {t("net.close")}
          </button>
        ) : (
          <button type="button" className={button} disabled={!net} onClick={() => void run(() => call("NetOpen", chosen))}>
            {t("net.open")}
          </button>
        )}
      </div>
      {error && (
        <p role="alert" className="rounded border border-danger-border bg-danger-muted px-2 py-1 whitespace-pre-line text-danger-muted-foreground">
          {error}
        </p>
      )}
      {nets.length === 0 && <p className="text-muted-foreground">{t("net.none")}</p>}
      {net && (
        <div className="grid min-h-0 flex-1 grid-cols-2 gap-2">
          <section className="flex min-h-0 flex-col gap-1" onDragOver={allowDrop(DRAG_QSO)} onDrop={dropOnRoster} data-drop="roster">
            <h3 className="font-semibold">{t("net.roster")}</h3>
            <ul role="listbox" aria-label={t("net.roster")} aria-multiselectable="true" className="min-h-0 flex-1 overflow-auto rounded border border-border">
              {free.map((s) => (
                <li
                  key={s.callsign}
                  role="option"
                  aria-selected={picked.has(s.callsign)}
                  draggable={isOpen}
                  onDragStart={(e) => e.dataTransfer.setData(DRAG_CALL, s.callsign)}
                  onClick={(e) => onRosterClick(s, e.ctrlKey || e.metaKey)}
                  onDoubleClick={() => isOpen && void activate(s.callsign)}
                  className={`flex cursor-default gap-2 px-2 py-0.5 ${picked.has(s.callsign) ? "bg-accent" : ""}`}
                >
                  <span className="w-20 font-mono">{s.callsign}</span>
                  <span className="flex-1 truncate">{s.name ?? ""}</span>
                  <span className="flex-1 truncate text-muted-foreground">{s.qth ?? ""}</span>
                </li>
              ))}
            </ul>
            <div className="flex flex-wrap gap-1">
              <button type="button" className={button} onClick={() => setAsk({ kind: "add" })}>
                {t("net.addStation")}
              </button>
              <button type="button" className={button} disabled={picked.size === 0} onClick={() => void removePicked()}>
                {t("net.removeSelected")}
              </button>
              <button
                type="button"
                className={button}
                disabled={!isOpen || picked.size === 0}
                onClick={() => {
                  const first = free.find((s) => picked.has(s.callsign));
                  if (first) void activate(first.callsign);
                }}
              >
                {t("net.putOnAir")}
              </button>
            </div>
          </section>
          <section className="flex min-h-0 flex-col gap-1" onDragOver={allowDrop(DRAG_CALL)} onDrop={dropOnAir} data-drop="on-air">
            <h3 className="font-semibold">{t("net.onAir")}</h3>
            {!isOpen ? (
              <p className="text-muted-foreground">{t("net.notOpen")}</p>
            ) : (
              <>
                <ul role="listbox" aria-label={t("net.onAir")} className="min-h-[6rem] flex-1 overflow-auto rounded border border-border">
                  {ordered.length === 0 && <li className="px-2 py-1 text-muted-foreground">{t("net.emptyAir")}</li>}
                  {ordered.map((q) => (
                    <li
                      key={q.id}
                      role="option"
                      aria-selected={q.id === current}
                      draggable
                      onDragStart={(e) => e.dataTransfer.setData(DRAG_QSO, String(q.id))}
                      onClick={() => {
                        setCurrent(q.id);
                        setFocus({ call: q.callsign, dxcc: Number(q.dxcc ?? 0) });
                      }}
                      className={`flex cursor-default gap-2 px-2 py-0.5 ${q.id === current ? "bg-accent" : ""}`}
                    >
                      <span className="w-20 font-mono">{q.callsign}</span>
                      <span className="flex-1 truncate">{String(q.name ?? "")}</span>
                      <span className="w-16 text-right font-mono">{mhz(q)}</span>
                      <span className="w-12">{q.band}</span>
                      <span className="w-12">{q.mode}</span>
                    </li>
                  ))}
                </ul>
                <div className="flex flex-wrap gap-1">
                  <button type="button" className={button} disabled={!selected} onClick={() => selected && saveOrder(moved(ordered, selected.id, -1))}>
                    {t("net.moveUp")}
                  </button>
                  <button type="button" className={button} disabled={!selected} onClick={() => selected && saveOrder(moved(ordered, selected.id, 1))}>
                    {t("net.moveDown")}
                  </button>
                  <button type="button" className={button} disabled={!selected || busy} onClick={() => selected && void logEnd(selected.id)}>
                    {t("net.logEnd")}
                  </button>
                  <button type="button" className={button} disabled={ordered.length === 0 || busy} onClick={() => setAsk({ kind: "logAll" })}>
                    {t("net.logAll")}
                  </button>
                </div>
                {selected && (
                  <ActiveEditor
                    key={selected.id}
                    qso={selected}
                    onSave={(q) => void run(() => call("NetUpdateActive", q))}
                    onDrop={() => void drop(selected.id)}
                  />
                )}
              </>
            )}
          </section>
        </div>
      )}
      {focus && <WorkedSummary call={focus.call} dxcc={focus.dxcc} />}
      {ask.kind === "name" && (
        <NameDialog
          title={t(ask.rename ? "net.renameTitle" : "net.newTitle")}
          initial={ask.rename ? (net?.name ?? "") : ""}
          onClose={() => setAsk({ kind: "none" })}
          onSave={async (name) => {
            if (ask.rename) {
              await call("NetRename", chosen, name);
              await load();
            } else {
              const made = (await call("NetCreate", name)) as Net;
              await load(made.id);
            }
          }}
        />
      )}
      {ask.kind === "delete" && net && (
        <ConfirmDialog
          title={t("net.deleteTitle")}
          text={t("net.deleteText", { name: net.name })}
          confirm={t("net.delete")}
          onClose={() => setAsk({ kind: "none" })}
          onConfirm={() => void run(() => call("NetDelete", net.id), "")}
        />
      )}
      {ask.kind === "close" && (
        <ConfirmDialog
          title={t("net.closeTitle")}
          text={t("net.closeText", { n: active.length })}
          confirm={t("net.close")}
          onClose={() => setAsk({ kind: "none" })}
          onConfirm={() => void run(() => call("NetClose"))}
        />
      )}
      {ask.kind === "logAll" && (
        <ConfirmDialog
          title={t("net.logAllTitle")}
          text={t("net.logAllText", { n: ordered.length })}
          confirm={t("net.logAll")}
          onClose={() => setAsk({ kind: "none" })}
          onConfirm={() => void logAll()}
        />
      )}
      {ask.kind === "add" && (
        <AddStationDialog
          onClose={() => setAsk({ kind: "none" })}
          onSave={async (s) => {
            await call("NetRosterUpsert", chosen, s);
            await load();
          }}
        />
      )}
    </div>
  );
}

/** The fields of a station on the air that the operator corrects. */
const EDIT_FIELDS = ["name", "qth", "rst_sent", "rst_rcvd", "band", "mode", "comment"] as const;

function ActiveEditor({ qso, onSave, onDrop }: { qso: QSO; onSave(q: QSO): void; onDrop(): void }) {
  const t = useT();
  const [draft, setDraft] = useState<QSO>(qso);
  const [freq, setFreq] = useState(mhz(qso));
  const save = () => {
    const q: QSO = { ...draft };
    const f = Number.parseFloat(freq.replace(",", "."));
    if (freq.trim() === "" || !Number.isFinite(f) || f <= 0) delete q.freq_hz;
    else q.freq_hz = Math.round(f * 1e6);
    onSave(q);
  };
  return (
    <form
      aria-label={qso.callsign}
      className="grid grid-cols-2 gap-1 rounded border border-border p-2"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      {EDIT_FIELDS.map((k) => (
        <label key={k} className="flex flex-col">
          <span className="text-xs text-muted-foreground">{t(`net.field.${k}`)}</span>
          <input className={input} value={String(draft[k] ?? "")} onChange={(e) => setDraft({ ...draft, [k]: e.target.value })} />
        </label>
      ))}
      <label className="flex flex-col">
        <span className="text-xs text-muted-foreground">{t("net.field.freq")}</span>
        <input className={input} value={freq} onChange={(e) => setFreq(e.target.value)} />
      </label>
      <div className="col-span-2 flex justify-end gap-1">
        <button type="button" className={button} onClick={onDrop}>
          {t("net.drop")}
        </button>
        <button type="submit" className={button}>
          {t("net.saveQso")}
        </button>
      </div>
    </form>
  );
}

function NameDialog(props: { title: string; initial: string; onClose(): void; onSave(name: string): Promise<void> }) {
  const t = useT();
  const [name, setName] = useState(props.initial);
  const [error, setError] = useState("");
  const submit = async () => {
    if (name.trim() === "") {
      setError(t("net.nameRequired"));
      return;
    }
    try {
      await props.onSave(name);
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={props.title} className="w-[min(400px,92vw)]">
      <form
        className="flex flex-col gap-2 px-5 py-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label className="flex flex-col gap-1 text-sm">
          <span>{t("net.name")}</span>
          <input className={input} value={name} autoFocus onChange={(e) => setName(e.target.value)} />
        </label>
        {error && (
          <p role="alert" className="text-sm text-danger-muted-foreground">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={button} onClick={props.onClose}>
            {t("net.cancel")}
          </button>
          <button type="submit" className={button}>
            {t("net.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function AddStationDialog(props: { onClose(): void; onSave(s: Station): Promise<void> }) {
  const t = useT();
  const [form, setForm] = useState<StationForm>({ callsign: "" });
  const [error, setError] = useState("");
  const [looking, setLooking] = useState(false);
  const lookup = async () => {
    if (form.callsign.trim() === "") {
      setError(t("net.callRequired"));
      return;
    }
    setLooking(true);
    try {
      setForm(withLookup(form, (await call("NetLookup", form.callsign)) as Station));
      setError("");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLooking(false);
    }
  };
  const submit = async () => {
    if (form.callsign.trim() === "") {
      setError(t("net.callRequired"));
      return;
    }
    try {
      await props.onSave(form);
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={t("net.addTitle")} className="w-[min(520px,94vw)]">
      <form
        className="grid grid-cols-2 gap-2 px-5 py-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {FORM_FIELDS.map((k) => (
          <label key={k} className="flex flex-col text-sm">
            <span className="text-xs text-muted-foreground">{t(`net.field.${k}`)}</span>
            <input className={input} value={String(form[k] ?? "")} onChange={(e) => setForm({ ...form, [k]: e.target.value })} />
          </label>
        ))}
        {error && (
          <p role="alert" className="col-span-2 text-sm text-danger-muted-foreground">
            {error}
          </p>
        )}
        <div className="col-span-2 flex justify-end gap-2">
          <button type="button" className={button} disabled={looking} onClick={() => void lookup()}>
            {t("net.lookup")}
          </button>
          <button type="button" className={button} onClick={props.onClose}>
            {t("net.cancel")}
          </button>
          <button type="submit" className={button}>
            {t("net.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

/** The clicked station's worked-before summary from the logbook. */
function WorkedSummary({ call: callsign, dxcc }: { call: string; dxcc: number }) {
  const t = useT();
  const { show } = useDateFormat();
  const [answer, setAnswer] = useState<WorkedBeforeAnswer | null>(null);
  useEffect(() => {
    let live = true;
    setAnswer(null);
    call("WorkedBefore", callsign, dxcc).then(
      (a: WorkedBeforeAnswer) => live && setAnswer(a),
      () => live && setAnswer(null),
    );
    return () => {
      live = false;
    };
  }, [callsign, dxcc]);
  if (!answer) return null;
  return (
    <p className="shrink-0 border-t border-border pt-1" data-net-worked={answer.count > 0 ? "worked" : "new"}>
      {answer.count > 0
        ? t("net.wbWorked", { call: callsign, n: answer.count, last: isUnsetTime(answer.last) ? "—" : show(answer.last) })
        : t("net.wbNew", { call: callsign })}
    </p>
  );
}
