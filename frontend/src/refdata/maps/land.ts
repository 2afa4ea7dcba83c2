// The coastlines of both maps: Natural Earth's land at 1:50 million (fine enough for
// the locator map's few hundred kilometres), as
// the world-atlas package ships it, read once.
import type { FeatureCollection, Feature, Geometry } from "geojson";
import { feature } from "topojson-client";
import type { Topology, GeometryCollection } from "topojson-specification";
import landTopology from "world-atlas/land-50m.json";

type Land = Feature<Geometry> | FeatureCollection<Geometry>;
let land: Land | null = null;

export function landShape(): Land {
  if (!land) {
    const topo = landTopology as unknown as Topology<{ land: GeometryCollection }>;
    land = feature(topo, topo.objects.land);
  }
  return land;
}
