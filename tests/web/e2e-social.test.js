// End to end, two players: each has a test bridge of their own (the
// client's App with its own settings) and a browser context of their own,
// both against one dev server. They befriend each other through the
// friends page, exchange private messages that both see live, play a
// ranked match, one reports it and the other confirms it, and both see the
// new ratings on the leaderboard and in the header.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from './harness.js';
import { loggedInPage, missingPrograms, startDevServer, startTestBridge } from './e2erig.js';

const skip = missingPrograms();
if (skip) console.log(`e2e social: skipped, ${skip}`);

const WAIT = 15000;
const huong = { username: 'thuhuong', password: 'Trăng rằm-2025!' };
const minh = { username: 'ducminh', password: 'Gió mùa-2026?' };

/**
 * Asks the dev server directly, as another device of the same player would.
 * @param {string} server
 * @param {string} path
 * @param {{method?: string, token?: string, body?: unknown}} [opts]
 */
async function api(server, path, { method = 'GET', token, body } = {}) {
  const res = await fetch(`${server}/api/v1${path}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

describe('two players end to end', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  /** @type {Awaited<ReturnType<typeof startTestBridge>>[]} */
  const clients = [];
  /** @type {import('playwright-core').Browser} */
  let browser;

  before(async () => {
    dev = await startDevServer(huong, minh);
    browser = await launchBrowser();
  });

  after(async () => {
    if (browser) await browser.close();
    for (const c of clients) await c.stop().catch(() => {});
    if (dev) await dev.stop();
  });

  /**
   * A player's own client and window, logged in through the form.
   * @param {{username: string, password: string}} account
   */
  async function player(account) {
    const client = await startTestBridge(dev.url);
    clients.push(client);
    const { page, log, errors } = await loggedInPage(browser, client.url, account, {
      timeout: WAIT,
      timezoneId: 'Asia/Ho_Chi_Minh',
    });
    await page.locator('#rt-dot.on').waitFor();
    const login = await log.answered('Login');
    assert.equal(login.error, undefined);
    return { page, log, errors, user: login.result.user };
  }

  test('befriend, message live, report and confirm a match, see the ratings move', async () => {
    const a = await player(huong);
    const b = await player(minh);
    const aName = a.user.display_name || a.user.username;
    const bName = b.user.display_name || b.user.username;
    // Both start from the server's starting rating; an even match moves it by K / 2.
    const tokenA = (await api(dev.url, '/auth/login', { method: 'POST', body: huong })).token;
    const tokenB = (await api(dev.url, '/auth/login', { method: 'POST', body: minh })).token;
    const start = (await api(dev.url, `/users/${a.user.id}`, { token: tokenA })).stats.rating;
    assert.equal((await api(dev.url, `/users/${b.user.id}`, { token: tokenB })).stats.rating, start);
    const won = String(start + 16);
    const lost = String(start - 16);

    // The program binds the room calls: both lobbies show the rooms card.
    for (const p of [a, b]) {
      await p.page.locator('[data-module="chat"]').waitFor();
      await p.page.locator('[data-module="rooms"]').waitFor();
    }

    // A finds B by name and asks; B sees the request live and accepts.
    await a.page.click('.tabs [data-page="friends"]');
    await a.page.locator('.friend-search').fill(minh.username.slice(0, 4));
    const hit = a.page.locator(`.search-hit[data-hit="${b.user.id}"]`);
    await hit.waitFor();
    await hit.getByRole('button', { name: 'Kết bạn' }).click();
    await a.page.locator(`.friend-rows.outgoing [data-friend="${b.user.id}"]`).waitFor();
    await hit.locator('.relation', { hasText: 'Đã mời' }).waitFor();

    await b.page.locator('.tabs [data-page="friends"] .badge:not([hidden])', { hasText: '1' }).waitFor();
    await b.page.click('.tabs [data-page="friends"]');
    assert.equal(await b.page.locator('.list-label').first().textContent(), 'Lời mời kết bạn (1)');
    await b.page.locator(`.friend-rows.incoming [data-friend="${a.user.id}"]`).getByRole('button', { name: 'Đồng ý' }).click();
    await b.page.locator(`.friend-rows.friends [data-friend="${a.user.id}"]`).waitFor();
    assert.equal(await b.page.locator(`[data-friend="${a.user.id}"] .place`).textContent(), `Đang trực tuyến · ${start}`);
    await a.page.locator(`.friend-rows.friends [data-friend="${b.user.id}"]`).waitFor();
    assert.equal(await a.page.locator('.list-label', { hasText: 'Bạn bè (' }).textContent(), 'Bạn bè (1/1 trực tuyến)');

    // A writes; both see it, B live as an unread count and a notice.
    await a.page.locator(`[data-friend="${b.user.id}"]`).getByRole('button', { name: 'Nhắn' }).click();
    await a.page.locator('.dm-list', { hasText: `Chưa có tin nhắn. Hãy chào ${bName}!` }).waitFor();
    await a.page.locator('.dm-card input').fill('Tối nay đánh một trận nhé?');
    await a.page.locator('.dm-card input').press('Enter');
    await a.page.locator('.dm-list .msg.me .msg-text', { hasText: 'Tối nay đánh một trận nhé?' }).waitFor();
    await b.page.locator(`[data-friend="${a.user.id}"] .unread`, { hasText: '1' }).waitFor();
    assert.equal(await b.page.locator('#toast').textContent(), `${aName} nhắn: Tối nay đánh một trận nhé?`);

    // B opens the chat, answers; A sees the answer live in the open chat.
    await b.page.locator(`[data-friend="${a.user.id}"]`).getByRole('button', { name: 'Nhắn' }).click();
    await b.page.locator('.dm-list .msg-text', { hasText: 'Tối nay đánh một trận nhé?' }).waitFor();
    await b.page.locator('.dm-card input').fill('Ok, 9 giờ!');
    await b.page.locator('.dm-card button[type="submit"]').click();
    await a.page.locator('.dm-list .msg:not(.me) .msg-text', { hasText: 'Ok, 9 giờ!' }).waitFor();
    assert.deepEqual(await a.page.locator('.dm-list .msg-text').allTextContents(), ['Tối nay đánh một trận nhé?', 'Ok, 9 giờ!']);
    await screenshot(a.page, 'e2e-friends');

    // The ranked match. The two players' other devices (direct REST
    // sessions) play the room's part, so that no game needs to start here
    // (the room launch has its own end-to-end test): the server records a
    // match when the host starts a room of two.
    await api(dev.url, '/channels/1/join', { method: 'POST', token: tokenA });
    await api(dev.url, '/channels/1/join', { method: 'POST', token: tokenB });
    const launch = await api(dev.url, '/rooms', { method: 'POST', token: tokenA, body: { name: 'Solo tối thứ ba', max_players: 2 } });
    await api(dev.url, `/rooms/${launch.room.id}/join`, { method: 'POST', token: tokenB, body: {} });
    await api(dev.url, `/rooms/${launch.room.id}/status`, { method: 'POST', token: tokenA, body: { status: 'playing' } });

    // Both are asked for the result at once; A reports: A's team won.
    for (const p of [a, b]) await p.page.locator('#modal .team-picks').waitFor();
    const match = (await api(dev.url, '/matches/mine', { token: tokenA }))[0];
    assert.equal(await a.page.locator('#modal .match-line').textContent(), `Trận #${match.id} · phòng “Solo tối thứ ba”`);
    assert.deepEqual(
      await a.page.locator('#modal .team-pick').evaluateAll((rows) => rows.map((r) => [r.querySelector('.pick-name')?.textContent, /** @type {HTMLSelectElement} */ (r.querySelector('select')).value])),
      [
        [`${aName} (bạn)`, '1'],
        [bName, '2'],
      ],
    );
    await a.page.selectOption('#winner-team', '1');
    await a.page.locator('#modal').getByRole('button', { name: 'Gửi kết quả' }).click();
    await a.page.locator('#toast', { hasText: 'Đã báo kết quả. Chờ người chơi khác xác nhận.' }).waitFor();

    // B is asked to confirm (the report dialog gives way to the result), and confirms.
    await b.page.locator('#modal .guide', { hasText: `${aName} đã báo kết quả dưới đây.` }).waitFor();
    assert.match(await b.page.locator('#modal .guide').textContent() || '', /Sau 15 phút không ai khiếu nại/);
    await b.page.locator('#modal').getByRole('button', { name: 'Xác nhận đúng' }).click();

    // The match is rated: both see the outcome, the board and their header move.
    await a.page.locator('#modal h2', { hasText: 'CHIẾN THẮNG!' }).waitFor();
    await b.page.locator('#modal h2', { hasText: 'THẤT BẠI' }).waitFor();
    const board = await api(dev.url, '/leaderboard?limit=100', { token: tokenA });
    assert.deepEqual(
      board.map((/** @type {{name: string, rating: number}} */ r) => [r.name, r.rating]),
      [
        [aName, start + 16],
        [bName, start - 16],
      ],
    );
    for (const p of [a, b]) {
      await p.page.keyboard.press('Escape');
      await p.page.click('.tabs [data-page="ranking"]');
      await p.page.waitForFunction(() => document.querySelectorAll('.board tbody tr').length === 2);
      assert.deepEqual(
        await p.page.locator('.board tbody tr').evaluateAll((rows) => rows.map((r) => [...r.children].slice(1, 4).map((c) => c.textContent))),
        [
          [aName, won, '1–0'],
          [bName, lost, '0–1'],
        ],
      );
      const own = p === a ? won : lost;
      await p.page.locator('#user-rating', { hasText: own }).waitFor();
      assert.equal(await p.page.locator('.board tr.me td').nth(2).textContent(), own);
      assert.equal(await p.page.locator('.history-card .match-card .badge').first().textContent(), 'Đã tính điểm');
    }
    await screenshot(b.page, 'e2e-ranking');
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  });
});
