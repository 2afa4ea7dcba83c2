// English texts of the maps, band maps, statistics and entry details.
import { bandmapEn } from "../../cluster/bandmap/bandmap.en";
import { detailsEn } from "../../logbook/qso/details.en";
import { mapsEn } from "../../refdata/maps/maps.en";
import { statsEn } from "../../logbook/stats/stats.en";

export const viewsEn: Record<string, string> = { ...bandmapEn, ...detailsEn, ...mapsEn, ...statsEn };
