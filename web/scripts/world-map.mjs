// Draws the basemap, an equirectangular world of light blue sea and pale
// cream land, from world-atlas's land outlines. Run by the build (the Vite
// plugin below emits it as /world-map.png) or by hand:
//   node scripts/world-map.mjs out.png
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { feature } from 'topojson-client';
import { PNG } from 'pngjs';

export const MAP_WIDTH = 3840;
export const MAP_HEIGHT = 1920;
const SEA = [0xa9, 0xd3, 0xee];
const LAND = [0xf4, 0xee, 0xd6];
const COAST = [0x9a, 0xa8, 0x94];

function landRings() {
  const require = createRequire(import.meta.url);
  const topology = JSON.parse(readFileSync(require.resolve('world-atlas/land-50m.json'), 'utf8'));
  const land = feature(topology, topology.objects.land);
  const rings = [];
  for (const f of land.features ?? [land]) {
    const g = f.geometry;
    const polygons = g.type === 'Polygon' ? [g.coordinates] : g.type === 'MultiPolygon' ? g.coordinates : [];
    for (const polygon of polygons) for (const ring of polygon) rings.push(ring);
  }
  return rings;
}

// A ring that crosses the ±180° meridian, made continuous (longitudes
// beyond the range), and drawn once more a world to the left and to the
// right so both halves land on the picture; a ring around a pole
// (Antarctica) is closed along that pole.
function unwrapped(ring) {
  const out = [];
  let shift = 0;
  for (let i = 0; i < ring.length; i++) {
    if (i > 0) {
      const step = ring[i][0] + shift - out[i - 1][0];
      if (step > 180) shift -= 360;
      else if (step < -180) shift += 360;
    }
    out.push([ring[i][0] + shift, ring[i][1]]);
  }
  const net = out[out.length - 1][0] - out[0][0];
  if (Math.abs(net) > 180) {
    const pole = out.reduce((sum, p) => sum + p[1], 0) < 0 ? -90 : 90;
    out.push([out[out.length - 1][0], pole], [out[0][0], pole], out[0]);
  }
  return [-360, 0, 360].map((offset) => out.map(([lon, lat]) => [lon + offset, lat]));
}

// Even-odd scanline fill of every ring at pixel centres: each edge adds
// its crossing to the rows it spans, then each row fills between pairs.
export function drawWorldMap(width = MAP_WIDTH, height = MAP_HEIGHT) {
  const px = (lon) => ((lon + 180) / 360) * width;
  const py = (lat) => ((90 - lat) / 180) * height;
  const crossings = Array.from({ length: height }, () => []);
  for (const ring of landRings().flatMap(unwrapped)) {
    for (let i = 0; i + 1 < ring.length; i++) {
      const [x0, y0] = [px(ring[i][0]), py(ring[i][1])];
      const [x1, y1] = [px(ring[i + 1][0]), py(ring[i + 1][1])];
      if (y0 === y1) continue;
      const top = Math.min(y0, y1);
      const bottom = Math.max(y0, y1);
      for (let row = Math.max(0, Math.ceil(top - 0.5)); row < height && row + 0.5 < bottom; row++) {
        const yc = row + 0.5;
        if (yc < top) continue;
        crossings[row].push(x0 + ((yc - y0) / (y1 - y0)) * (x1 - x0));
      }
    }
  }
  const png = new PNG({ width, height, colorType: 2, inputColorType: 2, inputHasAlpha: false });
  const data = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) data.set(SEA, i * 3);
  for (let row = 0; row < height; row++) {
    const xs = crossings[row].sort((a, b) => a - b);
    for (let k = 0; k + 1 < xs.length; k += 2) {
      const from = Math.max(0, Math.ceil(xs[k] - 0.5));
      const to = Math.min(width - 1, Math.floor(xs[k + 1] - 0.5));
      for (let x = from; x <= to; x++) data.set(LAND, (row * width + x) * 3);
    }
  }
  // A thin coast line where land meets sea, so small islands stay visible.
  const out = Buffer.from(data);
  const isLand = (x, y) => data[(y * width + x) * 3] === LAND[0];
  for (let y = 1; y < height - 1; y++) {
    for (let x = 1; x < width - 1; x++) {
      if (!isLand(x, y)) continue;
      if (!isLand(x - 1, y) || !isLand(x + 1, y) || !isLand(x, y - 1) || !isLand(x, y + 1)) {
        out.set(COAST, (y * width + x) * 3);
      }
    }
  }
  png.data = out;
  return PNG.sync.write(png, { colorType: 2, inputColorType: 2, inputHasAlpha: false });
}

// The Vite plugin: the picture is an asset of the build, never a file
// of the source tree.
export function worldMapPlugin() {
  return {
    name: 'tarvo-world-map',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'world-map.png', source: drawWorldMap() });
    },
  };
}

if (process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href) {
  writeFileSync(process.argv[2] ?? 'world-map.png', drawWorldMap());
}
