import { useCallback, useEffect, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { ConfirmDialog } from "../../logbook/qso/ConfirmDialog";
import { BUTTON, ClearSecret, ErrorLine, INPUT, Labelled } from "../../core/settings/ui";
import { DEFAULT_PORT, type ServerConfig, type ServerStatus } from "./model";

// The password never comes back from the core: the field starts empty and
// an empty field keeps the stored password.

function blankServer(sortOrder: number): ServerConfig {
  return { id: 0, name: "", host: "", port: DEFAULT_PORT, login_override: "", init_commands: "", enabled: true, sort_order: sortOrder };
}

/** The "DX Cluster" section of the preferences: the saved nodes. */
export function ClusterSection() {
  const t = useT();
  const [servers, setServers] = useState<ServerConfig[]>([]);
  const [statuses, setStatuses] = useState<ServerStatus[]>([]);
  const [auto, setAuto] = useState(false);
  const [editing, setEditing] = useState<ServerConfig | null>(null);
  const [deleting, setDeleting] = useState<ServerConfig | null>(null);
  const [profileCall, setProfileCall] = useState("");
  const [error, setError] = useState("");

  const reload = useCallback(async () => {
    try {
      const [list, st] = await Promise.all([call("ListClusterServers"), call("GetClusterStatus")]);
      setServers(Array.isArray(list) ? (list as ServerConfig[]) : []);
      setStatuses(Array.isArray(st) ? (st as ServerStatus[]) : []);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    Promise.all([call("ListClusterServers"), call("GetClusterAutoConnect"), call("GetClusterStatus")])
      .then(([list, on_, st]) => {
        setServers(Array.isArray(list) ? (list as ServerConfig[]) : []);
        setAuto(on_ === true);
        setStatuses(Array.isArray(st) ? (st as ServerStatus[]) : []);
      })
      .catch((e) => setError(errorText(e)));
    call("GetActiveProfile")
      .then((p) => setProfileCall(typeof (p as { callsign?: unknown })?.callsign === "string" ? (p as { callsign: string }).callsign : ""))
      .catch(() => setProfileCall(""));
    return on("cluster:state", () => void reload());
  }, [reload]);

  const save = async (s: ServerConfig) => {
    setError("");
    try {
      await call("SaveClusterServer", s);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      await reload();
    }
  };

  const move = async (index: number, by: number) => {
    const a = servers[index];
    const b = servers[index + by];
    if (!a || !b) return;
    // Two saves with the positions swapped; equal positions get distinct ones.
    const [pa, pb] = a.sort_order === b.sort_order ? [index + by, index] : [b.sort_order, a.sort_order];
    setError("");
    try {
      await call("SaveClusterServer", { ...a, sort_order: pa });
      await call("SaveClusterServer", { ...b, sort_order: pb });
    } catch (e) {
      setError(errorText(e));
    }
    await reload();
  };

  const stateOf = (id: number) => statuses.find((s) => s.server_id === id);

  return (
    <div className="flex flex-col gap-3" data-testid="cluster-section">
      <label className="flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={auto}
          data-testid="cluster-autoconnect"
          onChange={(e) => {
            const v = e.target.checked;
            setAuto(v);
            call("SetClusterAutoConnect", v).catch((err) => setError(errorText(err)));
          }}
        />
        {t("cluster.autoConnect")}
      </label>
      <table className="w-full text-sm" data-testid="cluster-servers">
        <tbody>
          {servers.map((s, i) => {
            const st = stateOf(s.id);
            return (
              <tr key={s.id} className="border-t border-border" data-server={s.name}>
                <td className="px-1">
                  <input
                    type="checkbox"
                    aria-label={t("cluster.enabled")}
                    checked={s.enabled}
                    onChange={(e) => void save({ ...s, enabled: e.target.checked })}
                  />
                </td>
                <td className="px-1 font-semibold">{s.name}</td>
                <td className="px-1 font-mono">
                  {s.host}:{s.port}
                </td>
                <td className="px-1 text-xs" data-testid="server-state">
                  {st ? t(`cluster.state.${st.state}`) : t("cluster.state.stopped")}
                </td>
                <td className="flex gap-1 px-1">
                  <button type="button" className={BUTTON} disabled={i === 0} onClick={() => void move(i, -1)} aria-label={t("cluster.up")}>
                    ↑
                  </button>
                  <button type="button" className={BUTTON} disabled={i === servers.length - 1} onClick={() => void move(i, 1)} aria-label={t("cluster.down")}>
                    ↓
                  </button>
                  <button type="button" className={BUTTON} onClick={() => setEditing({ ...s })}>
                    {t("cluster.edit")}
                  </button>
                  <button type="button" className={BUTTON} onClick={() => setDeleting(s)}>
                    {t("cluster.delete")}
                  </button>
                  <button
                    type="button"
                    className={BUTTON}
                    onClick={() =>
                      void call(st ? "DisconnectClusterServer" : "ConnectClusterServer", s.id)
                        .catch((e) => setError(errorText(e)))
                        .finally(() => void reload())
                    }
                  >
                    {st ? t("cluster.disconnect") : t("cluster.connect")}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div>
        <button type="button" className={BUTTON} data-testid="cluster-add" onClick={() => setEditing(blankServer(servers.length))}>
          {t("cluster.add")}
        </button>
      </div>
      <ErrorLine text={error} />
      {editing && (
        <ServerEditor
          server={editing}
          profileCall={profileCall}
          onCancel={() => setEditing(null)}
          onSave={async (s) => {
            if (await save(s)) setEditing(null);
          }}
        />
      )}
      {deleting && (
        <ConfirmDialog
          title={t("cluster.deleteTitle")}
          text={t("cluster.deleteText", { name: deleting.name })}
          confirm={t("cluster.delete")}
          onClose={() => setDeleting(null)}
          onConfirm={() => {
            const id = deleting.id;
            setDeleting(null);
            call("DeleteClusterServer", id)
              .catch((e) => setError(errorText(e)))
              .finally(() => void reload());
          }}
        />
      )}
    </div>
  );
}

function ServerEditor(props: { server: ServerConfig; profileCall: string; onCancel(): void; onSave(s: ServerConfig): Promise<void> }) {
  const t = useT();
  const [s, setS] = useState<ServerConfig>({ ...props.server, password: "" });
  const [error, setError] = useState("");
  const set = (patch: Partial<ServerConfig>) => setS((cur) => ({ ...cur, ...patch }));

  const submit = () => {
    const name = s.name.trim();
    const host = s.host.trim();
    if (!name || !host) {
      setError(t("cluster.needNameHost"));
      return;
    }
    const out: ServerConfig = { ...s, name, host, login_override: s.login_override.toUpperCase() };
    if (!out.password) delete out.password;
    void props.onSave(out);
  };

  return (
    <div className="grid grid-cols-[auto_1fr] items-center gap-2 rounded border border-border p-3" data-testid="cluster-editor">
      <Labelled label={t("cluster.name")}>
        <input className={INPUT} value={s.name} onChange={(e) => set({ name: e.target.value })} data-testid="server-name" />
      </Labelled>
      <Labelled label={t("cluster.host")}>
        <input className={INPUT} value={s.host} onChange={(e) => set({ host: e.target.value })} data-testid="server-host" />
      </Labelled>
      <Labelled label={t("cluster.port")}>
        <input
          className={INPUT}
          type="number"
          value={s.port}
          onChange={(e) => set({ port: Math.trunc(Number(e.target.value)) || 0 })}
          data-testid="server-port"
        />
      </Labelled>
      <Labelled label={t("cluster.login")}>
        <input
          className={INPUT}
          value={s.login_override}
          placeholder={props.profileCall}
          onChange={(e) => set({ login_override: e.target.value })}
          data-testid="server-login"
        />
      </Labelled>
      <Labelled label={t("cluster.password")}>
        <span className="flex gap-2">
          <input
            className={`${INPUT} min-w-0 flex-1`}
            type="password"
            autoComplete="off"
            value={s.password ?? ""}
            placeholder={s.password_clear ? t("secret.cleared") : s.id ? t("cluster.passwordKept") : ""}
            onChange={(e) => set({ password: e.target.value, password_clear: false })}
            data-testid="server-password"
          />
          {s.id !== 0 && (
            <ClearSecret name="password" pending={s.password_clear === true} onClear={() => set({ password: "", password_clear: true })} />
          )}
        </span>
      </Labelled>
      <Labelled label={t("cluster.init")}>
        <textarea className={INPUT} rows={3} value={s.init_commands} onChange={(e) => set({ init_commands: e.target.value })} />
      </Labelled>
      <Labelled label={t("cluster.enabled")}>
        <input type="checkbox" checked={s.enabled} onChange={(e) => set({ enabled: e.target.checked })} className="justify-self-start" />
      </Labelled>
      <div className="col-span-2">
        <ErrorLine text={error} />
      </div>
      <div className="col-span-2 flex justify-end gap-2">
        <button type="button" className={BUTTON} onClick={props.onCancel}>
          {t("cluster.cancel")}
        </button>
        <button type="button" className={BUTTON} onClick={submit} data-testid="server-save">
          {t("cluster.save")}
        </button>
      </div>
    </div>
  );
}
