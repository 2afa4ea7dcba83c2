"""Reading and writing the award catalog files in src/awards/engine/catalog.

Each file holds one award, in the single form {"def": ..., "references": [...]}
or the bundle form {"awards": [{"def": ..., "references": [...]}]}. The
generators only replace the reference rows; the definition is edited by hand
in the file itself. Rows are written one per line so that a change of the
source shows as a readable diff.
"""
import json
import os
import sys

CATALOG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "awards", "engine", "catalog")

# Key order of a reference row; "code", "name", "dxcc", "group", "subgrp"
# and "valid" are always written, the others only when set.
ALWAYS = ("code", "name", "dxcc", "group", "subgrp")


def row(code, name, dxcc, group="", subgrp="", pattern="", gridsquare=""):
    r = {"code": code, "name": name, "dxcc": dxcc, "group": group, "subgrp": subgrp}
    if pattern:
        r["pattern"] = pattern
    r["valid"] = True
    if gridsquare:
        r["gridsquare"] = gridsquare
    return r


def _dump(v):
    return json.dumps(v, ensure_ascii=False)


def _write_award(out, award, indent):
    pad = " " * indent
    out.append(pad + '"def": ' + json.dumps(award["def"], ensure_ascii=False, indent=2).replace("\n", "\n" + pad))
    refs = award.get("references") or []
    if refs:
        out[-1] += ","
        out.append(pad + '"references": [')
        out.append(",\n".join(pad + "  " + _dump(r) for r in refs))
        out.append(pad + "]")


def path_of(name):
    return os.path.join(CATALOG, name)


def load(name):
    with open(path_of(name), encoding="utf-8") as f:
        return json.load(f)


def save(name, doc):
    out = ["{"]
    if "awards" in doc:
        out.append('  "awards": [')
        out.append("    {")
        body = []
        _write_award(body, doc["awards"][0], 6)
        out.extend(body)
        out.append("    }")
        out.append("  ]")
    else:
        _write_award(out, doc, 2)
    out.append("}")
    with open(path_of(name), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def set_references(name, rows):
    """Replaces the reference rows of the one award in catalog file `name`."""
    codes = [r["code"] for r in rows]
    if len(codes) != len(set(codes)):
        sys.exit(f"{name}: duplicate reference codes")
    doc = load(name)
    award = doc["awards"][0] if "awards" in doc else doc
    award["references"] = rows
    save(name, doc)
    print(f"{name}: {len(rows)} reference rows written")


def expect(name, rows, want):
    """Prints how far a generated list falls short of the award's count."""
    if len(rows) != want:
        gap = f"{want - len(rows)} missing" if len(rows) < want else f"{len(rows) - want} more"
        print(f"{name}: {len(rows)} rows, the award counts {want}: {gap}", file=sys.stderr)
