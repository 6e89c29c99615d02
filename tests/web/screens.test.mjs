// Screenshots of the main screens at 1280×800 against the real program
// and both fakes, kept in TARVO_WEB_SHOTS; each is checked for sideways
// scrolling, anything past the right edge, the footer over a control and
// a blank page before it is taken.
import { describe, test } from 'node:test';
import { SHOT_TELEMETRY, shoot, signInAndConnect, transmitting, sharedBrowser } from './pages.mjs';

const SIGNED_IN = { pendingPolls: 0, pollInterval: 1 };

const { withStation } = sharedBrowser({ account: SIGNED_IN });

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
      await withStation({ game: { session: { telemetryPeriodMs: 200, telemetry: SHOT_TELEMETRY } }, open }, async (station, page) => {
        await transmitting(station, page);
        await shoot(page, name);
      });
    });
  }

  test('a ban', async () => {
    await withStation({}, async (station, page) => {
      await signInAndConnect(page);
      await station.next(station.game, (l) => l.event === 'connection' && l.role?.toLowerCase() === 'control');
      station.game.steer({ cmd: 'banner', level: 2, text: 'Transmitting on a closed band', expiresAt: Date.now() + 4 * 60000 + 5000 });
      await page.getByRole('alert').waitFor();
      await shoot(page, 'ban');
    });
  });
});
