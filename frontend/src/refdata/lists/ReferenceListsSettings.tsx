import { useCallback, useEffect, useState, type ReactNode } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { LoTWStatus, MostWantedInfo, ScpStatus } from "./model";

function Block({ title, children, name }: { title: string; children: ReactNode; name: string }) {
  return (
    <section className="flex flex-col gap-2" data-reflist={name}>
      <h4 className="text-sm font-semibold">{title}</h4>
      {children}
    </section>
  );
}

function Action({ busy, label, busyLabel, onClick }: { busy: boolean; label: string; busyLabel: string; onClick(): void }) {
  return (
    <button
      type="button"
      disabled={busy}
      onClick={onClick}
      className="self-start rounded border border-border px-2 py-1 text-sm hover:bg-accent disabled:opacity-60"
    >
      {busy ? busyLabel : label}
    </button>
  );
}

/** Runs a download, then the status read that follows it; the error text on failure. */
function useAction(after: () => void): [boolean, string, (op: string) => void] {
  const [busy, setBusy] = useState(false);
  const [err, setErr] = useState("");
  const run = useCallback(
    (op: string) => {
      setBusy(true);
      setErr("");
      call(op)
        .then(
          () => {},
          (e) => setErr(errorText(e)),
        )
        .finally(() => {
          setBusy(false);
          after();
        });
    },
    [after],
  );
  return [busy, err, run];
}

function Switch({ checked, label, onChange, name }: { checked: boolean; label: string; onChange(on: boolean): void; name: string }) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" className="accent-primary" checked={checked} data-reflist-switch={name} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

function useStamp() {
  const t = useT();
  return (updated?: string) => (updated ? t("gen.listUpdated", { date: updated.slice(0, 10) }) : t("gen.listNever"));
}

/** The LoTW user list: its size and date, read when shown, and its download. */
export function LoTWUsersBlock() {
  const t = useT();
  const stamp = useStamp();
  const [lotw, setLotw] = useState<LoTWStatus | null>(null);
  const readLotw = useCallback(() => void call("GetLoTWUsersStatus").then(setLotw, () => {}), []);
  useEffect(readLotw, [readLotw]);
  const [lotwBusy, lotwErr, runLotw] = useAction(readLotw);
  return (
    <Block name="lotw" title={t("gen.lotwUsers")}>
      <p className="text-xs text-muted-foreground" data-reflist-count="lotw">
        {t("gen.lotwCount", { n: lotw?.count ?? 0 })} · {stamp(lotw?.updated)}
      </p>
      <Action busy={lotwBusy} label={t("gen.download")} busyLabel={t("gen.downloading")} onClick={() => runLotw("DownloadLoTWUsers")} />
      {lotwErr && <p className="text-xs text-danger" role="alert">{lotwErr}</p>}
    </Block>
  );
}

/** The General section's blocks of the downloaded lists: super check partial, LoTW users, Club Log most wanted. */
export function ReferenceListsSettings() {
  const t = useT();
  const [scp, setScp] = useState<ScpStatus | null>(null);
  const [mw, setMw] = useState<MostWantedInfo | null>(null);
  const [switchErr, setSwitchErr] = useState("");

  const readScp = useCallback(() => void call("GetScpStatus").then(setScp, () => {}), []);
  const readMw = useCallback(() => void call("GetClublogMostWantedInfo").then(setMw, () => {}), []);
  useEffect(() => {
    readScp();
    readMw();
  }, [readScp, readMw]);

  const [scpBusy, scpErr, runScp] = useAction(readScp);
  const [mwBusy, mwErr, runMw] = useAction(readMw);

  // The switch moves at once; the status read after the call puts it back
  // where the core says it is.
  const toggle = (op: string, on: boolean, after: () => void) => {
    setSwitchErr("");
    if (op === "SetScpEnabled") setScp((s) => (s ? { ...s, enabled: on } : s));
    else setMw((m) => (m ? { ...m, enabled: on } : m));
    call(op, on).then(after, (e) => {
      setSwitchErr(errorText(e));
      after();
    });
  };

  const stamp = useStamp();

  return (
    <div className="flex flex-col gap-4">
      <Block name="scp" title={t("gen.scp")}>
        <Switch name="scp" checked={scp?.enabled ?? false} label={t("gen.scpEnable")} onChange={(on) => toggle("SetScpEnabled", on, readScp)} />
        <p className="text-xs text-muted-foreground" data-reflist-count="scp">
          {t("gen.scpCount", { n: scp?.count ?? 0 })} · {stamp(scp?.updated)}
        </p>
        <Action busy={scpBusy} label={t("gen.download")} busyLabel={t("gen.downloading")} onClick={() => runScp("DownloadScp")} />
        {scpErr && <p className="text-xs text-danger" role="alert">{scpErr}</p>}
      </Block>
      <LoTWUsersBlock />
      <Block name="mostwanted" title={t("gen.mostWanted")}>
        <Switch
          name="mostwanted"
          checked={mw?.enabled ?? false}
          label={t("gen.mostWantedEnable")}
          onChange={(on) => toggle("SetClublogMostWantedEnabled", on, readMw)}
        />
        <p className="text-xs text-muted-foreground" data-reflist-count="mostwanted">
          {mw?.loaded
            ? t("gen.mostWantedInfo", { n: mw.count, call: mw.callsign || t("gen.mostWantedGeneral"), date: mw.date })
            : t("gen.mostWantedNone")}
        </p>
        <Action busy={mwBusy} label={t("gen.download")} busyLabel={t("gen.downloading")} onClick={() => runMw("DownloadClublogMostWanted")} />
        {mwErr && <p className="text-xs text-danger" role="alert">{mwErr}</p>}
      </Block>
      {switchErr && <p className="text-xs text-danger" role="alert">{switchErr}</p>}
    </div>
  );
}
