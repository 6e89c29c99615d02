// The frame of the interface against the real program: the first start,
// a restart on the same address with a kept browser profile, and the
// screenshots of the main screens (kept in TARVO_WEB_SHOTS).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { Station, findChromium, ids, launchBrowser } from './station.mjs';
import { checkLayout, field, setField, signInAndConnect, waitForStatus, withStation as sharedWithStation } from './pages.mjs';

const shots = process.env.TARVO_WEB_SHOTS ?? join(process.cwd(), 'screens');
mkdirSync(shots, { recursive: true });

const TELEMETRY = { ForwardPowerWatts: 96.5, ReflectedPowerWatts: 2.1, VSWR: 1.35, AlcDb: -3.2, FinalsTemperatureC: 41, BufferSeconds: 0.42 };
const SIGNED_IN = { pendingPolls: 0, pollInterval: 1 };

let browser;
before(async () => {
  browser = await launchBrowser(chromium);
});
after(async () => {
  await browser?.close();
});

const withStation = (options, body) => sharedWithStation(browser, { account: SIGNED_IN, ...options }, body);

async function shoot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await checkLayout(page, name);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const rootLook = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    bg: getComputedStyle(document.body).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));

async function transmitting(station, page) {
  await signInAndConnect(page);
  await field(page, 'Source Type').selectOption('WHITE_NOISE');
  await page.getByRole('button', { name: 'Start TX' }).click();
  await waitForStatus(page, /^Session #\d+ starting…$/);
  await page.waitForFunction(() => document.querySelector('[data-meter="FWD/W"] .meter-value')?.textContent === '96.5');
}

describe('the first start', () => {
  // (Chromium no longer tells "no preference" apart from light.)
  for (const [scheme, look] of [
    ['dark', 'rgb(11, 15, 20)'],
    ['light', 'rgb(244, 246, 248)'],
  ]) {
    test(`with empty storage and a system preference of ${scheme}`, async () => {
      await withStation({ open: { colorScheme: scheme } }, async (station, page) => {
        await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
        assert.equal((await rootLook(page)).bg, look);
        assert.equal(await page.getByLabel('Account service').inputValue(), station.accountUrl, "the service's own address");
        assert.equal(await page.locator('footer .status').textContent(), 'Ready');
        assert.equal(await page.locator('header .tab.selected').textContent(), 'Transmit');
        await page.waitForFunction(() => document.querySelector('footer .version')?.textContent !== '');
      });
    });
  }
});

describe('a restart on the same address', () => {
  test('keeps the account address, the theme and the draft; the address reaches the service', async () => {
    const profile = mkdtempSync(join(tmpdir(), 'tarvo-profile-'));
    // The program's default address points nowhere: only the typed one works.
    const station = await Station.start({ account: SIGNED_IN, env: { TARVO_DEV_ACCOUNT_URL: 'http://127.0.0.1:9/' } });
    let context;
    const launch = () =>
      chromium.launchPersistentContext(profile, {
        executablePath: findChromium(),
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
        viewport: { width: 1280, height: 800 },
        colorScheme: 'dark',
      });
    try {
      context = await launch();
      let page = await station.open(null, { context });
      await page.getByLabel('Account service').fill(station.accountUrl);
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await page.getByRole('button', { name: 'Work offline' }).click();
      await setField(page, 'Callsign', 'KEEP1');
      await page.evaluate(() => localStorage.setItem('tarvo.theme', 'light'));
      await context.close();
      context = null;
      assert.equal((await station.stopProgram()).code, 0);

      await station.startProgram();
      context = await launch();
      page = await station.open(null, { context });
      assert.equal(await page.getByLabel('Account service').inputValue(), station.accountUrl);
      assert.equal((await rootLook(page)).theme, 'light');
      assert.equal(await field(page, 'Callsign').inputValue(), 'KEEP1');
      // The gate hands the kept address to the service before its check.
      let serviceUrl;
      for (let i = 0; i < 50 && serviceUrl !== station.accountUrl; i++) {
        if (i > 0) await page.waitForTimeout(100);
        serviceUrl = await page.evaluate(async (id) => {
          const r = await fetch('/kit/call', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ id: 1, method: id, args: [] }),
          });
          return (await r.json()).result;
        }, ids.BaseURL);
      }
      assert.equal(serviceUrl, station.accountUrl);
      assert.deepEqual(page.errors, []);
    } finally {
      await context?.close();
      await station.stop();
      rmSync(profile, { recursive: true, force: true });
    }
  });
});

describe('screenshots at 1280×800', () => {
  test('the gate: sign-in, code and server panes', async () => {
    await withStation({ account: { pendingPolls: 1000, pollInterval: 1, userCode: 'WDJB-MJHT' } }, async (station, page) => {
      await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();
      await shoot(page, 'gate-sign-in');
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await page.getByText('Waiting for approval…').waitFor();
      await shoot(page, 'gate-code');
    });
    await withStation({}, async (station, page) => {
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await page.getByRole('button', { name: 'Connect', exact: true }).waitFor();
      await shoot(page, 'gate-servers');
    });
  });

  for (const [name, open] of [
    ['transmit-dark', { colorScheme: 'dark' }],
    ['transmit-light', { colorScheme: 'light' }],
  ]) {
    test(`Transmit, ${name.split('-')[1]}`, async () => {
      await withStation({ game: { session: { telemetryPeriodMs: 200, telemetry: TELEMETRY } }, open }, async (station, page) => {
        await transmitting(station, page);
        await shoot(page, name);
      });
    });
  }

  test('Transmit in the Midnight theme of the examples', async () => {
    const seedTheme = (page) => page.addInitScript(() => localStorage.setItem('tarvo.theme', 'Midnight'));
    await withStation({ game: { session: { telemetryPeriodMs: 200, telemetry: TELEMETRY } }, open: { before: seedTheme } }, async (station, page) => {
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue('--bg') === '#10161f', null, { timeout: 30000 });
      await transmitting(station, page);
      assert.equal((await rootLook(page)).bg, 'rgb(16, 22, 31)');
      await shoot(page, 'transmit-midnight');
    });
  });

  test('a ban', async () => {
    await withStation({}, async (station, page) => {
      await signInAndConnect(page);
      await station.next(station.game, (l) => l.event === 'connection' && l.role === 'CONTROL');
      station.game.steer({ cmd: 'banner', level: 2, text: 'Transmitting on a closed band', expiresAt: Date.now() + 4 * 60000 + 5000 });
      await page.getByRole('alert').waitFor();
      await shoot(page, 'ban');
    });
  });
});
