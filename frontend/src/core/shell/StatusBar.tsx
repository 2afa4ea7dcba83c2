import { X } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";

import { useT } from "../i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { rigLabel, rigStore } from "../../rig/cat/rig";
import { anyConnected, clusterFeed } from "../../cluster/spots/model";
import { AmpStatusButtons } from "../../station/AmpStatusButtons";
import type { Messages } from "./messages";

export interface DBConnectionInfo {
  backend?: string;
  label?: string;
}

function utcClock(d: Date): string {
  return `${String(d.getUTCHours()).padStart(2, "0")}:${String(d.getUTCMinutes()).padStart(2, "0")}`;
}

/** The UTC time "HH:MM", kept current. */
export function useUtcClock(): string {
  const [now, setNow] = useState(() => utcClock(new Date()));
  useEffect(() => {
    const id = setInterval(() => setNow(utcClock(new Date())), 5000);
    return () => clearInterval(id);
  }, []);
  return now;
}

function Light({ on, label, title, onClick, disabled, testId }: { on: boolean; label: string; title?: string; onClick?(): void; disabled?: boolean; testId?: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      title={title}
      disabled={disabled}
      onClick={onClick}
      className="flex items-center gap-1.5 rounded px-1.5 py-0.5 hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent"
    >
      <span className={`h-2 w-2 rounded-full ${on ? "bg-success" : "bg-mx-none"}`} aria-hidden="true" />
      {label}
    </button>
  );
}

/** The status line or the current toast, with the cross that clears or skips it. */
export function MessageArea({ messages }: { messages: Messages }) {
  const t = useT();
  const view = useSyncExternalStore(
    (fn) => messages.subscribe(fn),
    () => JSON.stringify(messages.view()),
  );
  const v = JSON.parse(view) as ReturnType<Messages["view"]>;
  if (!v.kind) return <div className="min-w-0 flex-1" />;
  return (
    <div className="flex min-w-0 flex-1 items-center gap-1" data-message-kind={v.kind}>
      <button
        type="button"
        role="status"
        title={t("nav.messageTitle")}
        onClick={() => messages.expand()}
        className={`min-w-0 flex-1 rounded px-2 py-0.5 text-left ${
          v.kind === "status" ? "bg-danger-muted text-danger-muted-foreground" : "bg-info-muted text-info-muted-foreground"
        } ${v.expanded ? "whitespace-pre-wrap select-text" : "truncate"}`}
      >
        {v.text}
      </button>
      <button type="button" title={t("nav.dismiss")} aria-label={t("nav.dismiss")} onClick={() => messages.dismiss()} className="rounded p-0.5 hover:bg-accent">
        <X size={12} aria-hidden="true" />
      </button>
    </div>
  );
}

export function StatusBar(props: {
  qsoCount: number | null;
  messages: Messages;
  dbInfo: DBConnectionInfo | null;
  onCluster(): void;
  onPreferences(section: string): void;
  /** This station's own live-status mark. */
  onAir?: boolean;
}) {
  const t = useT();
  const clock = useUtcClock();
  const rig = useStore(rigStore);
  const cluster = useStore(clusterFeed.store);
  const count = props.qsoCount === null ? "—" : props.qsoCount.toLocaleString("en-US");
  const db = props.dbInfo;
  const dbTitle = db?.label
    ? db.backend === "mysql"
      ? t("nav.logbookMysql", { label: db.label })
      : t("nav.logbookSqlite", { label: db.label })
    : undefined;
  return (
    <footer className="flex h-7 shrink-0 items-center gap-2 border-t border-border bg-card px-2 text-xs text-muted-foreground" data-testid="status-bar">
      <span data-testid="qso-count">{t("nav.qsoCount", { n: count })}</span>
      <Light testId="cluster-light" on={anyConnected(cluster.statuses)} label={t("nav.cluster")} onClick={props.onCluster} />
      <Light
        testId="cat-light"
        on={rig.enabled && rig.connected}
        label={rigLabel(rig, t("nav.catOff"))}
        title={rig.error || undefined}
        onClick={() => props.onPreferences("cat")}
      />
      <AmpStatusButtons onSettings={() => props.onPreferences("pgxl")} />
      <span className="flex items-center gap-1.5 px-1.5" data-testid="live-light" data-on-air={props.onAir ? "1" : "0"}>
        <span className={`h-2 w-2 rounded-full ${props.onAir ? "bg-success" : "bg-mx-none"}`} aria-hidden="true" />
        {props.onAir ? t("live.lightOn") : t("live.lightOff")}
      </span>
      <MessageArea messages={props.messages} />
      <span className="font-mono" data-testid="utc-clock">
        {t("nav.utc", { time: clock })}
      </span>
      {db?.label && (
        <button type="button" title={dbTitle} onClick={() => props.onPreferences("database")} className="rounded px-1.5 py-0.5 hover:bg-accent">
          {db.label}
        </button>
      )}
    </footer>
  );
}
