// The real station and its two fake peers as child processes, for browser
// tests: each fake is started with a script file and writes what it
// receives as JSON lines, which `waitFor` searches; tarvo is started with
// the environment the fakes print. Paths come from the build through
// TARVO_PROGRAM, TARVO_FAKE_GAME_SERVER and TARVO_FAKE_ACCOUNT_SERVICE.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function requireEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must name the program (the build sets it)`);
  return value;
}

export function findChromium() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("Debian's chromium is not on PATH (scripts/install-deps installs it)");
}

export function tempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A child whose stdout is JSON lines: `lines` holds every one read so far.
class JsonLinesChild {
  constructor(name, program, args, env) {
    this.name = name;
    this.lines = [];
    this.stderr = '';
    this.waiters = [];
    this.child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let pending = '';
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const text = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        try {
          this.lines.push(JSON.parse(text));
        } catch {
          this.lines.push({ event: 'text', text });
        }
      }
      this.wake();
    });
    this.child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
      this.wake();
    });
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => {
        this.exitCode = code;
        this.wake();
        resolve({ code, signal });
      }),
    );
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  // The first line for which `pred` holds, waiting up to `ms` for it.
  waitFor(pred, what, ms = 30000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = this.lines.find(pred);
        if (hit) {
          done();
          resolve(hit);
        } else if (this.exitCode !== undefined) {
          done();
          reject(new Error(`${this.name} ended (${this.exitCode}) before ${what}: ${this.stderr}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`${this.name}: no ${what} within ${ms} ms; lines: ${JSON.stringify(this.lines.slice(-20))}`));
      }, ms);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      this.waiters.push(check);
      check();
    });
  }

  // Sends one steering command.
  steer(command) {
    this.child.stdin.write(JSON.stringify(command) + '\n');
  }

  stop() {
    if (this.exitCode === undefined) this.child.kill('SIGTERM');
    return this.exited;
  }
}

// Starts a fake with `script` and waits for its "listening" line.
export async function startFake(kind, script, extraArgs = []) {
  const dir = tempDir(`tarvo-${kind}-`);
  const file = join(dir, 'script.json');
  writeFileSync(file, JSON.stringify(script));
  const program = requireEnv(kind === 'game' ? 'TARVO_FAKE_GAME_SERVER' : 'TARVO_FAKE_ACCOUNT_SERVICE');
  const fake = new JsonLinesChild(kind, program, ['--port', '0', '--script', file, ...extraArgs], {});
  fake.dir = dir;
  fake.listening = await fake.waitFor((l) => l.event === 'listening', 'listening line');
  return fake;
}

// A program that stands in for xdg-open and keeps each address it gets.
export function stubOpener(dir) {
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const opened = join(dir, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return { bin, opened };
}

// Starts tarvo without a window in `home` (configuration and data inside
// it, no D-Bus session) with `env` added; resolves with its start address.
export function startTarvo(home, env) {
  const base = { ...process.env };
  delete base.DBUS_SESSION_BUS_ADDRESS;
  delete base.TARVO_LISTEN;
  const child = spawn(requireEnv('TARVO_PROGRAM'), [], {
    env: {
      ...base,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      TARVO_NO_WINDOW: '1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (chunk) => (err += chunk));
  const address = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/tarvo: interface at (\S+)\n/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`tarvo ended early (${code}): ${out}${err}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    address,
    exited,
    output: () => out + err,
    stop: () => {
      child.kill('SIGTERM');
      return exited;
    },
  };
}

// A mono 16-bit PCM WAV of `seconds` of a `hz` tone at `rate`.
export function writeToneWav(path, { seconds = 2, rate = 48000, hz = 1000 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) {
    data.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * hz * i) / rate)), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(1, 22); // mono
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
}

// ---------------------------------------------------------------------
// One station per test: both fakes scripted, tarvo in a home folder of
// its own on a free address, and the page's calls observed.
//
//   const station = await Station.start({ game: {...}, account: (game) => ({...}) });
//   const page = await station.open(browser);
//   await station.next(station.game, (l) => l.event === 'session');
//   await station.stop();

// The bound methods' ids by name, from the table both sides are made of.
const methodTable = JSON.parse(readFileSync(new URL('../../web/methods.json', import.meta.url), 'utf8')).methods;
export const ids = Object.fromEntries(methodTable.map((m) => [m.method, m.id]));
const methodNames = Object.fromEntries(methodTable.map((m) => [m.id, m.method]));

// The lowest port the system hands out by itself (for port 0 and for the
// local end of an outgoing connection).
function firstEphemeralPort() {
  try {
    return Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 0;
  } catch {
    return 0;
  }
}

function listensOn(port) {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', (err) => (err.code === 'EADDRINUSE' || err.code === 'EACCES' ? resolve(0) : reject(err)));
    server.listen(port, '127.0.0.1', () => {
      const bound = server.address().port;
      server.close(() => resolve(bound));
    });
  });
}

// A port free now, taken from below the system's own range where it can:
// a port from that range can be handed to another program's outgoing
// connection between now and its use, or between a stop and a restart.
// Chromium refuses to load from a few well-known ports, the highest of
// them 10080, so the range starts above it.
export async function freePort() {
  const bottom = 11000;
  const top = firstEphemeralPort();
  if (top > bottom + 1000) {
    for (let i = 0; i < 50; ++i) {
      const port = await listensOn(bottom + Math.floor(Math.random() * (top - bottom)));
      if (port) return port;
    }
  }
  return listensOn(0);
}

export async function launchBrowser(chromium) {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // As root (in CI containers) Chromium's sandbox cannot start.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    timeout: 120000,
  });
}

// When each of a fake's lines arrived, by line index.
function stampLines(fake) {
  fake.times = fake.lines.map(() => Date.now());
  fake.child.stdout.on('data', (chunk) => {
    const now = Date.now();
    for (const c of String(chunk)) if (c === '\n') fake.times.push(now);
  });
  return fake;
}

export class Station {
  // `game` and `account` are the fakes' scripts; `account` may be a
  // function of the game fake's address ({host, port}). `home` may be
  // given to reuse a folder (a restart), `listen` to keep the page's
  // origin, `env` adds to the program's environment.
  static async start({ game = {}, account = {}, home, listen, env = {} } = {}) {
    const station = new Station();
    station.home = home ?? tempDir('tarvo-web-');
    station.opener = stubOpener(station.home);
    station.game = stampLines(await startFake('game', game));
    const up = station.game.listening;
    station.gameAddress = { host: up.host, port: up.port };
    if (typeof account === 'function') account = account(station.gameAddress);
    station.account = stampLines(await startFake('account', account, ['--game-server', `${up.host}:${up.port}`]));
    station.accountUrl = station.account.listening.url;
    try {
      // A chosen port that another test took in the meantime is chosen again.
      for (let attempt = 1; ; ++attempt) {
        station.listen = listen ?? `127.0.0.1:${await freePort()}`;
        station.env = {
          ...up.env,
          ...station.account.listening.env,
          TARVO_LISTEN: station.listen,
          PATH: `${station.opener.bin}:${process.env.PATH}`,
          ...env,
        };
        try {
          await station.startProgram();
          break;
        } catch (err) {
          station.program = null;
          if (listen || attempt === 5 || !/Address already in use/.test(err.message)) throw err;
        }
      }
    } catch (err) {
      await station.stop({ keepHome: home !== undefined });
      throw err;
    }
    return station;
  }

  async startProgram() {
    this.program = startTarvo(this.home, this.env);
    this.address = await this.program.address;
  }

  stopProgram() {
    return this.program.stop();
  }

  // The addresses the stub browser was asked to open.
  openedUrls() {
    return existsSync(this.opener.opened) ? readFileSync(this.opener.opened, 'utf8').split('\n').filter(Boolean) : [];
  }

  // The first line of `fake` from index `from` on that matches.
  next(fake, match, { from = 0, timeout = 20000 } = {}) {
    return fake.waitFor((l) => fake.lines.indexOf(l) >= from && match(l), 'a matching line', timeout);
  }

  // A page of a fresh context (or of `context`), at 1280×800, dark unless
  // told otherwise; `before(page, station)` runs before it loads. The
  // page keeps its own errors and every call it made.
  async open(browser, { context, colorScheme = 'dark', before } = {}) {
    const ctx = context ?? (await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme }));
    const page = await ctx.newPage();
    page.setDefaultTimeout(20000);
    page.errors = [];
    page.on('pageerror', (err) => page.errors.push(err.message));
    page.calls = [];
    page.on('request', (request) => {
      if (!request.url().endsWith('/kit/call') || request.method() !== 'POST') return;
      const body = request.postDataJSON();
      page.calls.push({ name: methodNames[body?.method], args: body?.args, at: Date.now() });
    });
    if (before) await before(page, this);
    await page.goto(this.address);
    return page;
  }

  async stop({ keepHome = false } = {}) {
    const program = this.program ? await this.stopProgram() : null;
    for (const fake of [this.account, this.game]) {
      if (!fake) continue;
      await fake.stop();
      rmSync(fake.dir, { recursive: true, force: true });
    }
    if (!keepHome) rmSync(this.home, { recursive: true, force: true });
    return program;
  }
}

// Calls of one method the page has made so far.
export function callsOf(page, name) {
  return page.calls.filter((c) => c.name === name);
}

// Reads the argument of every Start call and lets the call go on.
export async function recordStart(page) {
  const requests = [];
  await page.route('**/kit/call', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.method === ids.Start) requests.push(body.args[0]);
    await route.fallback();
  });
  return requests;
}

// Fails every Logout call with `message`, as a service error would.
export async function failLogout(page, message) {
  await page.route('**/kit/call', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.method !== ids.Logout) return route.fallback();
    return route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: message, code: 'test' }) });
  });
}
