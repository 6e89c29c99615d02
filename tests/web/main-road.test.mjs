// The main road, end to end: the real tarvo serving the real interface in
// Debian's Chromium, against both fakes as programs. Sign in (two polls),
// connect, start a WAV made here, see telemetry, retune live, stop; each
// step is confirmed by what the fakes write. Then tarvo runs a second time
// on the same address and the page's local storage is still there.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { chooseInPage } from './pages.mjs';
import { findChromium, freePort, startFake, startTarvo, stubOpener, tempDir, writeToneWav } from './station.mjs';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run scripts/install-deps (npm ci in tests/web/)');
}

async function until(what, check, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let dir, game, account, context, listen, opener, wav;
const running = [];

before(async () => {
  dir = tempDir('tarvo-main-road-');
  opener = stubOpener(dir);
  wav = join(dir, 'tone.wav');
  writeToneWav(wav, { seconds: 2 });
  game = await startFake('game', {
    session: {
      telemetryPeriodMs: 200,
      telemetry: { ForwardPowerWatts: 42.5, ReflectedPowerWatts: 1.5, VSWR: 1.25, BufferSeconds: 0.5 },
    },
    stations: [{ StationUUID: 'far-1', Callsign: 'K1FAR', Transmitter: true, FrequencyHz: 7.2e6, Modulation: 'AM_DSB_FC' }],
  });
  account = await startFake('account', { pendingPolls: 2, pollInterval: 1 }, [
    '--game-server',
    `127.0.0.1:${game.listening.port}`,
  ]);
  listen = `127.0.0.1:${await freePort()}`;
  context = await chromium.launchPersistentContext(join(dir, 'profile'), {
    executablePath: findChromium(),
    headless: true,
    // As root (in CI containers) Chromium's sandbox cannot start.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    timeout: 120000,
  });
});

after(async () => {
  await context?.close();
  for (const t of running) await t.stop();
  await game?.stop();
  await account?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function tarvo() {
  const t = startTarvo(join(dir, 'home'), {
    ...game.listening.env,
    ...account.listening.env,
    TARVO_LISTEN: listen,
    PATH: `${opener.bin}:${process.env.PATH}`,
  });
  running.push(t);
  return t;
}

async function openPage(station) {
  const page = await context.newPage();
  page.setDefaultTimeout(30000);
  page.errors = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  await page.goto(await station.address);
  return page;
}

test('sign in, connect, transmit a WAV, retune, stop; the storage outlives the program', async () => {
  const first = tarvo();
  const page = await openPage(first);

  // Sign in: the gate shows the fake's address (the program's own, set by
  // TARVO_DEV_ACCOUNT_URL), the code, and hands the link to the browser.
  const accountUrl = account.listening.url;
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByText('WDJB-MJHT', { exact: true }).waitFor();
  await until('the link in the system browser', () => existsSync(opener.opened));
  assert.match(readFileSync(opener.opened, 'utf8'), /\/verify\?user_code=WDJB-MJHT\n$/);
  await page.getByText(`Signed in · ${accountUrl}`).waitFor({ timeout: 20000 });
  const pending = account.lines.filter((l) => l.event === 'request' && l.answer?.code === 'authorization_pending');
  assert.equal(pending.length, 2, 'granted on the third poll');

  // Connect: the program takes a control ticket and opens the control link with it.
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  const ticket = await account.waitFor((l) => l.event === 'request' && typeof l.answer?.ticket === 'string', 'a ticket');
  const control = await game.waitFor((l) => l.event === 'connection' && l.role === 'control', 'the control link');
  assert.equal(control.ticket, ticket.answer.ticket);
  await page.locator('.badge.online').waitFor();

  // Transmit the WAV: picked in the page's own chooser (no window here),
  // one folder up from the program's home, then the form's Start button.
  await page.getByRole('button', { name: 'Choose…', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('.tarvo-kit-chooser [data-kit="path"]')?.value.endsWith('/home'));
  await page.locator('.tarvo-kit-chooser [data-kit="up"]').click();
  await chooseInPage(page, ['tone.wav']);
  assert.equal(await page.locator('.file').textContent(), wav);
  await page.getByRole('button', { name: 'Start TX', exact: true }).click();
  const session = await game.waitFor((l) => l.event === 'session', 'the session settings');
  assert.ok(session.config.FrequencyHz > 0, JSON.stringify(session));
  await game.waitFor((l) => l.event === 'admitted' && l.connection === session.connection, 'admission');
  await game.waitFor((l) => l.event === 'frames' && l.connection === session.connection, 'sample frames');

  // Telemetry reaches the deck's meters.
  await page.locator('[data-meter="FWD/W"] .meter-value', { hasText: '42.5' }).waitFor();
  await page.locator('[data-meter="SWR/:1"] .meter-value', { hasText: '1.25' }).waitFor();

  // Retune while it runs: the live edit reaches the server with the new frequency.
  await page.getByText('Live edit (running session)').click();
  const freq = page.locator('input[placeholder="Enter = retune"]');
  await freq.fill('7074000');
  await freq.press('Enter');
  const edit = await game.waitFor((l) => l.event === 'live-edit' && l.connection === session.connection, 'the live edit');
  assert.deepEqual(edit.edits, [{ ID: 5, Value: 7074000 }]);

  // Stop: the session link ends from the station's side.
  await page.getByRole('button', { name: 'Stop All', exact: true }).click();
  const ended = await game.waitFor((l) => l.event === 'end' && l.connection === session.connection, 'the session end');
  assert.equal(ended.by, 'station');
  assert.deepEqual(page.errors, []);
  const stored = await page.evaluate(() => localStorage.getItem('tarvo.accountUrl'));
  assert.equal(stored, accountUrl);
  await page.close();

  // Quitting closes the control link and exits 0.
  assert.equal((await first.stop()).code, 0, first.output());
  await game.waitFor((l) => l.event === 'end' && l.connection === control.connection, 'the control link end');

  // The same address again: the page's origin, and its storage, are the same.
  const second = tarvo();
  const again = await openPage(second);
  assert.equal(await again.evaluate(() => localStorage.getItem('tarvo.accountUrl')), accountUrl);
  await again.close();
  assert.equal((await second.stop()).code, 0, second.output());
});
