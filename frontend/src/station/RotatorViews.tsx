// The rotator's views: the heading read every 3 s, the header's pill, the
// entry strip's bearing pill, the compass (a great-circle map centred on
// the operator's locator with the heading and the target) and the Station
// Control card. Every turn passes no elevation.
import { useEffect, useMemo, useState, type MouseEvent } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { gridToLatLon } from "../logbook/qso/geo";
import { Store } from "../logbook/qso/store";
import { azimuthalWorld } from "../refdata/maps/azimuthal";
import { bearings, dialBearing, NO_ELEVATION, turnTarget, typedHeading, type RotatorHeading } from "./rotator";
import { usePolled } from "./usePolled";

export const ROTATOR_POLL_MS = 3000;

/** Whether the last heading read found the rotator enabled: the entry strip's bearing pill shows then. */
export const rotatorShown = new Store<{ enabled: boolean }>({ enabled: false });

/** The heading every 3 s; null while the core has none to give. */
export function useRotatorHeading(): [RotatorHeading | null, () => void] {
  const polled = usePolled<RotatorHeading>(() => call("GetRotatorHeading"), ROTATOR_POLL_MS);
  const enabled = polled[0]?.enabled === true;
  useEffect(() => rotatorShown.set({ enabled }), [enabled]);
  return polled;
}

/** Turns the rotator; the error's text, or "" when the turn was sent. */
export async function turnTo(azimuth: number): Promise<string> {
  try {
    await call("RotatorGoTo", azimuth, NO_ELEVATION);
    return "";
  } catch (err) {
    return errorText(err);
  }
}

async function stopRotator(): Promise<string> {
  try {
    await call("RotatorStop");
    return "";
  } catch (err) {
    return errorText(err);
  }
}

const PILL = "flex h-7 items-center gap-1 rounded border border-border px-2 text-xs disabled:opacity-50";

/** The header's rotator pill: the azimuth, a no-position notice, or inactive while off. */
export function RotatorPill({ heading, onOpen }: { heading: RotatorHeading | null; onOpen(): void }) {
  const t = useT();
  const on = heading?.enabled === true;
  const text = !on ? t("rot.pillOff") : heading.ok ? t("rot.pill", { az: heading.azimuth }) : t("rot.pillNoPosition");
  return (
    <button type="button" className={`${PILL} hover:bg-accent`} disabled={!on} title={t("rot.pillTitle")} onClick={onOpen} data-rotator-pill={on ? (heading.ok ? "ok" : "none") : "off"}>
      {text}
    </button>
  );
}

/** The entry strip's bearing pill: short path, long path and stop, from the operator's locator to the other station's. */
export function BearingPill(props: { myLocator: string; theirLocator: string; onError(text: string): void }) {
  const t = useT();
  const b = bearings(props.myLocator, props.theirLocator);
  const act = (run: () => Promise<string>) => void run().then((e) => e && props.onError(e));
  return (
    <span className="flex items-end gap-1 self-end" data-bearing-pill title={b ? undefined : t("rot.noBearing")}>
      <button type="button" className={PILL} disabled={!b} title={t("rot.spTitle")} onClick={() => b && act(() => turnTo(b.short))} data-bearing="short">
        {b ? t("rot.sp", { deg: b.short }) : "—"}
      </button>
      <button type="button" className={PILL} disabled={!b} title={t("rot.lpTitle")} onClick={() => b && act(() => turnTo(b.long))} data-bearing="long">
        {b ? t("rot.lp", { deg: b.long }) : "LP"}
      </button>
      <button type="button" className={PILL} disabled={!b} title={t("rot.stopTitle")} onClick={() => act(stopRotator)}>
        {t("rot.stop")}
      </button>
    </span>
  );
}

const DIAL = 240;

/** The compass: the world from the operator's locator, the heading and the target; a click turns there. */
export function Compass(props: { locator: string; heading: RotatorHeading | null; target: number | null; onTurn(deg: number): void }) {
  const t = useT();
  const home = gridToLatLon(props.locator);
  const world = useMemo(() => (home ? azimuthalWorld(home, DIAL) : null), [home?.lat, home?.lon]);
  const c = DIAL / 2;
  const r = c - 4;
  const ray = (deg: number, len: number) => {
    const a = (deg * Math.PI) / 180;
    return { x: c + Math.sin(a) * len, y: c - Math.cos(a) * len };
  };
  const click = (e: MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const scale = DIAL / box.width;
    props.onTurn(dialBearing((e.clientX - box.left) * scale - c, (e.clientY - box.top) * scale - c));
  };
  const az = props.heading?.ok ? props.heading.azimuth : null;
  const needle = az !== null ? ray(az, r) : null;
  const aim = props.target !== null ? ray(props.target, r) : null;
  return (
    <svg viewBox={`0 0 ${DIAL} ${DIAL}`} className="h-48 w-48 cursor-crosshair" role="img" aria-label={t("rot.dialTitle")} onClick={click} data-compass>
      <title>{t("rot.dialTitle")}</title>
      <circle cx={c} cy={c} r={r} className="fill-muted stroke-border" />
      {world && (
        <>
          <path d={world.graticule} className="fill-none stroke-border" strokeWidth={0.4} />
          <path d={world.land} className="fill-primary/15 stroke-muted-foreground" strokeWidth={0.4} />
        </>
      )}
      {["N", "E", "S", "W"].map((label, i) => {
        const p = ray(i * 90, r - 10);
        return (
          <text key={label} x={p.x} y={p.y + 4} textAnchor="middle" className="fill-muted-foreground text-[11px]">
            {label}
          </text>
        );
      })}
      {aim && <line x1={c} y1={c} x2={aim.x} y2={aim.y} className="stroke-warning" strokeWidth={2} strokeDasharray="4 3" data-compass-target={props.target} />}
      {needle && <line x1={c} y1={c} x2={needle.x} y2={needle.y} className="stroke-primary" strokeWidth={3} data-compass-heading={az} />}
      <circle cx={c} cy={c} r={3} className="fill-primary" />
    </svg>
  );
}

/** The main window's rotor panel. */
export function CompassPanel({ locator, target, heading }: { locator: string; target: number | null; heading: RotatorHeading | null }) {
  const t = useT();
  const [error, setError] = useState("");
  if (!heading?.enabled) return null;
  return (
    <section className="flex items-center gap-3 border-b border-border bg-card px-3 py-2 text-sm" data-compass-panel>
      <Compass locator={locator} heading={heading} target={target} onTurn={(deg) => void turnTo(deg).then(setError)} />
      <div className="flex flex-col gap-1">
        <span className="text-2xl tabular-nums">{heading.ok ? `${heading.azimuth}°` : "—"}</span>
        {target !== null && <span className="text-xs text-muted-foreground">{t("rot.target", { deg: target })}</span>}
        {error && (
          <p role="alert" className="text-xs text-danger select-text">
            {error}
          </p>
        )}
      </div>
    </section>
  );
}

const CARDINALS: [string, number][] = [
  ["N", 0],
  ["E", 90],
  ["S", 180],
  ["W", 270],
];

/** The Station Control card: compass, azimuth, N E S W, a typed heading and Stop. */
export function RotatorCard({ heading, locator }: { heading: RotatorHeading; locator: string }) {
  const t = useT();
  const [typed, setTyped] = useState("");
  const [error, setError] = useState("");
  const [target, setTarget] = useState<number | null>(null);
  const go = (value: string | number) => {
    const deg = turnTarget(value);
    if (deg === null) return;
    setTarget(deg);
    void turnTo(deg).then(setError);
  };
  return (
    <div className="flex flex-col items-center gap-2 text-sm" data-rotator-card>
      <Compass locator={locator} heading={heading} target={target} onTurn={go} />
      <span className="text-3xl tabular-nums" data-rotator-azimuth>
        {heading.ok ? `${heading.azimuth}°` : "—"}
      </span>
      <div className="flex gap-1">
        {CARDINALS.map(([label, deg]) => (
          <button key={label} type="button" className="rounded border border-border px-2 py-0.5 hover:bg-accent" onClick={() => go(deg)} data-rotator-go={label}>
            {label}
          </button>
        ))}
      </div>
      <form
        className="flex gap-1"
        onSubmit={(e) => {
          e.preventDefault();
          const deg = typedHeading(typed);
          if (deg === null) {
            setError(t("rot.headingBad"));
            return;
          }
          go(deg);
        }}
      >
        <input
          className="w-20 rounded border border-input bg-background px-2 py-0.5"
          inputMode="numeric"
          aria-label={t("rot.headingField")}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
        <button type="submit" className="rounded border border-border px-2 py-0.5 hover:bg-accent">
          {t("rot.goTo")}
        </button>
        <button type="button" className="rounded border border-border px-2 py-0.5 hover:bg-accent" onClick={() => void stopRotator().then(setError)}>
          {t("rot.stop")}
        </button>
      </form>
      {error && (
        <p role="alert" className="text-xs text-danger select-text">
          {error}
        </p>
      )}
    </div>
  );
}
