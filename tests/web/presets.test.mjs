// The transmit form's files against the real program and both fakes:
// user presets saved and applied through the library, and a NEC deck
// imported through the page's own chooser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { recordStart } from './station.mjs';
import { chooseInPage, field, setField, pressStart, signInAndConnect, waitForStatus, workOffline, sharedBrowser } from './pages.mjs';

const { withStation } = sharedBrowser({ account: { pendingPolls: 0, pollInterval: 1 } });

describe('user presets', () => {
  test('a saved preset comes back into the draft, Repeat with it', async () => {
    await withStation({}, async (station, page) => {
      await signInAndConnect(page);
      await setField(page, 'Callsign', 'PRE1');
      await setField(page, 'Frequency (Hz)', '7100000');
      await page.getByLabel('Repeat').check();
      await page.getByRole('button', { name: 'Presets ▾' }).click();
      await page.getByText('No saved presets yet').waitFor();
      await page.getByPlaceholder('preset name').fill('  dx  ');
      await page.getByRole('button', { name: 'Save current' }).click();
      await waitForStatus(page, 'Preset saved: dx');

      await setField(page, 'Callsign', 'OTHER');
      await setField(page, 'Frequency (Hz)', '3500000');
      await page.getByLabel('Repeat').uncheck();
      // The library lists file names, its suffix included.
      const item = page.getByRole('menuitem', { name: /^dx/ });
      const fileName = await item.textContent();
      await item.click();
      await waitForStatus(page, `Preset applied: ${fileName}`);
      assert.equal(await field(page, 'Callsign').inputValue(), 'PRE1');
      assert.equal(await field(page, 'Frequency (Hz)').inputValue(), '7100000');
      assert.equal(await page.getByLabel('Repeat').isChecked(), true);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tarvo.txDraft.v1')));
      assert.equal(stored.callsign, 'PRE1', 'the applied preset is saved');
    });
  });
});

describe('NEC decks', () => {
  test('an imported deck through the page chooser goes into Start; another antenna drops it', async () => {
    const deck = 'CM dipole\nCE\nGW 1 21 0 -5 10 0 5 10 0.001\nGE 0\nEX 0 1 11 0 1 0\nFR 0 1 0 0 14.2 0\nEN\n';
    await withStation({}, async (station, page) => {
      mkdirSync(join(station.home, 'decks'));
      writeFileSync(join(station.home, 'decks/dipole.nec'), deck);
      writeFileSync(join(station.home, 'decks/notes.md'), 'not a deck');
      const starts = await recordStart(page);
      await signInAndConnect(page);
      await page.getByRole('button', { name: 'Import NEC…' }).click();
      const chooser = page.locator('.tarvo-kit-chooser');
      await chooser.waitFor();
      assert.equal(await chooser.locator('[data-kit="title"]').textContent(), 'Import NEC deck');
      await chooseInPage(page, ['decks', 'dipole.nec']);
      await waitForStatus(page, /^NEC deck loaded: 1 wires · 14\.2 MHz · .+$/);
      await page.getByRole('button', { name: 'Use built-in' }).waitFor();
      await pressStart(page);
      assert.equal(starts.at(-1).necDeck, deck);

      await field(page, 'Type').selectOption({ index: 0 });
      await page.getByRole('button', { name: 'Use built-in' }).waitFor({ state: 'detached' });
      await pressStart(page);
      assert.equal(starts.at(-1).necDeck, '');
    });
  });

  test('a file that is no deck: the status says so and the draft keeps its deck', async () => {
    await withStation({}, async (station, page) => {
      writeFileSync(join(station.home, 'broken.nec'), 'this is not a deck\n');
      await workOffline(page);
      await page.getByRole('button', { name: 'Import NEC…' }).click();
      await chooseInPage(page, ['broken.nec']);
      await waitForStatus(page, /^NEC import failed: ./);
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('tarvo.txDraft.v1'))) ?? '{}');
      assert.equal(stored.necDeck ?? '', '');
    });
  });
});
