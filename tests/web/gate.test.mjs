// The sign-in and server gate against the real program and the fake
// account service: device-code polling, expiry, a refused address, the
// server list and connecting, signing out.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitForStatus, sharedBrowser } from './pages.mjs';
import { failLogout, freePort } from './station.mjs';

const TOKEN = '/v1/device/token';

const { withStation } = sharedBrowser();

// When the fake wrote each of `lines`.
const arrivals = (fake, lines) => lines.map((l) => fake.times[fake.lines.indexOf(l)]);
const signInButton = (page) => page.getByRole('button', { name: 'Sign in', exact: true });
const serversSelect = (page) => page.getByLabel('Servers');

describe('device-code sign-in', () => {
  test('two pending polls, then the grant: the code shown, the address opened, the servers listed', async () => {
    await withStation({ account: { pendingPolls: 2, pollInterval: 1, userCode: 'WDJB-MJHT' } }, async (station, page) => {
      await signInButton(page).click();
      assert.equal(await page.locator('.code').textContent(), 'WDJB-MJHT');
      await page.getByText('Waiting for approval…').waitFor();
      const link = await page.locator('.link').textContent();
      assert.match(link, /^http/);
      await serversSelect(page).waitFor();
      const polls = station.account.lines.filter((l) => l.event === 'request' && l.path === TOKEN);
      assert.equal(polls.length, 3, 'two pending polls and the granting one');
      const at = arrivals(station.account, polls);
      for (let i = 1; i < at.length; i++) assert.ok(at[i] - at[i - 1] >= 900, 'polls keep the interval');
      assert.deepEqual(station.openedUrls(), [link], 'the verification address went to the system browser');
      assert.ok(await page.getByRole('button', { name: 'Connect', exact: true }).isEnabled(), 'the only server is selected');
    });
  });

  test('an interval of 0 still polls once a second', async () => {
    await withStation({ account: { pendingPolls: 1, pollInterval: 0 } }, async (station, page) => {
      const started = Date.now();
      await signInButton(page).click();
      await serversSelect(page).waitFor();
      const polls = station.account.lines.filter((l) => l.event === 'request' && l.path === TOKEN);
      assert.equal(polls.length, 2);
      const at = arrivals(station.account, polls);
      assert.ok(at[0] - started >= 900, 'the first poll waits a second');
      assert.ok(at[1] - at[0] >= 900, 'and so does the next');
    });
  });

  test('Cancel stops the polling before its next call', async () => {
    await withStation({ account: { pendingPolls: 1000, pollInterval: 1 } }, async (station, page) => {
      await signInButton(page).click();
      await station.next(station.account, (l) => l.event === 'request' && l.path === TOKEN);
      await page.getByRole('button', { name: 'Cancel' }).click();
      // A poll already on its way when Cancel was pressed may still land.
      await page.waitForTimeout(300);
      const polled = station.account.lines.filter((l) => l.path === TOKEN).length;
      await page.waitForTimeout(2500);
      assert.equal(station.account.lines.filter((l) => l.path === TOKEN).length, polled, 'no poll after Cancel');
      await signInButton(page).waitFor();
      assert.equal(await page.locator('.code').count(), 0);
    });
  });

  test('an expired code says so and keeps the code pane until Cancel', async () => {
    await withStation({ account: { pendingPolls: 1000, pollInterval: 1, expiresIn: 2 } }, async (station, page) => {
      await signInButton(page).click();
      await page.getByText('Device authorization expired — try again.').waitFor({ timeout: 6000 });
      assert.equal(await page.locator('.code').count(), 1, 'the code pane stays');
      const polled = station.account.lines.filter((l) => l.path === TOKEN).length;
      await page.waitForTimeout(1500);
      assert.equal(station.account.lines.filter((l) => l.path === TOKEN).length, polled, 'polling ended at the deadline');
      await page.getByRole('button', { name: 'Cancel' }).click();
      await signInButton(page).waitFor();
    });
  });

  test('an address the service refuses shows its error and leaves the stored address alone', async () => {
    const storeEarlierAddress = (page, station) =>
      page.addInitScript((url) => {
        if (localStorage.getItem('tarvo.accountUrl') === null) localStorage.setItem('tarvo.accountUrl', url);
      }, station.accountUrl);
    await withStation({ open: { before: storeEarlierAddress } }, async (station, page) => {
      const field = page.getByLabel('Account service');
      assert.equal(await field.inputValue(), station.accountUrl);
      await field.fill('not an address');
      await signInButton(page).click();
      await page.locator('.error').waitFor();
      assert.notEqual((await page.locator('.error').textContent()).trim(), '');
      assert.equal(await page.evaluate(() => localStorage.getItem('tarvo.accountUrl')), station.accountUrl);
      assert.equal(station.account.lines.filter((l) => l.path === '/v1/device/authorize').length, 0, 'no login started');
    });
  });

  test('an account address that does not answer: the error says why, and only an answering address is stored', async () => {
    const dead = `http://127.0.0.1:${await freePort()}`;
    await withStation({ account: { pendingPolls: 0, pollInterval: 1 } }, async (station, page) => {
      const stored = () => page.evaluate(() => localStorage.getItem('tarvo.accountUrl'));
      const field = page.getByLabel('Account service');
      await field.fill(dead);
      await signInButton(page).click();
      const error = page.locator('.backdrop .error');
      await error.waitFor();
      assert.match(await error.textContent(), /: .*(refused|connect)/i, 'the cause is named');
      assert.equal(await stored(), null, 'the dead address is not kept for the next start');
      await field.fill(station.accountUrl);
      await signInButton(page).click();
      await serversSelect(page).waitFor();
      assert.equal(await stored(), station.accountUrl, 'the address that answered is kept');
    });
  });
});

describe('servers', () => {
  test('no servers online, then Retry lists the one that came up', async () => {
    const empty = { '/v1/servers': [{ status: 200, body: { servers: [] } }] };
    await withStation({ account: { pendingPolls: 0, pollInterval: 1, answers: empty } }, async (station, page) => {
      await signInButton(page).click();
      await page.getByText('No servers online.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Connect', exact: true }).count(), 0);
      await page.getByRole('button', { name: 'Retry' }).click();
      await serversSelect(page).waitFor();
      assert.equal(
        await serversSelect(page).locator('option').first().textContent(),
        `Local test server — ${station.gameAddress.host}:${station.gameAddress.port}`,
      );
      assert.equal(await page.locator('.description').textContent(), 'The fake game server on this machine');
      assert.equal(station.account.lines.filter((l) => l.event === 'request' && l.path === '/v1/servers').length, 2);
    });
  });

  test("a server's name and description are shown as text, never run", async () => {
    const markup = '<img src=x onerror="window.__ran=1"><b>Bold</b>';
    await withStation(
      {
        account: (game) => ({
          pendingPolls: 0,
          pollInterval: 1,
          servers: [{ serverId: 'm', displayName: markup, host: game.host, port: game.port, description: markup }],
        }),
      },
      async (station, page) => {
        await signInButton(page).click();
        await serversSelect(page).waitFor();
        assert.equal(await serversSelect(page).locator('option').first().textContent(), `${markup} — ${station.gameAddress.host}:${station.gameAddress.port}`);
        assert.equal(await page.locator('.description').textContent(), markup);
        assert.equal(await page.locator('.panel img, .panel b').count(), 0, 'no element made of the text');
        await page.getByRole('button', { name: 'Connect', exact: true }).click();
        await page.locator('.backdrop').waitFor({ state: 'detached' });
        assert.equal(await page.locator('.server').textContent(), `${markup} (${station.gameAddress.host}:${station.gameAddress.port})`);
        assert.equal(await page.evaluate(() => window.__ran), undefined);
      },
    );
  });

  test('a server that cannot be reached: the gate and the status say so, and the gate stays', async () => {
    const closed = await freePort();
    await withStation(
      { account: { pendingPolls: 0, pollInterval: 1, servers: [{ serverId: 'gone', displayName: 'Gone', host: '127.0.0.1', port: closed, description: '' }] } },
      async (station, page) => {
        await signInButton(page).click();
        await page.getByRole('button', { name: 'Connect', exact: true }).click();
        await waitForStatus(page, /^Connection failed: ./);
        assert.equal(await page.locator('.backdrop').count(), 1);
        // said in the gate too, where the user looks (the footer is dimmed behind it)
        assert.equal(await page.locator('.backdrop .error').textContent(), await page.locator('footer .status').textContent());
        assert.equal(await page.locator('header .badge').textContent(), '○ offline');
      },
    );
  });

  test('connecting closes the gate, marks the badge and asks for the stations', async () => {
    await withStation({ account: (game) => ({ pendingPolls: 0, pollInterval: 1, servers: [{ serverId: 'w', displayName: 'Test World', host: game.host, port: game.port, description: 'd' }] }) },
      async (station, page) => {
        await signInButton(page).click();
        await page.getByRole('button', { name: 'Connect', exact: true }).click();
        await waitForStatus(page, 'Connected to Test World');
        await page.locator('.backdrop').waitFor({ state: 'detached' });
        assert.equal(await page.locator('header .badge').textContent(), '● Test World');
        await station.next(station.game, (l) => l.event === 'connection' && l.role?.toLowerCase() === 'control');
        await station.next(station.game, (l) => l.event === 'request');
      });
  });

  test('a failed sign-out still signs out here and says that it failed', async () => {
    await withStation(
      { account: { pendingPolls: 0, pollInterval: 1 }, open: { before: (page) => failLogout(page, 'the account service is down') } },
      async (station, page) => {
        await signInButton(page).click();
        await page.getByRole('button', { name: 'Sign out' }).click();
        await waitForStatus(page, 'Sign out failed: the account service is down');
        await signInButton(page).waitFor();
      },
    );
  });
});
