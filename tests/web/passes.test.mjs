// A looped audio file from the interface, against the real program and
// both fakes: each pass of the file is a session of its own, a kick keeps
// the station off the air, and a retune the server accepts holds across
// the passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ids, writeToneWav } from './station.mjs';
import { pressStart, seedDraft, signInAndConnect, sharedBrowser } from './pages.mjs';

const { withStation } = sharedBrowser({ account: { pendingPolls: 0, pollInterval: 1 } });

// The page opens with a draft that plays a tone file of `seconds` in a
// loop, written into the station's home.
function loopedFile(seconds) {
  return {
    before: (page, station) => {
      const wav = join(station.home, 'loop.wav');
      writeToneWav(wav, { seconds });
      return seedDraft(page, { sourceType: 'AUDIO_STREAM', fileUrl: wav, repeat: true });
    },
  };
}

// Session links the fake has seen opened (the control link left out).
const sessionLinks = (station) =>
  station.game.lines.filter((l) => l.event === 'connection' && l.role?.toLowerCase() !== 'control');

// The service's own rows, as the page's calls get them.
function sessionRows(page) {
  return page.evaluate(async (method) => {
    const response = await fetch('/kit/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: 1, method, args: [] }),
      credentials: 'same-origin',
    });
    return (await response.json()).result;
  }, ids.Sessions);
}

test('a looped file the server kicks stays KICKED and opens no new session link', async () => {
  await withStation({ open: loopedFile(1) }, async (station, page) => {
    await signInAndConnect(page);
    await pressStart(page);
    const session = await station.next(station.game, (l) => l.event === 'session');
    await station.next(station.game, (l) => l.event === 'frames' && l.connection === session.connection);
    const from = station.game.lines.length;
    station.game.steer({ cmd: 'kick', connection: session.connection, reason: 'operator ended the session' });
    const steered = await station.next(station.game, (l) => l.event === 'steered' && l.cmd === 'kick', { from });
    assert.equal(steered.ok, true, JSON.stringify(steered));
    const row = page.locator('.session').first();
    const shown = 'KICKED — Kicked: operator ended the session';
    await row.locator('small', { hasText: shown }).waitFor();
    await page.waitForTimeout(2500); // two and a half passes of the file
    assert.equal(await row.locator('small').textContent(), shown);
    assert.equal(sessionLinks(station).length, 1, 'no new session link');
    assert.equal(station.game.lines.filter((l) => l.event === 'session').length, 1);
    const rows = await sessionRows(page);
    assert.equal(rows.length, 1);
    assert.equal(rows[0].state, 'KICKED');
  });
});

test('a retune the server accepts shows in the row and the deck line and holds across the next loop', async () => {
  await withStation({ open: loopedFile(1.5) }, async (station, page) => {
    await signInAndConnect(page);
    await pressStart(page);
    const first = await station.next(station.game, (l) => l.event === 'session');
    assert.equal(first.config.FrequencyHz, 4625000);
    await station.next(station.game, (l) => l.event === 'admitted' && l.connection === first.connection);
    await page.locator('.deck-line', { hasText: '4.6250 MHz' }).waitFor();

    await page.getByText('Live edit (running session)').click();
    const freq = page.getByLabel('Freq Hz');
    await freq.fill('7074000');
    await freq.press('Enter');
    const edit = await station.next(station.game, (l) => l.event === 'live-edit' && l.connection === first.connection);
    assert.deepEqual(edit.edits, [{ ID: 5, Value: 7074000 }]);
    // The fake accepts every field: the row, and the deck line drawn from
    // it, show the new frequency while the first pass still plays.
    await page.locator('.deck-line', { hasText: '7.0740 MHz' }).waitFor();
    assert.equal((await sessionRows(page))[0].frequencyHz, 7074000);
    assert.equal(station.game.lines.filter((l) => l.event === 'session').length, 1, 'still the first pass');

    // The next pass is a session of its own, announced at the new frequency.
    const next = await station.next(station.game, (l) => l.event === 'session' && l.connection !== first.connection);
    assert.equal(next.config.FrequencyHz, 7074000);
    await station.next(station.game, (l) => l.event === 'admitted' && l.connection === next.connection);
    const ended = await station.next(station.game, (l) => l.event === 'end' && l.connection === first.connection);
    assert.equal(ended.by, 'station', 'the first pass was closed by the station');
    await station.next(station.game, (l) => l.event === 'frames' && l.connection === next.connection);
    assert.match(await page.locator('.deck-line').textContent(), / · 7\.0740 MHz/);
    const [row] = await sessionRows(page);
    assert.equal(row.frequencyHz, 7074000);
    assert.equal(row.state, 'RUNNING');
  });
});
