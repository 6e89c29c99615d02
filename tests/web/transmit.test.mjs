// The transmit form, the radio deck and the ban banner against the real
// program and both fakes: what Start sends and the stored draft, the
// status line following a started session, the Station section, meters
// and live edits, notices.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, freePort, recordStart } from './station.mjs';
import {
  field,
  holdAnswerUntil,
  seedDraft,
  setField,
  pressStart,
  signInAndConnect,
  status,
  tab,
  waitForFollowed,
  waitForStatus,
  waitForStatusSeen,
  watchStatus,
  workOffline,
  sharedBrowser,
} from './pages.mjs';

const TELEMETRY = {
  ForwardPowerWatts: 2000,
  ReflectedPowerWatts: 12.34,
  VSWR: 3.5,
  AlcDb: -6,
  FinalsTemperatureC: 48.4,
  BufferSeconds: 0.5,
};
const SIGNED_IN = { pendingPolls: 0, pollInterval: 1 };

const { withStation } = sharedBrowser({ account: SIGNED_IN });

describe('the Start request', () => {
  test('numbers as the form reads them: blank 0, no number the default, a 0 rate the default', async () => {
    const cases = [
      { freq: '', iqPort: '', micRate: '0', want: { frequencyHz: 0, iqPort: 0, micRate: 48000 } },
      { freq: 'abc', iqPort: '0', micRate: '96000', want: { frequencyHz: 4625000, iqPort: 0, micRate: 96000 } },
      { freq: '7100000.5', iqPort: '7355x', micRate: '44100', want: { frequencyHz: 7100000.5, iqPort: 7355, micRate: 44100 } },
    ];
    await withStation({ open: { before: (page) => seedDraft(page, { micRate: '0' }) } }, async (station, page) => {
      const starts = await recordStart(page);
      await signInAndConnect(page);
      for (const [i, c] of cases.entries()) {
        await setField(page, 'Frequency (Hz)', c.freq);
        await field(page, 'Source Type').selectOption('GNU_RADIO_IQ');
        await setField(page, 'IQ Port (127.0.0.1)', c.iqPort);
        if (i > 0) {
          await field(page, 'Source Type').selectOption('MICROPHONE');
          await field(page, 'Capture rate (Hz)').selectOption(c.micRate);
        }
        await pressStart(page);
        const sent = starts.at(-1);
        for (const [key, value] of Object.entries(c.want)) assert.equal(sent[key], value, `case ${i}: ${key}`);
      }
      assert.equal(starts.length, cases.length);
    });
  });

  test('an old draft without knobs gets the defaults; a partial one keeps only its own, the rest 0', async () => {
    const cases = [
      { draft: { callsign: 'OLD1', futureKey: 'kept' }, knobs: { paHeadroomDb: 12, amModulationIndex: 0.85, cwKeyRiseMs: 5 } },
      { draft: { callsign: 'OLD2', knobs: { paHeadroomDb: 3 } }, knobs: { paHeadroomDb: 3, amModulationIndex: 0, cwKeyRiseMs: 0 } },
    ];
    for (const c of cases) {
      await withStation({ open: { before: (page) => seedDraft(page, c.draft) } }, async (station, page) => {
        const starts = await recordStart(page);
        await signInAndConnect(page);
        await pressStart(page);
        const sent = starts.at(-1);
        assert.equal(sent.callsign, c.draft.callsign);
        assert.equal(Object.keys(sent.knobs).length, 15);
        for (const [k, v] of Object.entries(c.knobs)) assert.equal(sent.knobs[k], v, k);
        await page.getByLabel('Show advanced transmitter settings').check();
        assert.equal(await page.locator('[data-knob="cwKeyRiseMs"]').inputValue(), String(c.knobs.cwKeyRiseMs));
        if (c.draft.futureKey) {
          const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('tarvo.txDraft.v1')));
          assert.equal(stored.futureKey, 'kept', 'unknown keys are written back');
        }
      });
    }
  });

  test('Start without a connection asks for a server and sends nothing', async () => {
    await withStation({}, async (station, page) => {
      await workOffline(page);
      await page.getByRole('button', { name: 'Start TX' }).click();
      await waitForStatus(page, 'Select a server first.');
      await page.locator('.backdrop').waitFor();
      assert.equal(callsOf(page, 'Start').length, 0);
    });
  });
});

describe("the form's status follows its session", () => {
  // Starts a White Noise session and waits until the server admitted it
  // and the status line says it is on air; resolves with its id and its
  // connection's index on the fake.
  async function onAir(station, page) {
    const from = station.game.lines.length;
    const id = await pressStart(page);
    const admitted = await station.next(station.game, (l) => l.event === 'admitted', { from });
    await waitForFollowed(page, id, /^RUNNING — On air$/);
    return { id, connection: admitted.connection };
  }

  test('stopped by Stop All, kicked, ended by the server, failed before admission: the status line says so', async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 500 } } }, async (station, page) => {
      await signInAndConnect(page);
      await field(page, 'Source Type').selectOption('WHITE_NOISE');
      const cases = [
        { end: () => page.getByRole('button', { name: 'Stop All' }).click(), line: /^STOPPED — Stopped$/ },
        { end: (s) => station.game.steer({ cmd: 'kick', connection: s.connection, reason: 'Too loud' }), line: /^KICKED — Kicked: Too loud$/ },
        { end: (s) => station.game.steer({ cmd: 'close', connection: s.connection }), line: /^ENDED — / },
      ];
      for (const c of cases) {
        const session = await onAir(station, page);
        await c.end(session);
        await waitForFollowed(page, session.id, c.line);
      }
      // Refused admission with auto-reconnect off: the session stays failed.
      await page.getByLabel('Auto-reconnect', { exact: true }).uncheck();
      station.game.steer({ cmd: 'script', script: { session: { end: 'reject', rejectReason: 'Band closed' } } });
      await waitForFollowed(page, await pressStart(page), /^FAILED — .*Band closed/);
    });
  });

  test('a session that fails before admission and reconnects: the status line carries its row', async () => {
    await withStation({}, async (station, page) => {
      await signInAndConnect(page);
      station.game.steer({ cmd: 'script', script: { answer: 'refuse' } });
      await field(page, 'Source Type').selectOption('WHITE_NOISE');
      await waitForFollowed(page, await pressStart(page), /^RECONNECTING — ./);
    });
  });

  test('another message on the status line ends the following', async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 500 } } }, async (station, page) => {
      await signInAndConnect(page);
      await field(page, 'Source Type').selectOption('WHITE_NOISE');
      const { id } = await onAir(station, page);
      await page.getByRole('button', { name: 'Presets ▾' }).click();
      await page.getByPlaceholder('preset name').fill('later');
      await page.getByRole('button', { name: 'Save current' }).click();
      await waitForStatus(page, 'Preset saved: later');
      await page.getByRole('button', { name: 'Stop All' }).click();
      await page.locator('.session small').filter({ hasText: /^STOPPED — / }).waitFor();
      assert.equal(await status(page).textContent(), 'Preset saved: later', `session #${id} took the line back`);
    });
  });
});

describe('the Station section', () => {
  test('names the server while connected, says when the link is lost, and names none once disconnected', async () => {
    await withStation({}, async (station, page) => {
      await signInAndConnect(page);
      const server = page.locator('.form .server');
      const named = `Local test server (${station.gameAddress.host}:${station.gameAddress.port})`;
      assert.equal(await server.textContent(), named);
      const control = await station.next(station.game, (l) => l.event === 'connection' && l.role?.toLowerCase() === 'control');
      // The service dials a lost link again only within 3 s of connecting.
      await page.waitForTimeout(4000);
      station.game.steer({ cmd: 'close', connection: control.connection });
      await waitForStatus(page, 'Connection to the game server lost');
      assert.equal(await server.textContent(), `${named} — not connected`);
      await tab(page, 'Settings');
      await page.getByRole('button', { name: 'Disconnect' }).click();
      await page.getByRole('button', { name: 'Work offline' }).click();
      await tab(page, 'Transmit');
      assert.equal(await server.textContent(), 'No server selected');
    });
  });
});

describe('the radio deck', () => {
  async function startNoise(page) {
    await signInAndConnect(page);
    await field(page, 'Source Type').selectOption('WHITE_NOISE');
    await pressStart(page);
    await page.locator('.session').first().waitFor();
  }

  test('the meters read the telemetry: 2000 W full, VSWR 3.5 and ALC -6 dB half', async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 200, telemetry: TELEMETRY } } }, async (station, page) => {
      await startNoise(page);
      await page.waitForFunction(() => document.querySelector('[data-meter="FWD/W"] .meter-value')?.textContent === '2000.0');
      const meters = await page.$$eval('.meter', (all) =>
        Object.fromEntries(all.map((m) => [m.dataset.meter, [m.querySelector('.meter-value').textContent, m.querySelector('progress').value]])),
      );
      assert.deepEqual(meters, {
        'FWD/W': ['2000.0', 1000],
        'REF/W': ['12.3', 62],
        'SWR/:1': ['3.50', 500],
        'ALC/dB': ['-6.0', 500],
        'TEMP/C': ['48', 403],
        'BUF/s': ['0.50', 100],
      });
      assert.match(await page.locator('.deck-line').textContent(), / · 4\.6250 MHz$/);
    });
  });

  test("the IQ port for an IQ relay only; a new session becomes the deck's; a kicked one's meters clear", async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 200, telemetry: TELEMETRY } } }, async (station, page) => {
      // The draft's IQ port (7355) goes out with every request.
      await startNoise(page);
      const noise = await station.next(station.game, (l) => l.event === 'admitted');
      const fwd = () => page.locator('[data-meter="FWD/W"] .meter-value').textContent();
      await page.waitForFunction(() => document.querySelector('[data-meter="FWD/W"] .meter-value')?.textContent === '2000.0');
      assert.doesNotMatch(await page.locator('.deck-line').textContent(), / · IQ /, 'White Noise has no IQ port');

      const port = await freePort();
      await field(page, 'Source Type').selectOption('GNU_RADIO_IQ');
      await setField(page, 'IQ Port (127.0.0.1)', String(port));
      const iq = await pressStart(page);
      await page.locator('.session.selected b').filter({ hasText: new RegExp(`^#${iq} `) }).waitFor();
      assert.match(await page.locator('.deck-line').textContent(), new RegExp(` · IQ 127\\.0\\.0\\.1:${port}$`));

      await page.locator('.session b').filter({ hasText: /^#1 / }).click();
      await page.waitForFunction(() => document.querySelector('[data-meter="FWD/W"] .meter-value')?.textContent === '2000.0');
      station.game.steer({ cmd: 'kick', connection: noise.connection, reason: 'Too loud' });
      await page.locator('.deck .muted').filter({ hasText: /^KICKED — Kicked: Too loud$/ }).first().waitFor();
      const meters = await page.$$eval('.meter', (all) => all.map((m) => [m.querySelector('.meter-value').textContent, m.querySelector('progress').value]));
      assert.deepEqual(meters, [['0.0', 0], ['0.0', 0], ['1.00', 0], ['0.0', 0], ['0', 0], ['0.00', 0]], `the kicked session still shows ${await fwd()} W`);
    });
  });

  // The page's timers run on Playwright's clock: paused while the test
  // types, so a slow machine cannot split a burst, then run on by hand.
  const clocked = { before: (page) => page.clock.install() };

  test('live edits go out once per 300 ms with every filled field, in the order 5, 6, 10', async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 500, answerLiveEdits: true } }, open: clocked }, async (station, page) => {
      await startNoise(page);
      await station.next(station.game, (l) => l.event === 'admitted');
      await page.getByText('Live edit (running session)').click();
      const from = station.game.lines.length;
      await watchStatus(page);
      await page.clock.pauseAt(Date.now() + 1000);
      await page.getByLabel('Freq Hz').pressSequentially('7100000');
      await page.getByLabel('Power W').pressSequentially('50');
      await page.clock.runFor(250);
      await page.getByLabel('BW Hz').pressSequentially('3000');
      await page.clock.runFor(299);
      assert.equal(callsOf(page, 'LiveEdit').length, 0, 'nothing before 300 ms after the last keystroke');
      await page.clock.runFor(2);
      await page.clock.resume();
      // "sent" shows unless the server's answer overtook the call
      await waitForStatusSeen(page, /^Live update( sent|: 3 field\(s\) answered)\.$/);
      const edit = await station.next(station.game, (l) => l.event === 'live-edit', { from });
      await page.waitForTimeout(600);
      const calls = callsOf(page, 'LiveEdit');
      assert.equal(calls.length, 1, 'one call for the whole burst');
      assert.deepEqual(calls[0].args[1], [{ ID: 5, Value: 7100000 }, { ID: 6, Value: 50 }, { ID: 10, Value: 3000 }]);
      assert.deepEqual(edit.edits, calls[0].args[1], 'the server got what the page sent');
      assert.equal(station.game.lines.filter((l) => l.event === 'live-edit').length, 1);
      await waitForStatusSeen(page, /^Live update: 3 field\(s\) answered\.$/);

      // The fields keep their texts: a later keystroke repeats all three.
      const again = station.game.lines.length;
      await page.getByLabel('Power W').fill('60');
      await page.clock.runFor(300);
      await station.next(station.game, (l) => l.event === 'live-edit', { from: again });
      const last = callsOf(page, 'LiveEdit').at(-1).args[1];
      assert.deepEqual(last.map((p) => p.ID), [5, 6, 10]);
      assert.equal(last[1].Value, 60);
    });
  });

  test("the server's answer to a live edit stays when it overtakes the call's own return", async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 500, answerLiveEdits: true } } }, async (station, page) => {
      await startNoise(page);
      await station.next(station.game, (l) => l.event === 'admitted');
      const answer = 'Live update: 1 field(s) answered.';
      const { released } = await holdAnswerUntil(page, 'LiveEdit', answer);
      await page.getByText('Live edit (running session)').click();
      await page.getByLabel('Power W').fill('50');
      await released;
      await page.waitForTimeout(300);
      assert.equal(await status(page).textContent(), answer);
    });
  });

  test('a session stopped before the timer fires gets no live edit', async () => {
    await withStation({ game: { session: { telemetryPeriodMs: 500 } }, open: clocked }, async (station, page) => {
      await startNoise(page);
      await station.next(station.game, (l) => l.event === 'admitted');
      await page.getByText('Live edit (running session)').click();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.getByLabel('Power W').fill('25');
      await page.getByRole('button', { name: 'Stop Selected' }).click();
      await station.next(station.game, (l) => l.event === 'end');
      await page.locator('.live').waitFor({ state: 'detached' });
      await page.clock.runFor(1000);
      await page.clock.resume();
      await page.waitForTimeout(300);
      assert.equal(callsOf(page, 'LiveEdit').length, 0);
      assert.equal(station.game.lines.filter((l) => l.event === 'live-edit').length, 0);
    });
  });
});

describe('the ban banner', () => {
  const NOW = Date.parse('2026-06-01T12:00:00Z');
  const cases = [
    { text: 'Quiet hours', info: true, expiresAt: NOW + 61000, shown: 'Quiet hours(1:01 remaining)', colours: 'warn' },
    { text: 'Jamming', info: false, expiresAt: NOW + 59999, shown: 'BANNED: Jamming(59s remaining)', colours: 'danger' },
    { text: 'Forever', info: false, expiresAt: 0, shown: 'BANNED: Forever(permanent)', colours: 'danger' },
    { text: 'Over', info: false, expiresAt: NOW - 5000, shown: 'BANNED: Over(0s remaining)', colours: 'danger' },
    { text: '<img src=x onerror="window.__ran=1"><b>x</b>', info: true, expiresAt: 0, shown: '<img src=x onerror="window.__ran=1"><b>x</b>(permanent)', colours: 'warn' },
  ];

  test('notices and bans with their countdowns and colours; markup stays text', async () => {
    await withStation({ open: { before: (page) => page.clock.setFixedTime(NOW) } }, async (station, page) => {
      await signInAndConnect(page);
      await station.next(station.game, (l) => l.event === 'connection' && l.role?.toLowerCase() === 'control');
      for (const c of cases) {
        // level 0 is a notice, any other a ban; no expiry is a permanent one
        station.game.steer({ cmd: 'banner', level: c.info ? 0 : 2, text: c.text, expiresAt: c.expiresAt });
        const banner = page.getByRole('alert');
        await page.waitForFunction((want) => document.querySelector('[role="alert"]')?.textContent.replace(/\s+\(/, '(').trim() === want, c.shown);
        const [bg, fg] = await banner.evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
        assert.deepEqual([bg, fg], c.colours === 'warn' ? ['rgb(242, 195, 60)', 'rgb(32, 27, 0)'] : ['rgb(192, 42, 34)', 'rgb(255, 255, 255)'], c.text);
      }
      assert.equal(await page.locator('[role="alert"] img, [role="alert"] b').count(), 0);
      assert.equal(await page.evaluate(() => window.__ran), undefined);
      station.game.steer({ cmd: 'banner', level: 0, text: '', expiresAt: 0 });
      await page.getByRole('alert').waitFor({ state: 'detached' });
    });
  });
});
