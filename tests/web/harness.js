// Shared machinery of the page tests: the assembled page served over HTTP on
// 127.0.0.1, Debian's Chromium driven by playwright-core, the fake bridge
// injected before the page's scripts, a paused fake clock, and sample
// records shaped like the program's.

import { after, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtemp, readFile, mkdir, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';
import { buildDist } from '../../tools/webdist.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(here, '../..');
export const ARTIFACTS = path.join(ROOT, 'build/artifacts/web');

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Debian's Chromium as every page test starts it; wrap: a command that
 * runs it (nsenter into another network namespace, netlab.js).
 * @param {string[]} [wrap]
 */
export async function launchBrowser(wrap = []) {
  if (wrap.length === 0) return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  // playwright starts one program file: a small script that runs the
  // wrapper with Chromium and the arguments it is given.
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vln-chromium-'));
  const script = path.join(dir, 'chromium');
  const quoted = [...wrap, CHROMIUM].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
  await writeFile(script, `#!/bin/sh\nexec ${quoted} "$@"\n`, { mode: 0o755 });
  const browser = await chromium.launch({ executablePath: script, args: CHROMIUM_ARGS });
  browser.on('disconnected', () => rm(dir, { recursive: true, force: true }));
  return browser;
}

/** The fake clock starts here (a Monday morning, UTC) and stands still. */
export const T0 = Date.parse('2025-03-10T08:00:00Z');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

async function distDir() {
  if (process.env.VLN_WEB_DIST && existsSync(path.join(process.env.VLN_WEB_DIST, 'index.html'))) {
    return process.env.VLN_WEB_DIST;
  }
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vln-web-'));
  await buildDist(dir);
  return dir;
}

/**
 * Serves the assembled page, plus small SVG pictures under /media/ that
 * stand for sponsor images on the server. Requests for /media/ are logged
 * with their Referer header.
 */
async function startServer() {
  const dir = await distDir();
  /** @type {{path: string, referer: string | undefined}[]} */
  const media = [];
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url || '/', 'http://127.0.0.1');
    if (url.pathname.startsWith('/media/')) {
      media.push({ path: url.pathname, referer: req.headers.referer });
      const label = path.basename(url.pathname, '.svg').replace(/[^a-z0-9-]/gi, '');
      res.writeHead(200, { 'Content-Type': TYPES['.svg'], 'Cache-Control': 'no-store' });
      res.end(
        `<svg xmlns="http://www.w3.org/2000/svg" width="600" height="160" viewBox="0 0 600 160">` +
          `<defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#6b3a14"/><stop offset="1" stop-color="#d9aa4f"/></linearGradient></defs>` +
          `<rect width="600" height="160" fill="url(#g)"/><text x="300" y="92" font-size="40" text-anchor="middle" fill="#1a1008" font-family="serif">${label}</text></svg>`,
      );
      return;
    }
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.join(dir, path.normalize(rel));
    if (!file.startsWith(dir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const addr = /** @type {import('node:net').AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${addr.port}`,
    media,
    close: () => new Promise((resolve) => server.close(() => resolve(undefined))),
  };
}

const fakeBridgeSource = readFile(path.join(here, 'fakebridge.js'), 'utf8');

/** Records shaped like the program's (InitInfo, Bootstrap, …). */
export const sample = {
  /** @param {object} [over] */
  init(server, over = {}) {
    return {
      version: '0.1.1',
      server,
      username: 'anhtuan',
      has_token: true,
      game_dir: 'C:\\Games\\Age of Empires',
      game_dir_ok: true,
      elevated: true,
      ...over,
    };
  },
  channels() {
    return [
      { id: 1, code: 'c1', name: 'Kênh Hà Nội', game: 'aoe1', max_players: 50, online: 12, enabled: true, min_game_manifest: 0 },
      { id: 2, code: 'c2', name: 'Kênh Sài Gòn', game: 'aoe1', max_players: 30, online: 30, enabled: true, min_game_manifest: 0 },
      { id: 3, code: 'c3', name: 'Kênh Đà Nẵng', game: 'aoe1', max_players: 40, online: 3, enabled: true, min_game_manifest: 0 },
    ];
  },
  /** @param {object} [over] */
  boot(over = {}) {
    return {
      server_time: new Date(T0).toISOString(),
      user: { id: 7, username: 'anhtuan', display_name: 'Anh Tuấn', role: 'player', created_at: '2024-05-02T10:00:00Z' },
      features: {},
      channels: sample.channels(),
      update: { latest_version: '0.1.1', min_version: '0.1.0', mandatory: false, available: false },
      settings: {},
      ...over,
    };
  },
  /** @param {{id: number, code: string, name: string}} channel */
  joined(channel, over = {}) {
    return {
      channel,
      vpn: { provider: 'noop', server: '', port: 0, hub: '', username: '', password: '', expires_at: '2025-03-10T10:00:00Z', ip: '10.77.0.12', netmask: '255.255.0.0', ...over },
    };
  },
  /** @param {object} [over] */
  ui(over = {}) {
    return { version: '1', ads: [], config: {}, ...over };
  },
};

/**
 * A started page with its fake bridge.
 */
export class PageRig {
  /**
   * @param {import('playwright-core').Page} page
   * @param {string} url
   */
  constructor(page, url) {
    this.page = page;
    this.url = url;
  }

  /** Arguments of every call of an App method, in order. */
  async calls(method) {
    return this.page.evaluate((m) => window.__fake.calls.filter((c) => c.method === m).map((c) => c.args), method);
  }

  /** Paths of the App.Call requests with the given method ("GET", "POST"). */
  async apiCalls(method) {
    const calls = await this.calls('Call');
    return calls.filter((args) => String(args[0]).toUpperCase() === method);
  }

  /** Emits an App event; returns how many subscribers got it. */
  async emit(name, payload) {
    return this.page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
  }

  async answer(key, answer) {
    await this.page.evaluate(([k, a]) => window.__fake.answer(k, a), [key, answer]);
  }

  async release(key, answer) {
    await this.page.evaluate(([k, a]) => window.__fake.release(k, a), [key, answer]);
  }

  /** Advances the fake clock, firing the timers that fall due. */
  async tick(ms) {
    await this.page.clock.runFor(ms);
  }

  /** @param {string} selector */
  text(selector) {
    return this.page.locator(selector).first().innerText();
  }

  /** @param {string} selector */
  visible(selector) {
    return this.page.locator(selector).first().isVisible();
  }

  /**
   * Waits until fn (run in the page) returns a value that equals expected,
   * then asserts it; on timeout the assertion shows the last value.
   * @template T
   * @param {(arg: any) => T} fn
   * @param {T} expected
   * @param {any} [arg]
   * @param {string} [message]
   */
  async until(fn, expected, arg, message) {
    let last;
    for (let i = 0; i < 200; i++) {
      last = await this.page.evaluate(fn, arg);
      if (isDeepStrictEqual(last, expected)) return;
      await new Promise((r) => setTimeout(r, 15));
    }
    assert.deepEqual(last, expected, message);
  }

  /** Waits until the element's visible text equals expected. */
  async untilText(selector, expected) {
    await this.until((s) => document.querySelector(s)?.textContent ?? null, expected, selector, `text of ${selector}`);
  }

  /** Waits until the element is displayed (true) or not (false). */
  async untilVisible(selector, shown = true) {
    await this.until(
      (s) => {
        const node = document.querySelector(s);
        return Boolean(node && node.getClientRects().length > 0);
      },
      shown,
      selector,
      `${selector} ${shown ? 'shown' : 'hidden'}`,
    );
  }

  /** Waits until an App method was called n times. */
  async untilCalled(method, n = 1) {
    await this.until((m) => window.__fake.calls.filter((c) => c.method === m).length, n, method, `${method} calls`);
  }
}


/**
 * Sets up one browser and one page server for a test file and gives a
 * function that opens a fresh page per test.
 */
export function useBrowser() {
  /** @type {{url: string, media: {path: string, referer: string | undefined}[], open: (script: any, opts?: any) => Promise<PageRig>}} */
  const env = /** @type {any} */ ({});
  /** @type {import('playwright-core').Browser} */
  let browser;
  /** @type {{close: () => Promise<unknown>}} */
  let server;
  /** @type {import('playwright-core').BrowserContext[]} */
  let contexts = [];

  before(async () => {
    server = await startServer();
    env.url = server.url;
    env.media = server.media;
    browser = await launchBrowser();
  });

  afterEach(async () => {
    for (const ctx of contexts) await ctx.close();
    contexts = [];
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  // Most tests look at behaviour, not decoration: their pages start with the
  // effects switched off the way a player switches them off (the settings
  // box's stored choice), so that every tick of the fake clock does not
  // also draw embers and battles. The effects' own tests ask for them.
  const CALM = `try { if (localStorage.getItem('vln-fx') === null) localStorage.setItem('vln-fx', 'off'); } catch {}`;

  /**
   * Opens the page with a fake bridge answering as the script says.
   * @param {{methods?: object, calls?: object, absent?: string[], extra?: string[]}} script
   * @param {{viewport?: {width: number, height: number}, context?: import('playwright-core').BrowserContext, wait?: boolean}} [opts]
   */
  env.open = async (script, opts = {}) => {
    let ctx = opts.context;
    if (!ctx) {
      ctx = await browser.newContext({ viewport: opts.viewport || { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
      await ctx.addInitScript({ content: CALM });
      contexts.push(ctx);
    }
    const page = await ctx.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    // installed a minute early: pauseAt cannot go back, and on a loaded
    // machine more than a second can pass before it runs (no page is loaded
    // yet, so nothing is due in between)
    await page.clock.install({ time: T0 - 60000 });
    await page.clock.pauseAt(T0);
    await page.addInitScript({ content: `${await fakeBridgeSource}\ninstallFakeBridge(${JSON.stringify(script)});` });
    await page.goto(env.url + '/index.html', { waitUntil: 'domcontentloaded' });
    const rig = new PageRig(page, env.url);
    rig.errors = errors;
    if (opts.wait !== false) {
      // The page has booted once one of its screens shows.
      await rig.until(
        () => !document.getElementById('login').hidden || !document.getElementById('main').hidden,
        true,
        undefined,
        'a screen shows',
      );
    }
    return rig;
  };

  /**
   * A context of its own (for tests that reload or open several pages);
   * effects: true keeps the page's effects on.
   */
  env.newContext = async ({ effects = false, ...opts } = {}) => {
    const ctx = await browser.newContext({ viewport: { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh', ...opts });
    if (!effects) await ctx.addInitScript({ content: CALM });
    contexts.push(ctx);
    return ctx;
  };

  return env;
}

/** A logged-in start: a remembered session that resumes. */
export function loggedIn(url, { init = {}, boot = {}, ui = {}, methods = {}, calls = {}, absent = [], extra = [] } = {}) {
  return {
    methods: {
      UIReady: { value: null },
      Init: { value: sample.init(url, init) },
      ResumeSession: { value: sample.boot(boot) },
      Refresh: { value: sample.boot(boot) },
      // outside a channel: no room, and an empty list
      CurrentRoom: { value: null },
      ListRooms: { value: { channel_id: 0, rooms: [] } },
      ...methods,
    },
    calls: {
      'GET /ui': { value: sample.ui(ui) },
      'POST /ads/seen': { value: null },
      ...calls,
    },
    absent,
    extra,
  };
}

/**
 * Finishes the entrance animations and stops endless ones (the ticker) at a
 * fixed point, so that measurements and pictures show the page at rest.
 */
export async function settle(page) {
  await page.evaluate(() => {
    for (const anim of document.getAnimations()) {
      const timing = anim.effect ? anim.effect.getComputedTiming() : null;
      if (timing && timing.iterations === Infinity) {
        anim.pause();
        anim.currentTime = Number(timing.duration) * 0.35;
      } else {
        anim.finish();
      }
    }
  });
}

/** Saves a screenshot under build/artifacts/web. */
export async function screenshot(page, name) {
  await mkdir(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + '.png');
  await page.evaluate(() => document.fonts.ready);
  await settle(page);
  await page.screenshot({ path: file });
  return file;
}
