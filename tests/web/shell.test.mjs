// The frame of the interface against the real program: the first start
// and a restart on the same address with a kept browser profile.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { Station, findChromium, ids } from './station.mjs';
import { field, rootLook, setField, workOffline, sharedBrowser } from './pages.mjs';

const SIGNED_IN = { pendingPolls: 0, pollInterval: 1 };

const { withStation } = sharedBrowser({ account: SIGNED_IN });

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
      await workOffline(page);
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
