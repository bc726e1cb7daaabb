// End to end, the server going away: the built-in page in Chromium, the
// client's App behind the test bridge, and the dev server stopped and
// started again on the same port with the same data (its sessions too).
// Nothing is clicked to recover: the program's own reconnection and its
// background retry of the saved session bring the lobby back.

import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './harness.js';
import { BridgeLog, missingPrograms, startDevServer, startTestBridge } from './e2erig.js';

const skip = missingPrograms();
if (skip) console.log(`e2e offline: skipped, ${skip}`);

const account = { username: 'minhkhoa', password: 'Mất điện-2025' };
const WAIT = 15000;
// The program tries the server again after 1, 2, 4, 8 … seconds.
const BACK = 40000;

describe('end to end: the server stops and starts again', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  /** @type {Awaited<ReturnType<typeof startTestBridge>> | undefined} */
  let client;
  /** @type {import('playwright-core').Browser} */
  let browser;
  /** @type {import('playwright-core').BrowserContext[]} */
  let contexts = [];

  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    if (browser) await browser.close();
  });
  beforeEach(async () => {
    dev = await startDevServer(account);
    client = await startTestBridge(dev.url);
  });
  afterEach(async () => {
    for (const ctx of contexts) await ctx.close();
    contexts = [];
    const stopping = client;
    client = undefined;
    if (stopping) await stopping.stop();
    if (dev) await dev.stop();
  });

  /** Opens the test bridge's page in a fresh context. */
  async function open() {
    const context = await browser.newContext({ viewport: { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
    context.setDefaultTimeout(WAIT);
    contexts.push(context);
    const page = await context.newPage();
    /** @type {Error[]} */
    const errors = [];
    page.on('pageerror', (err) => errors.push(err));
    const log = new BridgeLog(page);
    await page.goto(/** @type {{url: string}} */ (client).url, { waitUntil: 'domcontentloaded' });
    await page.locator('#login:not([hidden]), #main:not([hidden])').first().waitFor();
    return { page, log, errors };
  }

  /** @param {import('playwright-core').Page} page */
  async function logIn(page) {
    await page.locator('#login-user').fill(account.username);
    await page.locator('#login-pass').fill(account.password);
    await page.locator('#login-pass').press('Enter');
    await page.locator('#main').waitFor();
    await page.locator('#rt-dot.on').waitFor();
  }

  /** The account's name as the dev server itself shows it. */
  async function displayName() {
    const post = await fetch(`${dev.url}/api/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(account) });
    const { user } = await post.json();
    return user.display_name || user.username;
  }

  /** What the program wrote to its log (the test bridge logs to its output). */
  function programLog() {
    return /** @type {NonNullable<typeof client>} */ (client).program.out;
  }

  test('logged in: the lobby shows offline while the server is down and recovers without a click', async () => {
    const { page, log, errors } = await open();
    await logIn(page);
    const join = page.locator('#channel-list li').first().getByRole('button', { name: 'Vào' });
    assert.equal(await join.isEnabled(), true);

    await dev.halt();
    await page.locator('#offline').waitFor({ timeout: BACK });
    assert.equal(await page.locator('#rt-dot.on').count(), 0);
    assert.equal(await join.isDisabled(), true, 'joining needs the server');
    assert.equal(await page.locator('#btn-refresh').isDisabled(), true);
    await screenshot(page, 'e2e-offline');
    const refreshes = log.calls('Refresh').length;

    await dev.resume();
    await page.locator('#offline').waitFor({ state: 'hidden', timeout: BACK });
    await page.locator('#rt-dot.on').waitFor();
    // The lobby brought itself up to date from the server that came back.
    const deadline = Date.now() + WAIT;
    while (!log.calls('Refresh').slice(refreshes).some((c) => c.answered && c.error === undefined) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.ok(log.calls('Refresh').slice(refreshes).some((c) => c.answered && c.error === undefined), 'a bootstrap refresh followed the reconnection');
    assert.equal(await join.isEnabled(), true);
    assert.equal(await page.locator('#ch-error').textContent(), '');
    assert.match(programLog(), /realtime: connection lost, trying again/);
    assert.match(programLog(), /realtime: connected[\s\S]*realtime: connection lost[\s\S]*realtime: connected/);
    assert.deepEqual(errors, []);
  });

  test('a start with the server down and a saved session waits, then reaches the lobby when it is back', async () => {
    const first = await open();
    await logIn(first.page);
    await dev.halt();
    await /** @type {NonNullable<typeof client>} */ (client).restart();

    const { page, log, errors } = await open();
    await page.locator('#login-wait').waitFor();
    assert.equal(await page.locator('#login-wait').textContent(), 'Chưa kết nối được máy chủ. Bạn sẽ vào sảnh ngay khi máy chủ trở lại.');
    assert.equal(await page.locator('#login-error').textContent(), '');
    const resume = await log.answered('ResumeSession');
    assert.match(String(resume.error), /^không kết nối được máy chủ: /, 'the program keeps the whole cause');
    // The whole cause goes to the log, with the call that failed.
    assert.match(programLog(), /page call ResumeSession: không kết nối được máy chủ: /);
    assert.match(programLog(), /session: the server did not take the saved session; trying again/);
    await screenshot(page, 'e2e-waiting');

    await dev.resume();
    await page.locator('#main').waitFor({ timeout: BACK });
    await page.locator('#rt-dot.on').waitFor();
    assert.deepEqual(log.calls('Login'), [], 'no login was asked for');
    assert.equal(await page.locator('#user-name').textContent(), await displayName());
    assert.match(programLog(), /session: the saved session is back/);
    assert.deepEqual(errors, []);
  });
});
