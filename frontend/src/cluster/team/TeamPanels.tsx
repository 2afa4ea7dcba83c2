// The panels of team chat and live stations. Every text from other
// operators is put in as text, never as markup.
import { useEffect, useRef, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import type { ChatState } from "./useTeam";
import type { LiveStation } from "./model";

function clockOf(rfc3339: string): string {
  const m = /T(\d{2}):(\d{2})/.exec(rfc3339);
  return m ? `${m[1]}:${m[2]}Z` : "";
}

export function ChatPanel({ state, onSend }: { state: ChatState; onSend(text: string): Promise<boolean> }) {
  const t = useT();
  const [draft, setDraft] = useState("");
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: "end" });
  }, [state.messages.length]);
  const submit = async () => {
    if (await onSend(draft)) setDraft("");
  };
  return (
    <section className="flex max-h-64 border-b border-border bg-card text-xs" data-testid="chat-panel" aria-label={t("chatp.title")}>
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="min-h-0 flex-1 overflow-y-auto p-2 select-text" data-testid="chat-messages">
          {state.messages.length === 0 && <p className="text-muted-foreground">{t("chatp.empty")}</p>}
          {state.messages.map((m) => (
            <p key={m.id} data-chat-id={m.id}>
              <span className="font-mono text-muted-foreground">{clockOf(m.created_at)} </span>
              <span className="font-semibold">{m.operator}</span>
              {m.station && m.station !== m.operator && <span className="text-muted-foreground"> ({m.station})</span>}
              <span>: </span>
              <span data-testid="chat-text">{m.message}</span>
            </p>
          ))}
          <div ref={end} />
        </div>
        {state.error && (
          <p role="alert" className="bg-danger-muted px-2 py-1 text-danger-muted-foreground" data-testid="chat-error">
            {state.error}
          </p>
        )}
        <form
          className="flex gap-1 border-t border-border p-1"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <input
            className="min-w-0 flex-1 rounded border border-border bg-background px-2 py-1"
            value={draft}
            placeholder={t("chatp.placeholder")}
            aria-label={t("chatp.placeholder")}
            onChange={(e) => setDraft(e.target.value)}
            data-testid="chat-input"
          />
          <button type="submit" className="rounded bg-primary px-2 text-primary-foreground" data-testid="chat-send">
            {t("chatp.send")}
          </button>
        </form>
      </div>
      <aside className="w-40 shrink-0 overflow-y-auto border-l border-border p-2" data-testid="chat-online">
        <h3 className="mb-1 font-semibold">{t("chatp.online", { n: state.online.length })}</h3>
        {state.online.map((p) => (
          <p key={p.operator} title={t("chatp.seen", { n: p.ago_secs })}>
            {p.operator}
            {p.station && p.station !== p.operator ? ` (${p.station})` : ""}
          </p>
        ))}
      </aside>
    </section>
  );
}

function mhz(hz: number): string {
  return hz > 0 ? (hz / 1e6).toFixed(3) : "";
}

export function LiveStationsPanel({ stations }: { stations: LiveStation[] }) {
  const t = useT();
  return (
    <section className="max-h-48 overflow-y-auto border-b border-border bg-card p-2 text-xs" data-testid="live-panel" aria-label={t("live.title")}>
      <h3 className="mb-1 font-semibold">{t("live.onAir", { n: stations.length })}</h3>
      {stations.length === 0 ? (
        <p className="text-muted-foreground">{t("live.none")}</p>
      ) : (
        <table className="w-full">
          <thead>
            <tr className="text-left text-muted-foreground">
              <th>{t("live.operator")}</th>
              <th>{t("live.station")}</th>
              <th>{t("live.freq")}</th>
              <th>{t("live.band")}</th>
              <th>{t("live.mode")}</th>
            </tr>
          </thead>
          <tbody>
            {stations.map((s) => (
              <tr key={s.operator} data-live-operator={s.operator}>
                <td className="font-semibold">{s.operator}</td>
                <td>{s.station}</td>
                <td className="font-mono">{mhz(s.freq_hz)}</td>
                <td>{s.band}</td>
                <td>{s.mode}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
