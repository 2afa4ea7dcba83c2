#!/usr/bin/env python3
"""Reference rows of DDFM and RAC, from the program's own fixed tables.

Source: the departments of metropolitan France (the same table as the
built-in DDFM list) and the Canadian provinces and territories (the same
table as the "ca_provinces" preset). No download; run it after changing a
table: python3 scripts/awards/fixed_lists.py
"""
import catalog_file as cf

DEPARTMENTS = [
    ("D01", "Ain"), ("D02", "Aisne"), ("D03", "Allier"), ("D04", "Alpes-de-Haute-Provence"),
    ("D05", "Hautes-Alpes"), ("D06", "Alpes-Maritimes"), ("D07", "Ardèche"), ("D08", "Ardennes"),
    ("D09", "Ariège"), ("D10", "Aube"), ("D11", "Aude"), ("D12", "Aveyron"), ("D13", "Bouches-du-Rhône"),
    ("D14", "Calvados"), ("D15", "Cantal"), ("D16", "Charente"), ("D17", "Charente-Maritime"), ("D18", "Cher"),
    ("D19", "Corrèze"), ("D2A", "Corse-du-Sud"), ("D2B", "Haute-Corse"), ("D21", "Côte-d'Or"),
    ("D22", "Côtes-d'Armor"), ("D23", "Creuse"), ("D24", "Dordogne"), ("D25", "Doubs"), ("D26", "Drôme"),
    ("D27", "Eure"), ("D28", "Eure-et-Loir"), ("D29", "Finistère"), ("D30", "Gard"), ("D31", "Haute-Garonne"),
    ("D32", "Gers"), ("D33", "Gironde"), ("D34", "Hérault"), ("D35", "Ille-et-Vilaine"), ("D36", "Indre"),
    ("D37", "Indre-et-Loire"), ("D38", "Isère"), ("D39", "Jura"), ("D40", "Landes"), ("D41", "Loir-et-Cher"),
    ("D42", "Loire"), ("D43", "Haute-Loire"), ("D44", "Loire-Atlantique"), ("D45", "Loiret"), ("D46", "Lot"),
    ("D47", "Lot-et-Garonne"), ("D48", "Lozère"), ("D49", "Maine-et-Loire"), ("D50", "Manche"), ("D51", "Marne"),
    ("D52", "Haute-Marne"), ("D53", "Mayenne"), ("D54", "Meurthe-et-Moselle"), ("D55", "Meuse"),
    ("D56", "Morbihan"), ("D57", "Moselle"), ("D58", "Nièvre"), ("D59", "Nord"), ("D60", "Oise"), ("D61", "Orne"),
    ("D62", "Pas-de-Calais"), ("D63", "Puy-de-Dôme"), ("D64", "Pyrénées-Atlantiques"), ("D65", "Hautes-Pyrénées"),
    ("D66", "Pyrénées-Orientales"), ("D67", "Bas-Rhin"), ("D68", "Haut-Rhin"), ("D69", "Rhône"),
    ("D70", "Haute-Saône"), ("D71", "Saône-et-Loire"), ("D72", "Sarthe"), ("D73", "Savoie"),
    ("D74", "Haute-Savoie"), ("D75", "Paris"), ("D76", "Seine-Maritime"), ("D77", "Seine-et-Marne"),
    ("D78", "Yvelines"), ("D79", "Deux-Sèvres"), ("D80", "Somme"), ("D81", "Tarn"), ("D82", "Tarn-et-Garonne"),
    ("D83", "Var"), ("D84", "Vaucluse"), ("D85", "Vendée"), ("D86", "Vienne"), ("D87", "Haute-Vienne"),
    ("D88", "Vosges"), ("D89", "Yonne"), ("D90", "Territoire de Belfort"), ("D91", "Essonne"),
    ("D92", "Hauts-de-Seine"), ("D93", "Seine-Saint-Denis"), ("D94", "Val-de-Marne"), ("D95", "Val-d'Oise"),
]

PROVINCES = [
    ("AB", "Alberta"), ("BC", "British Columbia"), ("MB", "Manitoba"), ("NB", "New Brunswick"),
    ("NL", "Newfoundland and Labrador"), ("NS", "Nova Scotia"), ("NT", "Northwest Territories"),
    ("NU", "Nunavut"), ("ON", "Ontario"), ("PE", "Prince Edward Island"), ("QC", "Quebec"),
    ("SK", "Saskatchewan"), ("YT", "Yukon"),
]

if __name__ == "__main__":
    ddfm = [cf.row(c, n, 227) for c, n in DEPARTMENTS]
    cf.expect("ddfm.json", ddfm, 96)
    cf.set_references("ddfm.json", ddfm)
    rac = [cf.row(c, n, 0) for c, n in PROVINCES]
    cf.expect("rac.json", rac, 13)
    cf.set_references("rac.json", rac)
