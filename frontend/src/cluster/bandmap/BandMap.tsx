import { useEffect, useRef, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { storePref } from "../../core/prefs/mirror";
import { localGet } from "../../core/prefs/storage";
import { rigStore } from "../../rig/cat/rig";
import { STATUS_CLASS } from "../spots/ClusterView";
import { clusterFeed, spotKey, type SpotStatus } from "../spots/model";
import type { SpotActions } from "../spots/spotActions";
import { BAND_EDGES_KHZ, bandOfKHz, MAP_BANDS, placeLabels, scaleHeight, scaleMarks, spotsOnBand, yOf } from "./model";

// The bands of the Band Map tab, as a JSON list, and the docked map's band
// when the radio does not tell it.
const TAB_BANDS_KEY = "bandmap.bands";
const DOCK_BAND_KEY = "bandmap.band";
const DEFAULT_TAB_BANDS = ["40m", "20m", "15m"];
const LABEL_ROW = 18;
const PX_PER_KHZ = 4;

function storedBands(): string[] {
  try {
    const v: unknown = JSON.parse(localGet(TAB_BANDS_KEY) ?? "");
    if (Array.isArray(v)) {
      const bands = v.filter((b): b is string => typeof b === "string" && b in BAND_EDGES_KHZ);
      if (bands.length > 0) return bands;
    }
  } catch {
    // Nothing stored yet, or not a list: the default bands.
  }
  return DEFAULT_TAB_BANDS;
}

/** One band's scale with its live spots, coloured by their worked status. */
export function BandScale({ band, actions }: { band: string; actions?: SpotActions }) {
  const t = useT();
  const { spots, worked } = useStore(clusterFeed.store);
  const rig = useStore(rigStore);
  const height = scaleHeight(band, PX_PER_KHZ);
  const placed = placeLabels(spotsOnBand(spots, band), band, height, LABEL_ROW);
  const rigKHz = rig.connected && rig.freq_hz ? rig.freq_hz / 1000 : 0;
  const onBand = rigKHz > 0 && bandOfKHz(rigKHz) === band;
  // The radio's frequency stays in sight as it moves.
  const radioLine = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Only the band's own scroll box moves, never the frame around it.
    const box = radioLine.current?.closest<HTMLElement>("[data-bandmap-scroll]");
    if (onBand && box) box.scrollTop = yOf(rigKHz, band, height) - box.clientHeight / 2;
  }, [onBand, rigKHz, band, height]);
  return (
    <div className="relative font-mono text-xs" style={{ height }} data-bandmap={band} data-spots={placed.length}>
      <div className="absolute top-0 bottom-0 left-14 border-l border-border" aria-hidden="true" />
      {scaleMarks(band).map((f) => (
        <div key={f} className="absolute left-0 w-14 -translate-y-1/2 pr-1 text-right text-muted-foreground" style={{ top: yOf(f, band, height) }}>
          {f}
        </div>
      ))}
      {onBand && (
        <div
          ref={radioLine}
          className="absolute right-0 left-14 border-t-2 border-primary"
          style={{ top: yOf(rigKHz, band, height) }}
          title={t("bandmap.radio", { khz: rigKHz.toFixed(1) })}
          data-bandmap-radio=""
        />
      )}
      {placed.map(({ spot, tick, label }) => {
        const st: SpotStatus | undefined = worked[spotKey(spot)];
        const status = st?.status ?? "";
        return (
          <div key={`${spot.dx_call}-${spot.freq_khz}-${spot.received_at}`}>
            <svg className="pointer-events-none absolute left-14 overflow-visible" style={{ top: 0 }} width="24" height="1" aria-hidden="true">
              <line x1="0" y1={tick} x2="24" y2={label + LABEL_ROW / 2} className="stroke-border" strokeWidth="1" />
            </svg>
            <button
              type="button"
              className={`absolute left-[5.5rem] truncate rounded px-1 text-left hover:bg-accent ${STATUS_CLASS[status] ?? ""}`}
              style={{ top: label, height: LABEL_ROW, right: 0 }}
              title={t("bandmap.spotTitle", {
                call: spot.dx_call,
                khz: spot.freq_khz.toFixed(1),
                status: status ? t(`cluster.st.${status}`) : "",
                comment: spot.comment ?? "",
              })}
              data-call={spot.dx_call}
              data-status={status}
              onClick={() => {
                actions?.pick(spot);
                actions?.tune(spot);
              }}
            >
              {spot.freq_khz.toFixed(1)} {spot.dx_call}
              {st?.new_pota ? ` ${t("cluster.newPota")}` : ""}
              {st?.new_county ? ` ${t("cluster.newCounty")}` : ""}
            </button>
          </div>
        );
      })}
    </div>
  );
}

function BandPicker({ value, onChange, label }: { value: string; onChange(b: string): void; label: string }) {
  return (
    <select
      aria-label={label}
      className="rounded border border-input bg-background px-1 py-0.5 text-xs"
      value={value}
      onChange={(e) => onChange(e.target.value)}
    >
      {MAP_BANDS.map((b) => (
        <option key={b} value={b}>
          {b}
        </option>
      ))}
    </select>
  );
}

/** The Band Map tab: several bands side by side, each chosen by the operator. */
export function BandMapTab({ actions }: { actions?: SpotActions }) {
  const t = useT();
  const [bands, setBands] = useState<string[]>(storedBands);
  const save = (next: string[]) => {
    setBands(next);
    void storePref(TAB_BANDS_KEY, JSON.stringify(next));
  };
  return (
    <div className="flex h-full flex-col" data-testid="bandmap-tab">
      <div className="flex items-center gap-2 border-b border-border px-2 py-1 text-xs">
        <span className="text-muted-foreground">{t("bandmap.legend")}</span>
        <Legend />
        <div className="flex-1" />
        <button
          type="button"
          className="rounded border border-border px-2 py-0.5 hover:bg-accent disabled:opacity-50"
          disabled={bands.length >= 6}
          onClick={() => save([...bands, MAP_BANDS.find((b) => !bands.includes(b)) ?? "20m"])}
        >
          {t("bandmap.addBand")}
        </button>
      </div>
      <div className="flex min-h-0 flex-1 gap-2 overflow-auto p-2">
        {bands.map((band, i) => (
          <section key={`${band}-${i}`} className="flex min-w-[220px] flex-1 flex-col rounded border border-border bg-card" data-bandmap-column={band}>
            <div className="flex items-center gap-1 border-b border-border px-2 py-1">
              <BandPicker value={band} label={t("bandmap.band")} onChange={(b) => save(bands.map((x, j) => (j === i ? b : x)))} />
              <div className="flex-1" />
              {bands.length > 1 && (
                <button
                  type="button"
                  className="rounded px-1 text-muted-foreground hover:bg-accent"
                  aria-label={t("bandmap.removeBand", { band })}
                  title={t("bandmap.removeBand", { band })}
                  onClick={() => save(bands.filter((_, j) => j !== i))}
                >
                  ×
                </button>
              )}
            </div>
            <div className="min-h-0 flex-1 overflow-auto p-1" data-bandmap-scroll="">
              <BandScale band={band} actions={actions} />
            </div>
          </section>
        ))}
      </div>
    </div>
  );
}

function Legend() {
  const t = useT();
  return (
    <>
      {(["new", "new-band", "new-mode", "new-slot", "worked"] as const).map((s) => (
        <span key={s} className={STATUS_CLASS[s]}>
          {t(`cluster.st.${s}`)}
        </span>
      ))}
    </>
  );
}

/** The docked band map: one band, the radio's while it reports one, else the one chosen here. */
export function BandMapDock({ actions, entryBand }: { actions?: SpotActions; entryBand: string }) {
  const t = useT();
  const rig = useStore(rigStore);
  const [chosen, setChosen] = useState(() => localGet(DOCK_BAND_KEY) ?? "");
  const rigBand = rig.connected && rig.freq_hz ? bandOfKHz(rig.freq_hz / 1000) : "";
  const band = rigBand || (chosen in BAND_EDGES_KHZ ? chosen : "") || (entryBand in BAND_EDGES_KHZ ? entryBand : "20m");
  return (
    <div className="flex h-full flex-col" data-testid="bandmap-dock">
      <div className="flex items-center gap-2 border-b border-border px-2 py-1 text-xs">
        <span className="font-semibold">{t("bandmap.title")}</span>
        <BandPicker
          value={band}
          label={t("bandmap.band")}
          onChange={(b) => {
            setChosen(b);
            void storePref(DOCK_BAND_KEY, b);
          }}
        />
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-1" data-bandmap-scroll="">
        <BandScale band={band} actions={actions} />
      </div>
    </div>
  );
}
