#!/usr/bin/env python3
"""Writes reference rows made by another generator into a catalog file.

Usage: python3 scripts/awards/set_refs.py <catalog file> <expected count> <rows.json>
The rows file is a JSON array of reference rows; a count other than the
expected one is printed, and the rows are written all the same.
"""
import json
import sys

import catalog_file as cf

if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    name, want, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)
    cf.expect(name, rows, want)
    cf.set_references(name, rows)
