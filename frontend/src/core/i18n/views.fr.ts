// French texts of the maps, band maps, statistics and entry details.
import { bandmapFr } from "../../cluster/bandmap/bandmap.fr";
import { detailsFr } from "../../logbook/qso/details.fr";
import { mapsFr } from "../../refdata/maps/maps.fr";
import { statsFr } from "../../logbook/stats/stats.fr";

export const viewsFr: Record<string, string> = { ...bandmapFr, ...detailsFr, ...mapsFr, ...statsFr };
