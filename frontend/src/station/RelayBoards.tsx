// The relay boards of the Station Control tab: one card per board with its
// online dot and a button per relay, read every 3 s; the device editor that
// adds and edits boards; and the tab's "Add relay board" button.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { useSerialPorts } from "../core/settings/serialPorts";
import { SecretField } from "../core/settings/ui";
import { Dialog } from "../core/shell/Dialog";
import type { StationCard } from "./card";
import {
  BOARD_TYPES,
  CHANNEL_CHOICES,
  fitLabels,
  pageLabelKey,
  withSavedEntry,
  type StationDevice,
  type StationDeviceStatus,
  type StationTestResult,
} from "./relaysModel";

export const RELAY_STATUS_MS = 3000;

const button = "rounded border border-border px-2 py-0.5 text-xs hover:bg-accent disabled:opacity-50";
const field = "rounded border border-input bg-background px-1 py-0.5";

// The editor and the cards live apart: a save tells every card hook to read again.
const listeners = new Set<() => void>();
function boardsChanged() {
  for (const l of listeners) l();
}

async function storedBoards(): Promise<StationDevice[]> {
  const list: unknown = await call("GetStationDevices");
  return Array.isArray(list) ? (list as StationDevice[]) : [];
}

/** The board cards of the tab: none while no board is stored or the core lacks the operations. */
export function useRelayBoardCards(): StationCard[] {
  const t = useT();
  const [devices, setDevices] = useState<StationDevice[]>([]);
  const [statuses, setStatuses] = useState<StationDeviceStatus[]>([]);
  const [editing, setEditing] = useState<StationDevice | null>(null);

  // A board that does not answer holds a read for up to 6 s: the next poll
  // waits for it rather than stacking reads up behind it.
  const reading = useRef(false);
  const readStatus = useCallback(() => {
    if (reading.current) return;
    reading.current = true;
    call("GetStationStatus")
      .then(
        (s: unknown) => setStatuses(Array.isArray(s) ? (s as StationDeviceStatus[]) : []),
        () => {},
      )
      .finally(() => {
        reading.current = false;
      });
  }, []);
  const readAll = useCallback(() => {
    storedBoards().then(setDevices, () => setDevices([]));
    readStatus();
  }, [readStatus]);
  useEffect(() => {
    readAll();
    const timer = setInterval(readStatus, RELAY_STATUS_MS);
    listeners.add(readAll);
    return () => {
      clearInterval(timer);
      listeners.delete(readAll);
    };
  }, [readAll, readStatus]);

  const press = (id: string, number: number, shown: boolean) => {
    // The new state shows at once; the next read tells what the board did.
    setStatuses((all) =>
      all.map((s) => (s.id !== id ? s : { ...s, relays: s.relays.map((r) => (r.number === number ? { ...r, on: !shown } : r)) })),
    );
    call("StationSetRelay", id, number, !shown)
      .catch(() => {})
      .finally(readStatus);
  };
  const remove = async (id: string) => {
    try {
      const list = await storedBoards();
      await call("SaveStationDevices", list.filter((d) => d.id !== id));
    } catch {
      // the next read shows what is stored
    }
    boardsChanged();
  };

  return devices.map((d) => ({
    id: `relay-${d.id}`,
    title: d.name || t(pageLabelKey(d.type)),
    body: (
      <BoardCard
        device={d}
        status={statuses.find((s) => s.id === d.id)}
        onPress={press}
        onEdit={() => setEditing(d)}
        onDelete={() => void remove(d.id)}
        editor={editing?.id === d.id ? <RelayBoardEditor initial={editing} onClose={() => setEditing(null)} /> : null}
      />
    ),
  }));
}

function BoardCard(props: {
  device: StationDevice;
  status?: StationDeviceStatus;
  onPress(id: string, number: number, shown: boolean): void;
  onEdit(): void;
  onDelete(): void;
  editor: ReactNode;
}) {
  const t = useT();
  const { device: d, status } = props;
  const connected = status?.connected ?? false;
  const dotTitle = connected ? t("relays.online") : status?.error || t("relays.offline");
  const relays =
    status?.relays ?? fitLabels(d).map((label, i) => ({ number: i + 1, label, on: false }));
  return (
    <div className="flex flex-col gap-2 text-sm" data-relay-board={d.id}>
      <div className="flex items-center gap-2">
        <span
          className={`inline-block h-2.5 w-2.5 rounded-full ${connected ? "bg-green-500" : "bg-red-500"}`}
          title={dotTitle}
          data-relay-online={connected ? "yes" : "no"}
        />
        <span className="min-w-0 flex-1 truncate text-muted-foreground">
          {t(pageLabelKey(d.type))} · {d.host}
        </span>
        <button type="button" className={button} onClick={props.onEdit}>
          {t("relays.edit")}
        </button>
        <button type="button" className={button} onClick={props.onDelete}>
          {t("relays.delete")}
        </button>
      </div>
      <div className="grid grid-cols-2 gap-1">
        {relays.map((r) => (
          <button
            key={r.number}
            type="button"
            disabled={!connected}
            className={`flex items-center justify-between rounded border px-2 py-1 text-xs disabled:opacity-50 ${
              r.on ? "border-green-600 bg-green-600/20" : "border-border"
            }`}
            onClick={() => props.onPress(d.id, r.number, r.on)}
            data-relay={r.number}
            data-relay-on={r.on ? "yes" : "no"}
          >
            <span className="truncate">{r.label || t("relays.relay", { n: r.number })}</span>
            <span className="font-semibold">{r.on ? t("relays.on") : t("relays.off")}</span>
          </button>
        ))}
      </div>
      {props.editor}
    </div>
  );
}

/** The tab's button that opens the editor on a new board. */
export function RelayBoardAdd() {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className={button} onClick={() => setOpen(true)} data-relay-add>
        {t("relays.add")}
      </button>
      {open && (
        <RelayBoardEditor initial={{ id: "", type: "webswitch", name: "", host: "", labels: [] }} onClose={() => setOpen(false)} />
      )}
    </>
  );
}

function RelayBoardEditor(props: { initial: StationDevice; onClose(): void }) {
  const t = useT();
  const [entry, setEntry] = useState<StationDevice>(props.initial);
  // The boards found, or why none could be looked for; null before a look.
  const [detected, setDetected] = useState<{ n: number } | { error: string } | null>(null);
  const { ports } = useSerialPorts(entry.type === "usbrelay");
  const [testText, setTestText] = useState("");
  const [error, setError] = useState("");
  const pageLabel = t(pageLabelKey(entry.type));
  const labels = fitLabels(entry);

  const detect = useCallback(async () => {
    try {
      const found: unknown = await call("ListDenkoviDevices");
      const serials = Array.isArray(found) ? found.filter((s): s is string => typeof s === "string") : [];
      setEntry((e) => (e.host.trim() === "" && serials.length > 0 ? { ...e, host: serials[0] } : e));
      setDetected({ n: serials.length });
    } catch (e) {
      setDetected({ error: errorText(e) });
    }
  }, []);
  useEffect(() => {
    if (entry.type === "denkovi") void detect();
  }, [entry.type, detect]);

  const setType = (type: string) => {
    const choices = CHANNEL_CHOICES[type];
    setEntry((e) => ({ ...e, type, channels: choices ? (choices.includes(e.channels ?? 0) ? e.channels : 8) : undefined }));
    setDetected(null);
  };
  const test = async () => {
    setTestText("");
    try {
      const r = (await call("TestStationDevice", { ...entry, labels })) as StationTestResult;
      setTestText(r.ok ? t("relays.testOk", { n: r.relays }) : r.error || t("relays.notConnected"));
    } catch (e) {
      setTestText(errorText(e) || t("relays.notConnected"));
    }
  };
  const save = async () => {
    setError("");
    try {
      const list = await storedBoards();
      await call("SaveStationDevices", withSavedEntry(list, entry, pageLabel));
      boardsChanged();
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const channels = CHANNEL_CHOICES[entry.type];
  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={t("relays.editorTitle")} className="w-[30rem]">
      <div className="flex flex-col gap-2 px-5 py-3 text-sm" data-relay-editor>
        <label className="flex items-center gap-2">
          <span className="w-32">{t("relays.fieldType")}</span>
          <select className={field} value={entry.type} onChange={(e) => setType(e.target.value)} data-relay-type>
            {BOARD_TYPES.map((b) => (
              <option key={b.type} value={b.type}>
                {t(b.choice)}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-2">
          <span className="w-32">{t("relays.fieldName")}</span>
          <input className={`${field} flex-1`} value={entry.name} placeholder={pageLabel} onChange={(e) => setEntry({ ...entry, name: e.target.value })} />
        </label>
        {channels && (
          <label className="flex items-center gap-2">
            <span className="w-32">{t("relays.fieldChannels")}</span>
            <select className={field} value={entry.channels ?? 8} onChange={(e) => setEntry({ ...entry, channels: Number(e.target.value) })}>
              {channels.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
        )}
        {entry.type === "denkovi" && (
          <>
            <label className="flex items-center gap-2">
              <span className="w-32">{t("relays.fieldSerial")}</span>
              <input className={`${field} flex-1`} value={entry.host} onChange={(e) => setEntry({ ...entry, host: e.target.value })} data-relay-host />
              <button type="button" className={button} onClick={() => void detect()}>
                {t("relays.detect")}
              </button>
            </label>
            {detected && (
              <p className="text-xs text-muted-foreground" data-relay-detect>
                {"error" in detected ? detected.error : detected.n > 0 ? t("relays.detected", { n: detected.n }) : t("relays.noneDetected")}
              </p>
            )}
          </>
        )}
        {entry.type === "usbrelay" && (
          <label className="flex items-center gap-2">
            <span className="w-32">{t("relays.fieldPort")}</span>
            <select className={`${field} flex-1`} value={entry.host} onChange={(e) => setEntry({ ...entry, host: e.target.value })} data-relay-host>
              <option value="" />
              {[...new Set([...(entry.host ? [entry.host] : []), ...ports])].map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </label>
        )}
        {(entry.type === "webswitch" || entry.type === "kmtronic") && (
          <label className="flex items-center gap-2">
            <span className="w-32">{t("relays.fieldHost")}</span>
            <input className={`${field} flex-1`} value={entry.host} onChange={(e) => setEntry({ ...entry, host: e.target.value })} data-relay-host />
          </label>
        )}
        {entry.type === "kmtronic" && (
          <>
            <label className="flex items-center gap-2">
              <span className="w-32">{t("relays.fieldUser")}</span>
              <input className={`${field} flex-1`} value={entry.user ?? ""} autoComplete="off" onChange={(e) => setEntry({ ...entry, user: e.target.value })} />
            </label>
            <label className="flex items-center gap-2">
              <span className="w-32">{t("relays.fieldPass")}</span>
              <SecretField
                name="relay_pass"
                className={field}
                value={entry.pass ?? ""}
                stored={entry.pass_set === true}
                clearing={entry.pass_clear === true}
                onChange={(v) => setEntry({ ...entry, pass: v, pass_clear: false })}
                onClear={() => setEntry({ ...entry, pass: "", pass_clear: true })}
              />
            </label>
          </>
        )}
        <fieldset className="flex flex-col gap-1">
          <legend className="mb-1">{t("relays.labels")}</legend>
          {labels.map((l, i) => (
            <input
              key={i}
              className={field}
              value={l}
              placeholder={t("relays.relay", { n: i + 1 })}
              onChange={(e) => setEntry({ ...entry, labels: labels.map((x, j) => (j === i ? e.target.value : x)) })}
              data-relay-label={i + 1}
            />
          ))}
        </fieldset>
        <div className="flex items-center gap-2">
          <button type="button" className={button} onClick={() => void test()} data-relay-test>
            {t("relays.test")}
          </button>
          {testText && <span className="text-xs" data-relay-test-result>{testText}</span>}
        </div>
        {error && <p className="text-xs text-destructive">{error}</p>}
        <div className="flex justify-end gap-2">
          <button type="button" className={button} onClick={props.onClose}>
            {t("relays.cancel")}
          </button>
          <button type="button" className={button} disabled={entry.host.trim() === ""} onClick={() => void save()} data-relay-save>
            {t("relays.save")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
