// The real programs behind the end-to-end page tests: the dev server with a
// test account on a fresh data folder, and the test bridge (the client's App
// serving the built-in page over HTTP + WebSocket) with settings of its own.
// Both come from the native build; the page tests never build them.

import { spawn } from 'node:child_process';
import { accessSync, constants, readdirSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from './harness.js';

const BUILD = process.env.VLN_NATIVE_BUILD ? path.resolve(process.env.VLN_NATIVE_BUILD) : path.join(ROOT, 'build/native');
export const DEVSERVER = path.join(BUILD, 'devserver/vln-devserver');
export const TESTBRIDGE = path.join(BUILD, 'src/vln-testbridge');

// Generous bounds: another build may be keeping both cores busy.
const START_LIMIT_MS = 30000;
const STOP_LIMIT_MS = 10000;

/**
 * Why the end-to-end tests cannot run, or '' when both programs are there.
 * @returns {string}
 */
export function missingPrograms() {
  const missing = [DEVSERVER, TESTBRIDGE].filter((file) => {
    try {
      accessSync(file, constants.X_OK);
      return false;
    } catch {
      return true;
    }
  });
  if (missing.length === 0) return '';
  const shown = missing.map((f) => (f.startsWith(ROOT + path.sep) ? path.relative(ROOT, f) : f));
  return `not built: ${shown.join(', ')} (build the native targets first)`;
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = /** @type {import('node:net').AddressInfo} */ (probe.address());
      probe.close(() => resolve(port));
    });
  });
}

// Children still running when the test process ends for any reason (a
// crash, an interrupted run) are stopped, so that no server outlives it.
/** @type {Set<import('node:child_process').ChildProcess>} */
const running = new Set();
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

/**
 * A started program whose output is kept for the failure messages.
 */
export class Program {
  /**
   * @param {string} name
   * @param {string} file
   * @param {string[]} args
   * @param {NodeJS.ProcessEnv} env
   */
  constructor(name, file, args, env) {
    this.name = name;
    this.out = '';
    this.child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(this.child);
    /** @type {Promise<{code: number | null, signal: string | null}>} */
    this.exited = new Promise((resolve) => {
      this.child.once('exit', (code, signal) => {
        running.delete(this.child);
        resolve({ code, signal });
      });
    });
    this.spawnError = new Promise((resolve) => this.child.once('error', resolve));
    this.child.stdout?.setEncoding('utf8').on('data', (text) => (this.out += text));
    this.child.stderr?.setEncoding('utf8').on('data', (text) => (this.out += text));
  }

  /** The last lines of the output, for messages. */
  tail() {
    return this.out.split('\n').slice(-30).join('\n');
  }

  /**
   * Waits for the first output line that matches re; fails when the program
   * ends or stays silent longer than the limit.
   * @param {RegExp} re
   * @returns {Promise<RegExpMatchArray>}
   */
  async line(re) {
    const deadline = Date.now() + START_LIMIT_MS;
    let ended = null;
    this.exited.then((how) => (ended = how));
    let spawnErr = null;
    this.spawnError.then((err) => (spawnErr = err));
    for (;;) {
      for (const l of this.out.split('\n')) {
        const m = l.match(re);
        if (m) return m;
      }
      if (spawnErr) throw new Error(`${this.name} did not start: ${spawnErr}`);
      if (ended) throw new Error(`${this.name} ended (${JSON.stringify(ended)}) before printing ${re}:\n${this.tail()}`);
      if (Date.now() > deadline) throw new Error(`${this.name} printed no ${re} within ${START_LIMIT_MS} ms:\n${this.tail()}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  }

  /**
   * SIGTERM (or the signal given), and SIGKILL when the program does not
   * end in time.
   * @param {NodeJS.Signals} [signal]
   */
  async stop(signal = 'SIGTERM') {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill(signal);
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), STOP_LIMIT_MS)));
    const how = await Promise.race([this.exited, late]);
    clearTimeout(timer);
    if (how) return how;
    this.child.kill('SIGKILL');
    await this.exited;
    throw new Error(`${this.name} did not end within ${STOP_LIMIT_MS} ms of ${signal}:\n${this.tail()}`);
  }
}

/**
 * Runs a short command of a program to its end.
 * @param {string} file
 * @param {string[]} args
 */
async function runToEnd(file, args) {
  const p = new Program(path.basename(file), file, args, process.env);
  const { code, signal } = await p.exited;
  if (code !== 0) throw new Error(`${path.basename(file)} ${args.join(' ')} ended with ${code ?? signal}:\n${p.tail()}`);
  return p.out;
}

/**
 * The dev server on a free port with a fresh data folder holding the test
 * accounts (players).
 * @param {...{username: string, password: string}} accounts
 */
export function startDevServer(...accounts) {
  return devServer({ accounts });
}

/**
 * The dev server inside a lab machine (netlab.js), listening on host:8080
 * (the machine's network is its own), issuing real overlay credentials and
 * running the channels' lighthouses there. Accounts with admin set are
 * administrators.
 * @param {import('./netlab.js').Machine} machine
 * @param {string} host
 * @param {{username: string, password: string, admin?: boolean}[]} accounts
 */
export function startOverlayDevServer(machine, host, accounts) {
  return devServer({ accounts, machine, host, port: 8080, args: ['--nebula'] });
}

/**
 * The dev server inside a lab machine, as startOverlayDevServer, issuing
 * "softether" credentials for its SoftEther channel on the VPN server at
 * host:5555 (softetherlab.js), which it administers with the vpncmd first
 * on env's search path and the given administrator password (handed to it
 * on standard input, as its operator does).
 * @param {import('./netlab.js').Machine} machine
 * @param {string} host
 * @param {{username: string, password: string, admin?: boolean}[]} accounts
 * @param {{env: NodeJS.ProcessEnv, adminPassword: string}} softether
 */
export function startSoftEtherDevServer(machine, host, accounts, { env, adminPassword }) {
  return devServer({ accounts, machine, host, port: 8080, args: ['--softether', `${host}:5555`], env,
    settings: { 'softether.admin_password': adminPassword } });
}

/**
 * Runs a short command of a program to its end with input on its standard
 * input (a secret that must not stand on its command line).
 * @param {string} file
 * @param {string[]} args
 * @param {string} input
 */
function runWithInput(file, args, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(file, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (t) => (out += t));
    child.stderr.setEncoding('utf8').on('data', (t) => (out += t));
    child.once('error', reject);
    child.once('exit', (code, signal) =>
      code === 0 ? resolve(out) : reject(new Error(`${path.basename(file)} ${args.join(' ')} ended with ${code ?? signal}:\n${out}`)));
    child.stdin.end(input);
  });
}

/**
 * @param {{accounts: {username: string, password: string, admin?: boolean}[],
 *   machine?: import('./netlab.js').Machine, host?: string, port?: number, args?: string[],
 *   env?: NodeJS.ProcessEnv, settings?: Record<string, string>}} opts
 */
async function devServer({ accounts, machine, host = '127.0.0.1', port, args = [], env = process.env, settings = {} }) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vln-e2e-dev-'));
  const data = path.join(dir, 'data');
  try {
    for (const account of accounts) {
      await runToEnd(DEVSERVER, ['user', 'add', account.username, '--password', account.password, '--data', data,
        ...(account.admin ? ['--admin'] : [])]);
    }
    // Settings given as "-" are read from standard input.
    for (const [key, value] of Object.entries(settings)) await runWithInput(DEVSERVER, ['set', key, '-', '--data', data], `${value}\n`);
    const at = `${host}:${port ?? (await freePort())}`;
    const argv = ['--listen', at, '--data', data, ...args];
    const launch = async () => {
      const p = machine ? machine.start('vln-devserver', DEVSERVER, argv, env) : new Program('vln-devserver', DEVSERVER, argv, env);
      try {
        await p.line(/nghe tại/u);
      } catch (err) {
        await p.stop().catch(() => {});
        throw err;
      }
      return p;
    };
    let current = await launch();
    return {
      url: `http://${at}`,
      data,
      /**
       * Publishes a file with the server's own command, as its operator
       * does; a running server sees it at its next request.
       * @param {'client' | 'ui' | 'patch'} kind
       * @param {string} file
       * @param {string[]} extra
       */
      publish(kind, file, extra) {
        return runToEnd(DEVSERVER, ['publish', kind, file, ...extra, '--data', data]);
      },
      get program() {
        return current;
      },
      /** Stops the server as an outage does; its data and port stay for resume. */
      async halt() {
        await current.stop();
      },
      /** Starts it again on the same port with the same data (sessions too). */
      async resume() {
        current = await launch();
      },
      async stop() {
        try {
          await current.stop();
        } finally {
          await rm(dir, { recursive: true, force: true });
        }
      },
    };
  } catch (err) {
    await rm(dir, { recursive: true, force: true });
    throw err;
  }
}

/**
 * The test bridge against the given server, with settings, data and runtime
 * folders in a fresh temporary home, so that nothing of the user's own
 * client (saved session, UI bundles, locks) takes part. The settings name a
 * game folder (an empty one in the same home), as those of a player who
 * chose it before; without one the folder gate covers the lobby. extraEnv
 * adds to the program's environment (VLN_TEST_HELPER: a stand-in lobby
 * helper). machine: runs it inside another network namespace (netlab.js).
 * @param {string} server
 * @param {Record<string, string>} [extraEnv]
 * @param {import('./netlab.js').Machine} [machine]
 */
export async function startTestBridge(server, extraEnv = {}, machine = undefined) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vln-e2e-client-'));
  try {
    const folders = {
      HOME: path.join(dir, 'home'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_RUNTIME_DIR: path.join(dir, 'run'),
    };
    for (const folder of Object.values(folders)) await mkdir(folder, { recursive: true });
    // A runtime folder must belong to its user alone.
    await chmod(folders.XDG_RUNTIME_DIR, 0o700);
    const gameDir = path.join(folders.HOME, 'Games', 'Velmora');
    await mkdir(gameDir, { recursive: true });
    // A game folder is one that holds the game's program file.
    await writeFile(path.join(gameDir, 'Empiresx.exe'), 'MZ');
    const settings = path.join(folders.XDG_CONFIG_HOME, 'LangVelmora');
    await mkdir(settings, { mode: 0o700 });
    await writeFile(path.join(settings, 'config.json'), JSON.stringify({ game_dir: gameDir }), { mode: 0o600 });
    const env = { ...process.env, ...folders, VLN_SERVER: server, ...extraEnv };
    delete env.VLN_TESTBRIDGE_FOLDER;
    const launch = async () => {
      const p = machine ? machine.start('vln-testbridge', TESTBRIDGE, [], env) : new Program('vln-testbridge', TESTBRIDGE, [], env);
      try {
        const [, address] = await p.line(/^test bridge: (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/index\.html)$/);
        return { p, address };
      } catch (err) {
        await p.stop().catch(() => {});
        throw err;
      }
    };
    let current = await launch();
    return {
      gameDir,
      dir,
      get url() {
        return current.address;
      },
      get program() {
        return current.p;
      },
      /**
       * Ends the program and starts it again on the same settings (a player
       * closing and reopening the client).
       */
      async restart() {
        await current.p.stop();
        current = await launch();
      },
      async stop() {
        try {
          await current.p.stop();
        } finally {
          await rm(dir, { recursive: true, force: true });
        }
      },
    };
  } catch (err) {
    await rm(dir, { recursive: true, force: true });
    throw err;
  }
}

/**
 * @typedef {{socket: number, id: number, method: string, args: unknown[],
 *   answered: boolean, result?: any, error?: string}} BridgeCall
 */

/**
 * Polls fn every 100 ms until it gives a value that is not undefined, or
 * fails with what (and the last error fn threw) after limit milliseconds.
 * @template T
 * @param {string} what
 * @param {() => Promise<T | undefined> | T | undefined} fn
 * @param {number} limit
 * @returns {Promise<T>}
 */
export async function pollUntil(what, fn, limit) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v !== undefined) return v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`${what} within ${limit} ms${last ? `: ${last}` : ''}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * What the page asks the program over the test bridge's WebSocket and what
 * it gets back, read from the frames as Chromium sees them (nothing in the
 * page is replaced). Each page load opens a socket of its own, numbered from
 * 1; call ids restart with it.
 */
export class BridgeLog {
  /** @param {import('playwright-core').Page} page */
  constructor(page) {
    /** @type {BridgeCall[]} */
    this.entries = [];
    /** The App's events as they reached the page, in order. */
    /** @type {{socket: number, name: string, payload: any}[]} */
    this.events = [];
    this.sockets = 0;
    page.on('websocket', (ws) => {
      if (!/\/bridge$/.test(ws.url())) return;
      const socket = ++this.sockets;
      ws.on('framesent', ({ payload }) => {
        const m = JSON.parse(String(payload));
        this.entries.push({ socket, id: m.id, method: m.method, args: m.args, answered: false });
      });
      ws.on('framereceived', ({ payload }) => {
        const m = JSON.parse(String(payload));
        if (typeof m.id !== 'number') {
          if (typeof m.event === 'string') this.events.push({ socket, name: m.event, payload: m.payload });
          return;
        }
        const entry = this.entries.find((e) => e.socket === socket && e.id === m.id);
        if (!entry) return;
        entry.answered = true;
        if (typeof m.error === 'string') entry.error = m.error;
        else entry.result = m.result;
      });
    });
  }

  /**
   * The calls of a method, of one page load when socket is given.
   * @param {string} method
   * @param {number} [socket]
   */
  calls(method, socket) {
    return this.entries.filter((e) => e.method === method && (socket === undefined || e.socket === socket));
  }

  /**
   * Waits for the first answered call of a method (of one page load when
   * socket is given, with matching arguments when where is given) and
   * returns it.
   * @param {string} method
   * @param {{socket?: number, where?: (args: unknown[]) => boolean, timeout?: number}} [opts]
   */
  async answered(method, { socket, where = () => true, timeout = 15000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const done = this.calls(method, socket).find((e) => e.answered && where(e.args));
      if (done) return done;
      if (Date.now() > deadline) {
        const seen = this.entries.map((e) => `${e.socket}:${e.method}${e.answered ? '' : ' (pending)'}`).join(', ');
        throw new Error(`no answered ${method} call within ${timeout} ms; calls: ${seen || 'none'}`);
      }
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}

/**
 * A player at the client's page: a browser context of its own with the
 * page open, logged in through the form as the player does (name, password,
 * Enter) and the lobby shown. The page's script errors are collected.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url the test bridge's page
 * @param {{username: string, password: string}} account
 * @param {{timeout: number, timezoneId?: string}} opts
 */
export async function loggedInPage(browser, url, account, { timeout, timezoneId }) {
  const context = await browser.newContext({
    viewport: { width: 1240, height: 780 },
    locale: 'vi-VN',
    ...(timezoneId ? { timezoneId } : {}),
  });
  context.setDefaultTimeout(timeout);
  const page = await context.newPage();
  /** @type {Error[]} */
  const errors = [];
  page.on('pageerror', (err) => errors.push(err));
  const log = new BridgeLog(page);
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  await page.locator('#login-user').fill(account.username);
  await page.locator('#login-pass').fill(account.password);
  await page.locator('#login-pass').press('Enter');
  await page.locator('#main').waitFor();
  return { context, page, log, errors };
}

/**
 * Asks the dev server directly, as the client does; fails on an error
 * answer.
 * @param {string} server
 * @param {string} route
 * @param {{method?: string, token?: string, body?: unknown}} [opts]
 */
export async function devApi(server, route, { method = 'GET', token, body } = {}) {
  const res = await fetch(`${server}/api/v1${route}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

/**
 * The Wine user's profile folder in a prefix (C:\users\<name>), where a
 * Windows program's roaming application data lives.
 * @param {string} prefix
 */
export function wineProfile(prefix) {
  const users = path.join(prefix, 'drive_c/users');
  const names = readdirSync(users).filter((n) => n !== 'Public');
  const own = os.userInfo().username;
  const name = names.includes(own) ? own : names[0];
  if (!name) throw new Error(`no user profile in ${users}`);
  return { dir: path.join(users, name), name };
}

/** Whether the file can be used so (a mode of fs.constants). @param {string} file @param {number} mode */
export function usable(file, mode) {
  try {
    accessSync(file, mode);
    return true;
  } catch {
    return false;
  }
}

/** A file's path as a skip message shows it: below the clone, relative. @param {string} file */
export const shown = (file) => (file.startsWith(ROOT + path.sep) ? path.relative(ROOT, file) : file);
