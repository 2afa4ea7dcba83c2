#!/usr/bin/env python3
"""Reference rows of H26, WAJA, WAPC and WAIP from ISO 3166-2.

Source: Debian package iso-codes (4.15.0), /usr/share/iso-codes/json/
iso_3166-2.json: the CH- rows (Swiss cantons), JP- rows (Japanese
prefectures), CN- rows (Chinese provincial divisions) and the IT- rows
whose parent is a region (Italian provinces). The town patterns of H26 and
the pattern rows of WAJA and WAPC are this project's own.
Run: apt-get install iso-codes; python3 scripts/awards/iso_codes.py
"""
import json
import re
import sys

import catalog_file as cf

ISO_3166_2 = "/usr/share/iso-codes/json/iso_3166-2.json"

# The main towns of each canton, so that a QTH naming a town finds the
# canton even when the canton itself is not written.
CANTON_TOWNS = {
    "AG": ["Aarau", "Baden", "Wettingen", "Wohlen", "Brugg", "Zofingen", "Rheinfelden"],
    "AI": ["Appenzell", "Oberegg"],
    "AR": ["Herisau", "Teufen", "Speicher", "Heiden"],
    "BE": ["Bern", "Biel", "Bienne", "Thun", "Köniz", "Burgdorf", "Langenthal", "Interlaken"],
    "BL": ["Liestal", "Allschwil", "Reinach", "Muttenz", "Pratteln", "Binningen"],
    "BS": ["Basel", "Riehen", "Bettingen"],
    "FR": ["Fribourg", "Bulle", "Murten", "Morat", "Düdingen", "Estavayer"],
    "GE": ["Geneve", "Geneva", "Genf", "Carouge", "Meyrin", "Vernier", "Lancy"],
    "GL": ["Glarus", "Näfels", "Netstal", "Linthal"],
    "GR": ["Chur", "Davos", "St. Moritz", "Landquart", "Ilanz", "Thusis", "Poschiavo"],
    "JU": ["Delémont", "Porrentruy", "Saignelégier"],
    "LU": ["Luzern", "Lucerne", "Emmen", "Kriens", "Horw", "Sursee", "Willisau"],
    "NE": ["Neuchâtel", "La Chaux-de-Fonds", "Le Locle", "Boudry"],
    "NW": ["Stans", "Hergiswil", "Buochs", "Beckenried"],
    "OW": ["Sarnen", "Engelberg", "Alpnach", "Kerns"],
    "SG": ["St. Gallen", "Rapperswil", "Wil", "Gossau", "Buchs", "Altstätten"],
    "SH": ["Schaffhausen", "Neuhausen", "Stein am Rhein"],
    "SO": ["Solothurn", "Olten", "Grenchen", "Dornach"],
    "SZ": ["Schwyz", "Einsiedeln", "Küssnacht", "Pfäffikon", "Lachen"],
    "TG": ["Frauenfeld", "Kreuzlingen", "Arbon", "Amriswil", "Weinfelden"],
    "TI": ["Bellinzona", "Lugano", "Locarno", "Mendrisio", "Chiasso"],
    "UR": ["Altdorf", "Andermatt", "Erstfeld", "Flüelen"],
    "VD": ["Lausanne", "Yverdon", "Montreux", "Vevey", "Nyon", "Morges", "Renens"],
    "VS": ["Sion", "Sitten", "Brig", "Visp", "Martigny", "Monthey", "Sierre", "Zermatt"],
    "ZG": ["Zug", "Baar", "Cham", "Steinhausen"],
    "ZH": ["Zürich", "Zurich", "Winterthur", "Uster", "Dübendorf", "Dietikon", "Wädenswil"],
}

# Spellings a QTH may use beside the ISO names.
WAJA_PATTERNS = {"28": r"(?i)\bhyou?go\b"}
WAPC_PATTERNS = {
    "NM": r"(?i)\b(inner\s+mongolia|nei\s*mongol)\b",
    "XZ": r"(?i)\b(tibet|xizang)\b",
}

# Italian provinces the award still counts that are no longer in ISO 3166-2:
# Aosta (the region acts as its province) and the Sardinian provinces of
# 2005-2016; Sud Sardegna, their successor, is not an award province.
ITALY_EXTRA = [
    ("AO", "Aosta", "23"),
    ("CI", "Carbonia-Iglesias", "88"),
    ("OG", "Ogliastra", "88"),
    ("OT", "Olbia-Tempio", "88"),
    ("VS", "Medio Campidano", "88"),
]
ITALY_LEFT_OUT = {"SU"}

# Administrative words after Chinese names ("Anhui Sheng"): a QTH names the
# province without them.
CN_SUFFIX = re.compile(r"\s+(Sheng|Shi|SAR|(Zhuangzu |Huizi |Uygur )?Zizhiqu)$")


def load():
    with open(ISO_3166_2, encoding="utf-8") as f:
        return json.load(f)["3166-2"]


def country(rows, cc):
    return [r for r in rows if r["code"].startswith(cc + "-")]


def town_pattern(towns):
    return r"(?i)\b(" + "|".join(re.escape(t).replace(r"\ ", r"\s+") for t in towns) + r")\b"


def h26(rows):
    out = []
    for r in country(rows, "CH"):
        code = r["code"][3:]
        if code not in CANTON_TOWNS:
            print(f"h26.json: no towns for canton {code}", file=sys.stderr)
        out.append(cf.row(code, r["name"], 287, pattern=town_pattern(CANTON_TOWNS.get(code, []))))
    return out


def waja(rows):
    out = []
    for r in country(rows, "JP"):
        code = str(int(r["code"][3:]))
        out.append(cf.row(code, r["name"], 0, pattern=WAJA_PATTERNS.get(code, "")))
    return out


def wapc(rows):
    out = []
    for r in country(rows, "CN"):
        code = r["code"][3:]
        out.append(cf.row(code, CN_SUFFIX.sub("", r["name"]), 318, group="China Provinces",
                          pattern=WAPC_PATTERNS.get(code, "")))
    return out


def waip(rows):
    italy = country(rows, "IT")
    regions = {r["code"][3:]: r["name"] for r in italy if "parent" not in r}
    provinces = [(r["code"][3:], r["name"], r["parent"]) for r in italy if "parent" in r]
    provinces = [p for p in provinces if p[0] not in ITALY_LEFT_OUT] + ITALY_EXTRA
    provinces.sort()
    return [cf.row(code, name, 248, group=regions[parent]) for code, name, parent in provinces]


if __name__ == "__main__":
    rows = load()
    for name, make, want in (("h26.json", h26, 26), ("waja.json", waja, 47), ("wapc.json", wapc, 34),
                             ("waip.json", waip, 110)):
        refs = make(rows)
        cf.expect(name, refs, want)
        cf.set_references(name, refs)
