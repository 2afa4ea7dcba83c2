// English texts of the maps, band maps, statistics and entry details.
import { bandmapEn } from "../bandmap/bandmap.en";
import { detailsEn } from "../logbook/details.en";
import { mapsEn } from "../maps/maps.en";
import { statsEn } from "../stats/stats.en";

export const viewsEn: Record<string, string> = { ...bandmapEn, ...detailsEn, ...mapsEn, ...statsEn };
