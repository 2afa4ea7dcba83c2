// One card of the Station Control tab, as every kind of device offers it.
import type { ReactNode } from "react";

export interface StationCard {
  /** Stable across polls: the layout stores the order by it. */
  id: string;
  title: string;
  body: ReactNode;
}

export type CardSource = () => StationCard[];
