#!/usr/bin/env node
// Reference rows of FFMA: the four-character grid squares of the 48
// contiguous US states, each named after the state holding most of it.
//
// Source: npm package us-atlas 3.0.1, states-10m.json (US Census Bureau
// cartographic boundaries 1:10,000,000, as TopoJSON), decoded with npm
// topojson-client 3.1.0. Run from a scratch folder outside the repository:
//   npm install us-atlas@3.0.1 topojson-client@3.1.0
//   node scripts/awards/ffma.mjs <scratch>/node_modules > /tmp/ffma.json
//   python3 scripts/awards/set_refs.py ffma.json 488 /tmp/ffma.json
// (set_refs.py checks the count and writes the rows into the catalog file)
// A square counts when a state covers some of its area; one that a border
// only touches does not.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const modules = process.argv[2];
if (!modules) {
  console.error("usage: ffma.mjs <node_modules folder>");
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(modules), "x.js"));
const topojson = require("topojson-client");
const topo = JSON.parse(readFileSync(path.join(modules, "us-atlas", "states-10m.json"), "utf8"));

// FIPS codes of what is not one of the 48 contiguous states: Alaska,
// Hawaii, the District of Columbia and the territories.
const outside = new Set(["02", "15", "11", "60", "66", "69", "72", "78"]);

// Sutherland-Hodgman clipping of a ring against one axis-aligned half-plane;
// the clip window is convex, so four passes give the ring's part inside it
// (possibly with zero-width seams, which add no area).
function clipEdge(ring, inside, cross) {
  const out = [];
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i];
    const b = ring[(i + 1) % ring.length];
    const ia = inside(a);
    const ib = inside(b);
    if (ia) out.push(a);
    if (ia !== ib) out.push(cross(a, b));
  }
  return out;
}
function clipRing(ring, x0, y0, x1, y1) {
  const atX = (x) => (a, b) => [x, a[1] + ((b[1] - a[1]) * (x - a[0])) / (b[0] - a[0])];
  const atY = (y) => (a, b) => [a[0] + ((b[0] - a[0]) * (y - a[1])) / (b[1] - a[1]), y];
  let r = ring;
  r = clipEdge(r, (p) => p[0] >= x0, atX(x0));
  r = clipEdge(r, (p) => p[0] <= x1, atX(x1));
  r = clipEdge(r, (p) => p[1] >= y0, atY(y0));
  r = clipEdge(r, (p) => p[1] <= y1, atY(y1));
  return r;
}
function area(ring) {
  let s = 0;
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i];
    const b = ring[(i + 1) % ring.length];
    s += a[0] * b[1] - b[0] * a[1];
  }
  return Math.abs(s) / 2;
}

function square(lon, lat) {
  const A = "A".charCodeAt(0);
  const f = String.fromCharCode(A + Math.floor((lon + 180) / 20)) + String.fromCharCode(A + Math.floor((lat + 90) / 10));
  const sq = String(Math.floor(((lon + 180) % 20) / 2)) + String(Math.floor((lat + 90) % 10));
  return f + sq;
}

// West of Lake of the Woods the border with Canada is the 49th parallel, so
// no state land lies north of it there; the simplified outline wanders a
// hair above the line and would add the squares just north of it.
const parallelEast = -95.153;
const dropped = new Set();

// covered[square][state] = area of the state inside the square.
const covered = new Map();
const states = topojson.feature(topo, topo.objects.states).features.filter((f) => !outside.has(f.id));
for (const st of states) {
  const polys = st.geometry.type === "Polygon" ? [st.geometry.coordinates] : st.geometry.coordinates;
  for (const poly of polys) {
    const [outer, ...holes] = poly;
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (const [x, y] of outer) {
      minX = Math.min(minX, x); maxX = Math.max(maxX, x);
      minY = Math.min(minY, y); maxY = Math.max(maxY, y);
    }
    for (let x = Math.floor((minX + 180) / 2) * 2 - 180; x < maxX; x += 2) {
      for (let y = Math.floor(minY + 90) - 90; y < maxY; y += 1) {
        let a = area(clipRing(outer, x, y, x + 2, y + 1));
        for (const h of holes) a -= area(clipRing(h, x, y, x + 2, y + 1));
        if (a <= 1e-12) continue;
        if (y >= 49 && x + 2 <= parallelEast) {
          dropped.add(square(x + 1, y + 0.5));
          continue;
        }
        const key = square(x + 1, y + 0.5);
        if (!covered.has(key)) covered.set(key, new Map());
        const m = covered.get(key);
        m.set(st.properties.name, (m.get(st.properties.name) ?? 0) + a);
      }
    }
  }
}

if (process.env.FFMA_DEBUG) for (const [k, m] of covered) { const t = [...m.values()].reduce((s, v) => s + v, 0); if (t < 0.05) console.error(k, t.toFixed(5), [...m.keys()].join(",")); }
const rows = [...covered.keys()].sort().map((code) => {
  const [name] = [...covered.get(code).entries()].sort((a, b) => b[1] - a[1])[0];
  return { code, name, dxcc: 0, group: code.slice(0, 2), subgrp: "", valid: true, gridsquare: code };
});
if (dropped.size) console.error(`ffma: left out north of the 49th parallel: ${[...dropped].sort().join(" ")}`);
console.error(`ffma: ${rows.length} squares from ${states.length} states`);
process.stdout.write(JSON.stringify(rows) + "\n");
