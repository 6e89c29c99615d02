// The page runtime in a real browser: Debian's Chromium (found on PATH,
// never downloaded) driven by playwright-core, against the kit serving the
// test page and the test service (kit_test_server, given in
// KIT_TEST_SERVER by the build).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  throw new Error('playwright-core is missing: run scripts/install-deps (npm ci in tests/web/)');
}

const serverPath = process.env.KIT_TEST_SERVER;
if (!serverPath) throw new Error('KIT_TEST_SERVER must name the kit_test_server program');

function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("Debian's chromium is not on PATH (scripts/install-deps installs it)");
}

// Starts the server and resolves with its address once it printed it.
function startServer(args, env) {
  const child = spawn(serverPath, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  const address = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^tarvo: interface at (\S+)\n/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`kit_test_server ended early (${code}): ${out}`)));
  });
  const stopped = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, out })));
  return { child, address, stop: () => (child.kill('SIGTERM'), stopped) };
}

let browser;
let home;
let server;
let address;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'kit-browser-'));
  mkdirSync(join(home, 'decks'));
  writeFileSync(join(home, 'tone.WAV'), 'x');
  writeFileSync(join(home, 'notes.txt'), 'x');
  server = startServer([], { HOME: home });
  address = await server.address;
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // As root (in CI containers) Chromium's sandbox cannot start.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    timeout: 120000,
  });
});

after(async () => {
  await browser?.close();
  if (server) {
    const { code, out } = await server.stop();
    assert.equal(code, 0, out);
    assert.equal(out.split('kit_test_server: shutdown hook').length - 1, 1, out);
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

async function openPage() {
  const page = await browser.newPage();
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(address);
  await page.waitForFunction(() => window.kit !== undefined);
  page.errors = errors;
  return page;
}

// Runs `call(method, ...args)` in the page; answers {result} or {message, code}.
function callIn(page, method, ...args) {
  return page.evaluate(
    async ([m, a]) => {
      try {
        return { result: await window.kit.call(window.kit.Test[m], ...a) };
      } catch (err) {
        return { message: err.message, code: err.code };
      }
    },
    [method, args],
  );
}

describe('the page runtime through the kit', () => {
  test('the page loads over the token address and the cookie stays out of the page', async () => {
    const page = await openPage();
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
    assert.equal(await page.title(), 'Kit test page');
    assert.equal(await page.textContent('#heading'), 'Kit test page');
    assert.equal(await page.evaluate(() => document.cookie), '', 'the cookie is HttpOnly');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a bound method answers its result', async () => {
    const page = await openPage();
    assert.deepEqual(await callIn(page, 'Add', 2, 40), { result: 42 });
    assert.deepEqual(await callIn(page, 'Echo', { a: [1, null, 'x'] }), { result: { a: [1, null, 'x'] } });
    assert.deepEqual(await callIn(page, 'Greet', { name: 'Ana', times: 2 }), {
      result: 'Hello, Ana! Hello, Ana!',
    });
    assert.deepEqual(await callIn(page, 'Half', 5.6), { result: 2.8 }, 'a 32-bit float in shortest form');
    await page.close();
  });

  test("a failed call rejects with the method's message", async () => {
    const page = await openPage();
    assert.deepEqual(await callIn(page, 'Fail', 'disk full'), { message: 'disk full', code: 'test.failed' });
    assert.deepEqual(await callIn(page, 'Greet', { Name: '' }), {
      message: 'a greeting needs a name',
      code: 'test.greet',
    });
    await page.close();
  });

  test('a wrong argument count or type fails in the kit without reaching the method', async () => {
    const page = await openPage();
    const before = (await callIn(page, 'Runs')).result.Add ?? 0;
    assert.deepEqual(await callIn(page, 'Add', 1), {
      message: 'call Test.Add: want 2 arguments, got 1',
      code: 'kit.arity',
    });
    assert.deepEqual(await callIn(page, 'Add', 1, 2, 3), {
      message: 'call Test.Add: want 2 arguments, got 3',
      code: 'kit.arity',
    });
    assert.deepEqual(await callIn(page, 'Add', '1', 2), {
      message: 'call Test.Add: argument 1: want whole number, got text',
      code: 'kit.argument',
    });
    const unknown = await page.evaluate(() => window.kit.call(99).catch((err) => ({ code: err.code })));
    assert.deepEqual(unknown, { code: 'kit.unknown_method' });
    assert.equal((await callIn(page, 'Runs')).result.Add ?? 0, before);
    await page.close();
  });

  test('an event emitted from another thread reaches every open page', async () => {
    const pages = [await openPage(), await openPage()];
    for (const page of pages) {
      await page.evaluate(() => {
        window.ticks = [];
        window.kit.on('test:tick', (event) => window.ticks.push(event.data));
        // A throwing listener does not keep the event from the others.
        window.kit.on('test:tick', () => {
          throw new Error('listener fault');
        });
        return new Promise((resolve) => setTimeout(resolve, 300));
      });
    }
    // A stream may still be connecting when the first ticks go out, so
    // emit again until every page holds a whole run of three.
    const lastThree = (page) => page.evaluate(() => JSON.stringify(window.ticks.slice(-3)));
    const want = JSON.stringify([
      { iq: [0, -0.00001], n: 0 },
      { iq: [0.25, -0.00001], n: 1 },
      { iq: [0.5, -0.00001], n: 2 },
    ]);
    let got = [];
    for (let attempt = 0; attempt < 60; attempt++) {
      assert.deepEqual(await callIn(pages[0], 'EmitTicks', 3), { result: null });
      await new Promise((resolve) => setTimeout(resolve, 500));
      got = await Promise.all(pages.map(lastThree));
      if (got.every((t) => t === want)) break;
    }
    assert.deepEqual(got, [want, want]);
    for (const page of pages) await page.close();
  });

  test('a pending call can be cancelled', async () => {
    const page = await openPage();
    const answer = await page.evaluate(async () => {
      const pending = window.kit.call(window.kit.Test.Sleep, 3000);
      const id = pending.callId;
      pending.cancel();
      try {
        await pending;
        return { settled: 'resolved' };
      } catch (err) {
        return { code: err.code, id };
      }
    });
    assert.equal(answer.code, 'kit.cancelled');
    assert.equal(typeof answer.id, 'number');
    await page.close();
  });

  test('openURL hands only http and https addresses to the system browser', async () => {
    const page = await openPage();
    const refused = await page.evaluate(() =>
      window.kit.openURL('file:///etc/passwd').then(
        () => 'opened',
        (err) => err.message,
      ),
    );
    assert.equal(refused, 'only http and https addresses are opened, not "file"');
    await page.evaluate(() => window.kit.openURL('https://example.org/device?code=AB-12'));
    assert.deepEqual((await callIn(page, 'OpenedUrls')).result, ['https://example.org/device?code=AB-12']);
    await page.close();
  });

  test('without a window the file dialog is the in-page chooser over real paths', async () => {
    const page = await openPage();
    // The program says it has no native dialog with an answer, so the
    // page's log shows no failed request.
    const failed = [];
    page.on('response', (r) => r.status() >= 400 && failed.push(`${r.status()} ${new URL(r.url()).pathname}`));
    page.on('console', (m) => m.type() === 'error' && failed.push(m.text()));
    const chosen = page.evaluate(() =>
      window.kit.openFileDialog({
        title: 'Choose Audio File',
        filters: [{ name: 'Audio', pattern: '*.wav;*.mp3;*.aiff;*.aif;*.au' }],
      }),
    );
    await page.waitForSelector('.tarvo-kit-chooser [data-kit-entry="tone.WAV"]');
    assert.equal(await page.textContent('.tarvo-kit-chooser [data-kit="title"]'), 'Choose Audio File');
    const entries = await page.$$eval('.tarvo-kit-chooser [data-kit-entry]', (els) => els.map((e) => e.textContent));
    assert.deepEqual(entries, ['decks/', 'tone.WAV']);
    await page.click('[data-kit-entry="tone.WAV"]');
    await page.click('[data-kit="choose"]');
    assert.equal(await chosen, join(home, 'tone.WAV'));
    assert.equal(await page.$('.tarvo-kit-chooser'), null);

    const cancelled = page.evaluate(() => window.kit.openFileDialog({ title: 'Share Extension Folder', folders: true }));
    await page.waitForSelector('.tarvo-kit-chooser [data-kit-entry="decks"]');
    await page.click('[data-kit="cancel"]');
    assert.equal(await cancelled, null);

    const folder = page.evaluate(() => window.kit.openFileDialog({ title: 'Share Extension Folder', folders: true }));
    await page.waitForSelector('.tarvo-kit-chooser [data-kit-entry="decks"]');
    assert.deepEqual(
      await page.$$eval('.tarvo-kit-chooser [data-kit-entry]', (els) => els.map((e) => e.textContent)),
      ['decks/'],
    );
    await page.click('[data-kit-entry="decks"]');
    await page.click('[data-kit="choose"]');
    assert.equal(await folder, join(home, 'decks'));
    assert.deepEqual(failed, []);
    await page.close();
  });

  test('a page without the token is refused', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const response = await page.goto(new URL('/', address).href);
    assert.equal(response.status(), 403);
    await context.close();
  });
});

describe('the built interface', () => {
  test('the embedded Svelte interface starts in the browser', async () => {
    const real = startServer(['--interface'], {});
    try {
      const page = await browser.newPage();
      const errors = [];
      page.on('pageerror', (err) => errors.push(err.message));
      await page.goto(await real.address);
      assert.equal(await page.title(), 'Tarvo Transmitter');
      await page.waitForSelector('#app h1');
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      const { code, out } = await real.stop();
      assert.equal(code, 0, out);
    }
  });
});
