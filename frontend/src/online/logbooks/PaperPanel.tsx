import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { QSO } from "../../logbook/qso/types";
import { BUTTON, INPUT } from "../../core/settings/ui";
import { bulkUpdateOf, INITIAL_PAPER, PAPER_STATUSES, PAPER_VIA, type PaperFields } from "./model";

export type GridProps = { rows: QSO[]; gridKey: string; selectAllSignal: number; onSelection(ids: number[]): void };

const statusLabel: Record<string, string> = { "": "qslmgr.leave", Y: "qslmgr.yes", N: "qslmgr.no", R: "qslmgr.requested", I: "qslmgr.ignore" };
const viaLabel: Record<string, string> = { "": "qslmgr.leave", Bureau: "qslmgr.bureau", Direct: "qslmgr.direct", Electronic: "qslmgr.electronic" };

/** The "Paper QSL" service: find a callsign's contacts, then set the card's status on the selection. */
export function PaperPanel({ renderGrid }: { renderGrid(props: GridProps): React.ReactNode }) {
  const t = useT();
  const [callsign, setCallsign] = useState("");
  const [rows, setRows] = useState<QSO[]>([]);
  const [selected, setSelected] = useState<number[]>([]);
  const [selectAll, setSelectAll] = useState(0);
  const [fields, setFields] = useState<PaperFields>(INITIAL_PAPER);
  const [busy, setBusy] = useState(false);
  const [msg, setMsg] = useState<{ ok: boolean; text: string } | null>(null);

  const search = async (keepMessage = false) => {
    const call_ = callsign.trim().toUpperCase();
    if (!call_) return;
    setBusy(true);
    if (!keepMessage) setMsg(null);
    try {
      const r = await call("ListQSO", { callsign: call_, limit: 1000 });
      setRows(Array.isArray(r) ? (r as QSO[]) : []);
      setSelected([]);
      setSelectAll((n) => n + 1);
    } catch (e) {
      setRows([]);
      setSelected([]);
      setMsg({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const apply = async () => {
    if (selected.length === 0) return;
    setBusy(true);
    setMsg(null);
    try {
      const n = Number(await call("BulkUpdateQSL", selected, bulkUpdateOf(fields)));
      setMsg({ ok: true, text: t("qslmgr.paperUpdated", { n }) });
    } catch (e) {
      setMsg({ ok: false, text: errorText(e) });
      setBusy(false);
      return;
    }
    setBusy(false);
    await search(true);
  };

  const set = (patch: Partial<PaperFields>) => setFields((f) => ({ ...f, ...patch }));
  const statusSelect = (name: "rcvd_status" | "sent_status") => (
    <select name={name} className={INPUT} value={fields[name]} onChange={(e) => set({ [name]: e.target.value })}>
      {PAPER_STATUSES.map((s) => (
        <option key={s} value={s}>
          {t(statusLabel[s])}
        </option>
      ))}
    </select>
  );

  const statusAndDate = (label: string, status: "rcvd_status" | "sent_status", date: "rcvd_date" | "sent_date") => (
    <label className="flex flex-col gap-1">
      {t(label)}
      <span className="flex gap-1">
        {statusSelect(status)}
        <input type="date" name={date} className={INPUT} value={fields[date]} onChange={(e) => set({ [date]: e.target.value })} />
      </span>
    </label>
  );

  return (
    <div className="flex h-full min-h-0 flex-col" data-qslmgr-paper>
      <div className="flex shrink-0 flex-wrap items-center gap-2 border-b border-border px-2 py-1.5 text-sm">
        <label className="flex items-center gap-2">
          {t("qslmgr.callsign")}
          <input
            name="paper_callsign"
            className={`${INPUT} w-32 uppercase`}
            value={callsign}
            onChange={(e) => setCallsign(e.target.value.toUpperCase())}
            onKeyDown={(e) => e.key === "Enter" && !busy && void search()}
          />
        </label>
        <button type="button" className={BUTTON} disabled={busy || callsign.trim() === ""} onClick={() => void search()} data-paper-search>
          {t("qslmgr.search")}
        </button>
        <span className="text-xs text-muted-foreground">{t("qslmgr.paperHint")}</span>
        {rows.length > 0 && (
          <span className="ml-auto text-xs text-muted-foreground" data-paper-count>
            {t("qslmgr.paperCount", { total: rows.length, selected: selected.length })}
          </span>
        )}
      </div>
      {msg && (
        <p role={msg.ok ? "status" : "alert"} className={`px-2 py-1 text-sm select-text ${msg.ok ? "text-success" : "text-danger"}`} data-paper-message>
          {msg.text}
        </p>
      )}
      <div className="min-h-0 flex-1">
        {rows.length === 0 ? (
          <p className="p-3 text-sm text-muted-foreground">{t("qslmgr.paperEmpty")}</p>
        ) : (
          renderGrid({ rows, gridKey: "qslmgr.paper", selectAllSignal: selectAll, onSelection: setSelected })
        )}
      </div>
      <div className="flex shrink-0 flex-wrap items-end gap-3 border-t border-border px-2 py-2 text-sm" data-paper-fields>
        {statusAndDate("qslmgr.qslRcvd", "rcvd_status", "rcvd_date")}
        {statusAndDate("qslmgr.qslSent", "sent_status", "sent_date")}
        <label className="flex flex-col gap-1">
          {t("qslmgr.via")}
          <select name="via" className={INPUT} value={fields.via} onChange={(e) => set({ via: e.target.value })}>
            {PAPER_VIA.map((v) => (
              <option key={v} value={v}>
                {t(viaLabel[v])}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1">
          {t("qslmgr.notes")}
          <input name="notes" className={INPUT} value={fields.notes} onChange={(e) => set({ notes: e.target.value })} />
        </label>
        <label className="flex flex-col gap-1">
          {t("qslmgr.comment")}
          <input name="comment" className={INPUT} value={fields.comment} onChange={(e) => set({ comment: e.target.value })} />
        </label>
        <button type="button" className={`${BUTTON} ml-auto`} disabled={busy || selected.length === 0} onClick={() => void apply()} data-paper-apply>
          {t("qslmgr.paperApply", { n: selected.length })}
        </button>
      </div>
    </div>
  );
}
