// The friends page, the profile and report dialogs and the ranking page
// against the fake bridge (their server calls go through App.Call).

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.js';
import { data, withModules } from './pagemodules.js';

const env = useBrowser();

const FRIENDS = [
  data.friend(14, 'Quốc Huy', { rating: 1175 }),
  data.friend(9, 'Minh Khôi', { online: true, channel: 'Kênh Hà Nội', rating: 1290 }),
  data.friend(11, 'Bảo Ngọc', { online: true, playing: true, room: 'Team 2vs2', rating: 1342 }),
  data.friend(12, 'Hải Đăng', { online: true, room: 'Solo', rating: 1188 }),
  data.friend(13, 'An Nhiên', { online: true, rating: 1201 }),
  data.friend(15, 'Thanh Tâm', { status: 'incoming', rating: 1230 }),
  data.friend(16, 'Đức Anh', { status: 'outgoing', rating: 1204 }),
];

/** Runs in the page: the friends section's rows as [name, place]. */
const friendRows = () =>
  [...document.querySelectorAll('.friend-rows.friends .friend-row')].map((r) => [
    r.querySelector('.who')?.textContent,
    r.querySelector('.place')?.textContent,
  ]);
/** Runs in the page: how many times the list was asked for. */
const friendGets = () => window.__fake.calls.filter((c) => c.method === 'Call' && c.args[0] === 'GET' && c.args[1] === '/friends').length;
/** Runs in the page: how many POST requests went out. */
const posts = () => window.__fake.calls.filter((c) => c.method === 'Call' && c.args[0] === 'POST').length;
const tabBadge = (page) => {
  const b = /** @type {HTMLElement} */ (document.querySelector(`.tabs [data-page="${page}"] .badge`));
  return b.hidden ? '' : b.textContent;
};

async function openFriends(calls = {}, opts = {}) {
  const t = await env.open(withModules(env.url, ['friends', 'ranking'], { calls: { 'GET /friends': { value: FRIENDS }, ...calls }, ...opts }));
  await t.page.click('.tabs [data-page="friends"]');
  await t.untilVisible('.friend-rows.friends');
  return t;
}

describe('friends page', () => {
  test('sections, order, place texts, the tab badge and the actions', async () => {
    const t = await openFriends({ 'POST /friends/15': { value: { ok: true } }, 'DELETE /friends/16': { error: 'lỗi máy chủ' } });
    assert.deepEqual(await t.page.$$eval('.list-label', (n) => n.map((x) => x.textContent)), [
      'Lời mời kết bạn (1)',
      'Bạn bè (4/5 trực tuyến)',
      'Đã gửi lời mời',
    ]);
    await t.until(friendRows, [
      ['An Nhiên', 'Đang trực tuyến · 1201'],
      ['Bảo Ngọc', 'Đang đấu: Team 2vs2 · 1342'],
      ['Hải Đăng', 'Trong phòng: Solo · 1188'],
      ['Minh Khôi', 'Ở Kênh Hà Nội · 1290'],
      ['Quốc Huy', 'Ngoại tuyến · 1175'],
    ]);
    assert.deepEqual(
      await t.page.$$eval('.friend-rows.friends .presence-dot', (n) => n.map((d) => d.className)),
      ['presence-dot on', 'presence-dot playing', 'presence-dot on', 'presence-dot on', 'presence-dot off'],
    );
    assert.equal(await t.text('.friend-rows.incoming .place'), 'Điểm 1230');
    assert.equal(await t.page.getAttribute('[data-friend="9"] .remove', 'title'), 'Hủy kết bạn');
    assert.equal(await t.page.evaluate(tabBadge, 'friends'), '1');

    const before = await t.page.evaluate(friendGets);
    await t.page.click('.friend-rows.incoming >> text=Đồng ý');
    await t.until(posts, 1);
    assert.deepEqual((await t.apiCalls('POST')).map((c) => c[1]), ['/friends/15']);
    await t.page.click('.friend-rows.outgoing >> text=Hủy lời mời');
    await t.untilText('.friends-card .error-line', 'lỗi máy chủ');
    await t.until(friendGets, before + 2, undefined, 'every action reloads the list');
  });

  test('the list is redrawn only when the answer changed; refreshed every 30 s while visible and on events', async () => {
    const t = await openFriends();
    const marker = () => document.querySelector('.friend-rows.friends')?.getAttribute('data-marker') ?? null;
    await t.page.evaluate(() => document.querySelector('.friend-rows.friends')?.setAttribute('data-marker', 'x'));
    const n0 = await t.page.evaluate(friendGets);
    await t.tick(30000);
    await t.until(friendGets, n0 + 1);
    assert.equal(await t.page.evaluate(marker), 'x', 'same answer: the list stays as it was');
    await t.emit('ws:friends', { user_id: 9 });
    await t.emit('realtime', true);
    await t.emit('realtime', false);
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:friends')));
    await t.until(friendGets, n0 + 4, undefined, 'ws:friends, realtime up and vln:friends reload; realtime down does not');
    assert.equal(await t.page.evaluate(marker), 'x');
    await t.answer('GET /friends', { value: FRIENDS.slice(1) });
    await t.emit('ws:friends', {});
    await t.until(marker, null);
    assert.equal(await t.page.locator('[data-friend="14"]').count(), 0);
  });

  test('search: one character sends nothing; hits without the viewer, with the relation or "Kết bạn"', async () => {
    const t = await openFriends({
      'GET /users/search?q=Minh%20Kh%C3%B4i': { value: [] },
      'GET /users/search?q=kh': {
        value: [
          { user_id: 7, name: 'Anh Tuấn (tôi)', rating: 1216 },
          { user_id: 9, name: 'Minh Khôi', rating: 1290 },
          { user_id: 15, name: 'Thanh Tâm', rating: 1230 },
          { user_id: 16, name: 'Đức Anh', rating: 1204 },
          { user_id: 20, name: 'Khánh Linh', rating: 1200 },
        ],
      },
      'POST /friends/20': { value: { ok: true } },
    });
    const searches = async () => (await t.apiCalls('GET')).filter((c) => c[1].startsWith('/users/search'));
    await t.page.fill('.friend-search', 'kh');
    await t.tick(300);
    await t.until(() => document.querySelectorAll('.search-hit').length, 4);
    assert.deepEqual(
      await t.page.$$eval('.search-hit', (n) => n.map((h) => h.textContent)),
      ['Minh Khôi · 1290Đã là bạn', 'Thanh Tâm · 1230Đang mời bạn', 'Đức Anh · 1204Đã mời', 'Khánh Linh · 1200Kết bạn'],
    );
    await t.page.fill('.friend-search', 'k');
    await t.tick(300);
    await t.until(() => document.querySelectorAll('.search-results li').length, 0);
    assert.equal((await searches()).length, 1, 'one character sends nothing');
    await t.page.fill('.friend-search', 'Minh Khôi');
    await t.tick(299);
    assert.equal((await searches()).length, 1, 'nothing before 300 ms');
    await t.tick(1);
    await t.untilText('.search-results', 'Không tìm thấy.');
    await t.page.fill('.friend-search', 'kh');
    await t.tick(300);
    await t.until(() => document.querySelectorAll('.search-hit').length, 4);
    await t.page.click('[data-hit="20"] >> text=Kết bạn');
    await t.until(
      () => window.__fake.calls.filter((c) => c.method === 'Call' && String(c.args[1]).startsWith('/users/search')).length,
      4,
      undefined,
      'searched again after the request',
    );
    assert.deepEqual((await t.apiCalls('POST')).map((c) => c[1]), ['/friends/20']);
  });

  test('private chat: history, sending, live messages, unread counts and the notice; an own message adds no unread', async () => {
    const t = await openFriends({
      'GET /chat/dm/9?after=0': { value: { scope: 'dm:7:9', messages: [data.msg(21, 'tối nay đánh không?', { scope: 'dm:7:9' })] } },
      'GET /chat/dm/14?after=0': { value: { scope: 'dm:7:14', messages: [] } },
      'POST /chat/dm/9': { value: data.msg(22, 'ok 9 giờ', { scope: 'dm:7:9', user_id: 7, name: 'Anh Tuấn' }) },
      'DELETE /friends/9': { value: { ok: true } },
    });
    assert.equal(await t.text('.dm-card h3'), 'Tin nhắn riêng');
    await t.emit('chat', data.msg(30, 'alo', { scope: 'dm:7:14', user_id: 14, name: 'Quốc Huy' }));
    await t.emit('chat', data.msg(31, 'alo nữa', { scope: 'dm:7:14', user_id: 14, name: 'Quốc Huy' }));
    await t.emit('chat', data.msg(32, 'tôi viết từ máy khác', { scope: 'dm:7:11', user_id: 7, name: 'Anh Tuấn' }));
    await t.emit('chat', data.msg(33, 'cộng đồng', { scope: 'global' }));
    await t.untilText('[data-friend="14"] .unread', '2');
    assert.equal(await t.page.locator('[data-friend="11"] .unread').count(), 0, 'own message: no unread');
    assert.equal(await t.page.evaluate(tabBadge, 'friends'), '3', 'one request and two unread');
    assert.equal(await t.text('#toast'), 'Quốc Huy nhắn: alo nữa');
    await t.tick(5000);
    assert.equal(await t.visible('#toast'), false, 'the notice shows for 5 seconds');

    await t.page.click('[data-friend="9"] >> text=Nhắn');
    await t.untilText('.dm-list .msg-text', 'tối nay đánh không?');
    assert.equal(await t.page.getAttribute('.dm-list', 'role'), 'log');
    assert.equal(await t.text('.dm-head .place'), 'Ở Kênh Hà Nội');
    assert.equal(await t.page.getAttribute('.dm-card input', 'placeholder'), 'Nhắn cho Minh Khôi…');
    await t.page.fill('.dm-card input', '  ok 9 giờ ');
    await t.page.press('.dm-card input', 'Enter');
    await t.until(() => document.querySelectorAll('.dm-list .msg').length, 2);
    assert.deepEqual((await t.apiCalls('POST')).at(-1), ['POST', '/chat/dm/9', { text: 'ok 9 giờ' }]);
    await t.emit('chat', data.msg(22, 'ok 9 giờ', { scope: 'dm:7:9', user_id: 7, name: 'Anh Tuấn' }));
    await t.emit('chat', data.msg(23, 'chốt', { scope: 'dm:7:9', user_id: 9, name: 'Minh Khôi' }));
    await t.until(() => [...document.querySelectorAll('.dm-list .msg-text')].map((n) => n.textContent), ['tối nay đánh không?', 'ok 9 giờ', 'chốt']);
    assert.equal(await t.page.getAttribute('.dm-list .msg:nth-child(2)', 'class'), 'msg me');
    assert.equal(await t.page.locator('[data-friend="9"] .unread').count(), 0);

    // A redraw of the same chat keeps what is being typed.
    await t.page.fill('.dm-card input', 'đang gõ');
    await t.answer('GET /friends', { value: FRIENDS.map((f) => (f.user_id === 9 ? { ...f, room: 'Solo' } : f)) });
    await t.emit('ws:friends', {});
    await t.untilText('.dm-head .place', 'Trong phòng: Solo');
    assert.equal(await t.page.inputValue('.dm-card input'), 'đang gõ');

    // Opening another chat zeroes its unread count.
    await t.page.click('[data-friend="14"] >> text=Nhắn');
    await t.untilText('.dm-list', 'Chưa có tin nhắn. Hãy chào Quốc Huy!');
    assert.equal(await t.page.locator('[data-friend="14"] .unread').count(), 0);
    assert.equal(await t.page.evaluate(tabBadge, 'friends'), '1');

    // Removing the friend whose chat is open closes the chat.
    await t.page.click('[data-friend="9"] >> text=Nhắn');
    await t.untilText('.dm-head h3', 'Minh Khôi');
    await t.answer('GET /friends', { value: FRIENDS.filter((f) => f.user_id !== 9) });
    await t.page.click('[data-friend="9"] .remove');
    await t.untilText('.dm-card h3', 'Tin nhắn riêng');
  });

  test('"vln:dm" opens that chat; unmounting removes the listeners and the timer', async () => {
    const t = await openFriends({ 'GET /chat/dm/11?after=0': { value: { scope: 'dm:7:11', messages: [] } } });
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:dm', { detail: { user_id: 11, name: 'Bảo Ngọc' } })));
    await t.untilText('.dm-head h3', 'Bảo Ngọc');
    assert.equal(await t.page.evaluate(() => window.__fake.subscribers('ws:friends')), 1);
    await t.emit('features', { ranking: true });
    assert.equal(await t.page.evaluate(() => window.__fake.subscribers('ws:friends')), 0);
    assert.equal(await t.page.evaluate(() => window.__fake.subscribers('chat')), 0);
    const n = await t.page.evaluate(friendGets);
    await t.tick(90000);
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:friends')));
    assert.equal(await t.page.evaluate(friendGets), n, 'no more loads');
  });
});

describe('profile and report dialogs', () => {
  /** @param {string} relation */
  function profileOf(relation) {
    return data.profile({
      user_id: 9,
      name: 'Minh Khôi',
      friend: relation,
      online: false,
      stats: { rating: 1290, rank: 0, wins: 2, losses: 1, games: 3 },
      recent: [
        data.match(29, {
          status: 'confirmed',
          room_name: 'Team 2vs2',
          players: [
            data.player(9, 'Minh Khôi', { team: 1, result: 'win', rating_before: 1274, rating_after: 1290 }),
            data.player(7, 'Anh Tuấn', { team: 2, result: 'loss', rating_before: 1200, rating_after: 1184 }),
            data.player(11, 'Bảo Ngọc', { team: 2, result: 'loss', rating_before: 1350, rating_after: 1342 }),
          ],
        }),
        data.match(30, { room_name: '', status: 'reported', players: [data.player(9, 'Minh Khôi', { result: 'loss', team: 2 })] }),
        data.match(31, { status: 'playing', players: [data.player(9, 'Minh Khôi')] }),
      ],
    });
  }
  const actions = () => [...document.querySelectorAll('#modal .dialog-actions button')].map((b) => [b.textContent, /** @type {HTMLButtonElement} */ (b).disabled]);

  test('figures, recent matches, and the actions for each relation', async () => {
    const t = await env.open(
      withModules(env.url, ['friends'], {
        calls: {
          'GET /users/9': [{ value: profileOf('') }, { value: profileOf('outgoing') }],
          'POST /friends/9': { value: { ok: true } },
          'GET /users/404': { error: 'không tìm thấy người chơi' },
        },
      }),
    );
    await t.page.evaluate(() => {
      window.__ev = [];
      for (const n of ['vln:friends', 'vln:dm']) window.addEventListener(n, (e) => window.__ev.push([n, e.detail ?? null]));
    });
    await t.page.focus('#user-chip');
    await t.page.evaluate(() => VLN.profile(9));
    await t.untilVisible('#modal .figures');
    assert.equal(await t.page.evaluate(() => document.getElementById(document.getElementById('modal-box')?.getAttribute('aria-labelledby') || '')?.textContent), 'Minh Khôi', 'the dialog is named by its heading');
    assert.match(await t.text('#modal .profile-id p'), /^Ngoại tuyến · tham gia 02\/05\/2024$/);
    assert.deepEqual(await t.page.$$eval('#modal .figure', (n) => n.map((f) => [f.querySelector('dt')?.textContent, f.querySelector('dd')?.textContent])), [
      ['Điểm ELO', '1290'],
      ['Hạng', '-'],
      ['Thắng / Thua', '2 / 1'],
      ['Tỉ lệ thắng', '67%'],
    ]);
    assert.deepEqual(
      await t.page.$$eval('#modal .recent-row', (n) => n.map((r) => [...r.children].slice(1).map((c) => c.textContent))),
      [
        ['Team 2vs2', 'với Anh Tuấn, Bảo Ngọc', 'Thắng', '+16'],
        ['-', '-', 'Thua'],
        ['Solo 1vs1', '-', 'Đang đấu'],
      ],
    );
    assert.deepEqual(await t.page.evaluate(actions), [['Kết bạn', false], ['Tố cáo', false], ['Đóng', false]]);
    await t.page.click('#modal >> text=Kết bạn');
    await t.until(actions, [['Đã gửi lời mời', true], ['Tố cáo', false], ['Đóng', false]]);
    assert.deepEqual(await t.page.evaluate(() => window.__ev), [['vln:friends', null]]);
    await t.page.keyboard.press('Escape');
    await t.untilVisible('#modal', false);
    assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'user-chip', 'focus returns where it was');

    // friend: message and unfriend; incoming: accept
    await t.answer('GET /users/9', { value: profileOf('friend') });
    await t.page.evaluate(() => VLN.profile(9));
    await t.until(actions, [['Nhắn tin', false], ['Hủy kết bạn', false], ['Tố cáo', false], ['Đóng', false]]);
    await t.page.click('#modal >> text=Nhắn tin');
    await t.untilVisible('#modal', false);
    assert.equal(await t.page.getAttribute('#main', 'data-page'), 'friends');
    assert.deepEqual((await t.page.evaluate(() => window.__ev)).at(-1), ['vln:dm', { user_id: 9, name: 'Minh Khôi' }]);
    await t.answer('GET /users/9', { value: profileOf('incoming') });
    await t.page.evaluate(() => VLN.profile(9));
    await t.until(actions, [['Chấp nhận kết bạn', false], ['Tố cáo', false], ['Đóng', false]]);

    // the own profile has no relation actions; an error shows in a small dialog
    await t.page.evaluate(() => VLN.profile(7));
    await t.until(actions, [['Đóng', false]]);
    await t.page.evaluate(() => VLN.profile(404));
    await t.untilText('#modal .error-line', 'không tìm thấy người chơi');
    assert.equal(await t.text('#modal h2'), 'Hồ sơ');
  });

  test('a failed friend request shows in the dialog; the report dialog sends the reason and detail', async () => {
    const t = await env.open(
      withModules(env.url, ['friends'], {
        calls: {
          'GET /users/9': { value: profileOf('') },
          'POST /friends/9': { error: 'người này đã chặn bạn' },
          'POST /reports': [{ error: 'bạn tố cáo quá nhiều' }, { value: { ok: true } }],
        },
      }),
    );
    await t.page.evaluate(() => VLN.profile(9));
    await t.page.click('#modal >> text=Kết bạn');
    await t.untilText('#modal .error-line', 'người này đã chặn bạn');
    assert.equal(await t.page.isEnabled('#modal >> text=Kết bạn'), true);
    await t.page.click('#modal >> text=Tố cáo');
    await t.untilText('#modal h2', 'Tố cáo Minh Khôi');
    assert.deepEqual(await t.page.$$eval('#report-reason option', (n) => n.map((o) => [o.value, o.textContent])), [
      ['cheat', 'Gian lận / dùng hack'],
      ['abuse', 'Chửi bới, quấy rối'],
      ['afk', 'Bỏ trận, phá trận'],
      ['other', 'Khác'],
    ]);
    assert.equal(await t.page.getAttribute('#report-detail', 'maxlength'), '300');
    await t.page.selectOption('#report-reason', 'afk');
    await t.page.fill('#report-detail', '  thoát giữa trận  ');
    await t.page.click('#modal >> text=Gửi tố cáo');
    await t.untilText('#modal .error-line', 'bạn tố cáo quá nhiều');
    await t.page.click('#modal >> text=Gửi tố cáo');
    await t.untilVisible('#modal', false);
    assert.equal(await t.text('#toast'), 'Đã gửi tố cáo. Quản trị viên sẽ xem xét.');
    assert.deepEqual((await t.apiCalls('POST')).filter((c) => c[1] === '/reports').map((c) => c[2]), [
      { user_id: 9, reason: 'afk', detail: 'thoát giữa trận', match_id: 0 },
      { user_id: 9, reason: 'afk', detail: 'thoát giữa trận', match_id: 0 },
    ]);
  });
});
