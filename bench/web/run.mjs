// Browser benchmark of the interface's two hot paths, in Debian's
// Chromium: a world-map redraw (1000 stations, night shading, a coverage
// grid) against drawing the basemap alone in the same page, and a monitor
// block (its JSON text parsed, its buffer made at the block's rate and
// started) against the time the block plays. Measured, never asserted:
//   node bench/web/run.mjs [frames]
// (needs web/ and tests/web/ installed by scripts/install-deps).
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { drawWorldMap } from '../../web/scripts/world-map.mjs';
import { findChromium } from '../../tests/web/station.mjs';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const frames = Number(process.argv[2] ?? 200);
const source = (path) => readFileSync(fileURLToPath(new URL(`../../web/src/views/${path}`, import.meta.url)));

const files = {
  '/': ['text/html', '<!doctype html><canvas id="c" width="1207" height="603"></canvas>'],
  '/map.js': ['text/javascript', source('stations/map.js')],
  '/audio.js': ['text/javascript', source('monitor/audio.js')],
  '/world-map.png': ['image/png', drawWorldMap()],
};
const server = createServer((req, res) => {
  const file = files[req.url];
  if (!file) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': file[0] }).end(file[1]);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: findChromium(),
  headless: true,
  args: ['--no-sandbox', '--disable-dev-shm-usage', '--autoplay-policy=no-user-gesture-required'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(origin);
  const result = await page.evaluate(async (n) => {
    const { drawMap } = await import('/map.js');
    const { MonitorAudio } = await import('/audio.js');
    const image = new Image();
    image.src = '/world-map.png';
    await image.decode();
    const canvas = document.getElementById('c');
    const ctx = canvas.getContext('2d');
    const W = canvas.width;
    const H = canvas.height;
    const view = { lonMin: -180, latMax: 90, zoom: 1 };
    const stations = Array.from({ length: 1000 }, (_, i) => ({
      Callsign: `S${i}`, Transmitter: i % 3 === 0, FrequencyHz: 7e6 + i, LatDeg: ((i * 37) % 170) - 85, LonDeg: ((i * 53) % 360) - 180,
    }));
    const coverage = { Available: true, Width: 24, Height: 12, ReceivedPowerDbm: Array.from({ length: 288 }, (_, i) => -150 + (i % 100)) };
    const input = { stations, coverage, simTime: Date.UTC(2024, 5, 21, 18, 0), own: [52.37, 4.9], basemap: image, hover: 'S1 TX 7.000 MHz' };
    const sync = () => ctx.getImageData(0, 0, 1, 1);
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const time = (body) => {
      for (let i = 0; i < 10; i++) body(i);
      sync();
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        body(i);
        sync();
        out.push(performance.now() - t0);
      }
      return { median: median([...out]), p95: out.sort((a, b) => a - b)[Math.floor(out.length * 0.95)] };
    };
    // a pan each frame, so no frame repeats the last one
    const basemap = time((i) => {
      ctx.drawImage(image, ((i % 40) / 40) * 100, 0, image.width * 0.8, image.height * 0.8, 0, 0, W, H);
    });
    const full = time((i) => {
      view.zoom = 1.25;
      view.lonMin = -180 + (i % 40);
      drawMap(ctx, W, H, view, input);
    });

    const iq = Array.from({ length: 2048 }, (_, k) => Math.sin(k / 7) * 0.5);
    const text = JSON.stringify({ StationUUID: 'a', SampleRate: 48000, IQ: iq });
    const audio = new MonitorAudio();
    const blocks = [];
    for (let i = 0; i < n + 10; i++) {
      const t0 = performance.now();
      const block = JSON.parse(text);
      audio.play(block.SampleRate, block.IQ);
      if (i >= 10) blocks.push(performance.now() - t0);
    }
    audio.close();
    return { basemap, full, block: median(blocks), blockBytes: text.length, playMs: (1024 / 48000) * 1000 };
  }, frames);
  const f = (x) => x.toFixed(3);
  console.log(`world map, ${frames} frames at 1207×603:`);
  console.log(`  basemap alone      median ${f(result.basemap.median)} ms  p95 ${f(result.basemap.p95)} ms`);
  console.log(`  full redraw        median ${f(result.full.median)} ms  p95 ${f(result.full.p95)} ms  (goal ≤ 16 ms)`);
  console.log(`  ratio full/basemap ${(result.full.median / result.basemap.median).toFixed(2)}`);
  console.log(`monitor block (2048 numbers, ${result.blockBytes} bytes of JSON) at 48 kHz:`);
  console.log(`  parse + buffer + start  median ${f(result.block)} ms  of ${f(result.playMs)} ms play time (${((result.block / result.playMs) * 100).toFixed(2)} %)`);
} finally {
  await browser.close();
  server.close();
}
