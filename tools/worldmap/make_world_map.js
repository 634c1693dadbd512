#!/usr/bin/env node
// Writes the world map that geotally-html draws: every country's outline as
// an SVG path in the Equal Earth projection, keyed by its two-letter code,
// together with the English name of every code, outline or not, so that the
// table can name small territories that the map has no room for.
//
// Countries too small for an outline at 1:110m get a marker point instead,
// taken from the 1:50m outlines where those have them.
//
// Usage: node make_world_map.js COUNTRIES-110M.json COUNTRIES-50M.json ISO_3166-1.json > world_map_data.inc
// See README.md beside this file for where the two inputs come from.
'use strict';

const fs = require('fs');

// The map is this many units wide; coordinates are rounded to whole units,
// which at this width is about a tenth of a degree at the equator, as fine
// as the 1:110m outlines themselves.
const kWidth = 2000;

// Equal Earth: equal-area, with straight parallels and curved meridians that
// keep the shapes of the continents recognisable.
const A1 = 1.340264, A2 = -0.081106, A3 = 0.000893, A4 = 0.003796;
const M = Math.sqrt(3) / 2;

function equalEarth(lambda, phi) {
  const theta = Math.asin(M * Math.sin(phi));
  const t2 = theta * theta, t6 = t2 * t2 * t2;
  const x = (2 * Math.sqrt(3) * lambda * Math.cos(theta)) /
            (3 * (9 * A4 * t6 * t2 + 7 * A3 * t6 + 3 * A2 * t2 + A1));
  const y = theta * (A4 * t6 * t2 + A3 * t6 + A2 * t2 + A1);
  return [x, y];
}

const kHalfWidth = equalEarth(Math.PI, 0)[0];
const kHalfHeight = equalEarth(0, Math.PI / 2)[1];
const kScale = kWidth / 2 / kHalfWidth;
const kHeight = Math.ceil(2 * kHalfHeight * kScale);

// Longitude and latitude in degrees to whole map units, y downwards.
function project([lon, lat]) {
  const [x, y] = equalEarth((lon * Math.PI) / 180, (lat * Math.PI) / 180);
  return [Math.round(kWidth / 2 + x * kScale), Math.round(kHeight / 2 - y * kScale)];
}

// TopoJSON keeps each shared border once, as a delta-encoded, quantized arc;
// a ring lists the arcs it follows, ~i meaning arc i walked backwards.
function decodeArcs(topology) {
  const [sx, sy] = topology.transform.scale;
  const [tx, ty] = topology.transform.translate;
  return topology.arcs.map((arc) => {
    let x = 0, y = 0;
    return arc.map(([dx, dy]) => {
      x += dx;
      y += dy;
      return [x * sx + tx, y * sy + ty];
    });
  });
}

function ringPoints(arcIndexes, arcs) {
  const points = [];
  for (const index of arcIndexes) {
    const arc = index < 0 ? arcs[~index].slice().reverse() : arcs[index];
    // Each arc starts where the previous one ended.
    points.push(...(points.length === 0 ? arc : arc.slice(1)));
  }
  return points;
}

// world-atlas keeps rings that cross the antimeridian (Fiji, Chukotka) and
// the ring around the South Pole whole. Drawn as they are, they would streak
// across the map, so such a ring is made continuous in longitude, closed
// along the pole if it goes round one, and cut into the parts that fall
// into each copy of the [-180, 180] window.
function splitAtAntimeridian(points) {
  const crosses = points.some((p, i) => i > 0 && Math.abs(p[0] - points[i - 1][0]) > 180);
  if (!crosses) return [points];
  const unwrapped = [points[0]];
  for (const [lon, lat] of points.slice(1)) {
    const previous = unwrapped[unwrapped.length - 1][0];
    let continuous = lon;
    while (continuous - previous > 180) continuous -= 360;
    while (continuous - previous < -180) continuous += 360;
    unwrapped.push([continuous, lat]);
  }
  const first = unwrapped[0];
  const last = unwrapped[unwrapped.length - 1];
  if (Math.abs(last[0] - first[0]) > 180) {
    const meanLat = unwrapped.reduce((sum, p) => sum + p[1], 0) / unwrapped.length;
    const pole = meanLat < 0 ? -90 : 90;
    unwrapped.push([last[0], pole], [first[0], pole], first);
  }
  const pieces = [];
  for (const shift of [-360, 0, 360]) {
    let piece = clipAt(unwrapped, -180 + shift, +1);
    piece = clipAt(piece, 180 + shift, -1);
    if (piece.length >= 3) pieces.push(alongEdges(piece.map(([lon, lat]) => [lon - shift, lat])));
  }
  return pieces;
}

// One step of Sutherland-Hodgman: keeps the side of the meridian `limit`
// where side * (lon - limit) >= 0, with points where edges cross it.
function clipAt(points, limit, side) {
  const inside = (p) => side * (p[0] - limit) >= 0;
  const out = [];
  for (let i = 0; i < points.length; i++) {
    const current = points[i];
    const previous = points[(i + points.length - 1) % points.length];
    if (inside(current) !== inside(previous)) {
      const t = (limit - previous[0]) / (current[0] - previous[0]);
      out.push([limit, previous[1] + t * (current[1] - previous[1])]);
    }
    if (inside(current)) out.push(current);
  }
  return out;
}

// A cut runs along the map's curved edge: one point per degree of latitude
// keeps it on the edge instead of a chord across it.
function alongEdges(points) {
  const out = [];
  points.forEach((p, i) => {
    const next = points[(i + 1) % points.length];
    out.push(p);
    if (Math.abs(p[0]) === 180 && next[0] === p[0]) {
      const steps = Math.floor(Math.abs(next[1] - p[1]));
      for (let k = 1; k < steps; k++) out.push([p[0], p[1] + (k * (next[1] - p[1])) / steps]);
    }
  });
  return out;
}

function polygonsOf(geometry) {
  if (geometry.type === 'Polygon') return [geometry.arcs];
  if (geometry.type === 'MultiPolygon') return geometry.arcs;
  return [];
}

// One closed subpath: an absolute move, then relative lines between the
// rounded points, which keeps the numbers short.
function ringPath(points) {
  const projected = [];
  for (const point of points.map(project)) {
    const last = projected[projected.length - 1];
    if (!last || last[0] !== point[0] || last[1] !== point[1]) projected.push(point);
  }
  const first = projected[0];
  const last = projected[projected.length - 1];
  if (projected.length > 1 && first[0] === last[0] && first[1] === last[1]) projected.pop();
  if (projected.length < 3) return '';  // too small to see at this scale
  let path = `M${first[0]} ${first[1]}l`;
  for (let i = 1; i < projected.length; i++) {
    const dx = projected[i][0] - projected[i - 1][0];
    const dy = projected[i][1] - projected[i - 1][1];
    path += `${i > 1 && dx >= 0 ? ' ' : ''}${dx}${dy >= 0 ? ' ' : ''}${dy}`;
  }
  return path + 'z';
}

// The outline of the whole globe: both edge meridians, pole to pole.
function spherePath() {
  const points = [];
  for (let lat = -90; lat <= 90; lat++) points.push([180, lat]);
  for (let lat = 90; lat >= -90; lat--) points.push([-180, lat]);
  return ringPath(points);
}

// Outlines without a numeric code of their own: Kosovo has the two-letter
// code that address databases give it; the other two are drawn as part of
// the country that address databases assign them to.
const kUnnumbered = {
  'Kosovo': {code: 'XK', name: 'Kosovo'},
  'N. Cyprus': {code: 'CY'},
  'Somaliland': {code: 'SO'},
};

// The centre of the largest ring of a country, by projected area: where a
// marker shows a country too small to draw.
function markerPoint(geometry, arcs) {
  let best = null;
  for (const polygon of polygonsOf(geometry)) {
    for (const piece of splitAtAntimeridian(ringPoints(polygon[0], arcs))) {
      const points = piece.map(project);
      let area = 0, cx = 0, cy = 0;
      for (let i = 0; i < points.length; i++) {
        const [x0, y0] = points[i];
        const [x1, y1] = points[(i + 1) % points.length];
        const cross = x0 * y1 - x1 * y0;
        area += cross;
        cx += (x0 + x1) * cross;
        cy += (y0 + y1) * cross;
      }
      const size = Math.abs(area);
      const centre = area !== 0
          ? [cx / (3 * area), cy / (3 * area)]
          : points.reduce(([sx, sy], [x, y]) => [sx + x / points.length, sy + y / points.length], [0, 0]);
      if (!best || size > best.size) best = {size, centre};
    }
  }
  return best && best.centre.map(Math.round);
}

function cString(text) {
  return JSON.stringify(text);  // the escapes it uses are valid in C++ too
}

function main() {
  const [topologyPath, detailedPath, isoPath] = process.argv.slice(2);
  if (!topologyPath || !detailedPath || !isoPath) {
    process.stderr.write('usage: make_world_map.js COUNTRIES-110M.json COUNTRIES-50M.json ISO_3166-1.json\n');
    process.exit(2);
  }
  const topology = JSON.parse(fs.readFileSync(topologyPath, 'utf8'));
  const detailed = JSON.parse(fs.readFileSync(detailedPath, 'utf8'));
  const iso = JSON.parse(fs.readFileSync(isoPath, 'utf8'))['3166-1'];

  const names = new Map();
  const codeOfNumber = new Map();
  for (const entry of iso) {
    names.set(entry.alpha_2, entry.common_name || entry.name);
    codeOfNumber.set(entry.numeric, entry.alpha_2);
  }

  const arcs = decodeArcs(topology);
  const paths = new Map();
  for (const geometry of topology.objects.countries.geometries) {
    let code = codeOfNumber.get(geometry.id);
    const extra = kUnnumbered[geometry.properties.name];
    if (!code && extra) {
      code = extra.code;
      if (extra.name) names.set(code, extra.name);
    }
    if (!code) throw new Error(`no two-letter code for ${geometry.id} ${geometry.properties.name}`);
    let path = paths.get(code) || '';
    for (const polygon of polygonsOf(geometry)) {
      for (const ring of polygon) {
        for (const piece of splitAtAntimeridian(ringPoints(ring, arcs))) {
          path += ringPath(piece);
        }
      }
    }
    paths.set(code, path);
  }

  const markers = new Map();
  const detailedArcs = decodeArcs(detailed);
  for (const geometry of detailed.objects.countries.geometries) {
    const code = codeOfNumber.get(geometry.id);
    if (!code || paths.get(code)) continue;
    const point = markerPoint(geometry, detailedArcs);
    if (point) markers.set(code, point);
  }

  const codes = [...names.keys()].sort();
  const lines = [
    '// Generated by tools/worldmap/make_world_map.js; do not edit by hand.',
    '// Outlines: Natural Earth 1:110m countries (public domain), from the npm',
    '// package world-atlas 2.0.2 (ISC licence); names and codes: Debian\'s',
    '// iso-codes (LGPL-2.1+). Equal Earth projection, whole map units, y down.',
    '// Markers of countries without an outline: from the 1:50m countries.',
    `inline constexpr int kWorldMapWidth = ${kWidth};`,
    `inline constexpr int kWorldMapHeight = ${kHeight};`,
    `inline constexpr std::string_view kWorldMapSphere = ${cString(spherePath())};`,
    '// Sorted by code.',
    'inline constexpr WorldMapCountry kWorldMapCountries[] = {',
  ];
  for (const code of codes) {
    const [x, y] = markers.get(code) || [-1, -1];
    lines.push(`    {${cString(code)}, ${cString(names.get(code))}, ${x}, ${y},`);
    lines.push(`     ${cString(paths.get(code) || '')}},`);
  }
  lines.push('};');
  process.stdout.write(lines.join('\n') + '\n');
}

main();
