#!/usr/bin/python3
"""Build-time maker of the QSL card assets built into the program.

    qsl-assets.py <node_modules> <flag table> <out folder>

Writes <out>/flags/<code>.svg for every code of the DXCC flag table, with the
flag set's licence, and <out>/fonts/*.ttf for the eight card fonts with their
licences. The fonts come as web-font subsets (Latin, Latin Extended, ...);
the card needs both Latin sets in one TrueType file, because an operator's
name or a country label may hold any European letter.
"""
import pathlib
import shutil
import sys

from fontTools.ttLib import TTFont

# family file stem, npm package, subset file prefix, variable
FONTS = [
    ("ArchivoBlack-Regular", "@fontsource/archivo-black", "archivo-black", False, "OFL-ArchivoBlack.txt"),
    ("LilitaOne-Regular", "@fontsource/lilita-one", "lilita-one", False, "OFL-LilitaOne.txt"),
    ("Baloo2-Variable", "@fontsource-variable/baloo-2", "baloo-2", True, "OFL-Baloo2.txt"),
    ("Oswald-Variable", "@fontsource-variable/oswald", "oswald", True, "OFL-Oswald.txt"),
    ("AlfaSlabOne-Regular", "@fontsource/alfa-slab-one", "alfa-slab-one", False, "OFL-AlfaSlabOne.txt"),
    ("Rye-Regular", "@fontsource/rye", "rye", False, "OFL-Rye.txt"),
    ("GreatVibes-Regular", "@fontsource/great-vibes", "great-vibes", False, "OFL-GreatVibes.txt"),
    ("Allura-Regular", "@fontsource/allura", "allura", False, "OFL-Allura.txt"),
]
SUBSETS = ["latin", "latin-ext"]


def subset_file(pkg_dir, prefix, subset, variable):
    style = "wght-normal" if variable else "400-normal"
    return pkg_dir / "files" / f"{prefix}-{subset}-{style}.woff2"


def merge_into(base, extra):
    """Adds the glyphs of another subset of the same typeface to base.

    The subsets keep the typeface's glyph names, so a name found in both is
    the same glyph; only glyphs base lacks are copied, with their outlines,
    variations and metrics, and the character map gains their characters.
    """
    # every table must be read before the glyph order changes under it
    base.ensureDecompiled()
    extra.ensureDecompiled()
    order = base.getGlyphOrder()
    have = set(order)
    new = [g for g in extra.getGlyphOrder() if g not in have]
    if not new:
        return
    base.setGlyphOrder(order + new)
    for g in new:
        base["glyf"].glyphs[g] = extra["glyf"][g]
        base["hmtx"].metrics[g] = extra["hmtx"].metrics[g]
        if "gvar" in base and g in extra["gvar"].variations:
            base["gvar"].variations[g] = extra["gvar"].variations[g]
    base["glyf"].glyphOrder = base.getGlyphOrder()
    for table in base["cmap"].tables:
        if not table.isUnicode():
            continue
        for sub in extra["cmap"].tables:
            if sub.isUnicode():
                for cp, g in sub.cmap.items():
                    if cp not in table.cmap and (cp <= 0xFFFF or table.format in (12, 13)):
                        table.cmap[cp] = g
    # The horizontal metrics variations index glyphs by number; without them
    # renderers take advance widths from the outline variations, which the
    # copied glyphs carry.
    if "HVAR" in base:
        del base["HVAR"]


def make_font(node_modules, out_dir, stem, pkg, prefix, variable, licence):
    pkg_dir = node_modules / pkg
    base = TTFont(subset_file(pkg_dir, prefix, SUBSETS[0], variable))
    base.flavor = None
    for subset in SUBSETS[1:]:
        merge_into(base, TTFont(subset_file(pkg_dir, prefix, subset, variable)))
    base.save(out_dir / f"{stem}.ttf")
    shutil.copyfile(pkg_dir / "LICENSE", out_dir / licence)


def flag_codes(table):
    codes = []
    for line in table.read_text().splitlines():
        line = line.split("#", 1)[0].split()
        if len(line) == 2 and line[1] not in codes:
            codes.append(line[1])
    return codes


def main():
    node_modules, table, out = (pathlib.Path(a) for a in sys.argv[1:4])
    flags = out / "flags"
    fonts = out / "fonts"
    for d in (flags, fonts):
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
    src = node_modules / "flag-icons"
    for code in flag_codes(table):
        shutil.copyfile(src / "flags" / "4x3" / f"{code}.svg", flags / f"{code}.svg")
    shutil.copyfile(src / "LICENSE", flags / "LICENSE")
    shutil.copyfile(table, out / "dxcc_flags.txt")
    for font in FONTS:
        make_font(node_modules, fonts, *font)


if __name__ == "__main__":
    main()
