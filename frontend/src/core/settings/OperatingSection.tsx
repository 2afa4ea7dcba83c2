import { useCallback, useEffect, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { ConfirmDialog } from "../../logbook/qso/ConfirmDialog";
import { useSettings } from "./context";
import { normaliseLists, type ListsDraft } from "./model";
import { BUTTON, ErrorLine, INPUT } from "./ui";

export interface AntennaBand {
  band: string;
  is_default: boolean;
}

export interface Antenna {
  id: number;
  station_id: number;
  name: string;
  sort_order: number;
  bands: AntennaBand[] | null;
}

export interface Station {
  id: number;
  profile_id: number;
  name: string;
  tx_pwr?: number;
  sort_order: number;
  antennas?: Antenna[];
}

/** The antenna's bands after a tick or a star on `band`. */
export function toggledBands(bands: readonly AntennaBand[], band: string, what: "tick" | "star"): AntennaBand[] {
  const has = bands.some((b) => b.band === band);
  if (what === "tick") return has ? bands.filter((b) => b.band !== band) : [...bands, { band, is_default: false }];
  return bands.map((b) => (b.band === band ? { ...b, is_default: !b.is_default } : b));
}

/** A power typed in watts: empty or not a number leaves it absent. */
export function powerOf(text: string): number | undefined {
  const s = text.trim().replace(",", ".");
  if (s === "") return undefined;
  const n = Number(s);
  return Number.isFinite(n) ? n : undefined;
}

type Editing = { kind: "station"; id: number; name: string; power: string } | { kind: "antenna"; id: number; name: string } | null;
type Confirm = { kind: "station" | "antenna"; id: number } | null;

/**
 * The active profile's rigs, their antennas and the bands each antenna
 * serves, with one default antenna per band. Every change is stored at
 * once; after a band change the whole tree is read again, since a new
 * default clears the star of the antenna that had it.
 */
export function OperatingSection() {
  const t = useT();
  const { drafts } = useSettings();
  const [tree, setTree] = useState<Station[] | null>(null);
  const [editing, setEditing] = useState<Editing>(null);
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [error, setError] = useState("");

  const lists = drafts.get("lists") as ListsDraft | undefined;
  const bands = lists ? normaliseLists(lists).bands : [];

  const refresh = useCallback(async () => {
    const list: Station[] | null = await call("ListOperatingTree");
    setTree(list ?? []);
  }, []);

  useEffect(() => {
    refresh().catch((err) => setError(errorText(err)));
  }, [refresh]);

  const run = async (work: () => Promise<unknown>) => {
    setError("");
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    }
    await refresh().catch((err) => setError(errorText(err)));
  };

  const addRig = () =>
    run(async () => {
      const s: Station = await call("SaveOperatingStation", { id: 0, profile_id: 0, name: t("op.newRig"), sort_order: tree?.length ?? 0 });
      setEditing({ kind: "station", id: s.id, name: s.name, power: "" });
    });

  const addAntenna = (station: Station) =>
    run(async () => {
      const a: Antenna = await call("SaveOperatingAntenna", { id: 0, station_id: station.id, name: t("op.newAntenna"), sort_order: 0, bands: [] });
      setEditing({ kind: "antenna", id: a.id, name: a.name });
    });

  const saveStation = (s: Station, name: string, power: string) =>
    run(async () => {
      const next: Record<string, unknown> = { ...s, name: name.trim() || s.name, tx_pwr: powerOf(power) };
      delete next.antennas;
      if (next.tx_pwr === undefined) delete next.tx_pwr;
      await call("SaveOperatingStation", next);
      setEditing(null);
    });

  const saveAntenna = (a: Antenna, patch: Partial<Antenna>) =>
    run(async () => {
      await call("SaveOperatingAntenna", { ...a, bands: a.bands ?? [], ...patch });
      if (patch.name !== undefined) setEditing(null);
    });

  if (!tree) return <ErrorLine text={error} />;

  return (
    <div className="flex max-w-3xl flex-col gap-3" data-operating-section>
      <p className="text-xs text-muted-foreground">{t("op.hint")}</p>
      {tree.length === 0 && <p className="text-sm text-muted-foreground">{t("op.empty")}</p>}
      {tree.map((s) => (
        <div key={s.id} className="rounded border border-border" data-station={s.name}>
          <div className="flex items-center gap-2 border-b border-border bg-muted/40 px-3 py-1.5">
            {editing?.kind === "station" && editing.id === s.id ? (
              <form
                className="flex flex-1 items-center gap-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  void saveStation(s, editing.name, editing.power);
                }}
              >
                <input
                  autoFocus
                  aria-label={t("op.rigName")}
                  value={editing.name}
                  onChange={(e) => setEditing({ ...editing, name: e.target.value })}
                  className={`${INPUT} w-56`}
                />
                <input
                  aria-label={t("op.power")}
                  inputMode="decimal"
                  placeholder="100"
                  value={editing.power}
                  onChange={(e) => setEditing({ ...editing, power: e.target.value })}
                  className={`${INPUT} w-20`}
                />
                <span className="text-xs text-muted-foreground">W</span>
                <button type="submit" className={BUTTON}>
                  {t("op.save")}
                </button>
                <button type="button" className={BUTTON} onClick={() => setEditing(null)}>
                  {t("settings.cancel")}
                </button>
              </form>
            ) : (
              <>
                <span className="font-medium">{s.name}</span>
                {s.tx_pwr !== undefined && <span className="text-xs text-muted-foreground">{s.tx_pwr} W</span>}
                <span className="ml-auto flex gap-1">
                  <button
                    type="button"
                    className={BUTTON}
                    onClick={() => setEditing({ kind: "station", id: s.id, name: s.name, power: s.tx_pwr === undefined ? "" : String(s.tx_pwr) })}
                  >
                    {t("op.edit")}
                  </button>
                  <button type="button" className={BUTTON} onClick={() => void addAntenna(s)}>
                    {t("op.addAntenna")}
                  </button>
                  <button type="button" className={BUTTON} onClick={() => setConfirm({ kind: "station", id: s.id })}>
                    {t("op.delete")}
                  </button>
                </span>
              </>
            )}
          </div>
          <ul className="flex flex-col gap-2 px-3 py-2">
            {(s.antennas ?? []).map((a) => (
              <li key={a.id} className="flex flex-col gap-1" data-antenna={a.name}>
                <div className="flex items-center gap-2">
                  {editing?.kind === "antenna" && editing.id === a.id ? (
                    <form
                      className="flex items-center gap-2"
                      onSubmit={(e) => {
                        e.preventDefault();
                        void saveAntenna(a, { name: editing.name.trim() || a.name });
                      }}
                    >
                      <input
                        autoFocus
                        aria-label={t("op.antennaName")}
                        value={editing.name}
                        onChange={(e) => setEditing({ ...editing, name: e.target.value })}
                        className={`${INPUT} w-56`}
                      />
                      <button type="submit" className={BUTTON}>
                        {t("op.save")}
                      </button>
                      <button type="button" className={BUTTON} onClick={() => setEditing(null)}>
                        {t("settings.cancel")}
                      </button>
                    </form>
                  ) : (
                    <>
                      <span className="text-sm">{a.name}</span>
                      <span className="ml-auto flex gap-1">
                        <button type="button" className={BUTTON} onClick={() => setEditing({ kind: "antenna", id: a.id, name: a.name })}>
                          {t("op.edit")}
                        </button>
                        <button type="button" className={BUTTON} onClick={() => setConfirm({ kind: "antenna", id: a.id })}>
                          {t("op.delete")}
                        </button>
                      </span>
                    </>
                  )}
                </div>
                <div className="flex flex-wrap gap-1">
                  {bands.map((band) => {
                    const own = (a.bands ?? []).find((b) => b.band === band);
                    return (
                      <span key={band} className="flex items-center rounded border border-border text-xs" data-band={band}>
                        <label className="flex items-center gap-1 px-1.5 py-0.5">
                          <input
                            type="checkbox"
                            className="accent-primary"
                            checked={!!own}
                            onChange={() => void saveAntenna(a, { bands: toggledBands(a.bands ?? [], band, "tick") })}
                          />
                          {band}
                        </label>
                        {own && (
                          <button
                            type="button"
                            aria-pressed={own.is_default}
                            aria-label={t("op.default", { band })}
                            title={t("op.default", { band })}
                            onClick={() => void saveAntenna(a, { bands: toggledBands(a.bands ?? [], band, "star") })}
                            className={`px-1 ${own.is_default ? "text-warning" : "text-muted-foreground"}`}
                          >
                            {own.is_default ? "★" : "☆"}
                          </button>
                        )}
                      </span>
                    );
                  })}
                </div>
              </li>
            ))}
          </ul>
        </div>
      ))}
      <div>
        <button type="button" className={BUTTON} onClick={() => void addRig()}>
          {t("op.addRig")}
        </button>
      </div>
      <ErrorLine text={error} />
      {confirm && (
        <ConfirmDialog
          title={t(confirm.kind === "station" ? "op.deleteRigTitle" : "op.deleteAntennaTitle")}
          text={t(confirm.kind === "station" ? "op.deleteRig" : "op.deleteAntenna")}
          confirm={t("op.delete")}
          onClose={() => setConfirm(null)}
          onConfirm={() =>
            void run(() => call(confirm.kind === "station" ? "DeleteOperatingStation" : "DeleteOperatingAntenna", confirm.id))
          }
        />
      )}
    </div>
  );
}
