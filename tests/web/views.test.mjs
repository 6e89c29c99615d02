// The five tabs beside Transmit against the real program and both fakes:
// the world map by its canvas pixels and clicks, the monitor's audio by
// the page's own AudioContext, the catalog, the health report, and the
// settings with the package editor. Each view is also kept as a
// screenshot at 1280×800, dark and light, in TARVO_WEB_SHOTS.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { callsOf, failLogout } from './station.mjs';
import {
  checkLayout,
  chooseInPage,
  field,
  holdAnswerUntil,
  sharedBrowser,
  shotsFolder,
  signInAndConnect,
  status,
  tab,
  waitForStatus,
  workOffline,
} from './pages.mjs';

mkdirSync(shotsFolder, { recursive: true });
const SIGNED_IN = { pendingPolls: 0, pollInterval: 1 };

const { withStation } = sharedBrowser({ account: SIGNED_IN });

// The view as it is and in the other scheme (the theme attribute set
// directly, as the Settings choice does), both checked and kept; scrolled
// to the top, or to `focus` when given.
async function shootBoth(page, name, focus) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    await page.evaluate(() => window.scrollTo(0, 0));
    if (focus) await focus.evaluate((e) => e.scrollIntoView({ block: 'center' }));
    await checkLayout(page, `${name}-${theme}`);
    await page.screenshot({ path: join(shotsFolder, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
}

// ---------------------------------------------------------------------
// The map

const SIM_NOON = Date.UTC(2024, 2, 20, 12, 0, 0); // near the equinox: the band is ±93°
const COVERAGE = (() => {
  const values = new Array(24 * 12).fill(-145);
  values[0] = -60; // row 0, column 0: the top-left cell at full strength
  return { Available: true, Width: 24, Height: 12, ReceivedPowerDbm: values };
})();
const MAP_STATIONS = [
  { StationUUID: 'tx-1', Callsign: 'K1TX', Transmitter: true, FrequencyHz: 7.2e6, Modulation: 'USB', PowerWatts: 100, LatDeg: 45, LonDeg: 90 },
  { StationUUID: 'rx-1', Callsign: 'K1RX', Transmitter: false, FrequencyHz: 14.2e6, Modulation: 'CW', PowerWatts: 5, LatDeg: -30, LonDeg: -60 },
];
const HEALTH = {
  Status: 'running',
  UptimeMillis: 90061000,
  ConnectedClients: 5,
  ConnectedStations: 2,
  ActiveTransmitters: 1,
  ReceiverGroups: 3,
  ProcessCpuLoad: 0.25,
  SystemCpuLoad: 0.5,
  HeapUsedBytes: 512 * 1048576,
  HeapMaxBytes: 2048 * 1048576,
  SimulationTimeEpochMillis: SIM_NOON,
  Transmitters: [{ Callsign: 'K1TX', FrequencyHz: 7.2e6, Modulation: 'USB', BufferRetainedSamples: 4800, BufferCapacitySamples: 9600, LastProgressAgeNanos: 250000000 }],
  Receivers: [],
};

// Canvas pixels at [lat, lon] points of the whole-world view.
function pixels(page, points) {
  return page.evaluate((pts) => {
    const c = document.querySelector('canvas.map');
    const ctx = c.getContext('2d');
    return pts.map(([lat, lon]) => {
      const x = Math.min(c.width - 1, Math.floor(((lon + 180) / 360) * c.width));
      const y = Math.min(c.height - 1, Math.floor(((90 - lat) / 180) * c.height));
      return [...ctx.getImageData(x, y, 1, 1).data];
    });
  }, points);
}

// Every pixel of the row at a fraction of the canvas's height.
const mapRow = (page, fy) =>
  page.evaluate((f) => {
    const c = document.querySelector('canvas.map');
    const data = c.getContext('2d').getImageData(0, Math.floor(c.height * f), c.width, 1).data;
    return Array.from({ length: c.width }, (_, x) => [...data.slice(4 * x, 4 * x + 4)]);
  }, fy);

const near = (got, want, what, tolerance = 3) =>
  assert.ok(want.every((v, i) => Math.abs(got[i] - v) <= tolerance), `${what}: ${got} is not ${want}`);

// Presses the canvas at a fraction of its displayed size.
async function pressAt(page, fx, fy) {
  const box = await page.locator('canvas.map').boundingBox();
  await page.mouse.move(box.x + fx * box.width, box.y + fy * box.height);
  await page.mouse.down();
  await page.mouse.up();
}

// A press exactly on the canvas's edge (where the mouse would hit the
// element beside it), dispatched to the canvas itself.
const pressEdge = (page, fx, fy) =>
  page.locator('canvas.map').evaluate((c, [x, y]) => {
    const r = c.getBoundingClientRect();
    const at = { clientX: r.left + x * r.width, clientY: r.top + y * r.height, button: 0, bubbles: true };
    c.dispatchEvent(new PointerEvent('pointerdown', at));
    c.dispatchEvent(new PointerEvent('pointerup', at));
  }, [fx, fy]);

const draft = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tarvo.txDraft.v1') ?? '{}'));
const mapView = (page) =>
  page.locator('canvas.map').evaluate((c) => ({ zoom: Number(c.dataset.zoom), lonMin: Number(c.dataset.lonMin), latMax: Number(c.dataset.latMax) }));

describe('Stations, world map and health', () => {
  test('basemap, markers, coverage cells, night band, clicks, pan clamp; health cards; the clicked position reaches the server', async () => {
    await withStation({ game: { stations: MAP_STATIONS, listSessions: false, coverage: COVERAGE, health: HEALTH } }, async (station, page) => {
      await signInAndConnect(page);
      await tab(page, 'Stations');
      await page.getByRole('button', { name: 'Refresh stations' }).click();
      await page.getByText('2 station(s)').waitFor();
      await page.getByRole('cell', { name: 'K1TX' }).waitFor();
      assert.equal(await page.getByRole('cell', { name: '45.00, 90.00' }).count(), 1);
      // the basemap is drawn once it loaded: sea in the mid Atlantic, land in the Sahara
      await page.waitForFunction(() => {
        const c = document.querySelector('canvas.map');
        const [r, g, b] = c.getContext('2d').getImageData(Math.floor(c.width * 0.45), Math.floor(c.height / 2), 1, 1).data;
        return b > r;
      });
      const [sea, land, tx, rx] = await pixels(page, [[0, -30], [23, 10], [45, 90], [-30, -60]]);
      assert.ok(sea[2] > sea[0] + 40, `sea is blue: ${sea}`);
      assert.ok(land[0] > land[2] + 20 && land[0] > 200, `land is cream: ${land}`);
      near(tx, [0xff, 0x8c, 0x1a, 255], 'transmitter marker');
      near(rx, [0x4a, 0xc8, 0xff, 255], 'receiver marker');

      // coverage: the −60 dBm cell at alpha 0.700 over what lay under it, the −145 dBm one undrawn
      const cellPoint = [90 - 7.5, -180 + 7.5]; // the middle of cell (0, 0) of 24 × 12
      const nextCell = [90 - 7.5, -180 + 15 + 7.5];
      const [underA, underB] = await pixels(page, [cellPoint, nextCell]);
      await page.getByRole('button', { name: 'Coverage overlay' }).click();
      await waitForStatus(page, 'Coverage requested — overlay lands on the map viewport (approximate).');
      const [request] = callsOf(page, 'RequestCoverage').map((c) => c.args[0]);
      assert.equal(request.Width, 24);
      assert.equal(request.Height, 12);
      assert.deepEqual(request.Location, { LatDeg: 52.3676, LonDeg: 4.9041, AltMeters: 0 });
      await station.next(station.game, (l) => l.event === 'request' && l.kind === 'CoverageMapRequestMsg');
      await page.waitForFunction(
        ([x0]) => {
          const c = document.querySelector('canvas.map');
          return c.getContext('2d').getImageData(Math.floor(c.width / 48), Math.floor(c.height / 24), 1, 1).data[0] !== x0;
        },
        [underA[0]],
      );
      const [cell, other] = await pixels(page, [cellPoint, nextCell]);
      near(cell.slice(0, 3), [120, 220, 90].map((v, i) => 0.7 * v + 0.3 * underA[i]), '−60 dBm cell');
      assert.deepEqual(other, underB, '−145 dBm cell is not drawn');

      // night at 12:00 UTC: the unshaded band is centred on longitude 0
      const before = await pixels(page, [[-45, 0], [-45, 170], [-45, -170]]);
      const rowBefore = await mapRow(page, 0.75);
      await tab(page, 'Health');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByText('25h 1m').waitFor();
      for (const text of ['5 (2 stations)', '1 · 3 RX groups', '25% / 50%', '512 / 2048 MiB', '7.2000']) {
        await page.getByText(text, { exact: true }).waitFor();
      }
      assert.equal(await page.getByRole('heading', { name: 'Receivers' }).count(), 0, 'an empty receiver list shows no table');
      await shootBoth(page, 'health');
      await tab(page, 'Stations');
      await page.waitForFunction(() => document.querySelector('canvas.map'));
      await page.waitForTimeout(300); // the basemap of the new mount
      const after = await pixels(page, [[-45, 0], [-45, 170], [-45, -170]]);
      assert.deepEqual(after[0], before[0], 'noon meridian is in daylight');
      for (const k of [1, 2]) assert.ok(after[k][2] < before[k][2] - 20, `±170° is shaded: ${after[k]} vs ${before[k]}`);
      // the shaded columns of one row below the overlay's cell: the unshaded run is centred on 0°
      const rowAfter = await mapRow(page, 0.75);
      const shaded = rowAfter.map((p, x) => p[2] < rowBefore[x][2] - 10);
      const mid = Math.floor(shaded.length / 2);
      let left = mid;
      while (left > 0 && !shaded[left - 1]) left--;
      let right = mid;
      while (right < shaded.length - 1 && !shaded[right + 1]) right++;
      const centre = (left + right + 1) / 2;
      assert.ok(Math.abs(centre - shaded.length / 2) <= shaded.length / 180 + 1, `band centred on 0°: ${left}..${right} of ${shaded.length}`);
      assert.ok(shaded[0] && shaded.at(-1), 'the antimeridian is in the night');
      await page.getByRole('button', { name: 'Coverage overlay' }).waitFor();
      await shootBoth(page, 'stations');

      // clicks at zoom 1: the bottom edge is −90, the right edge wraps to −180
      await pressEdge(page, 0.25, 1);
      let d = await draft(page);
      assert.equal(d.lat, '-90.00000');
      await pressEdge(page, 1, 0.5);
      d = await draft(page);
      assert.equal(d.lon, '-180.00000', 'the right edge wraps');

      // at zoom 1.25 a drag pans and is clamped, and a press sets nothing
      const box = await page.locator('canvas.map').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, -100);
      await page.waitForFunction(() => Number(document.querySelector('canvas.map').dataset.zoom) === 1.25);
      for (const [dx, want] of [[box.width, -180], [-2 * box.width, 180 - 360 / 1.25]]) {
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.move(box.x + box.width / 2 + dx, box.y + box.height / 2, { steps: 4 });
        await page.mouse.up();
        const v = await mapView(page);
        assert.ok(Math.abs(v.lonMin - want) < 1e-9, `pan clamped at ${want}: ${v.lonMin}`);
      }
      assert.deepEqual(await draft(page), d, 'panning sets no position');

      // a click back at zoom 1 sets the position the server then gets
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 100);
      await page.waitForFunction(() => Number(document.querySelector('canvas.map').dataset.zoom) === 1);
      await pressAt(page, (10 + 180) / 360, (90 - 20) / 180); // 20° N, 10° E
      d = await draft(page);
      assert.ok(Math.abs(Number(d.lat) - 20) < 0.5 && Math.abs(Number(d.lon) - 10) < 0.5, JSON.stringify(d));
      await tab(page, 'Transmit');
      assert.equal(await field(page, 'Lat').inputValue(), d.lat);
      await field(page, 'Source Type').selectOption('WHITE_NOISE');
      await page.getByRole('button', { name: 'Start TX' }).click();
      const session = await station.next(station.game, (l) => l.event === 'session');
      assert.ok(Math.abs(session.config.LatDeg - Number(d.lat)) < 1e-4 && Math.abs(session.config.LonDeg - Number(d.lon)) < 1e-4, JSON.stringify(session));
    });
  });
});

describe('map labels', () => {
  // Pixels of a canvas box [x, y, w, h] that are dark enough for pale text
  // to stand out against (the basemap there is pale sea or land).
  const darkPixels = (page, box) =>
    page.evaluate(([x, y, w, h]) => {
      const c = document.querySelector('canvas.map');
      const data = c.getContext('2d').getImageData(x, y, w, h).data;
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2] < 90) dark++;
      return dark;
    }, box);

  test('the hover and zoom labels carry a dark halo over the pale basemap', async () => {
    const stations = [{ StationUUID: 'tx-1', Callsign: 'K1TX', Transmitter: true, FrequencyHz: 7.2e6, Modulation: 'USB', PowerWatts: 100, LatDeg: 0, LonDeg: 0 }];
    await withStation({ game: { stations, listSessions: false } }, async (station, page) => {
      await signInAndConnect(page);
      await tab(page, 'Stations');
      await page.getByRole('button', { name: 'Refresh stations' }).click();
      await page.getByText('1 station(s)').waitFor();
      await page.waitForFunction(() => {
        const c = document.querySelector('canvas.map');
        const [r, g, b] = c.getContext('2d').getImageData(Math.floor(c.width * 0.45), Math.floor(c.height / 2), 1, 1).data;
        return b > r;
      });
      const { width, height } = await page.locator('canvas.map').evaluate((c) => ({ width: c.width, height: c.height }));
      const hoverBox = [3, 2, 140, 16];
      const zoomBox = [3, height - 20, 40, 16];
      assert.equal(await darkPixels(page, hoverBox), 0, 'the basemap under the hover label is pale');
      const box = await page.locator('canvas.map').boundingBox();
      await page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2 + 2);
      await page.waitForFunction(([x, y, w, h]) => {
        const data = document.querySelector('canvas.map').getContext('2d').getImageData(x, y, w, h).data;
        return data.some((v, i) => i % 4 === 0 && v > 190);
      }, hoverBox);
      assert.ok((await darkPixels(page, hoverBox)) > 40, 'the hover label has its halo');

      assert.equal(await darkPixels(page, zoomBox), 0, 'the basemap under the zoom label is pale');
      await page.mouse.wheel(0, -100);
      await page.waitForFunction(() => Number(document.querySelector('canvas.map').dataset.zoom) > 1);
      assert.ok((await darkPixels(page, zoomBox)) > 15, `the zoom label has its halo (canvas ${width} wide)`);
      await shootBoth(page, 'map-labels');
    });
  });
});

// ---------------------------------------------------------------------
// The monitor

// Records every AudioContext the page makes and every buffer's rate.
const recordAudio = (page) =>
  page.addInitScript(() => {
    window.audioSeen = { contexts: [], buffers: [], started: 0 };
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(options) {
        super(options);
        window.audioSeen.contexts.push(this);
      }
      createBuffer(channels, length, rate) {
        window.audioSeen.buffers.push({ channels, length, rate, context: this.sampleRate });
        return super.createBuffer(channels, length, rate);
      }
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (...args) {
      window.audioSeen.started++;
      return start.apply(this, args);
    };
  });

const OWN = 'QQ0QQ'; // the draft's default callsign, at its default 4 625 000 Hz
const MONITOR_STATIONS = [
  { StationUUID: 'own-far', Callsign: OWN, Transmitter: true, FrequencyHz: 4625000 + 4700, Modulation: 'USB', PowerWatts: 100, LatDeg: 1, LonDeg: 1 },
  { StationUUID: 'rx-own', Callsign: OWN, Transmitter: false, FrequencyHz: 4625000, Modulation: 'USB', PowerWatts: 1, LatDeg: 1, LonDeg: 1 },
  { StationUUID: 'own-near', Callsign: OWN, Transmitter: true, FrequencyHz: 4625000 + 4600, Modulation: 'USB', PowerWatts: 100, LatDeg: 1, LonDeg: 1 },
  { StationUUID: 'dx-1', Callsign: 'DX1<b>', Transmitter: true, FrequencyHz: 14.2e6, Modulation: 'AM_DSB_FC', PowerWatts: 50, LatDeg: 2, LonDeg: 2 },
];

describe('Monitor', () => {
  for (const [rates, contextRate] of [
    [[96000, 48000], 48000],
    [[4000, 48000], 8000],
  ]) {
    test(`blocks at ${rates.join(' and ')} Hz play in a ${contextRate} Hz context, each buffer at its block's rate`, async () => {
      const game = { stations: MONITOR_STATIONS, listSessions: false, monitorRates: rates };
      await withStation({ game, open: { before: recordAudio } }, async (station, page) => {
        await signInAndConnect(page);
        await tab(page, 'Monitor');
        await tab(page, 'Stations');
        await page.getByRole('button', { name: 'Refresh stations' }).click();
        await page.getByText('4 station(s)').waitFor();
        await tab(page, 'Monitor');
        assert.equal(await page.locator('.station').count(), 3, 'only transmitters are listed');
        await page.getByText('DX1<b>', { exact: true }).waitFor();
        // "Listen to Own TX": the first own transmitter within 0.1 % of the draft frequency
        await page.getByRole('button', { name: 'Listen to Own TX' }).click();
        await page.getByText(`Listening to ${OWN}…`).waitFor();
        assert.deepEqual(callsOf(page, 'StartMonitor').map((c) => c.args[0]), ['own-near']);
        await page.waitForFunction((n) => window.audioSeen.buffers.length >= n, rates.length);
        const seen = await page.evaluate(() => ({
          rates: window.audioSeen.contexts.map((c) => c.sampleRate),
          buffers: window.audioSeen.buffers.map(({ channels, length, rate }) => ({ channels, length, rate })),
          started: window.audioSeen.started,
        }));
        assert.deepEqual(seen.rates, [contextRate]);
        assert.deepEqual(seen.buffers, rates.map((rate) => ({ channels: 1, length: 1024, rate })));
        assert.equal(seen.started, rates.length);
        if (contextRate === 48000) await shootBoth(page, 'monitor');
        // a click on the listened row stops listening and closes the audio
        await page.locator('.station.listened').click();
        await page.getByRole('button', { name: 'Stop Listening' }).waitFor({ state: 'detached' });
        await page.waitForFunction(() => window.audioSeen.contexts[0].state === 'closed');
        assert.deepEqual(callsOf(page, 'StopMonitor').map((c) => c.args[0]), ['own-near']);
      });
    });
  }

  test('own station off the air is said on the status line', async () => {
    const game = { stations: [MONITOR_STATIONS[0]], listSessions: false };
    await withStation({ game }, async (station, page) => {
      await signInAndConnect(page);
      await page.getByRole('button', { name: 'Listen to Own TX' }).waitFor({ state: 'detached' });
      await tab(page, 'Monitor');
      await page.getByRole('button', { name: 'Listen to Own TX' }).click();
      await waitForStatus(page, 'Own station not on air yet — try again in a moment.');
    });
  });
});

// ---------------------------------------------------------------------
// The catalog

const LONG = 'x'.repeat(4001);
const CATALOG = [
  { ID: 1, Kind: 'extension', Name: 'Alpha Tools', Description: 'general tools', Author: 'Bob', FileCount: 2, SizeBytes: 2048, UploadedAtEpochMillis: Date.UTC(2024, 4, 1, 13, 7) },
  { ID: 2, Kind: 'preset', Name: 'Warm SSB', Description: 'a preset', Author: 'Anna', FileCount: 1, SizeBytes: 100, UploadedAtEpochMillis: Date.UTC(2024, 4, 2, 9, 0) },
  { ID: 3, Kind: 'extension', Name: '<img src=x onerror="window.hacked=1">', Description: 'markup', Author: 'Eve', FileCount: 2, SizeBytes: 2048, UploadedAtEpochMillis: Date.UTC(2024, 4, 3, 0, 0) },
];
const ENTRIES = [
  {
    EntryID: 3,
    Name: '<img src=x onerror="window.hacked=1">',
    Kind: 'extension',
    Revision: 4,
    Files: [
      { Path: 'extension.properties', Content: 'id=com.example.shown\nname=Shown\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=ACTION\n' },
      { Path: 'init.lua', Content: `-- <script>window.hacked=2</script>\n--${LONG}` },
    ],
  },
];

// A folder of two files in `home` to share.
function writeShareFolder(home) {
  mkdirSync(join(home, 'share'), { recursive: true });
  writeFileSync(join(home, 'share', 'extension.properties'), 'id=com.example.share\nname=Share\n');
  writeFileSync(join(home, 'share', 'init.lua'), '-- shared\n');
}

const rowNames = (page) => page.locator('table.list tbody tr td:nth-child(2)').allTextContents();

describe('Catalog', () => {
  test('search, kind and sort; fetch, markup shown as text, install, remove after confirm; share and its refusal', async () => {
    await withStation({ game: { catalog: CATALOG, entries: ENTRIES } }, async (station, page) => {
      writeFileSync(join(station.home, 'placeholder'), '');
      writeShareFolder(station.home);
      await signInAndConnect(page);
      await tab(page, 'Catalog');
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('button', { name: 'Alpha Tools' }).waitFor();
      // updated, descending: the newest first
      assert.deepEqual(await rowNames(page), [CATALOG[2].Name, 'Warm SSB', 'Alpha Tools']);
      assert.equal(await page.getByRole('cell', { name: '2024-05-01 13:07' }).count(), 1);
      // size descending: the two of 2 KiB keep their received order
      await page.getByRole('combobox', { name: 'Sort' }).selectOption('size');
      assert.deepEqual(await rowNames(page), ['Alpha Tools', CATALOG[2].Name, 'Warm SSB']);
      await page.getByRole('checkbox', { name: 'Desc' }).uncheck();
      assert.deepEqual(await rowNames(page), ['Warm SSB', 'Alpha Tools', CATALOG[2].Name]);
      for (const [search, kind, names] of [
        ['ann', 'All', ['Warm SSB']],
        ['', 'Extension', ['Alpha Tools', CATALOG[2].Name]],
        ['TOOLS', 'Preset', []],
      ]) {
        await page.getByPlaceholder('Search…').fill(search);
        await page.getByRole('combobox', { name: 'Kind' }).selectOption(kind);
        assert.deepEqual(await rowNames(page), names, `${search}/${kind}`);
      }
      await page.getByText('No entries. Press Refresh while connected.').waitFor();
      await page.getByPlaceholder('Search…').fill('');
      await page.getByRole('combobox', { name: 'Kind' }).selectOption('All');

      // the entry with markup in its name and a file: text only
      await page.getByRole('button', { name: CATALOG[2].Name, exact: true }).click();
      await page.locator('.detail h3').getByText('r4 · extension').waitFor();
      await page.getByText(`init.lua (${((4001 + 38) / 1024).toFixed(1)} KiB)`).click();
      const preview = await page.locator('.detail pre').nth(1).textContent();
      assert.ok(preview.startsWith('-- <script>window.hacked=2</script>'), preview.slice(0, 60));
      assert.ok(preview.endsWith('\n…truncated…'));
      assert.equal(preview.length, 4000 + '\n…truncated…'.length);
      await page.getByText('extension.properties').click();
      assert.ok(!(await page.locator('.detail pre').first().textContent()).includes('truncated'));
      assert.equal(await page.evaluate(() => window.hacked), undefined, 'markup ran');
      await page.getByRole('button', { name: 'Install Selected' }).click();
      await waitForStatus(page, /^Extension installed: ./);

      // remove: the dialog's text, then the request
      const asked = [];
      page.once('dialog', (dialog) => {
        asked.push(dialog.message());
        dialog.accept();
      });
      await page.getByRole('button', { name: 'Remove Publication' }).click();
      await station.next(station.game, (l) => l.event === 'request' && l.kind === 'CatalogDeleteMsg');
      assert.deepEqual(asked, [`Remove publication "${CATALOG[2].Name}" (id 3)?`]);
      await waitForStatus(page, 'Catalog delete: ok deleted');
      await shootBoth(page, 'catalog-details');
      await page.getByRole('button', { name: 'Close' }).click();

      // share: the folder through the in-page chooser
      await page.getByRole('button', { name: 'Share Extension Folder…' }).click();
      const publish = page.getByRole('button', { name: 'Publish' });
      await page.getByLabel('Name', { exact: true }).fill('   ');
      assert.equal(await publish.isDisabled(), true);
      await page.getByRole('button', { name: 'Pick folder…' }).click();
      await chooseInPage(page, ['share']);
      await waitForStatus(page, '2 file(s) staged for sharing.');
      await page.getByText('2 file(s) staged', { exact: true }).waitFor();
      assert.equal(await publish.isDisabled(), true, 'a name of blanks only');
      await page.getByLabel('Name', { exact: true }).fill(' Shared pack ');
      await page.getByLabel('Description').fill('one to share');
      // thirteen categories: the link refuses them
      const thirteen = Array.from({ length: 13 }, (_, i) => `c${i}`).join(',');
      await page.getByLabel('Categories (comma-separated, max 12)').fill(thirteen);
      await publish.click();
      await waitForStatus(page, /^Upload failed: ./);
      await page.getByLabel('Categories (comma-separated, max 12)').fill(' a , ,b, ');
      await shootBoth(page, 'catalog-share', page.locator('.share'));
      await publish.click();
      await waitForStatus(page, /^(Upload sent — awaiting server result\.|Catalog upload: ok uploaded)$/);
      const upload = callsOf(page, 'CatalogUpload').at(-1).args;
      assert.deepEqual(upload.slice(0, 4), ['extension', 'Shared pack', 'one to share', ['a', 'b']]);
      assert.deepEqual(upload[4].map((f) => f.path).sort(), ['extension.properties', 'init.lua']);
      await station.next(station.game, (l) => l.event === 'request' && l.kind === 'CatalogUploadMsg');
      await page.getByRole('button', { name: 'Share Extension Folder…' }).waitFor();
    });
  });
});

describe('Catalog upload', () => {
  test("the server's result stays when it overtakes the upload call's own return", async () => {
    await withStation({}, async (station, page) => {
      writeShareFolder(station.home);
      await signInAndConnect(page);
      await tab(page, 'Catalog');
      await page.getByRole('button', { name: 'Share Extension Folder…' }).click();
      await page.getByRole('button', { name: 'Pick folder…' }).click();
      await chooseInPage(page, ['share']);
      await waitForStatus(page, '2 file(s) staged for sharing.');
      await page.getByLabel('Name', { exact: true }).fill('Shared pack');
      const answer = 'Catalog upload: ok uploaded';
      const { released } = await holdAnswerUntil(page, 'CatalogUpload', answer);
      await page.getByRole('button', { name: 'Publish' }).click();
      await released;
      await page.getByRole('button', { name: 'Share Extension Folder…' }).waitFor();
      await page.waitForTimeout(300);
      assert.equal(await status(page).textContent(), answer);
    });
  });
});

// ---------------------------------------------------------------------
// Settings and the package editor

describe('Settings and the package editor', () => {
  test('themes, reload with a problem, add-ons, an action into the draft, packages, the editor, delete, a failed sign-out', async () => {
    await withStation({}, async (station, page) => {
      await signInAndConnect(page);
      await tab(page, 'Settings');
      await page.getByRole('cell', { name: 'example-quick-tune' }).waitFor({ timeout: 30000 });
      // the examples' theme among the choices
      await page.getByRole('option', { name: 'Midnight (Lua)' }).waitFor({ state: 'attached' });
      await page.getByRole('button', { name: 'Unpack bundled examples' }).click();
      await waitForStatus(page, 'Examples: already installed');

      // an add-on's controls show while it is on
      const agc = page.locator('.item').filter({ has: page.getByText('AGC', { exact: true }) });
      await agc.getByRole('checkbox').check();
      await agc.locator('.controls').waitFor();
      await agc.getByRole('checkbox').uncheck();
      await agc.locator('.controls').waitFor({ state: 'detached' });

      // Quick Tune puts its settings into the draft
      const quick = page.locator('.item').filter({ has: page.getByText('Quick Tune', { exact: true }) });
      await quick.getByRole('button', { name: 'Run…' }).click();
      await quick.getByRole('button', { name: 'Hide' }).waitFor();
      await quick.getByRole('button', { name: 'Run Quick Tune' }).click();
      await waitForStatus(page, 'Quick Tune applied');
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tarvo.txDraft.v1')));
      assert.equal(Number(stored.freqHz), 7100000);
      await shootBoth(page, 'settings');
      // a Lua theme from the choice colours the page
      await page.getByLabel('Theme').selectOption('Midnight');
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--bg') === '#10161f');
      await page.getByLabel('Theme').selectOption('system');

      // the frequency Quick Tune set is what Start sends
      await tab(page, 'Transmit');
      await field(page, 'Source Type').selectOption('WHITE_NOISE');
      await page.getByRole('button', { name: 'Start TX' }).click();
      const session = await station.next(station.game, (l) => l.event === 'session');
      assert.equal(session.config.FrequencyHz, 7100000);
      await page.getByRole('button', { name: 'Stop All' }).click();
      await tab(page, 'Settings');

      // the editor: create, a refused manifest, edit, a syntax fault, a good script
      await page.getByRole('button', { name: 'New package…' }).click();
      await page.getByRole('heading', { name: 'New package' }).waitFor();
      await page.getByPlaceholder('com.example.mypack').fill('Not An Id!');
      await page.getByRole('button', { name: 'Create package' }).click();
      await waitForStatus(page, /^Package save failed: ./);
      await page.getByPlaceholder('com.example.mypack').fill('com.example.mypack');
      await page.getByPlaceholder('My Pack').fill('My <b>Pack</b>');
      await page.getByRole('checkbox', { name: 'ACTION' }).uncheck();
      await page.getByRole('checkbox', { name: 'THEME' }).check();
      await page.getByRole('checkbox', { name: 'MODULATION' }).check();
      await shootBoth(page, 'editor-new', page.locator('.editor'));
      await page.getByRole('button', { name: 'Create package' }).click();
      await waitForStatus(page, /^Package created: .+$/);
      // the answer is the new folder's absolute path; the table names the folder
      const created = basename((await status(page).textContent()).replace('Package created: ', ''));
      assert.deepEqual(callsOf(page, 'CreatePackage').at(-1).args[0].types, ['THEME', 'MODULATION']);
      const row = page.locator('table.list tbody tr').filter({ has: page.getByRole('cell', { name: created, exact: true }) });
      await row.getByRole('cell', { name: 'My <b>Pack</b>' }).waitFor();
      await row.getByRole('button', { name: 'Edit' }).click();
      await page.getByRole('heading', { name: `Edit ${created}` }).waitFor();
      assert.equal(await page.getByPlaceholder('com.example.mypack').isDisabled(), true);
      const script = page.locator('.editor textarea');
      await script.waitFor();
      const save = page.getByRole('button', { name: 'Save init.lua' });
      assert.equal(await save.isDisabled(), true);
      await script.fill('this is (not lua');
      await save.click();
      await waitForStatus(page, /^Lua syntax error: ./);
      assert.equal(await script.inputValue(), 'this is (not lua');
      await script.fill('-- fine\nlocal x = 1\n');
      await save.click();
      await waitForStatus(page, 'Entry saved: init.lua (syntax OK)');
      assert.equal(await save.isDisabled(), true);
      await page.getByPlaceholder('1.0.0', { exact: true }).fill('1.2.0');
      await shootBoth(page, 'editor-edit', page.locator('.editor'));
      await page.getByRole('button', { name: 'Save manifest' }).click();
      await waitForStatus(page, `Package saved: ${created}`);
      await row.getByRole('cell', { name: '1.2.0' }).waitFor();

      // reload: a package whose script fails to load is a problem, shown as text
      const broken = join(station.home, '.config/tarvo/lua-packages/broken-pack');
      mkdirSync(broken, { recursive: true });
      writeFileSync(join(broken, 'extension.properties'), 'id=broken.pack\nname=Broken\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=ACTION\n');
      writeFileSync(join(broken, 'init.lua'), 'error("<i>broken</i> on purpose")\n');
      await row.getByRole('button', { name: 'Edit' }).click();
      await page.getByRole('button', { name: 'Reload extensions' }).click();
      await waitForStatus(page, /^\d+ extension problem\(s\)\.$/);
      await page.locator('.warn-line').filter({ hasText: '<i>broken</i> on purpose' }).first().waitFor();

      // delete the open folder after confirm: the editor closes
      const asked = [];
      page.once('dialog', (dialog) => {
        asked.push(dialog.message());
        dialog.accept();
      });
      await row.getByRole('button', { name: 'Delete' }).click();
      await waitForStatus(page, `Package removed: ${created}`);
      assert.deepEqual(asked, [`Delete local package "${created}"? This cannot be undone.`]);
      await page.locator('.editor').waitFor({ state: 'detached' });

      // a failed sign-out still signs out here and says so
      await failLogout(page, 'keyring locked');
      await page.getByRole('button', { name: 'Sign out' }).click();
      await waitForStatus(page, 'Sign out failed: keyring locked');
      await page.locator('.backdrop').waitFor();
    });
  });

  test('commas typed into Exports and Dependencies stay, and the lists go out as typed', async () => {
    await withStation({}, async (station, page) => {
      await workOffline(page);
      await tab(page, 'Settings');
      await page.getByRole('button', { name: 'New package…' }).click();
      await page.getByPlaceholder('com.example.mypack').fill('com.example.commas');
      await page.getByPlaceholder('My Pack').fill('Commas');
      const editor = page.locator('.editor');
      await editor.getByRole('checkbox', { name: 'ACTION', exact: true }).uncheck();
      await editor.getByRole('checkbox', { name: 'LIBRARY', exact: true }).check();
      const cases = [
        { placeholder: 'mylib.util', typed: 'x, y, z', shown: 'x, y, z', list: ['x', 'y', 'z'] },
        // a comma without its blank is given one once it makes a new item
        { placeholder: 'com.example.base >=1.0.0', typed: 'com.example.a >=1.0.0,com.example.b', shown: 'com.example.a >=1.0.0, com.example.b', list: ['com.example.a >=1.0.0', 'com.example.b'] },
      ];
      for (const c of cases) {
        const input = page.getByPlaceholder(c.placeholder, { exact: true });
        await input.pressSequentially(c.typed);
        assert.equal(await input.inputValue(), c.shown, c.typed);
      }
      await page.getByRole('button', { name: 'Create package' }).click();
      await waitForStatus(page, /^Package (created|save failed): /);
      const sent = callsOf(page, 'CreatePackage').at(-1).args[0];
      assert.deepEqual(sent.exports, cases[0].list);
      assert.deepEqual(sent.dependencies, cases[1].list);
    });
  });
});
