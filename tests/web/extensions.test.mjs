// The Lua modulation block of the transmit form against the real program
// with its bundled example packages: the controls of a declared
// modulation and how their changes reach SetControl, a media input picked
// through the page's chooser, and a package's own texts kept as text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Station, callsOf } from './station.mjs';
import { SHOT_TELEMETRY, chooseInPage, field, rootLook, shoot, tab, transmitting, waitForStatus, workOffline, sharedBrowser } from './pages.mjs';

const BEACON = 'lua:CW Beacon (Lua)';
const RASTER = 'lua:Image Raster Demo (Lua)';

const web = sharedBrowser({ account: { pendingPolls: 0, pollInterval: 1 } });
const { withStation } = web;

// The Modulation list's option for `name`; a first start unpacks the
// examples before the page reads the list.
const modulationOption = (page, name) => page.locator(`.form select option[value="${name}"]`);
const waitForModulation = (page, name) => modulationOption(page, name).waitFor({ state: 'attached', timeout: 30000 });

async function chooseModulation(page, name) {
  await waitForModulation(page, name);
  await workOffline(page);
  await field(page, 'Modulation').selectOption(name);
  await page.locator('.lua').waitFor();
}

const control = (page, caption) => page.locator('.controls .row').filter({ has: page.getByText(caption, { exact: true }) });
const setControlCalls = (page, id) => callsOf(page, 'SetControl').filter((c) => c.args[1] === id);

describe('extension controls', () => {
  // The page's timers run on Playwright's clock, paused while the test
  // acts and run on by hand, so a slow machine cannot split a burst.
  test('a drag sends one value 150 ms after it stops; changes to two controls both go out', async () => {
    await withStation({ open: { before: (page) => page.clock.install() } }, async (station, page) => {
      await chooseModulation(page, BEACON);
      const owner = BEACON.slice('lua:'.length);
      const sent = async (id, count) => {
        for (let i = 0; i < 50 && setControlCalls(page, id).length < count; i++) await new Promise((r) => setTimeout(r, 50));
        return setControlCalls(page, id).map((c) => c.args);
      };
      await page.clock.pauseAt(Date.now() + 1000);

      const speed = control(page, 'Speed (WPM)').locator('input[type=range]');
      const value = control(page, 'Speed (WPM)').locator('.value');
      const box = await speed.boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width * 0.1, y);
      await page.mouse.down();
      // Each movement is awaited until the page shows its value (the browser
      // hands pointer moves on with its frames), then 40 ms pass.
      for (let x = box.x + box.width * 0.1 + 12; x < box.x + box.width * 0.6; x += 12) {
        const before = await value.textContent();
        await page.mouse.move(x, y);
        for (let i = 0; i < 100 && (await value.textContent()) === before; i++) await new Promise((r) => setTimeout(r, 10));
        await page.clock.runFor(40);
      }
      await page.mouse.up();
      const shown = Number(await value.textContent());
      // 40 ms have passed since the last movement.
      await page.clock.runFor(100);
      assert.deepEqual(await sent('wpm', 0), [], 'nothing while the drag goes on or before 150 ms');
      await page.clock.runFor(20);
      assert.deepEqual(await sent('wpm', 1), [[owner, 'wpm', shown]]);

      await control(page, 'Keying').locator('select').selectOption('hard');
      await page.clock.runFor(100);
      await control(page, 'Pitch (Hz)').locator('input[type=range]').press('ArrowRight');
      await page.clock.runFor(160);
      assert.deepEqual(await sent('edge', 1), [[owner, 'edge', 'hard']]);
      assert.deepEqual(await sent('tone', 1), [[owner, 'tone', 710]]);

      await control(page, 'Message').locator('input').fill('TEST DE QQ0QQ');
      await page.clock.runFor(200);
      assert.deepEqual((await sent('message', 1)).map((args) => args[2]), ['TEST DE QQ0QQ'], 'a text control sends its text');
      await page.clock.resume();
      await page.waitForTimeout(200);
      assert.equal(await page.locator('footer .status').textContent(), 'Ready', 'no control update failed');
    });
  });

  test('a media input picked in the chooser reaches the extension service', async () => {
    await withStation({}, async (station, page) => {
      const picture = join(station.home, 'test-card.png');
      writeFileSync(picture, Buffer.from('89504e470d0a1a0a', 'hex'));
      await chooseModulation(page, RASTER);
      const row = page.locator('.input-row', { hasText: 'Picture (required)' });
      assert.equal(await row.locator('.input-path').textContent(), 'no file');
      await row.getByRole('button', { name: 'Pick…' }).click();
      assert.equal(await page.locator('.tarvo-kit-chooser [data-kit="title"]').textContent(), 'Pick Picture');
      await chooseInPage(page, ['test-card.png']);
      await waitForStatus(page, `Input Picture: ${picture}`);
      assert.equal(await row.locator('.input-path').textContent(), picture);
      assert.deepEqual(callsOf(page, 'SetMediaInput').map((c) => c.args), [[RASTER.slice(4), 'picture', picture]]);
    });
  });
});

// The folder of the unpacked example packages below `home`.
function extensionsFolder(home) {
  const app = join(home, '.config/tarvo');
  for (const name of readdirSync(app)) {
    const dir = join(app, name);
    if (statSync(dir).isDirectory() && readdirSync(dir).includes('example-cw-beacon')) return dir;
  }
  throw new Error(`no unpacked examples below ${app}`);
}

// Copies the example package `from` of `home` as a package of its own
// (folder `folder`, id `id`), its entry script changed by `edit`.
function copyExample(home, from, { folder, id, edit }) {
  const dir = extensionsFolder(home);
  const copy = join(dir, folder);
  cpSync(join(dir, from), copy, { recursive: true });
  const manifest = join(copy, 'extension.properties');
  writeFileSync(manifest, readFileSync(manifest, 'utf8').replace(/^id=.*$/m, `id=${id}`));
  const script = join(copy, 'init.lua');
  const lua = readFileSync(script, 'utf8');
  const changed = edit(lua);
  assert.notEqual(changed, lua, `the script of ${from} has the texts the copy replaces`);
  writeFileSync(script, changed);
}

describe('the Modulation list', () => {
  test("a first start offers the examples' modulations at once, and Reload brings in a new package's", async () => {
    await withStation({}, async (station, page) => {
      await waitForModulation(page, 'lua:NFM (Lua)');
      await workOffline(page);
      copyExample(station.home, 'example-am', {
        folder: 'test-reloaded',
        id: 'test.reloaded',
        edit: (lua) => lua.replace('name = "AM"', 'name = "Reloaded AM"'),
      });
      await tab(page, 'Settings');
      await page.getByRole('button', { name: 'Reload extensions' }).click();
      await waitForStatus(page, 'Extensions reloaded.');
      await tab(page, 'Transmit');
      assert.equal(await modulationOption(page, 'lua:Reloaded AM').textContent(), 'Reloaded AM (Lua)');
    });
  });

  test('a declared name that already ends in " (Lua)" is not marked twice', async () => {
    await withStation({}, async (station, page) => {
      await waitForModulation(page, 'lua:NFM (Lua)');
      const texts = await page.$$eval('.form select option[value^="lua:"]', (all) => all.map((o) => [o.value, o.textContent]));
      assert.deepEqual(Object.fromEntries(texts.filter(([v]) => ['lua:AM', 'lua:NFM (Lua)', 'lua:CW Beacon (Lua)'].includes(v))), {
        'lua:AM': 'AM (Lua)',
        'lua:CW Beacon (Lua)': 'CW Beacon (Lua)',
        'lua:NFM (Lua)': 'NFM (Lua)',
      });
      await workOffline(page);
      await field(page, 'Modulation').selectOption('lua:NFM (Lua)');
      await page.locator('.lua').waitFor();
    });
  });
});

describe('themes', () => {
  test('Transmit in the Midnight theme of the examples', async () => {
    const seedTheme = (page) => page.addInitScript(() => localStorage.setItem('tarvo.theme', 'Midnight'));
    await withStation({ game: { session: { telemetryPeriodMs: 200, telemetry: SHOT_TELEMETRY } }, open: { before: seedTheme } }, async (station, page) => {
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--bg') === '#10161f', null, { timeout: 30000 });
      await transmitting(station, page);
      assert.equal((await rootLook(page)).bg, 'rgb(16, 22, 31)');
      await shoot(page, 'transmit-midnight');
    });
  });
});

describe("a package's texts", () => {
  test('markup in a control label and a description is shown as text, never run', async () => {
    const markup = '<img src=x onerror="window.__ran=1"><b>Loud</b>';
    const station = await Station.start({ account: { pendingPolls: 0, pollInterval: 1 } });
    try {
      // A first start unpacks the examples; a copy of the beacon with a
      // label and a description of markup is then loaded at the next.
      let page = await station.open(web.browser);
      await waitForModulation(page, BEACON);
      await page.context().close();
      await station.stopProgram();
      copyExample(station.home, 'example-cw-beacon', {
        folder: 'test-markup',
        id: 'test.markup',
        edit: (lua) =>
          lua
            .replace('"CW Beacon (Lua)"', '"Markup Beacon"')
            .replace(/label\s*=\s*"Message"/, `label = ${JSON.stringify(markup)}`)
            .replace(/description\s*=\s*"[^"]*"/, `description = ${JSON.stringify(markup)}`),
      });
      await station.startProgram();

      page = await station.open(web.browser);
      await chooseModulation(page, 'lua:Markup Beacon');
      await control(page, markup).waitFor();
      assert.match(await page.locator('.lua .hint').first().textContent(), /<img src=x/);
      assert.equal(await page.locator('.lua img, .lua b:not(.value)').count(), 0, 'no element made of the texts');
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      assert.deepEqual(page.errors, []);
    } finally {
      await station.stop();
    }
  });
});
