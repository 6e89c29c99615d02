// Steps and checks on the interface that several browser tests share.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { Station, ids, launchBrowser } from './station.mjs';

// Where the screenshots go (the build tree when run from ctest); a failed
// test keeps one there too.
export const shotsFolder = process.env.TARVO_WEB_SHOTS ?? join(process.cwd(), 'screens');

// The deck's readings while a screenshot is taken.
export const SHOT_TELEMETRY = {
  ForwardPowerWatts: 96.5,
  ReflectedPowerWatts: 2.1,
  VSWR: 1.35,
  AlcDb: -3.2,
  FinalsTemperatureC: 41,
  BufferSeconds: 0.42,
};

export const status = (page) => page.locator('footer .status');

// Waits until the status line reads `expected` (text or RegExp).
export async function waitForStatus(page, expected, timeout = 20000) {
  const pattern = expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : null;
  await page.waitForFunction(
    ([want, re]) => {
      const text = document.querySelector('footer .status')?.textContent ?? '';
      return re ? new RegExp(re.source, re.flags).test(text) : text === want;
    },
    [pattern ? null : expected, pattern],
    { timeout },
  );
}

// Signs in (the fake grants after its scripted polls) and connects to the
// first server; the gate closes.
export async function signInAndConnect(page) {
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  const connect = page.getByRole('button', { name: 'Connect', exact: true });
  await connect.waitFor();
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('.backdrop button')].find((x) => x.textContent === 'Connect');
    return b && !b.disabled;
  });
  await connect.click();
  await page.locator('.backdrop').waitFor({ state: 'detached' });
}

// Keeps every text the status line shows from now on, for a test whose
// messages may overtake each other (a call's answer and an event).
export function watchStatus(page) {
  return page.evaluate(() => {
    window.__statuses = [];
    const line = document.querySelector('footer .status');
    new MutationObserver(() => window.__statuses.push(line.textContent)).observe(line, {
      characterData: true,
      childList: true,
      subtree: true,
    });
  });
}

// Waits until the watched status line has shown a text matching `re`.
export async function waitForStatusSeen(page, re) {
  await page.waitForFunction(([source, flags]) => (window.__statuses ?? []).some((t) => new RegExp(source, flags).test(t)), [re.source, re.flags]);
}

// Holds the page's answer to each call of `method` until the status line
// reads `text` (the server's answer, which comes as an event), as when
// that answer overtakes the call. Its `released` resolves once a held
// answer is let go.
export async function holdAnswerUntil(page, method, text) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  await page.route('**/kit/call', async (route) => {
    if (route.request().postDataJSON()?.method !== ids[method]) return route.fallback();
    const response = await route.fetch();
    // Let go in any case, so that a status that never comes fails the test's check.
    await waitForStatus(page, text).catch(() => {});
    await route.fulfill({ response });
    release();
  });
  return { released };
}

// Presses Start TX and waits for the form's answer in the status line
// ("Session #<id> starting…", then the state and status of its row);
// resolves with the new session's id (none when Start failed).
export async function pressStart(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/kit/call') && r.request().postDataJSON()?.method === ids.Start);
  await page.getByRole('button', { name: 'Start TX' }).click();
  const response = await answered;
  const id = response.ok() ? (await response.json()).result : undefined;
  await waitForStatus(page, id === undefined ? /^Start failed: / : new RegExp(`^Session #${id}( starting…|: .+)$`));
  return id;
}

// Waits until the status line shows session `id` as its row in the
// deck's list does ("Session #<id>: <state> — <status>"), the row's
// line matching `line`.
export async function waitForFollowed(page, id, line) {
  await page.waitForFunction(
    ([id, source]) => {
      const row = [...document.querySelectorAll('.session')].find((r) => r.querySelector('b')?.textContent.startsWith(`#${id} `));
      const shown = row?.querySelector('small')?.textContent ?? '';
      const text = document.querySelector('footer .status')?.textContent;
      return new RegExp(source).test(shown) && text === `Session #${id}: ${shown}`;
    },
    [id, line.source],
  );
}

// Opens a view by its tab in the navigation bar.
export const tab = (page, name) => page.locator('nav').getByRole('button', { name, exact: true }).click();

// Signs in (granted at once) and closes the gate with "Work offline".
export async function workOffline(page) {
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('button', { name: 'Work offline' }).click();
}

// A field of the transmit form by its caption (the caption alone: a
// label's accessible name also holds the value of the control inside).
export const field = (page, label) =>
  page.locator('.form .field').filter({ has: page.getByText(label, { exact: true }) }).locator('input, select').first();

// Fills a form field and commits it as a user does (the field loses focus).
export async function setField(page, label, text) {
  const input = field(page, label);
  await input.fill(text);
  await input.blur();
}

// Seeds the stored draft before the page's script runs (once per context).
export function seedDraft(page, draft) {
  return page.addInitScript((text) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarvo.txDraft.v1', text);
      sessionStorage.setItem('seeded', '1');
    }
  }, JSON.stringify(draft));
}

// Picks `names` one after the other in the page's own file chooser (a
// folder opens, a file is selected), then presses Open.
export async function chooseInPage(page, names) {
  const chooser = page.locator('.tarvo-kit-chooser');
  await chooser.waitFor();
  for (const name of names) {
    const entry = chooser.locator(`[data-kit-entry="${name}"]`);
    await entry.waitFor();
    await entry.click();
  }
  await chooser.locator('[data-kit="choose"]').click();
  await chooser.waitFor({ state: 'detached' });
}

// The layout checks every screenshot makes: no sideways scrolling,
// nothing past the right edge, the footer over no control once scrolled
// to the end, and something drawn.
export async function checkLayout(page, what) {
  const r = await page.evaluate(() => {
    const doc = document.documentElement;
    const width = doc.clientWidth;
    const past = [...document.querySelectorAll('body *')]
      .filter((e) => {
        const b = e.getBoundingClientRect();
        return b.width > 0 && b.height > 0 && b.right > width + 0.5 && getComputedStyle(e).visibility !== 'hidden';
      })
      .map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
    const y = window.scrollY;
    window.scrollTo(0, doc.scrollHeight);
    const footer = document.querySelector('footer').getBoundingClientRect();
    const covered = [...document.querySelectorAll('main button, main input, main select, main textarea, main summary')]
      .filter((e) => {
        const b = e.getBoundingClientRect();
        return b.height > 0 && b.bottom > footer.top && b.top < footer.bottom;
      })
      .map((e) => e.outerHTML.slice(0, 80));
    window.scrollTo(0, y);
    return {
      sideways: doc.scrollWidth > width,
      past,
      covered,
      text: document.body.innerText.trim().length,
    };
  });
  assert.equal(r.sideways, false, `${what}: scrolls sideways`);
  assert.deepEqual(r.past, [], `${what}: reaches past the right edge`);
  assert.deepEqual(r.covered, [], `${what}: the footer covers a control`);
  assert.ok(r.text > 40, `${what}: nearly blank`);
}

// Runs `body(station, page)` against a fresh station (the fakes scripted
// by `options`, the page opened with `options.open`) and stops it
// whatever happens. A failure keeps a screenshot and the status line.
export async function withStation(browser, options, body) {
  const station = await Station.start(options);
  let page;
  try {
    page = await station.open(browser, options.open);
    await body(station, page);
    assert.deepEqual(page.errors, [], 'the page threw');
  } catch (err) {
    if (page && !page.isClosed()) {
      mkdirSync(shotsFolder, { recursive: true });
      const name = `failed-${Date.now()}.png`;
      await page.screenshot({ path: join(shotsFolder, name) }).catch(() => {});
      const line = await status(page).textContent().catch(() => '?');
      err.message += `\n(status line: "${line}"; screenshot ${name}; page errors: ${JSON.stringify(page.errors)})`;
    }
    throw err;
  } finally {
    await page?.context().close().catch(() => {});
    await station.stop();
  }
}

// One Chromium for a test file's tests, launched before them and closed
// after: `shared.browser`, and `shared.withStation(options, body)` with
// `defaults` under each call's options.
export function sharedBrowser(defaults = {}) {
  const shared = { browser: null };
  before(async () => {
    shared.browser = await launchBrowser(chromium);
  });
  after(async () => {
    await shared.browser?.close();
  });
  shared.withStation = (options, body) => withStation(shared.browser, { ...defaults, ...options }, body);
  return shared;
}

// The look the root carries: its theme attribute, the body's background
// and the colour scheme.
export const rootLook = (page) =>
  page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    bg: getComputedStyle(document.body).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));

// Checks the page's layout, then keeps its screenshot as <name>.png.
export async function shoot(page, name) {
  mkdirSync(shotsFolder, { recursive: true });
  await page.evaluate(() => window.scrollTo(0, 0));
  await checkLayout(page, name);
  await page.screenshot({ path: join(shotsFolder, `${name}.png`) });
}

// Signs in, connects and starts a White Noise session; resolves once the
// forward power of SHOT_TELEMETRY shows on the deck.
export async function transmitting(station, page) {
  await signInAndConnect(page);
  await field(page, 'Source Type').selectOption('WHITE_NOISE');
  assert.ok(await pressStart(page), 'the session started');
  await page.waitForFunction(
    (want) => document.querySelector('[data-meter="FWD/W"] .meter-value')?.textContent === want,
    SHOT_TELEMETRY.ForwardPowerWatts.toFixed(1),
  );
}
