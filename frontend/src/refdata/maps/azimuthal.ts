// The world seen from one place, azimuthal equidistant (every straight line
// from the centre is a bearing), drawn from the built-in coastlines.
import { geoAzimuthalEquidistant, geoGraticule10, geoPath, type GeoPath, type GeoProjection } from "d3-geo";

import type { LatLon } from "../../logbook/qso/geo";
import { landShape } from "./land";

export interface AzimuthalWorld {
  projection: GeoProjection;
  path: GeoPath;
  sphere: string;
  graticule: string;
  land: string;
}

/** The drawing of the world centred on `home`, fitted into a square of `size` with a margin of 4. */
export function azimuthalWorld(home: LatLon, size: number): AzimuthalWorld {
  const projection = geoAzimuthalEquidistant()
    .rotate([-home.lon, -home.lat])
    .fitExtent(
      [
        [4, 4],
        [size - 4, size - 4],
      ],
      { type: "Sphere" },
    );
  const path = geoPath(projection);
  return {
    projection,
    path,
    sphere: path({ type: "Sphere" }) ?? "",
    graticule: path(geoGraticule10()) ?? "",
    land: path(landShape()) ?? "",
  };
}
