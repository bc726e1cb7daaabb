// End to end: game patching as a player meets it. The dev server's operator
// publishes patch files with the server's own command; the player, in the
// built-in page through the test bridge (the client's App), joins a channel
// and the join brings the game folder up to the server's manifest with
// progress lines on the status card. What the folder holds afterwards, the
// backups of the originals and the manifest version the client recorded are
// read from the disk.

import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, screenshot } from './harness.js';
import { loggedInPage, missingPrograms, startDevServer, startTestBridge } from './e2erig.js';
import { leakedSecrets } from './secrets.js';

const skip = missingPrograms();
if (skip) console.log(`e2e patch: skipped, ${skip}`);

const account = { username: 'vanlam', password: 'Vá game đi 2026' };
const WAIT = 15000;

/** @param {string | Buffer} bytes */
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

describe('game patching from the dev server\'s manifest', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  /** @type {import('playwright-core').Browser} */
  let browser;
  /** @type {import('playwright-core').BrowserContext | undefined} */
  let context;
  /** @type {Awaited<ReturnType<typeof startTestBridge>> | undefined} */
  let client;
  let files = '';
  let token = '';

  /** @param {string} route */
  async function api(route) {
    const res = await fetch(`${dev.url}/api/v1${route}`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(res.status, 200, route);
    return res.json();
  }

  /**
   * Publishes bytes as the game file at rel, as the operator does.
   * @param {string} rel
   * @param {string} bytes
   */
  async function publish(rel, bytes) {
    const file = path.join(files, sha256(bytes));
    await writeFile(file, bytes);
    await dev.publish('patch', file, ['--path', rel]);
  }

  before(async () => {
    dev = await startDevServer(account);
    const res = await fetch(`${dev.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(account),
    });
    token = (await res.json()).token;
    files = await mkdtemp(path.join(os.tmpdir(), 'vln-e2e-patch-'));
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    if (dev) await dev.stop();
    if (files) await rm(files, { recursive: true, force: true });
  });

  /** @type {{page: import('playwright-core').Page, log: import('./e2erig.js').BridgeLog} | undefined} */
  let opened;

  afterEach(async () => {
    const scanned = opened;
    opened = undefined;
    if (client && scanned) {
      assert.deepEqual(await leakedSecrets({ dirs: [client.dir], passwords: [account.password], server: dev.url, ...scanned }), []);
    }
    if (context) await context.close();
    context = undefined;
    const stopping = client;
    client = undefined;
    if (stopping) await stopping.stop();
  });

  /**
   * A fresh client whose game folder holds the given files, its page open
   * and logged in.
   * @param {Record<string, string>} folder
   */
  async function player(folder) {
    client = await startTestBridge(dev.url);
    for (const [rel, bytes] of Object.entries(folder)) {
      await mkdir(path.dirname(path.join(client.gameDir, rel)), { recursive: true });
      await writeFile(path.join(client.gameDir, rel), bytes);
    }
    const { context: c, page, log, errors } = await loggedInPage(browser, client.url, account, { timeout: WAIT });
    context = c;
    opened = { page, log };
    return { page, log, errors, gameDir: client.gameDir };
  }

  /**
   * Clicks the first channel's join button and waits for the join's
   * answer; returns the progress texts the App sent meanwhile.
   * @param {import('playwright-core').Page} page
   * @param {import('./e2erig.js').BridgeLog} log
   */
  async function join(page, log) {
    const earlier = log.calls('JoinChannel').length;
    const seen = log.events.length;
    await page.locator('#channel-list [data-channel]').first().getByRole('button', { name: 'Vào' }).click();
    const deadline = Date.now() + WAIT;
    while (!log.calls('JoinChannel').slice(earlier).some((c) => c.answered)) {
      if (Date.now() > deadline) throw new Error('the join was not answered');
      await new Promise((r) => setTimeout(r, 20));
    }
    const call = log.calls('JoinChannel').slice(earlier).find((c) => c.answered);
    const progress = log.events.slice(seen).filter((e) => e.name === 'progress').map((e) => e.payload);
    return { call: /** @type {import('./e2erig.js').BridgeCall} */ (call), progress };
  }

  /** @param {import('playwright-core').Page} page */
  async function leave(page) {
    await page.locator('#btn-leave').click();
    await page.locator('#channel-list [data-channel]').first().getByRole('button', { name: 'Vào' }).waitFor();
  }

  /** The manifest versions the client recorded, from its settings file. */
  async function applied() {
    const settings = path.join(/** @type {{dir: string}} */ (client).dir, 'config', 'LangVelmora', 'config.json');
    return JSON.parse(await readFile(settings, 'utf8')).applied_manifest ?? {};
  }

  test('a join brings the folder to the manifest, once; the first original stays the backup', async () => {
    await publish('data/graphics.drs', 'graphics v2');
    await publish('language.dll', 'language v2');
    const { page, log, errors, gameDir } = await player({ 'data/graphics.drs': 'graphics v1' });
    const file = (/** @type {string} */ rel) => readFile(path.join(gameDir, rel), 'utf8');

    const first = await join(page, log);
    assert.equal(first.call.error, undefined);
    // Both files differ from the manifest: each gets its progress line, in
    // the manifest's order.
    assert.deepEqual(
      first.progress.filter((p) => p.startsWith('Cập nhật game')),
      ['Cập nhật game (1/2): data/graphics.drs', 'Cập nhật game (2/2): language.dll'],
    );
    assert.equal(await file('data/graphics.drs'), 'graphics v2');
    assert.equal(await file('language.dll'), 'language v2');
    assert.equal(await file('.vln-backup/data/graphics.drs'), 'graphics v1');
    assert.equal(existsSync(path.join(gameDir, '.vln-backup/language.dll')), false, 'a new file has no original');
    const manifest = await api('/game/manifest?game=aoe1');
    assert.deepEqual(await applied(), { [`aoe1|${gameDir}`]: manifest.version });
    assert.equal(await page.locator('#st-error').textContent(), '');

    // Everything matches now: the next join downloads nothing.
    const untouched = (await stat(path.join(gameDir, 'data/graphics.drs'))).mtimeMs;
    await leave(page);
    const second = await join(page, log);
    assert.equal(second.call.error, undefined);
    assert.deepEqual(second.progress.filter((p) => p.startsWith('Cập nhật game')), []);
    assert.equal((await stat(path.join(gameDir, 'data/graphics.drs'))).mtimeMs, untouched);

    // A later patch of the same file: replaced again, and the backup still
    // holds what the player had before the first patch.
    await publish('data/graphics.drs', 'graphics v3');
    await leave(page);
    const third = await join(page, log);
    assert.equal(third.call.error, undefined);
    assert.deepEqual(third.progress.filter((p) => p.startsWith('Cập nhật game')), ['Cập nhật game (1/1): data/graphics.drs']);
    assert.equal(await file('data/graphics.drs'), 'graphics v3');
    assert.equal(await file('.vln-backup/data/graphics.drs'), 'graphics v1');
    assert.deepEqual(await applied(), { [`aoe1|${gameDir}`]: (await api('/game/manifest?game=aoe1')).version });
    assert.equal(await page.locator('#st-channel').textContent(), (await api('/bootstrap')).channels[0].name);
    await screenshot(page, 'e2e-patched');
    assert.deepEqual(errors, []);
  });

  test('the settings page: the machine check of this system and the game\'s fingerprint', async () => {
    const folder = { 'language.dll': 'language', 'data/graphics.drs': 'graphics', 'data2/sounds.drs': 'sounds', 'readme.txt': 'not counted' };
    const { page, log, errors, gameDir } = await player(folder);
    await page.getByRole('tab', { name: 'Cài đặt' }).click();
    assert.equal(await page.locator('#set-gamedir').textContent(), gameDir);

    await page.locator('#btn-check').click();
    const check = await log.answered('SystemCheck');
    const rows = /** @type {{id: string, label: string, ok: boolean, detail?: string}[]} */ (check.result);
    // The page shows every row the App found, in its order, each with its
    // sign, label and detail.
    await page.locator('#check-list li[data-check]').first().waitFor();
    assert.deepEqual(
      await page.locator('#check-list li').allTextContents(),
      rows.map((r) => `${r.ok ? '✓' : '✗'} ${r.label}${r.detail ? ' – ' + r.detail : ''}`),
    );
    assert.deepEqual(rows.map((r) => r.id), ['admin', 'gamedir', 'cleangame', 'directplay', 'firewall', 'vpn']);
    const row = (/** @type {string} */ id) => /** @type {(typeof rows)[number]} */ (rows.find((r) => r.id === id));
    assert.deepEqual(row('gamedir'), { ...row('gamedir'), ok: true, detail: gameDir });
    assert.deepEqual(row('cleangame'), { ...row('cleangame'), ok: true, detail: 'Bản game gốc' });
    // What this machine really has: no Windows firewall, and in this fresh
    // home no Wine prefix holding Microsoft's DirectPlay.
    assert.equal(row('firewall').ok, true);
    assert.match(String(row('firewall').detail), /^Linux không có tường lửa Windows/u);
    assert.equal(row('directplay').ok, false);
    assert.ok(row('directplay').detail, 'the DirectPlay row says what was found');

    // The fingerprint: the program file first, then the .dll files and the
    // .drs files of data and data2 in byte order of their lower-cased
    // Windows names ("data2\" before "data\"), each as "name=sha256".
    await page.locator('#btn-fingerprint').click();
    const lines = ['empiresx.exe=' + sha256('MZ')];
    for (const rel of ['data2/sounds.drs', 'data/graphics.drs', 'language.dll']) lines.push(`${rel}=${sha256(folder[/** @type {keyof typeof folder} */ (rel)])}`);
    const expected = sha256(lines.map((l) => l + '\n').join('')).slice(0, 16);
    await page.locator('#set-fingerprint', { hasText: expected }).waitFor();
    await screenshot(page, 'e2e-settings-check');
    assert.deepEqual(errors, []);
  });

  // Last: it leaves a broken file in the server's manifest.
  test('a download whose bytes are not the published ones keeps the old file and records no version', async () => {
    const good = 'graphics v4';
    await publish('data/graphics.drs', good);
    // The server's stored copy is damaged after publishing (same size, other
    // bytes): what the client receives no longer matches the manifest.
    await writeFile(path.join(dev.data, 'files', sha256(good)), 'graphics v!');
    const { page, log, errors, gameDir } = await player({ 'data/graphics.drs': 'graphics v1' });

    const { call } = await join(page, log);
    assert.match(String(call.error), /^cập nhật game thất bại/u);
    assert.equal(await readFile(path.join(gameDir, 'data/graphics.drs'), 'utf8'), 'graphics v1');
    assert.deepEqual(await applied(), {});
    // The player reads one sentence beside the channel's own button, and is
    // not in the channel.
    const row = page.locator('#channel-list [data-channel]').first();
    const shown = await row.locator('.ch-row-error').textContent();
    assert.match(String(shown), /^cập nhật game thất bại: file tải về bị sai mã kiểm tra/u);
    assert.equal(String(shown).includes('\n'), false);
    assert.equal(await page.locator('#st-channel').textContent(), 'Chưa vào kênh');
    assert.equal(await row.getByRole('button', { name: 'Vào' }).isVisible(), true);
    await screenshot(page, 'e2e-patch-failed');
    assert.deepEqual(errors, []);
  });
});
