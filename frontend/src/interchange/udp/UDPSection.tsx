import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { ConfirmDialog } from "../../logbook/qso/ConfirmDialog";
import {
  addressText,
  canSave,
  newLink,
  parsePort,
  reloadSummary,
  serviceLabel,
  servicesOf,
  withServiceDefaults,
  type Direction,
  type UDPLink,
} from "./model";

// Names, addresses and the core's error texts come from outside (other
// programs, the user, the network): they are shown as text, never as markup.

const input = "rounded border border-input bg-background px-2 py-1 text-sm";
const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/** The "UDP integrations" section of the preferences. */
export function UDPSection() {
  const t = useT();
  const [links, setLinks] = useState<UDPLink[] | null>(null);
  const [editing, setEditing] = useState<UDPLink | null>(null);
  const [deleting, setDeleting] = useState<UDPLink | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");

  const load = useCallback(async () => {
    try {
      const list = await call("ListUDPIntegrations");
      setLinks(Array.isArray(list) ? list : []);
    } catch (e) {
      setLinks([]);
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  // run calls the core, shows its refusal, and reads the list again either way
  // (a save that reports listener errors has still stored the row).
  const run = async (work: () => Promise<unknown>): Promise<boolean> => {
    setError("");
    setNotice("");
    let ok = true;
    try {
      await work();
    } catch (e) {
      ok = false;
      setError(errorText(e));
    }
    await load();
    return ok;
  };

  const save = async (link: UDPLink) => {
    if (await run(() => call("SaveUDPIntegration", link))) setEditing(null);
  };

  const reloadAll = async () => {
    setError("");
    try {
      const texts = await call("ReloadUDPIntegrations");
      const summary = reloadSummary(texts);
      setNotice(summary || t("udp.reloaded"));
    } catch (e) {
      setError(errorText(e));
    }
  };

  if (!links) return <p className="text-sm text-muted-foreground">{t("settings.loading")}</p>;

  const list = (direction: Direction) => {
    const rows = links.filter((l) => l.direction === direction);
    return (
      <section className="flex flex-col gap-2" data-udp-list={direction}>
        <div className="flex items-center justify-between">
          <h4 className="text-sm font-semibold">{t(direction === "inbound" ? "udp.inbound" : "udp.outbound")}</h4>
          <button type="button" className={button} data-udp-add={direction} onClick={() => setEditing(newLink(direction, links))}>
            {t("udp.add")}
          </button>
        </div>
        {rows.length === 0 && <p className="text-xs text-muted-foreground">{t("udp.none")}</p>}
        <ul className="flex flex-col divide-y divide-border rounded border border-border">
          {rows.map((l) => (
            <li key={l.id} className="flex items-center gap-3 px-3 py-1.5 text-sm" data-udp-row={l.id}>
              <input
                type="checkbox"
                className="accent-primary"
                checked={l.enabled}
                aria-label={t("udp.enabled")}
                onChange={() => void run(() => call("SaveUDPIntegration", { ...l, enabled: !l.enabled }))}
              />
              <span className="min-w-0 flex-1 truncate font-medium">{l.name.trim() ? l.name : t("udp.unnamed")}</span>
              <span className="text-muted-foreground">{serviceLabel(l.service_type)}</span>
              <span className="font-mono text-xs">{addressText(l)}</span>
              <button type="button" className={button} onClick={() => setEditing(l)}>
                {t("udp.edit")}
              </button>
              <button type="button" className={button} onClick={() => setDeleting(l)}>
                {t("udp.delete")}
              </button>
            </li>
          ))}
        </ul>
      </section>
    );
  };

  return (
    <div className="flex flex-col gap-6" data-udp-section>
      {list("inbound")}
      {list("outbound")}
      <div className="flex items-center gap-3">
        <button type="button" className={button} onClick={() => void reloadAll()}>
          {t("udp.reloadAll")}
        </button>
        {notice && (
          <p className="text-sm" role="status" data-udp-notice>
            {notice}
          </p>
        )}
      </div>
      {error && (
        <p className="text-sm text-destructive" role="alert" data-udp-error>
          {error}
        </p>
      )}
      {editing && <Editor link={editing} onChange={setEditing} onSave={() => void save(editing)} onCancel={() => setEditing(null)} />}
      {deleting && (
        <ConfirmDialog
          title={t("udp.delete")}
          text={t("udp.deleteConfirm")}
          confirm={t("udp.delete")}
          onClose={() => setDeleting(null)}
          onConfirm={() => void run(() => call("DeleteUDPIntegration", deleting.id))}
        />
      )}
    </div>
  );
}

function Editor(props: { link: UDPLink; onChange(l: UDPLink): void; onSave(): void; onCancel(): void }) {
  const t = useT();
  const l = props.link;
  const set = (patch: Partial<UDPLink>) => props.onChange({ ...l, ...patch });
  const inbound = l.direction === "inbound";
  const title = l.id ? t("udp.editTitle") : t(inbound ? "udp.newInbound" : "udp.newOutbound");
  const label = "flex flex-col gap-1 text-sm";
  const check = "flex items-start gap-2 text-sm";
  // The editor opens below the lists, possibly out of sight.
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [l.id, l.direction]);
  return (
    <section ref={ref} role="group" aria-label={title} className="flex flex-col gap-3 rounded border border-border p-4" data-udp-editor>
      <h4 className="text-sm font-semibold">{title}</h4>
      <label className={label}>
        {t("udp.name")}
        <input className={input} value={l.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <label className={label}>
        {t("udp.service")}
        <select className={input} value={l.service_type} onChange={(e) => props.onChange(withServiceDefaults(l, e.target.value))}>
          {servicesOf(l.direction).map((s) => (
            <option key={s.type} value={s.type}>
              {s.label}
            </option>
          ))}
          {!servicesOf(l.direction).some((s) => s.type === l.service_type) && <option value={l.service_type}>{l.service_type}</option>}
        </select>
      </label>
      <label className={label}>
        {t("udp.port")}
        <input
          className={`${input} w-32`}
          type="number"
          min={1}
          max={65535}
          value={l.port || ""}
          onChange={(e) => set({ port: parsePort(e.target.value) })}
        />
      </label>
      {inbound && (
        <>
          <label className={check}>
            <input type="checkbox" className="mt-0.5 accent-primary" checked={l.multicast} onChange={(e) => set({ multicast: e.target.checked })} />
            {t("udp.multicast")}
          </label>
          {l.multicast ? (
            <>
              <label className={label}>
                {t("udp.group")}
                <input className={input} placeholder="224.0.0.1" value={l.multicast_group} onChange={(e) => set({ multicast_group: e.target.value })} />
                <span className="text-xs text-muted-foreground">{t("udp.groupHint")}</span>
              </label>
              <label className={label}>
                {t("udp.allowed")}
                <input className={input} value={l.allowed_senders} onChange={(e) => set({ allowed_senders: e.target.value })} />
                <span className="text-xs text-muted-foreground">{t("udp.allowedHint")}</span>
              </label>
            </>
          ) : (
            <label className={check}>
              <input type="checkbox" className="mt-0.5 accent-primary" checked={l.listen_all} onChange={(e) => set({ listen_all: e.target.checked })} />
              <span>
                {t("udp.listenAll")} <span className="text-xs text-muted-foreground">{t("udp.listenAllHint")}</span>
              </span>
            </label>
          )}
        </>
      )}
      {!inbound && (
        <label className={label}>
          {t("udp.destination")}
          <input className={input} placeholder="127.0.0.1" value={l.destination_ip} onChange={(e) => set({ destination_ip: e.target.value })} />
        </label>
      )}
      <label className={check}>
        <input type="checkbox" className="mt-0.5 accent-primary" checked={l.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {t("udp.enabled")}
      </label>
      <div className="flex justify-end gap-2">
        <button type="button" className={button} onClick={props.onCancel}>
          {t("udp.cancel")}
        </button>
        <button
          type="button"
          className="rounded bg-primary px-3 py-1 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
          disabled={!canSave(l)}
          onClick={props.onSave}
        >
          {t("udp.save")}
        </button>
      </div>
    </section>
  );
}
