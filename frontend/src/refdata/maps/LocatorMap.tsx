import { geoEquirectangular, geoPath } from "d3-geo";
import { useEffect, useMemo, useState } from "react";

import { call } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { gridToLatLon } from "../../logbook/qso/geo";
import { landShape } from "./land";
import { squareAt, squaresIn, squaresOf, windowAround, type SquareState } from "./model";
import { useCallPosition } from "./useCallPosition";

const WIDTH = 540;
const HEIGHT = 360;
// The contacts of one band read for the map, at most.
const BAND_LIMIT = 100_000;

const EMPTY: SquareState = { worked: new Set(), confirmed: new Set() };

/** The squares of the band's contacts, read again whenever the log changed (`revision`). */
function useBandSquares(band: string, revision: unknown): SquareState {
  const [state, setState] = useState<SquareState>(EMPTY);
  useEffect(() => {
    if (!band) {
      setState(EMPTY);
      return;
    }
    let live = true;
    // Only contacts with a locator: the rest has no square to show.
    const conditions = [
      { field: "band", op: "eq", value: band },
      { field: "grid", op: "notempty", value: "" },
    ];
    call("ListQSOFiltered", { conditions, match: "AND", limit: BAND_LIMIT, offset: 0 }).then(
      (rows: unknown) => live && setState(squaresOf(Array.isArray(rows) ? (rows as Record<string, unknown>[]) : [])),
      () => live && setState(EMPTY),
    );
    return () => {
      live = false;
    };
  }, [band, revision]);
  return state;
}

/**
 * The Main tab's locator map: the grid squares around the call in the entry
 * strip (around the station while none is typed), those worked on the
 * strip's band filled, those confirmed filled darker, the call's square
 * outlined.
 */
export function LocatorMap({ locator, callsign, band, revision }: { locator: string; callsign: string; band: string; revision: unknown }) {
  const t = useT();
  const home = gridToLatLon(locator);
  const place = useCallPosition(callsign);
  const squares = useBandSquares(band, revision);
  const centre = place ?? home ?? { lat: 0, lon: 0 };
  const win = windowAround(centre);
  const projection = useMemo(
    () =>
      geoEquirectangular()
        .scale(1)
        .translate([0, 0])
        .precision(0.5),
    [],
  );
  // Fit the window: x grows east, y grows south.
  const sx = WIDTH / (win.east - win.west);
  const sy = HEIGHT / (win.north - win.south);
  const x = (lon: number) => (lon - win.west) * sx;
  const y = (lat: number) => (win.north - lat) * sy;
  const landPath = useMemo(() => {
    const p = projection
      .scale((180 / Math.PI) * sx)
      .translate([-win.west * sx, win.north * sx])
      .clipExtent([
        [0, 0],
        [WIDTH, (HEIGHT * sx) / sy],
      ]);
    // Drawn at the east-west scale, then stretched north-south by sy / sx.
    return geoPath(p)(landShape()) ?? "";
  }, [projection, win.west, win.north, sx, sy]);
  const callSquare = place ? squareAt(place) : "";
  const homeSquare = home ? squareAt(home) : "";
  const cells = squaresIn(win);
  return (
    <div className="flex h-full flex-col" data-testid="map2" data-band={band}>
      <svg viewBox={`0 0 ${WIDTH} ${HEIGHT}`} className="min-h-0 flex-1 bg-muted" role="img" aria-label={t("maps.gridTitle", { band })}>
        <g transform={`scale(1 ${sy / sx})`}>
          <path d={landPath} className="fill-primary/15" data-map-land="" />
        </g>
        {cells.map(({ square, corner }) => {
          const state = squares.confirmed.has(square) ? "confirmed" : squares.worked.has(square) ? "worked" : "";
          return (
            <g key={square} data-square={square} data-state={state}>
              <rect
                x={x(corner.lon)}
                y={y(corner.lat + 1)}
                width={2 * sx}
                height={sy}
                className={
                  state === "confirmed"
                    ? "fill-success/60 stroke-border"
                    : state === "worked"
                      ? "fill-caution/50 stroke-border"
                      : "fill-transparent stroke-border"
                }
                strokeWidth={0.4}
              />
              <text x={x(corner.lon) + sx} y={y(corner.lat + 0.5) + 3} textAnchor="middle" className="fill-muted-foreground" fontSize={8}>
                {square}
              </text>
            </g>
          );
        })}
        {homeSquare && <SquareMark square={homeSquare} x={x} y={y} sx={sx} sy={sy} className="stroke-primary" attr="data-home-square" />}
        {callSquare && <SquareMark square={callSquare} x={x} y={y} sx={sx} sy={sy} className="stroke-danger" attr="data-call-square" />}
      </svg>
      <div className="flex flex-wrap items-center gap-x-4 border-t border-border px-2 py-1 text-xs" data-testid="map2-facts">
        <span className="font-semibold">{band || "—"}</span>
        <span data-worked-count={squares.worked.size}>{t("maps.worked", { n: squares.worked.size })}</span>
        <span data-confirmed-count={squares.confirmed.size}>{t("maps.confirmed", { n: squares.confirmed.size })}</span>
        {callSquare && <span className="font-mono">{t("maps.callSquare", { call: callsign.trim().toUpperCase(), square: callSquare })}</span>}
      </div>
    </div>
  );
}

function SquareMark(p: {
  square: string;
  x(lon: number): number;
  y(lat: number): number;
  sx: number;
  sy: number;
  className: string;
  attr: string;
}) {
  const c = gridToLatLon(p.square);
  if (!c) return null;
  return (
    <rect
      x={p.x(c.lon - 1)}
      y={p.y(c.lat + 0.5)}
      width={2 * p.sx}
      height={p.sy}
      className={`fill-none ${p.className}`}
      strokeWidth={2.5}
      {...{ [p.attr]: p.square }}
    />
  );
}
