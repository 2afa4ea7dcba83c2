import { useEffect } from "react";

import { clusterFeed } from "./model";

/** Keeps the page's cluster feed listening while the page runs. */
export function ClusterHost() {
  useEffect(() => clusterFeed.start(), []);
  return null;
}
