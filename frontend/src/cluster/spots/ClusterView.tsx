import { useEffect, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { rigStore } from "../../rig/cat/rig";
import { Dialog } from "../../core/shell/Dialog";
import { BUTTON, ErrorLine, INPUT, Note } from "../../core/settings/ui";
import {
  clusterFeed,
  masterServer,
  radioKHz,
  spotKey,
  type ServerConfig,
  type Spot,
  type SpotStatus,
} from "./model";
import type { SpotActions } from "./spotActions";

// Spot comments, calls and console lines come from outside nodes: they are
// rendered as React text only, never as markup.

export const STATUS_CLASS: Record<string, string> = {
  new: "text-danger font-semibold",
  "new-band": "text-danger",
  "new-mode": "text-info",
  "new-slot": "text-info",
  worked: "text-muted-foreground",
};

function useMaster(): ServerConfig | null {
  const { statuses } = useStore(clusterFeed.store);
  const [master, setMaster] = useState<ServerConfig | null>(null);
  useEffect(() => {
    call("ListClusterServers")
      .then((list) => setMaster(masterServer(Array.isArray(list) ? (list as ServerConfig[]) : [])))
      .catch(() => setMaster(null));
  }, [statuses]);
  return master;
}

/**
 * The spot list, newest first, with each spot's worked status. A click on a
 * spot fills the callsign, a double click tunes the radio to it.
 */
export function SpotTable({
  spots,
  worked,
  compact,
  actions,
}: {
  spots: Spot[];
  worked: Record<string, SpotStatus>;
  compact?: boolean;
  actions?: SpotActions;
}) {
  const t = useT();
  return (
    <div className="min-h-0 flex-1 overflow-auto" data-testid="cluster-spots">
      <table className="w-full text-xs">
        <thead className="sticky top-0 bg-card text-left text-muted-foreground">
          <tr>
            <th className="px-1">{t("cluster.time")}</th>
            <th className="px-1">{t("cluster.freq")}</th>
            <th className="px-1">{t("cluster.dx")}</th>
            <th className="px-1">{t("cluster.status")}</th>
            <th className="px-1">{t("cluster.country")}</th>
            {!compact && <th className="px-1">{t("cluster.comment")}</th>}
            {!compact && <th className="px-1">{t("cluster.spotter")}</th>}
            {!compact && <th className="px-1">{t("cluster.source")}</th>}
          </tr>
        </thead>
        <tbody>
          {spots.map((s, i) => {
            const st = worked[spotKey(s)];
            return (
              <tr
                key={`${s.received_at}-${s.dx_call}-${i}`}
                data-call={s.dx_call}
                data-status={st?.status ?? ""}
                title={actions ? t("bandmap.rowHint") : undefined}
                onClick={() => actions?.pick(s)}
                onDoubleClick={() => actions?.tune(s)}
                className={`border-t border-border ${actions ? "cursor-pointer hover:bg-accent" : ""}`}
              >
                <td className="px-1 font-mono">{s.time_utc ?? ""}</td>
                <td className="px-1 font-mono">{s.freq_khz.toFixed(1)}</td>
                <td className="px-1 font-mono font-semibold">{s.dx_call}</td>
                <td className={`px-1 ${STATUS_CLASS[st?.status ?? ""] ?? ""}`}>
                  {st?.status ? t(`cluster.st.${st.status}`) : ""}
                  {st?.new_pota ? ` ${t("cluster.newPota")}` : ""}
                  {st?.new_county ? ` ${t("cluster.newCounty")}` : ""}
                </td>
                <td className="px-1">{s.country ?? ""}</td>
                {!compact && <td className="px-1" data-testid="spot-comment">{s.comment ?? ""}</td>}
                {!compact && <td className="px-1 font-mono">{s.spotter}</td>}
                {!compact && <td className="px-1">{s.source_name}</td>}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

/** The Main-tab pane "cluster": the spots only. */
export function ClusterPane({ actions }: { actions?: SpotActions }) {
  const { spots, worked } = useStore(clusterFeed.store);
  return (
    <div className="flex h-full flex-col" data-testid="cluster-pane">
      <SpotTable spots={spots} worked={worked} compact actions={actions} />
    </div>
  );
}

/** The Cluster tab: sessions, spots, console, command field and spot dialog. */
export function ClusterView({ actions }: { actions?: SpotActions }) {
  const t = useT();
  const { spots, lines, statuses, worked } = useStore(clusterFeed.store);
  const master = useMaster();
  const [command, setCommand] = useState("");
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [spotOpen, setSpotOpen] = useState(false);

  const send = async () => {
    const text = command.trim();
    if (!text) return;
    setError("");
    try {
      await call("SendClusterCommand", text);
      setCommand("");
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="flex h-full flex-col gap-2 p-2" data-testid="cluster-view">
      <div className="flex flex-wrap items-center gap-2 text-xs" data-testid="cluster-statuses">
        {statuses.length === 0 && <span className="text-muted-foreground">{t("cluster.noSession")}</span>}
        {statuses.map((s) => (
          <span key={s.server_id} className="flex items-center gap-1 rounded border border-border px-2 py-0.5" data-server={s.name} data-state={s.state}>
            <span className={`h-2 w-2 rounded-full ${s.state === "connected" ? "bg-success" : "bg-info"}`} aria-hidden="true" />
            {s.name} — {t(`cluster.state.${s.state}`)}
            {s.error ? ` (${s.error})` : ""}
          </span>
        ))}
        <button type="button" className={BUTTON} onClick={() => void call("ConnectAllClusters").catch((e) => setError(errorText(e)))}>
          {t("cluster.connectAll")}
        </button>
        <button type="button" className={BUTTON} onClick={() => void call("DisconnectAllClusters").catch((e) => setError(errorText(e)))}>
          {t("cluster.disconnectAll")}
        </button>
        <button type="button" className={BUTTON} onClick={() => setSpotOpen(true)} data-testid="cluster-spot-open">
          {t("cluster.spotButton")}
        </button>
      </div>
      <div className="grid min-h-0 flex-1 grid-rows-[2fr_1fr] gap-2">
        <div className="flex min-h-0 flex-col rounded border border-border bg-card">
          <SpotTable spots={spots} worked={worked} actions={actions} />
        </div>
        <div className="flex min-h-0 flex-col rounded border border-border bg-card">
          <pre className="min-h-0 flex-1 overflow-auto p-1 font-mono text-xs whitespace-pre-wrap select-text" data-testid="cluster-console">
            {lines.map((l, i) => (
              <div key={i} className={l.sent ? "text-info" : ""}>
                {l.at} {l.server_name}: {l.sent ? "> " : ""}
                {l.text}
              </div>
            ))}
          </pre>
          <input
            className={`${INPUT} m-1`}
            data-testid="cluster-command"
            value={command}
            placeholder={master ? t("cluster.commandTo", { name: master.name }) : t("cluster.commandNone")}
            onChange={(e) => setCommand(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void send();
            }}
          />
        </div>
      </div>
      <ErrorLine text={error} />
      <Note text={note} />
      {spotOpen && (
        <SpotDialog
          master={master}
          onClose={() => setSpotOpen(false)}
          onSent={(text) => {
            setSpotOpen(false);
            setNote(text);
          }}
        />
      )}
    </div>
  );
}

function SpotDialog({ master, onClose, onSent }: { master: ServerConfig | null; onClose(): void; onSent(text: string): void }) {
  const t = useT();
  const rig = useStore(rigStore);
  const [dx, setDx] = useState("");
  const [freq, setFreq] = useState(() => {
    const khz = radioKHz(rig.freq_hz);
    return khz === null ? "" : String(khz);
  });
  const [comment, setComment] = useState("");
  const [error, setError] = useState("");

  const submit = async () => {
    setError("");
    try {
      await call("SendClusterSpot", dx, Number(freq.replace(",", ".")), comment);
      onSent(t("cluster.spotSent", { call: dx.trim().toUpperCase(), name: master?.name ?? "" }));
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("cluster.spotTitle")} className="w-[min(420px,92vw)]">
      <div className="grid grid-cols-[auto_1fr] items-center gap-2 px-5 py-3 text-sm">
        <label htmlFor="spot-dx">{t("cluster.dx")}</label>
        <input id="spot-dx" className={INPUT} value={dx} onChange={(e) => setDx(e.target.value)} data-testid="spot-dx" />
        <label htmlFor="spot-freq">{t("cluster.freqKHz")}</label>
        <input id="spot-freq" className={INPUT} value={freq} onChange={(e) => setFreq(e.target.value)} data-testid="spot-freq" />
        <label htmlFor="spot-comment">{t("cluster.comment")}</label>
        <input id="spot-comment" className={INPUT} value={comment} onChange={(e) => setComment(e.target.value)} data-testid="spot-comment-input" />
      </div>
      <div className="px-5">
        <ErrorLine text={error} />
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        <button type="button" className={BUTTON} onClick={onClose}>
          {t("cluster.cancel")}
        </button>
        <button type="button" className={BUTTON} onClick={() => void submit()} data-testid="spot-send">
          {t("cluster.send")}
        </button>
      </div>
    </Dialog>
  );
}
