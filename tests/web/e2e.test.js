// End to end: the built-in page in Chromium, talking to the real client App
// through the test bridge, which talks to the dev server. One dev server
// (with a test account) serves the whole file; every test gets a fresh test
// bridge with settings of its own, so no saved session or state crosses
// tests.
// What the page should show is read from the dev server itself.

import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, screenshot } from './harness.js';
import { BridgeLog, missingPrograms, startDevServer, startTestBridge } from './e2erig.js';
import { leakedSecrets } from './secrets.js';

const skip = missingPrograms();
if (skip) console.log(`e2e: skipped, ${skip}`);

// A player of our own, with a password beyond ASCII so that its way from
// the form through the bridge to the server is checked too.
const account = { username: 'thuhuong', password: 'Trăng rằm-2025!' };

// Bounds for conditions that involve the programs; they are waited on,
// never slept through.
const WAIT = 15000;

/**
 * Asks the dev server directly, as the client does, for what the page
 * should show.
 * @param {string} server
 * @param {string} route
 * @param {{method?: string, token?: string, body?: unknown}} [opts]
 */
async function api(server, route, { method = 'GET', token, body } = {}) {
  const res = await fetch(`${server}/api/v1${route}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}

describe('end to end with the test bridge and the dev server', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  /** @type {Awaited<ReturnType<typeof startTestBridge>> | undefined} */
  let client;
  /** @type {import('playwright-core').Browser} */
  let browser;
  /** @type {import('playwright-core').BrowserContext | undefined} */
  let context;
  /** The dev server's bootstrap for the test account (user and channels). */
  let serverBoot;
  /** The dev server's profile of the test account. */
  let profile;
  /** The dev server's answer to a wrong password. */
  let refusal;
  /** A stand-in lobby helper (see below) and its folder. */
  let helperDir = '';

  // The lobby helper's stand-in: it writes its arguments beside itself,
  // tells what the real helper tells while the game opens and runs, passes
  // one lobby message, and lets the game end once the test says "go".
  const HELPER = `#!/bin/sh
d=$(dirname "$0")
printf '%s\\n' "$@" >"$d/args"
echo '{"event":"status","message":"Đang mở Age of Empires…"}'
echo '{"event":"launched"}'
echo '{"event":"game_started","pid":4242}'
echo '{"event":"lobby_msg","data":{"data":"AAEC","flags":1}}'
while [ ! -f "$d/go" ]; do sleep 0.05; done
echo '{"event":"exited"}'
`;

  before(async () => {
    dev = await startDevServer(account);
    const login = await api(dev.url, '/auth/login', { method: 'POST', body: account });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    const boot = await api(dev.url, '/bootstrap', { token: login.body.token });
    assert.equal(boot.status, 200, JSON.stringify(boot.body));
    serverBoot = boot.body;
    profile = (await api(dev.url, `/users/${serverBoot.user.id}`, { token: login.body.token })).body;
    await api(dev.url, '/auth/logout', { method: 'POST', token: login.body.token });
    // The dev server seeds these three channels at its first start.
    assert.deepEqual(
      serverBoot.channels.map((/** @type {{code: string}} */ c) => c.code),
      ['aoe1-vn1', 'aoe1-vn2', 'aoe1-vn3'],
    );
    const wrong = await api(dev.url, '/auth/login', { method: 'POST', body: { ...account, password: 'không đúng' } });
    assert.equal(wrong.status, 401);
    refusal = wrong.body;
    browser = await launchBrowser();
    helperDir = await mkdtemp(path.join(os.tmpdir(), 'vln-e2e-helper-'));
    await writeFile(path.join(helperDir, 'helper.sh'), HELPER);
    await chmod(path.join(helperDir, 'helper.sh'), 0o755);
  });

  after(async () => {
    if (browser) await browser.close();
    if (dev) await dev.stop();
    if (helperDir) await rm(helperDir, { recursive: true, force: true });
  });

  beforeEach(async () => {
    client = await startTestBridge(dev.url, { VLN_TEST_HELPER: path.join(helperDir, 'helper.sh') });
  });

  /** The page and bridge log of the running test, for the secret scan. */
  /** @type {{page: import('playwright-core').Page, log: BridgeLog} | undefined} */
  let opened;

  afterEach(async () => {
    // Whatever the test did, the password and the session token stayed
    // where they belong.
    const scanned = opened;
    opened = undefined;
    if (client && scanned) {
      const leaks = await leakedSecrets({ dirs: [client.dir], passwords: [account.password], server: dev.url, ...scanned });
      assert.deepEqual(leaks, []);
    }
    if (context) await context.close();
    context = undefined;
    const stopping = client;
    client = undefined;
    if (stopping) await stopping.stop();
  });

  /**
   * Opens the test bridge's page in a fresh browser context and waits for
   * the first screen. The bridge log starts before the page loads.
   */
  async function open() {
    context = await browser.newContext({ viewport: { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
    context.setDefaultTimeout(WAIT);
    const page = await context.newPage();
    /** @type {Error[]} */
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    const log = new BridgeLog(page);
    await page.goto(/** @type {{url: string}} */ (client).url, { waitUntil: 'domcontentloaded' });
    await page.locator('#login:not([hidden]), #main:not([hidden])').first().waitFor({ timeout: WAIT });
    opened = { page, log };
    return { page, log, errors };
  }

  /**
   * Logs in through the form as a user would: the name, the password, Enter.
   * @param {import('playwright-core').Page} page
   * @param {string} password
   */
  async function submitLogin(page, password) {
    await page.locator('#login').waitFor({ timeout: WAIT });
    await page.locator('#login-user').fill(account.username);
    await page.locator('#login-pass').fill(password);
    await page.locator('#login-pass').press('Enter');
  }

  /**
   * Logs in and waits for the lobby.
   * @param {import('playwright-core').Page} page
   */
  async function logIn(page) {
    await submitLogin(page, account.password);
    await page.locator('#main').waitFor({ timeout: WAIT });
  }

  /** @param {import('playwright-core').Page} page */
  function channelNames(page) {
    return page.locator('#channel-list .ch-name').allTextContents();
  }

  test('login with the test account: the lobby shows the user and the server\'s channels', async () => {
    const { page, log, errors } = await open();
    assert.equal(await page.locator('#login').isVisible(), true, 'a fresh client starts on the login screen');
    assert.equal(await page.locator('#login-version').textContent(), `Phiên bản ${(await log.answered('Init')).result.version} · ${dev.url}`);

    await logIn(page);
    const login = await log.answered('Login');
    assert.deepEqual(login.args, [account.username, account.password, true]);
    assert.equal(login.error, undefined);
    assert.equal(await page.locator('#login').isVisible(), false);
    assert.equal(await page.locator('#gate').isVisible(), false, 'the game folder from the settings counts');

    const user = serverBoot.user;
    assert.equal(user.username, account.username);
    assert.equal(await page.locator('#user-name').textContent(), user.display_name || user.username);
    assert.deepEqual(await channelNames(page), serverBoot.channels.map((/** @type {{name: string}} */ c) => c.name));
    assert.deepEqual(
      await page.locator('#channel-list [data-channel]').evaluateAll((rows) => rows.map((r) => /** @type {HTMLElement} */ (r).dataset.channel)),
      serverBoot.channels.map((/** @type {{id: number}} */ c) => String(c.id)),
    );
    // Nobody is in a channel yet: every row offers to join when the program
    // can join (and offers no button that could only fail when it cannot);
    // the status card says so.
    assert.deepEqual(await page.locator('#channel-list li button').allTextContents(), serverBoot.channels.map(() => 'Vào'));
    assert.equal(await page.locator('#channel-list .ch-soon').count(), 0);
    assert.equal(await page.locator('#st-channel').textContent(), 'Chưa vào kênh');
    assert.equal(await page.locator('#motd').textContent(), serverBoot.motd);
    assert.equal(await page.locator('#st-error').textContent(), '');
    // The program's realtime connection to the server comes up, and the
    // header shows the rating the server keeps for the account.
    await page.locator('#rt-dot.on').waitFor();
    if (serverBoot.features?.ranking === true) {
      await page.locator('#user-rating').waitFor();
      assert.equal(await page.locator('#user-rating').textContent(), String(profile.stats.rating));
    }

    const file = await screenshot(page, 'e2e-lobby');
    assert.ok(file.endsWith('e2e-lobby.png'));
    assert.deepEqual(errors, []);
  });

  test('a wrong password shows the server\'s message on the login card and stays there', async () => {
    const { page, log, errors } = await open();
    assert.equal(typeof refusal.message, 'string');
    assert.notEqual(refusal.message, '');

    await submitLogin(page, 'mật khẩu sai');
    const login = await log.answered('Login');
    assert.equal(login.error, refusal.message);
    await page.waitForFunction(() => document.getElementById('login-error')?.textContent !== '', null, { timeout: WAIT });
    assert.equal(await page.locator('#login-error').textContent(), refusal.message);
    assert.equal(await page.locator('#login').isVisible(), true);
    assert.equal(await page.locator('#main').isVisible(), false);
    assert.equal(await page.locator('#login-submit').isEnabled(), true, 'another try is possible');
    assert.deepEqual(log.calls('Refresh'), [], 'no session to refresh');

    // The program kept no session: Init, asked again, knows of none.
    const init = await page.evaluate(() => window.vln.app.Init());
    assert.equal(init.has_token, false);
    assert.equal('session' in init, false);
    assert.deepEqual(errors, []);
  });

  test('a reload while logged in resumes the session without the login form', async () => {
    const { page, log, errors } = await open();
    assert.equal(await page.locator('#login-remember').isChecked(), true, 'remember is the default');
    await logIn(page);
    assert.deepEqual((await log.answered('Login')).args[2], true);

    // Records whether the login form shows at any moment of the new load.
    await page.addInitScript(() => {
      window.__loginShown = false;
      new MutationObserver(() => {
        const login = document.getElementById('login');
        if (login && !login.hidden) window.__loginShown = true;
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
    });
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.locator('#main').waitFor({ timeout: WAIT });
    const second = log.sockets;
    assert.equal(second, 2, 'the reloaded page has a bridge socket of its own');

    const init = await log.answered('Init', { socket: second });
    assert.equal(init.error, undefined);
    assert.equal(init.result.has_token, true, 'the session was remembered');
    assert.ok(init.result.session && typeof init.result.session === 'object', `Init reports the running session: ${JSON.stringify(init.result)}`);
    const refresh = await log.answered('Refresh', { socket: second });
    assert.equal(refresh.error, undefined);
    assert.equal(refresh.result.user.username, account.username);
    assert.deepEqual(log.calls('Login', second), []);
    assert.deepEqual(log.calls('ResumeSession', second), []);

    assert.equal(await page.evaluate(() => window.__loginShown), false, 'the login form never showed');
    assert.equal(await page.locator('#login').isVisible(), false);
    assert.equal(await page.locator('#user-name').textContent(), serverBoot.user.display_name || serverBoot.user.username);
    assert.deepEqual(await channelNames(page), serverBoot.channels.map((/** @type {{name: string}} */ c) => c.name));
    assert.deepEqual(errors, []);
  });

  test('logout returns to the login screen and ends the session', async () => {
    const { page, log, errors } = await open();
    await logIn(page);
    await page.locator('#logout').click();
    await page.locator('#login').waitFor({ timeout: WAIT });
    const logout = await log.answered('Logout');
    assert.equal(logout.error, undefined);
    assert.equal(await page.locator('#main').isVisible(), false);
    assert.equal(await page.inputValue('#login-user'), account.username, 'the user name stays for the next login');
    assert.equal(await page.inputValue('#login-pass'), '');
    assert.equal(await page.locator('#login-error').textContent(), '');

    // The session is over in the program too: a reload lands on the login
    // screen, with neither a running nor a remembered session.
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.locator('#login').waitFor({ timeout: WAIT });
    const init = await log.answered('Init', { socket: 2 });
    assert.equal(init.result.has_token, false);
    assert.equal('session' in init.result, false);
    assert.equal(await page.locator('#main').isVisible(), false);
    assert.deepEqual(errors, []);
  });

  test('joining a channel with the noop provider', async () => {
    const { page, log, errors } = await open();
    await logIn(page);
    // The page's app object holds exactly the bound methods.
    assert.equal(await page.evaluate(() => typeof window.vln.app.JoinChannel), 'function');
    const probe = await page.evaluate(() =>
      window.vln.app.JoinChannel().then(
        () => 'answered',
        (/** @type {Error} */ err) => err.message,
      ),
    );
    assert.equal(probe, 'JoinChannel: expected 1 argument(s), got 0');

    const channel = serverBoot.channels[0];
    const row = page.locator(`#channel-list [data-channel="${channel.id}"]`);
    await row.getByRole('button', { name: 'Vào' }).click();
    // Either the joined status or an error line, whichever comes first.
    await page.waitForFunction(
      () => document.getElementById('st-error')?.textContent !== '' || document.getElementById('st-channel')?.textContent !== 'Chưa vào kênh',
      null,
      { timeout: WAIT },
    );
    assert.equal(await page.locator('#st-error').textContent(), '', 'joining showed an error');

    const join = await log.answered('JoinChannel', { where: (args) => args.length === 1 });
    assert.deepEqual(join.args, [channel.id]);
    assert.equal(join.error, undefined);
    assert.equal(log.calls('JoinChannel').length, 2, 'the probe and one join');
    const joined = join.result;
    assert.equal(joined.channel.id, channel.id);
    assert.equal(joined.vpn.provider, 'noop');
    assert.match(joined.vpn.ip, /^\d+\.\d+\.\d+\.\d+$/);

    assert.equal(await page.locator('#st-channel').textContent(), channel.name);
    assert.equal(await page.locator('#st-ip').textContent(), joined.vpn.ip);
    assert.equal(await page.locator('#st-progress').textContent(), 'Đã vào kênh. Tạo phòng hoặc vào phòng để chơi.');
    assert.equal(await row.locator('button').textContent(), 'Đang ở đây');
    assert.equal(await row.evaluate((r) => r.classList.contains('joined')), true);
    assert.equal(await page.locator('#btn-leave').isEnabled(), true);
    assert.deepEqual(errors, []);
  });

  test('a room: created from the rooms card, its game opens, runs and ends, and the room is gone', async () => {
    const { page, log, errors } = await open();
    await logIn(page);
    const channel = serverBoot.channels[0];
    await page.locator(`#channel-list [data-channel="${channel.id}"]`).getByRole('button', { name: 'Vào' }).click();
    await page.locator('#st-channel', { hasText: channel.name }).waitFor();

    const card = page.locator('[data-module="rooms"]');
    await card.locator('[data-action="new"]').click();
    await card.locator('input[name="name"]').fill('  Trận thử  ');
    await card.locator('select[name="max"]').selectOption('4');
    await card.getByRole('button', { name: 'Tạo và mở game' }).click();

    const created = await log.answered('CreateRoom');
    assert.deepEqual(created.args, ['Trận thử', 4, '']);
    assert.equal(created.error, undefined);
    assert.equal(created.result.mode, 'host');
    assert.equal(created.result.room.name, 'Trận thử');
    // The game runs: the panel follows the helper's steps.
    await card.locator('.room-status', { hasText: 'Game đang chạy' }).waitFor();
    assert.equal(await card.locator('.room-panel-name').textContent(), 'Trận thử');
    await screenshot(page, 'e2e-room-running');

    // The helper was started as the room's host with the game folder and
    // the launch record's names, each value an argument of its own.
    const args = (await readFile(path.join(helperDir, 'args'), 'utf8')).split('\n').slice(0, -1);
    assert.deepEqual(args.slice(0, 3), ['host', '--dir', /** @type {{gameDir: string}} */ (client).gameDir]);
    assert.equal(args[args.indexOf('--session') + 1], 'Trận thử');
    assert.equal(args[args.indexOf('--player') + 1], created.result.player_name);
    assert.equal(args[args.indexOf('--max') + 1], '4');
    assert.equal(args.includes('--host'), false);

    // A second room cannot start while the game runs.
    const second = await page.evaluate(
      (id) => window.vln.app.JoinRoom(id, '').then(
        () => 'joined',
        (/** @type {Error} */ e) => e.message,
      ),
      created.result.room.id,
    );
    assert.equal(second, 'game đang chạy, hãy thoát game trước khi đổi phòng');

    // The game ends: the program leaves the room, the panel closes, and the
    // server no longer lists the room.
    await writeFile(path.join(helperDir, 'go'), '');
    await card.locator('.room-panel').waitFor({ state: 'hidden' });
    await page.locator('#st-progress', { hasText: 'Game đã đóng' }).waitFor();
    assert.equal(await card.locator('.error-line').textContent(), '');
    const rooms = await page.evaluate(() => window.vln.app.ListRooms());
    assert.equal(rooms.channel_id, channel.id);
    assert.deepEqual(rooms.rooms || [], []);
    assert.equal(await card.locator('[data-action="new"]').isEnabled(), true);
    await screenshot(page, 'e2e-room-ended');
    assert.deepEqual(errors, []);
  });

  test('closing the client while the game runs ends the program and leaves the game running', async () => {
    // The game of this test ends only when the test says so.
    await rm(path.join(helperDir, 'go'), { force: true });
    const { page, log } = await open();
    await logIn(page);
    const channel = serverBoot.channels[0];
    await page.locator(`#channel-list [data-channel="${channel.id}"]`).getByRole('button', { name: 'Vào' }).click();
    await page.locator('#st-channel', { hasText: channel.name }).waitFor();
    const card = page.locator('[data-module="rooms"]');
    await card.locator('[data-action="new"]').click();
    await card.locator('input[name="name"]').fill('Trận dở dang');
    await card.getByRole('button', { name: 'Tạo và mở game' }).click();
    assert.equal((await log.answered('CreateRoom')).error, undefined);
    await card.locator('.room-status', { hasText: 'Game đang chạy' }).waitFor();

    // The player closes the client: the program ends by itself (the rig
    // kills and fails a program that does not end after SIGTERM), and the
    // helper with its game is still there.
    const program = /** @type {{program: import('./e2erig.js').Program}} */ (client).program;
    try {
      const { code, signal } = await program.stop();
      assert.equal(signal ?? code, 0, program.tail());
      assert.match(program.out, /exit: the game still runs; leaving it running/);
      const helpers = execFileSync('pgrep', ['-f', path.join(helperDir, 'helper.sh')], { encoding: 'utf8' }).trim();
      assert.notEqual(helpers, '', 'the helper runs on');
    } finally {
      // The game ends later, with no client to tell (and whatever failed,
      // it does not outlive the test).
      await writeFile(path.join(helperDir, 'go'), '');
    }
  });
});
