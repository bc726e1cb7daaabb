// End to end with the Windows program: the test bridge built for Windows
// (build/windows/bin/vln-testbridge.exe: the App over the Windows platform
// layer, curl and Beast over OpenSSL, DPAPI for the remembered token) runs
// under wine64 in the Wine stage's prefix and serves the built-in page to
// Chromium. The dev server and the second player's client (the native test
// bridge) are the Linux programs of the other end-to-end tests. scripts/test
// runs the Wine stage (which builds the program and makes the prefix)
// before the page stage; without them this file is skipped.
//
// The steps build on each other, as one player's evening does: log in with
// "remember me", close and reopen the client, chat with another player,
// log out.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { constants } from 'node:fs';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT, launchBrowser, screenshot } from './harness.js';
import { BridgeLog, Program, missingPrograms, startDevServer, startTestBridge, devApi, shown, usable, wineProfile } from './e2erig.js';
import { leakedSecrets } from './secrets.js';

const WINDOWS_BUILD = process.env.VLN_WINDOWS_BUILD ? path.resolve(process.env.VLN_WINDOWS_BUILD) : path.join(ROOT, 'build/windows');
const EXE = path.join(WINDOWS_BUILD, 'bin/vln-testbridge.exe');
const PREFIX = path.join(WINDOWS_BUILD, 'wineprefix');
// The loader scripts/wine-test uses (Debian's wine64 is not on PATH).
const WINE = process.env.VLN_WINE || '/usr/lib/wine/wine64';
const WINESERVER = path.join(path.dirname(WINE), 'wineserver');

// Bounds for conditions that involve the programs; they are waited on,
// never slept through.
const WAIT = 15000;

/** Why this file cannot run, or '' when everything is there. */
function missing() {
  const native = missingPrograms();
  if (native) return native;
  if (!usable(EXE, constants.R_OK)) return `not built: ${shown(EXE)} (scripts/wine-test builds it)`;
  if (!usable(WINE, constants.X_OK)) return `no Wine loader ${WINE} (scripts/setup installs it)`;
  if (!usable(path.join(PREFIX, '.vln-ready'), constants.R_OK)) return `no Wine prefix in ${shown(PREFIX)} (scripts/wine-test makes it)`;
  return '';
}

const skip = missing();
if (skip) console.log(`e2e windows: skipped, ${skip}`);


const huong = { username: 'thuhuong', password: 'Trăng rằm-2025!' };
const minh = { username: 'ducminh', password: 'Gió mùa-2026?' };

// What DPAPI's blobs begin with: version 1, then the provider's GUID
// {df9d8cd0-1501-11d1-8c7a-00c04fc297eb} on Windows; Wine's crypt32 writes
// a marker of its own in the GUID's place.
const DPAPI_HEADERS = [
  Buffer.from('01000000d08c9ddf0115d1118c7a00c04fc297eb', 'hex'),
  Buffer.concat([Buffer.from('01000000', 'hex'), Buffer.from('Wine Crypt32 ok\0', 'latin1')]),
];

describe('end to end with the Windows test bridge under Wine', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  /** @type {import('playwright-core').Browser} */
  let browser;
  /** @type {Program | undefined} */
  let win;
  /** @type {Awaited<ReturnType<typeof startTestBridge>> | undefined} */
  let other;
  /** @type {import('playwright-core').BrowserContext[]} */
  const contexts = [];
  /** The Windows player's page, logged in (the steps build on it). */
  /** @type {{page: import('playwright-core').Page, log: BridgeLog, errors: Error[]} | undefined} */
  let opened;
  let users = '';
  let settings = '';
  /** The server's channels and the Windows player's user, as the server has them. */
  /** @type {{channels: {id: number, name: string}[], user: {username: string, display_name?: string}}} */
  let serverBoot;

  const env = () => {
    const e = { ...process.env, WINEPREFIX: PREFIX, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', VLN_SERVER: dev.url };
    // A console program: no window of Wine's may open on the user's display.
    delete e.DISPLAY;
    delete e.WAYLAND_DISPLAY;
    delete e.VLN_TESTBRIDGE_FOLDER;
    delete e.VLN_TEST_HELPER;
    return e;
  };

  /** Starts the Windows program and returns its page's address. */
  async function startWindows() {
    win = new Program('vln-testbridge.exe', WINE, [EXE], env());
    // The Windows C runtime ends its lines with CR LF.
    const [, address] = await win.line(/^test bridge: (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/index\.html)\r?$/);
    return address;
  }

  /**
   * Ends the Windows program as Ctrl+C does (Wine turns SIGINT into it): it
   * must shut down by itself, with exit code 0.
   */
  async function stopWindows() {
    const p = /** @type {Program} */ (win);
    win = undefined;
    const { code, signal } = await p.stop('SIGINT');
    assert.equal(signal ?? code, 0, p.tail());
  }

  /**
   * A fresh browser context on a test bridge's page; the bridge log starts
   * before the page loads.
   * @param {string} url
   */
  async function open(url) {
    const context = await browser.newContext({ viewport: { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
    contexts.push(context);
    context.setDefaultTimeout(WAIT);
    const page = await context.newPage();
    /** @type {Error[]} */
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    const log = new BridgeLog(page);
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    await page.locator('#login:not([hidden]), #main:not([hidden])').first().waitFor();
    return { page, log, errors };
  }

  /**
   * @param {import('playwright-core').Page} page
   * @param {{username: string, password: string}} account
   */
  async function logIn(page, account) {
    await page.locator('#login-user').fill(account.username);
    await page.locator('#login-pass').fill(account.password);
    await page.locator('#login-pass').press('Enter');
    await page.locator('#main').waitFor();
  }

  /** The settings file as the Windows program left it. */
  async function storedSettings() {
    return JSON.parse(await readFile(path.join(settings, 'config.json'), 'utf8'));
  }

  before(async () => {
    dev = await startDevServer(huong, minh);
    const token = (await devApi(dev.url, '/auth/login', { method: 'POST', body: huong })).token;
    serverBoot = await devApi(dev.url, '/bootstrap', { token });
    await devApi(dev.url, '/auth/logout', { method: 'POST', token });
    browser = await launchBrowser();

    // A player who chose the game folder before and has no saved session:
    // the prefix's settings of an earlier run go, the game folder is on C:.
    const home = wineProfile(PREFIX).dir;
    users = path.dirname(home);
    settings = path.join(home, 'AppData/Roaming/LangVelmora');
    await rm(settings, { recursive: true, force: true });
    await rm(path.join(home, 'AppData/Roaming/AOE-VLN'), { recursive: true, force: true });
    const gameDir = path.join(PREFIX, 'drive_c/Games/Velmora');
    await mkdir(gameDir, { recursive: true });
    await writeFile(path.join(gameDir, 'Empiresx.exe'), 'MZ');
    await mkdir(settings, { recursive: true });
    await writeFile(path.join(settings, 'config.json'), JSON.stringify({ game_dir: 'C:\\Games\\Velmora' }));
  });

  after(async () => {
    for (const c of contexts) await c.close().catch(() => {});
    if (browser) await browser.close();
    if (win) await win.stop('SIGINT').catch(() => {});
    if (other) await other.stop().catch(() => {});
    if (dev) await dev.stop();
    // The prefix is left as the Wine stage made it.
    if (settings) await rm(settings, { recursive: true, force: true });
    await rm(path.join(PREFIX, 'drive_c/Games/Velmora'), { recursive: true, force: true });
  });

  test('login with "remember me": the lobby shows the server\'s channels, the token is kept only as a DPAPI blob', async () => {
    opened = await open(await startWindows());
    const { page, log } = opened;
    assert.equal(await page.locator('#login').isVisible(), true, 'a fresh client starts on the login screen');
    assert.equal(await page.locator('#login-remember').isChecked(), true, 'remember is the default');
    await logIn(page, huong);
    const login = await log.answered('Login');
    assert.deepEqual(login.args, [huong.username, huong.password, true]);
    assert.equal(login.error, undefined);
    assert.equal(await page.locator('#gate').isVisible(), false, 'the game folder on C: counts');
    assert.equal(await page.locator('#user-name').textContent(), serverBoot.user.display_name || serverBoot.user.username);
    assert.deepEqual(
      await page.locator('#channel-list .ch-name').allTextContents(),
      serverBoot.channels.map((c) => c.name),
    );
    // The realtime WebSocket (Beast under Wine) comes up.
    await page.locator('#rt-dot.on').waitFor();
    await screenshot(page, 'e2e-windows-lobby');

    // The settings file holds the token only through DPAPI: a blob of its
    // own form, with no session token in it.
    const stored = await storedSettings();
    assert.equal(stored.game_dir, 'C:\\Games\\Velmora');
    assert.equal(typeof stored.token_enc, 'string');
    const blob = Buffer.from(stored.token_enc, 'base64');
    assert.ok(blob.length > 64, `a blob, not an empty or cut value: ${stored.token_enc}`);
    assert.ok(
      DPAPI_HEADERS.some((h) => blob.subarray(0, h.length).equals(h)),
      `a DPAPI blob: ${blob.subarray(0, 20).toString('hex')}`,
    );
    assert.doesNotMatch(blob.toString('latin1'), /[0-9a-f]{64}/, 'the token in clear inside the blob');
    // Nor anywhere else: the prefix's user profiles (settings, caches,
    // temporary files), what the program sent the page, what the page
    // shows, the command lines.
    assert.deepEqual(await leakedSecrets({ dirs: [users], passwords: [huong.password], server: dev.url, log, page }), []);
    assert.deepEqual(opened.errors, []);
  });

  test('a second start is logged in from the stored token', async () => {
    assert.ok(opened, 'the login step ran');
    await stopWindows();
    // Wine writes the registry out when its server ends: a program that
    // put the token there shows in user.reg.
    await promisify(execFile)(WINESERVER, ['-w'], { env: env(), timeout: 30000 });
    assert.deepEqual(
      await leakedSecrets({ dirs: [users], files: [path.join(PREFIX, 'user.reg')], passwords: [huong.password], server: dev.url, processes: false }),
      [],
    );

    opened = await open(await startWindows());
    const { page, log } = opened;
    await page.locator('#main').waitFor();
    const init = await log.answered('Init');
    assert.equal(init.result.has_token, true, 'the session was remembered');
    assert.equal('session' in init.result, false, 'a new process has no running session');
    // The page resumes it with the stored token (unprotected by DPAPI in
    // this new process).
    const resumed = await log.answered('ResumeSession');
    assert.equal(resumed.error, undefined);
    assert.equal(resumed.result.user.username, huong.username);
    assert.deepEqual(log.calls('Login'), [], 'no login form was needed');
    assert.equal(await page.locator('#login').isVisible(), false);
    assert.deepEqual(
      await page.locator('#channel-list .ch-name').allTextContents(),
      serverBoot.channels.map((c) => c.name),
    );
    await page.locator('#rt-dot.on').waitFor();
    assert.deepEqual(opened.errors, []);
  });

  test('a chat line goes to a player on the Linux client and the answer comes back', async () => {
    assert.ok(opened, 'the Windows client runs');
    const a = opened;
    other = await startTestBridge(dev.url);
    const b = await open(other.url);
    await logIn(b.page, minh);
    await b.page.locator('#rt-dot.on').waitFor();
    const aName = serverBoot.user.display_name || serverBoot.user.username;

    await a.page.locator('[data-module="chat"] .chat-input').fill('Chào từ Windows, tối nay chơi không?');
    await a.page.locator('[data-module="chat"] .chat-input').press('Enter');
    const arrived = b.page.locator('#chat-list .msg', { hasText: 'Chào từ Windows, tối nay chơi không?' });
    await arrived.waitFor();
    assert.equal(await arrived.locator('.msg-name').textContent(), aName);
    assert.equal(await arrived.evaluate((r) => r.classList.contains('me')), false);

    await b.page.locator('[data-module="chat"] .chat-input').fill('Có, 9 giờ nhé!');
    await b.page.locator('[data-module="chat"] .chat-input').press('Enter');
    const answer = a.page.locator('#chat-list .msg:not(.me)', { hasText: 'Có, 9 giờ nhé!' });
    await answer.waitFor();
    assert.deepEqual(
      (await a.page.locator('#chat-list .msg-text').allTextContents()).slice(-2),
      ['Chào từ Windows, tối nay chơi không?', 'Có, 9 giờ nhé!'],
    );
    await screenshot(a.page, 'e2e-windows-chat');
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });

  test('logout clears the stored token: the next start shows the login form', async () => {
    assert.ok(opened, 'the Windows client runs');
    const { page, log } = opened;
    await page.locator('#logout').click();
    await page.locator('#login').waitFor();
    assert.equal((await log.answered('Logout')).error, undefined);
    const stored = await storedSettings();
    assert.equal(stored.token_enc ?? '', '', 'no token is kept after logout');
    assert.equal(stored.game_dir, 'C:\\Games\\Velmora', 'the rest of the settings stays');

    await stopWindows();
    opened = await open(await startWindows());
    const init = await opened.log.answered('Init');
    assert.equal(init.result.has_token, false);
    assert.equal('session' in init.result, false);
    assert.equal(await opened.page.locator('#login').isVisible(), true);
    assert.deepEqual(opened.errors, []);
    await stopWindows();
  });
});
