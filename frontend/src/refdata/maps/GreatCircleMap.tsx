import { useMemo } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { gridToLatLon } from "../../logbook/qso/geo";
import { azimuthalWorld } from "./azimuthal";
import { paths } from "./model";
import { useCallPosition } from "./useCallPosition";

const SIZE = 400;

/**
 * The Main tab's great-circle map: the world seen from the station's
 * locator (azimuthal equidistant, so every straight line from the centre is
 * a bearing), with the short path to the call in the entry strip, its
 * heading and distance. Drawn from built-in coastlines: no map server.
 */
export function GreatCircleMap({ locator, callsign }: { locator: string; callsign: string }) {
  const t = useT();
  const home = gridToLatLon(locator);
  const place = useCallPosition(callsign);
  const drawn = useMemo(() => (home ? azimuthalWorld(home, SIZE) : null), [home?.lat, home?.lon]);

  if (!home || !drawn) {
    return (
      <div className="flex h-full items-center justify-center p-4 text-sm text-muted-foreground" data-testid="map1">
        {t("maps.noLocator")}
      </div>
    );
  }

  const route = place ? paths(home, place) : null;
  const target = place ? drawn.projection([place.lon, place.lat]) : null;
  const line = place
    ? drawn.path({
        type: "LineString",
        coordinates: [
          [home.lon, home.lat],
          [place.lon, place.lat],
        ],
      })
    : null;
  const centre = SIZE / 2;
  return (
    <div className="flex h-full flex-col" data-testid="map1" data-locator={locator.toUpperCase()}>
      <svg viewBox={`0 0 ${SIZE} ${SIZE}`} className="min-h-0 flex-1" role="img" aria-label={t("maps.gcTitle", { locator: locator.toUpperCase() })}>
        <path d={drawn.sphere} className="fill-muted stroke-border" />
        <path d={drawn.graticule} className="fill-none stroke-border" strokeWidth={0.4} />
        <path d={drawn.land} className="fill-primary/15 stroke-muted-foreground" strokeWidth={0.4} data-map-land="" />
        {line && <path d={line} className="fill-none stroke-primary" strokeWidth={2} data-map-path="" />}
        {target && <circle cx={target[0]} cy={target[1]} r={4} className="fill-danger" data-map-target="" />}
        <circle cx={centre} cy={centre} r={4} className="fill-primary" />
      </svg>
      <div className="flex flex-wrap gap-x-4 border-t border-border px-2 py-1 font-mono text-xs" data-testid="map1-facts">
        <span>{t("maps.from", { locator: locator.toUpperCase() })}</span>
        {route && place ? (
          <>
            <span data-map-call="">{callsign.trim().toUpperCase()}</span>
            {place.country && <span>{place.country}</span>}
            <span data-map-short={route.shortDeg}>{t("maps.short", { deg: route.shortDeg, km: route.shortKm })}</span>
            <span data-map-long={route.longDeg}>{t("maps.long", { deg: route.longDeg, km: route.longKm })}</span>
          </>
        ) : (
          <span className="text-muted-foreground">{t("maps.typeCall")}</span>
        )}
      </div>
    </div>
  );
}
