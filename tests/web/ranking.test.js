// The ranking page against the fake bridge: loading, the match dialogs that
// "ws:match" opens (once per match), reporting, confirming, the
// leaderboard, and the keyboard walk through the lobby's modules.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, sample } from './harness.js';
import { data, withModules } from './pagemodules.js';

const env = useBrowser();

const two = (over = {}) =>
  data.match(40, { action: 'report', players: [data.player(9, 'Minh Khôi'), data.player(7, 'Anh Tuấn')], ...over });
const four = () =>
  data.match(41, {
    action: 'report',
    players: [data.player(9, 'Minh Khôi'), data.player(11, 'Bảo Ngọc'), data.player(7, 'Anh Tuấn'), data.player(12, 'Hải Đăng'), data.player(13, 'An Nhiên')],
  });

async function openRanking(calls = {}, opts = {}) {
  const t = await env.open(withModules(env.url, ['ranking'], { calls, ...opts }));
  await t.page.click('.tabs [data-page="ranking"]');
  await t.untilVisible('.stats-card .figures');
  return t;
}

/** Runs in the page: the report dialog's team choices and the winner list. */
const picks = () => ({
  teams: [...document.querySelectorAll('#modal .team-pick')].map((r) => [r.querySelector('.pick-name')?.textContent, /** @type {HTMLSelectElement} */ (r.querySelector('select')).value]),
  winners: [...document.querySelectorAll('#winner-team option')].map((o) => o.textContent),
});

describe('ranking page', () => {
  test('loads the three records together; a failure takes none of them', async () => {
    const t = await openRanking({
      'GET /matches/mine': { value: [data.match(50, { action: 'confirm', status: 'reported' })] },
      'GET /leaderboard?limit=100': { value: data.board() },
      'GET /users/7': { error: 'máy chủ bận' },
    });
    await t.untilText('.stats-card .error-line', 'máy chủ bận');
    assert.deepEqual(await t.page.$$eval('.stats-card dd', (n) => n.map((d) => d.textContent)), ['1200', '-', '0 / 0', '-']);
    assert.equal(await t.text('.board-card .empty'), 'Chưa ai có trận xếp hạng.');
    assert.equal(await t.text('.pending-card .empty'), 'Không có trận nào chờ bạn báo kết quả hay xác nhận.');
    assert.equal(await t.text('.history-card .empty'), 'Chưa có trận nào. Đánh xong một trận trong phòng, kết quả sẽ hiện ở đây.');
    await t.answer('GET /users/7', { value: data.profile() });
    await t.emit('realtime', true);
    await t.until(() => document.querySelectorAll('.board tbody tr').length, 4);
    assert.equal(await t.text('.stats-card .error-line'), '');
    assert.deepEqual(await t.page.$$eval('.stats-card dd', (n) => n.map((d) => d.textContent)), ['1216', '#3', '5 / 3', '63%']);
    assert.equal(await t.text('.pending-card h3'), 'Cần xử lý (1)');
    assert.equal(await t.page.evaluate(() => document.querySelector('.tabs [data-page="ranking"] .badge')?.textContent), '1');
    assert.deepEqual(await t.page.$$eval('.board thead th', (n) => n.map((h) => h.textContent)), ['Hạng', 'Người chơi', 'Điểm', 'T–B', 'Tỉ lệ']);
    assert.deepEqual(await t.page.$$eval('.board tbody tr', (n) => n.map((r) => [r.className, ...[...r.children].map((c) => c.textContent)])), [
      ['', '♛ 1', 'Bảo Ngọc', '1342', '20–6', '77%'],
      ['', '♜ 2', 'Minh Khôi', '1290', '14–9', '61%'],
      ['me', '♞ 3', 'Anh Tuấn', '1216', '5–3', '63%'],
      ['', '4', 'Hải Đăng', '1188', '2–5', '29%'],
    ]);
    assert.deepEqual(await t.page.$$eval('.podium .who', (n) => n.map((w) => w.textContent)), ['Minh Khôi', 'Bảo Ngọc', 'Anh Tuấn'], 'second, first, third');
  });

  test('"ws:match" opens the report dialog once per match, never for a match the viewer called off', async () => {
    const t = await openRanking();
    await t.emit('ws:match', two({ players: [data.player(9, 'Minh Khôi'), data.player(7, 'Anh Tuấn', { result: 'void' })] }));
    await t.untilText('.pending-card h3', 'Cần xử lý (1)');
    assert.equal(await t.visible('#modal'), false, 'called off by the viewer: no dialog');
    await t.emit('ws:match', two({ id: 42 }));
    await t.untilVisible('#modal .team-picks');
    assert.equal(await t.text('#modal h2'), 'Trận đấu kết thúc');
    assert.equal(await t.text('#modal .match-line'), 'Trận #42 · phòng “Solo 1vs1”');
    assert.deepEqual(await t.page.evaluate(picks), {
      teams: [['Minh Khôi', '2'], ['Anh Tuấn (bạn)', '1']],
      winners: ['Chọn đội thắng', 'Đội 1', 'Đội 2'],
    });
    await t.page.click('#modal >> text=Để sau');
    await t.emit('ws:match', two({ id: 42 }));
    await t.untilText('.pending-card h3', 'Cần xử lý (2)');
    assert.equal(await t.visible('#modal'), false, 'asked once per mount');
    assert.deepEqual(await t.page.$$eval('.pending-card .match-card', (n) => n.map((c) => c.getAttribute('data-match'))), ['42', '40'], 'a new match goes first');
  });

  test('report: the preset, the winner list, the two-teams rule, then the request; calling a match off', async () => {
    const t = await openRanking({
      'GET /matches/mine': { value: [four(), two()] },
      'POST /matches/41/report': [{ error: 'trận này đã có kết quả' }, { value: {} }],
      'POST /matches/40/void': { value: {} },
    });
    await t.page.click('[data-match="41"] >> text=Báo kết quả');
    assert.deepEqual(await t.page.evaluate(picks), {
      teams: [['Minh Khôi', '1'], ['Bảo Ngọc', '1'], ['Anh Tuấn (bạn)', '1'], ['Hải Đăng', '2'], ['An Nhiên', '2']],
      winners: ['Chọn đội thắng', 'Đội 1', 'Đội 2'],
    });
    assert.deepEqual(
      await t.page.$$eval('#modal .team-pick:first-child option', (n) => n.map((o) => [o.getAttribute('value'), o.textContent])),
      [...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => [String(n), 'Đội ' + n]), ['0', 'Không chơi']],
    );
    const selects = t.page.locator('#modal .team-pick select');
    await t.page.selectOption('#winner-team', '2');
    await selects.nth(3).selectOption('1');
    await selects.nth(4).selectOption('0');
    assert.deepEqual((await t.page.evaluate(picks)).winners, ['Chọn đội thắng', 'Đội 1']);
    assert.equal(await t.page.inputValue('#winner-team'), '', 'a choice no longer offered is dropped');
    await t.page.click('#modal >> text=Gửi kết quả');
    await t.untilText('#modal .error-line', 'Cần ít nhất 2 đội có người chơi và chọn đội thắng.');
    assert.equal((await t.apiCalls('POST')).length, 0, 'everyone on team 1: nothing sent');
    await selects.nth(0).selectOption('3');
    await t.page.click('#modal >> text=Gửi kết quả');
    await t.untilText('#modal .error-line', 'Cần ít nhất 2 đội có người chơi và chọn đội thắng.');
    assert.equal((await t.apiCalls('POST')).length, 0, 'no winner chosen: nothing sent');
    await selects.nth(1).selectOption('3');
    await t.page.selectOption('#winner-team', '3');
    await selects.nth(2).selectOption('1');
    assert.equal(await t.page.inputValue('#winner-team'), '3', 'a choice still offered is kept');
    await t.page.click('#modal >> text=Gửi kết quả');
    await t.untilText('#modal .error-line', 'trận này đã có kết quả');
    assert.equal(await t.page.isEnabled('#modal >> text=Gửi kết quả'), true);
    await t.page.click('#modal >> text=Gửi kết quả');
    await t.untilVisible('#modal', false);
    assert.equal(await t.text('#toast'), 'Đã báo kết quả. Chờ người chơi khác xác nhận.');
    assert.deepEqual((await t.apiCalls('POST')).map((c) => c.slice(1)), [
      ['/matches/41/report', { teams: { 9: 3, 11: 3, 7: 1, 12: 1, 13: 0 }, winner_team: 3 }],
      ['/matches/41/report', { teams: { 9: 3, 11: 3, 7: 1, 12: 1, 13: 0 }, winner_team: 3 }],
    ]);
    await t.page.click('[data-match="40"] >> text=Báo kết quả');
    await t.page.click('#modal >> text=Trận không diễn ra');
    await t.untilVisible('#modal', false);
    assert.equal(await t.text('#toast'), 'Đã ghi nhận. Trận sẽ được hủy khi mọi người cùng chọn “Trận không diễn ra”.');
    assert.deepEqual((await t.apiCalls('POST')).at(-1), ['POST', '/matches/40/void', null]);
  });

  test('confirm dialog once per match with the auto-confirm minutes; confirmed: the result, "vln:rating-changed"', async () => {
    for (const [setting, shown] of [['0', '15'], ['abc', '15'], ['7', '7']]) {
      const t = await openRanking(
        { 'POST /matches/50/dispute': { error: 'trận không ở trạng thái cho phép việc này' } },
        { ui: { config: { match_auto_confirm_min: setting } } },
      );
      await t.until(() => Boolean(VLN.ui.cfg), true);
      const reported = data.match(50, {
        status: 'reported',
        action: 'confirm',
        winner_team: 2,
        reported_by: 9,
        players: [data.player(7, 'Anh Tuấn', { team: 1, result: 'loss' }), data.player(9, 'Minh Khôi', { team: 2, result: 'win', confirmed: true })],
      });
      await t.emit('ws:match', reported);
      await t.untilVisible('#modal .result-teams');
      assert.equal(
        await t.text('#modal .guide'),
        `Minh Khôi đã báo kết quả dưới đây. Đúng thì bấm “Xác nhận đúng”, sai thì “Khiếu nại” để quản trị viên phân xử. Sau ${shown} phút không ai khiếu nại, kết quả tự được tính.`,
      );
      if (setting !== '0') continue;
      assert.equal(await t.text('#modal h2'), 'Kết quả trận');
      assert.deepEqual(await t.page.$$eval('#modal .result-team h4', (n) => n.map((h) => h.textContent)), ['Đội 1Thất bại', '♛ Đội 2Chiến thắng']);
      assert.deepEqual(await t.page.$$eval('#modal .result-player', (n) => n.map((p) => p.textContent)), ['Anh Tuấn (bạn)… chờ xác nhận', 'Minh Khôi✓ đã xác nhận']);
      await t.page.keyboard.press('Escape');
      await t.emit('ws:match', reported);
      await t.until(() => document.getElementById('modal')?.hidden, true);
      await t.page.click('[data-match="50"] >> text=Khiếu nại');
      await t.untilText('#toast', 'trận không ở trạng thái cho phép việc này');
      assert.equal(await t.page.getAttribute('#toast', 'class'), 'toast error');

      await t.page.evaluate(() => {
        window.__rated = 0;
        window.addEventListener('vln:rating-changed', () => window.__rated++);
      });
      await t.emit('ws:match', {
        ...reported,
        status: 'confirmed',
        action: undefined,
        players: [
          data.player(7, 'Anh Tuấn', { team: 1, result: 'loss', confirmed: true, rating_before: 1200, rating_after: 1184 }),
          data.player(9, 'Minh Khôi', { team: 2, result: 'win', confirmed: true, rating_before: 1200, rating_after: 1216 }),
        ],
      });
      await t.untilText('#modal h2', 'THẤT BẠI');
      assert.equal(await t.text('#modal .crest'), '⚔');
      assert.deepEqual(await t.page.$$eval('#modal .result-player', (n) => n.map((p) => p.textContent)), ['Anh Tuấn (bạn)1200 → 1184 -16', 'Minh Khôi1200 → 1216 +16']);
      assert.equal(await t.page.evaluate(() => window.__rated), 1);
      await t.emit('ws:match', { ...reported, status: 'cancelled', action: undefined });
      await t.untilText('#toast', 'Trận #50 đã được hủy vì không diễn ra.');
      await t.emit('ws:match', { ...reported, status: 'disputed', action: undefined });
      await t.untilText('#toast', 'Trận #50 bị khiếu nại, quản trị viên sẽ phân xử.');
    }
  });

  test('after the game ends: a reload 1.5 s later, then the report dialog of the first match not asked about', async () => {
    const t = await openRanking({ 'GET /matches/mine': [{ value: [] }, { value: [data.match(60, { status: 'confirmed' }), two({ id: 61 })] }] });
    const loads = () => window.__fake.calls.filter((c) => c.method === 'Call' && c.args[1] === '/matches/mine').length;
    const n = await t.page.evaluate(loads);
    await t.emit('game:exited', 'Game đã đóng');
    await t.tick(1499);
    assert.equal(await t.page.evaluate(loads), n);
    await t.tick(1);
    await t.untilText('#modal .match-line', 'Trận #61 · phòng “Solo 1vs1”');
  });

  test('match cards: teams, changes, marks and buttons; reporting a player of the match', async () => {
    const t = await openRanking({
      'GET /matches/mine': {
        value: [
          data.match(70, {
            status: 'reported',
            winner_team: 1,
            players: [data.player(7, 'Anh Tuấn', { team: 1, result: 'win', confirmed: true }), data.player(9, 'Minh Khôi', { team: 2, result: 'loss' }), data.player(11, 'Bảo Ngọc')],
          }),
          data.match(71, { status: 'cancelled', room_name: '', players: [data.player(7, 'Anh Tuấn', { result: 'void' }), data.player(9, 'Minh Khôi', { result: 'void' })] }),
        ],
      },
      'POST /reports': { value: { ok: true } },
    });
    await t.until(() => document.querySelectorAll('.history-card .match-card').length, 2);
    assert.deepEqual(await t.page.$$eval('[data-match="70"] .match-team', (n) => n.map((x) => x.textContent)), [
      'Người chơiBảo Ngọc …',
      'Đội 1 ✦ thắngAnh Tuấn (bạn) ✓',
      'Đội 2Minh Khôi …',
    ]);
    assert.deepEqual(await t.page.$$eval('[data-match="70"] .match-actions button', (n) => n.map((b) => b.textContent)), ['Xem kết quả', 'Tố cáo']);
    assert.equal(await t.text('[data-match="71"] .match-head strong'), '#71 · Trận');
    assert.equal(await t.text('[data-match="71"] .badge'), 'Đã hủy');
    assert.equal(await t.page.locator('[data-match="71"] .match-actions').count(), 0);
    await t.page.click('[data-match="70"] >> text=Tố cáo');
    await t.untilText('#modal h2', 'Tố cáo người chơi trong trận #70');
    await t.page.click('#modal .pick-player >> text=Bảo Ngọc');
    await t.untilText('#modal h2', 'Tố cáo Bảo Ngọc');
    await t.page.click('#modal >> text=Gửi tố cáo');
    await t.untilVisible('#modal', false);
    assert.deepEqual((await t.apiCalls('POST')).at(-1)[2], { user_id: 11, reason: 'cheat', detail: '', match_id: 70 });
  });
});

describe('keyboard', () => {
  test('Tab reaches every control of the lobby modules in order; Enter and Escape work them', async () => {
    const channel = sample.channels()[0];
    const t = await env.open(
      withModules(env.url, ['rooms', 'chat'], {
        init: { session: { joined: sample.joined(channel) } },
        methods: {
          NetworkStatus: { value: { connected: true, provider: 'noop' } },
          ListRooms: { value: { channel_id: 1, rooms: [data.room(5, { has_password: true })] } },
          JoinRoom: { value: data.launch(data.room(5)) },
          SendChat: { value: data.msg(9, 'gõ bằng phím', { user_id: 7 }) },
        },
        calls: { 'GET /users/9': { value: data.profile({ user_id: 9, name: 'Minh Khôi' }) } },
      }),
    );
    await t.untilVisible('[data-action="join"][data-id="5"]');
    await t.page.focus('[data-action="new"]');
    /** @returns {Promise<string>} */
    const focused = () =>
      t.page.evaluate(() => {
        const a = /** @type {HTMLElement} */ (document.activeElement);
        if (a.getAttribute('role') === 'log') return 'log';
        return a.dataset.action || a.dataset.tab || a.getAttribute('aria-label') || a.textContent || a.tagName;
      });
    const order = [];
    for (let i = 0; i < 7; i++) {
      order.push(await focused());
      await t.page.keyboard.press('Tab');
    }
    // the room tab is skipped while there is no room (disabled)
    assert.deepEqual(order, ['new', 'Minh Khôi', 'join', 'global', 'log', 'Tin nhắn', 'Gửi']);

    // The create form opens with Enter and closes with Escape, giving the keyboard back.
    await t.page.focus('[data-action="new"]');
    await t.page.keyboard.press('Enter');
    assert.equal(await t.page.evaluate(() => document.activeElement?.getAttribute('name')), 'name');
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('.room-form'), false);
    assert.equal(await focused(), 'new');

    // A host name opens the profile with Enter; Escape closes it and the focus comes back.
    await t.page.focus('.room-list .who');
    await t.page.keyboard.press('Enter');
    await t.untilText('#modal h2', 'Minh Khôi');
    await t.page.keyboard.press('Escape');
    await t.untilVisible('#modal', false);
    assert.equal(await focused(), 'Minh Khôi');

    // Join with the keyboard: Enter on the button, type, Escape gives up, again and Enter joins.
    await t.page.focus('[data-action="join"]');
    await t.page.keyboard.press('Enter');
    assert.equal(await t.page.evaluate(() => document.activeElement?.className), 'room-pw');
    await t.page.keyboard.press('Escape');
    assert.equal(await focused(), 'join');
    await t.page.keyboard.press('Enter');
    await t.page.keyboard.type('mk');
    await t.page.keyboard.press('Enter');
    await t.untilVisible('.room-panel');
    assert.deepEqual(await t.calls('JoinRoom'), [[5, 'mk']]);

    // Chat: type and Enter sends.
    await t.page.focus('.chat-input');
    await t.page.keyboard.type('gõ bằng phím');
    await t.page.keyboard.press('Enter');
    await t.untilText('#chat-list .msg-text', 'gõ bằng phím');
    assert.equal(await focused(), 'Tin nhắn');
  });

  test('friends and ranking pages by keyboard: Tab order, Enter opens, Escape closes and the focus comes back', async () => {
    const t = await env.open(
      withModules(env.url, ['friends', 'ranking'], {
        calls: {
          'GET /friends': { value: [data.friend(9, 'Minh Khôi', { online: true }), data.friend(15, 'Thanh Tâm', { status: 'incoming' })] },
          'GET /chat/dm/9?after=0': { value: { scope: 'dm:7:9', messages: [] } },
          'GET /matches/mine': [{ value: [two()] }, { value: [two()] }, { value: [two({ action: undefined, status: 'cancelled' })] }],
          'GET /leaderboard?limit=100': { value: data.board() },
          'POST /matches/40/void': { value: {} },
        },
      }),
    );
    /** @returns {Promise<string>} */
    const focused = () =>
      t.page.evaluate(() => {
        const a = /** @type {HTMLElement} */ (document.activeElement);
        return a.getAttribute('aria-label') || a.textContent || a.tagName;
      });
    await t.page.focus('.tabs [data-page="friends"]');
    await t.page.keyboard.press('Enter');
    await t.untilVisible('.friend-rows.friends');
    await t.page.focus('.friend-search');
    const order = [];
    for (let i = 0; i < 6; i++) {
      await t.page.keyboard.press('Tab');
      order.push(await focused());
    }
    // request first, then the friends; each name opens a profile, each button is named
    assert.deepEqual(order, ['Thanh Tâm', 'Đồng ý', 'Từ chối', 'Minh Khôi', 'Nhắn cho Minh Khôi', 'Hủy kết bạn']);
    // Enter on "Nhắn" opens the chat with the keyboard in its field.
    await t.page.focus('[data-friend="9"] [aria-label="Nhắn cho Minh Khôi"]');
    await t.page.keyboard.press('Enter');
    await t.untilText('.dm-head h3', 'Minh Khôi');
    assert.equal(await focused(), 'Nhắn cho Minh Khôi');
    assert.equal(await t.page.evaluate(() => document.activeElement?.tagName), 'INPUT');

    // Ranking: Tab reaches the match's buttons; Enter opens the report, Escape
    // closes it and gives the focus back; after a request the card's first
    // button takes it.
    await t.page.focus('.tabs [data-page="ranking"]');
    await t.page.keyboard.press('Enter');
    await t.untilVisible('.pending-card .match-card');
    await t.page.focus('[data-match="40"] button');
    assert.equal(await focused(), 'Báo kết quả trận #40');
    await t.page.keyboard.press('Tab');
    assert.equal(await focused(), 'Tố cáo trận #40');
    await t.page.keyboard.press('Shift+Tab');
    await t.page.keyboard.press('Enter');
    await t.untilVisible('#modal .team-picks');
    assert.equal(await t.page.evaluate(() => document.getElementById('modal')?.contains(document.activeElement)), true);
    await t.page.keyboard.press('Escape');
    await t.untilVisible('#modal', false);
    assert.equal(await focused(), 'Báo kết quả trận #40');
    await t.page.keyboard.press('Enter');
    await t.untilVisible('#modal .team-picks');
    await t.page.focus('#modal >> text=Trận không diễn ra');
    await t.page.keyboard.press('Enter');
    await t.untilVisible('#modal', false);
    await t.untilText('.history-card .match-card .badge', 'Đã hủy');
    assert.equal(await t.page.evaluate(() => document.activeElement?.closest('[data-match]')?.getAttribute('data-match') ?? null), null, 'a cancelled card has no buttons');
  });
});
