// French texts of the maps, band maps, statistics and entry details.
import { bandmapFr } from "../bandmap/bandmap.fr";
import { detailsFr } from "../logbook/details.fr";
import { mapsFr } from "../maps/maps.fr";
import { statsFr } from "../stats/stats.fr";

export const viewsFr: Record<string, string> = { ...bandmapFr, ...detailsFr, ...mapsFr, ...statsFr };
