// The rooms card against the fake bridge, which offers the room calls as
// the program binds them; an older program without them (named "absent")
// gets no card at all.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, sample } from './harness.js';
import { data, withModules, ROOM_CALLS } from './pagemodules.js';

const env = useBrowser();
const CHANNEL = sample.channels()[0];

/** A player in channel 1 with the rooms card (and the given answers). */
function inChannel(methods = {}, opts = {}) {
  return withModules(env.url, ['rooms', ...(opts.features || [])], {
    init: { session: { joined: sample.joined(CHANNEL) } },
    ...opts,
    methods: {
      NetworkStatus: { value: { connected: true, provider: 'noop' } },
      ListRooms: { value: { channel_id: 1, rooms: [data.room(5), data.room(6, { name: 'Kín', has_password: true })] } },
      ...methods,
    },
  });
}

const roomNames = (t) => t.page.$$eval('.room-list .room-name', (n) => n.map((x) => x.textContent));
const joinButtons = (t) =>
  t.page.$$eval('.room-list [data-action="join"]', (n) => n.map((b) => [b.dataset.id, /** @type {HTMLButtonElement} */ (b).disabled]));

describe('rooms card', () => {
  test('is not offered when the program lacks the room calls; the other modules still mount', async () => {
    const t = await env.open({ ...withModules(env.url, ['rooms', 'chat']), absent: ROOM_CALLS });
    await t.untilVisible('[data-module="chat"]');
    assert.equal(await t.page.locator('[data-module="rooms"]').count(), 0);
    assert.equal(await t.page.evaluate(() => typeof window.vln.app.ListRooms), 'undefined');
    assert.equal(await t.page.locator('text=+ Tạo phòng').count(), 0);
    assert.deepEqual(t.errors, []);
  });

  test('a bridge that forwards every name but answers "unknown method": no card either', async () => {
    const unknown = Object.fromEntries(ROOM_CALLS.map((m) => [m, { error: 'unknown method ' + m }]));
    const t = await env.open(withModules(env.url, ['rooms', 'chat'], { methods: unknown }));
    await t.untilVisible('[data-module="chat"]');
    await t.until(() => document.querySelectorAll('[data-module="rooms"]').length, 0);
    assert.deepEqual(
      (await t.page.evaluate(() => window.__fake.calls.map((c) => c.method))).filter((m) => m !== 'CurrentRoom' && ['ListRooms', 'CreateRoom', 'JoinRoom', 'LeaveRoom', 'MarkRoomPlaying'].includes(m)),
      [],
      'nothing but the probe',
    );
    assert.equal(await t.page.evaluate(() => window.__fake.subscribers('net:stats')), 0, 'its subscriptions ended');
    assert.deepEqual(t.errors, []);
  });

  test('lists the joined channel\'s rooms and ignores updates of another channel', async () => {
    const t = await env.open(inChannel());
    await t.until(() => document.querySelectorAll('.room-list .room').length, 2);
    assert.deepEqual(await roomNames(t), ['Phòng 5', '🔒 Kín']);
    assert.equal(await t.text('.room-list .badge'), 'Đang chờ');
    assert.equal(await t.text('.room-list .room-count'), '1/8');
    assert.equal(await t.page.getAttribute('.room-list .room .who', 'data-user'), '9');
    await t.emit('rooms', { channel_id: 2, rooms: [data.room(9, { name: 'Kênh khác' })] });
    assert.deepEqual(await roomNames(t), ['Phòng 5', '🔒 Kín']);
    await t.emit('rooms', { channel_id: 1, rooms: null });
    await t.untilText('.room-list', 'Chưa có phòng nào. Hãy tạo phòng mới!');
    await t.emit('rooms', { channel_id: 1, rooms: [data.room(7, { status: 'playing' }), data.room(8, { max_players: 1 })] });
    assert.deepEqual(await joinButtons(t), [['7', true], ['8', true]], 'a playing room and a full room cannot be joined');
    assert.equal(await t.text('.room-list .badge'), 'Đang chơi');
    assert.match(await t.text('[data-module="rooms"] .hint'), /Vào phòng: game tự vào trận của chủ phòng\.$/);
  });

  test('without a channel: a hint and no create button', async () => {
    const t = await env.open(
      withModules(env.url, ['rooms'], { methods: { ListRooms: { value: { channel_id: 0, rooms: [] } } } }),
    );
    await t.untilText('[data-module="rooms"] .hint', 'Hãy vào một kênh để xem các phòng đang mở.');
    assert.equal(await t.page.isDisabled('[data-action="new"]'), true);
    assert.equal(await t.page.locator('.room-list li').count(), 0);
  });

  test('a password room asks inline: Enter and "Vào" join with it; a refusal shows the server\'s text', async () => {
    const room = data.room(6, { name: 'Kín', has_password: true });
    const t = await env.open(
      inChannel({ JoinRoom: [{ error: 'sai mật khẩu phòng' }, { value: data.launch(room) }] }),
    );
    await t.untilVisible('[data-action="join"][data-id="6"]');
    await t.page.click('[data-action="join"][data-id="6"]');
    assert.equal(await t.page.evaluate(() => document.activeElement?.className), 'room-pw', 'the field takes the keyboard');
    assert.equal(await t.page.getAttribute('.room-pw', 'placeholder'), 'Mật khẩu phòng');
    await t.page.keyboard.type('sai');
    await t.page.keyboard.press('Enter');
    await t.untilText('[data-module="rooms"] .error-line', 'sai mật khẩu phòng');
    await t.page.fill('.room-pw', 'đúng rồi');
    await t.page.click('[data-action="join-pw"]');
    await t.untilVisible('.room-panel');
    assert.deepEqual(await t.calls('JoinRoom'), [[6, 'sai'], [6, 'đúng rồi']]);
    assert.equal(await t.text('.room-status'), 'Đang tìm trận của chủ phòng…');
    assert.equal(await t.text('[data-module="rooms"] .error-line'), '');
    assert.equal(await t.page.locator('.room-pw').count(), 0);
  });

  test('while in a room every join button and "+ Tạo phòng" are disabled; creating sends the form and "vln:room"', async () => {
    const created = data.room(30, { name: 'Solo 1vs1', host_id: 7, host_name: 'Anh Tuấn', max_players: 2 });
    const t = await env.open(inChannel({ CreateRoom: { value: data.launch(created, 'host') } }));
    await t.page.evaluate(() => {
      window.__rooms = 0;
      window.addEventListener('vln:room', () => window.__rooms++);
    });
    await t.untilVisible('[data-action="join"][data-id="5"]');
    await t.page.click('[data-action="new"]');
    assert.equal(await t.page.evaluate(() => document.activeElement?.getAttribute('name')), 'name');
    assert.deepEqual(
      await t.page.$$eval('select[name="max"] option', (o) => o.map((x) => [x.textContent, x.selected])),
      [2, 3, 4, 5, 6, 7, 8].map((n) => [n + ' người', n === 8]),
    );
    await t.page.fill(".room-form input[name=\"name\"]", "  Solo 1vs1  ");
    await t.page.selectOption('select[name="max"]', '2');
    await t.page.fill(".room-form input[name=\"password\"]", " có cách ");
    await t.page.click('text=Tạo và mở game');
    await t.untilVisible('.room-panel');
    assert.deepEqual(await t.calls('CreateRoom'), [['Solo 1vs1', 2, ' có cách ']]);
    assert.equal(await t.visible('.room-form'), false);
    assert.equal(await t.page.inputValue(".room-form input[name=\"name\"]"), "", 'the form is reset');
    assert.equal(await t.text('.room-status'), 'Đang mở game…');
    assert.equal(await t.text('.room-panel .badge'), 'Chủ phòng');
    assert.equal(await t.page.evaluate(() => window.__rooms), 1);
    assert.equal(await t.page.isDisabled('[data-action="new"]'), true);
    assert.deepEqual(await joinButtons(t), [['5', true], ['6', true]]);
    assert.equal(await t.text('[data-action="leave"]'), 'Đóng phòng');
  });

  test('a "room:state" error shows in the panel and in the error line; the server closing the room hides the panel', async () => {
    const room = data.room(5);
    const t = await env.open(inChannel({ CurrentRoom: { value: data.launch(room) } }));
    await t.untilVisible('.room-panel');
    assert.equal(await t.text('[data-action="leave"]'), 'Rời phòng');
    assert.equal(await t.page.locator('.room-panel [data-action="playing"]').count(), 0, 'a guest has no start button');
    await t.emit('room:state', { room, mode: 'guest', status: 'starting', message: 'Đang tìm trận…' });
    await t.untilText('.room-status', 'Đang tìm trận…');
    assert.equal(await t.text('[data-module="rooms"] .error-line'), '');
    await t.emit('room:state', { room, mode: 'guest', status: 'error', message: 'Không tìm thấy trận của chủ phòng' });
    await t.untilText('.room-status', 'Không tìm thấy trận của chủ phòng');
    assert.equal(await t.text('[data-module="rooms"] .error-line'), 'Không tìm thấy trận của chủ phòng');

    await t.emit('room:closed', { room_id: 5, reason: 'Chủ phòng đã đóng phòng' });
    await t.untilVisible('.room-panel', false);
    assert.equal(await t.text('#toast'), 'Chủ phòng đã đóng phòng');
    assert.equal(await t.page.getAttribute('#toast', 'class'), 'toast warn');
    assert.equal(await t.page.isDisabled('[data-action="new"]'), false);
    await t.answer('CurrentRoom', { value: data.launch(room) });
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:channel', { detail: null })));
    await t.untilVisible('.room-panel');
    await t.emit('room:closed', { room_id: 5, reason: '' });
    await t.untilText('#toast', 'Phòng đã đóng');
  });

  test('the game\'s end closes the panel once the program has left the room; a failed game\'s error stays', async () => {
    const room = data.room(5);
    const t = await env.open(inChannel({ CurrentRoom: { value: data.launch(room) } }));
    await t.untilVisible('.room-panel');
    await t.page.evaluate(() => {
      window.__rooms = 0;
      window.addEventListener('vln:room', () => window.__rooms++);
    });
    await t.emit('room:state', { room, mode: 'guest', status: 'error', message: 'Không tìm thấy trận của chủ phòng' });
    await t.untilText('[data-module="rooms"] .error-line', 'Không tìm thấy trận của chủ phòng');
    await t.answer('CurrentRoom', { value: null });
    await t.emit('game:exited', 'Game đã đóng');
    await t.untilVisible('.room-panel', false);
    assert.equal(await t.text('[data-module="rooms"] .error-line'), 'Không tìm thấy trận của chủ phòng');
    assert.equal(await t.page.evaluate(() => window.__rooms), 1);
    assert.equal(await t.page.isDisabled('[data-action="new"]'), false);
  });

  test('the host\'s start button follows the rooms update only', async () => {
    const room = data.room(5, { host_id: 7, host_name: 'Anh Tuấn', members: [data.member(7, 'Anh Tuấn', { is_host: true }), data.member(9, 'Minh Khôi')] });
    const t = await env.open(
      inChannel(
        { CurrentRoom: { value: data.launch(room, 'host') }, ListRooms: { value: { channel_id: 1, rooms: [room] } }, MarkRoomPlaying: { value: null } },
        { features: ['ranking'] },
      ),
    );
    await t.untilText('.room-panel [data-action="playing"]', '⚔ Bắt đầu trận (tính điểm)');
    await t.page.click('.room-panel [data-action="playing"]');
    await t.untilCalled('MarkRoomPlaying');
    assert.deepEqual(await t.calls('MarkRoomPlaying'), [[true]]);
    assert.equal(await t.text('.room-panel [data-action="playing"]'), '⚔ Bắt đầu trận (tính điểm)', 'unchanged by the click');
    await t.emit('rooms', { channel_id: 1, rooms: [{ ...room, status: 'playing', match_id: 12 }] });
    await t.untilText('.room-panel [data-action="waiting"]', 'Mở lại cho người vào');
    assert.equal(await t.text('.match-warn'), 'Trận xếp hạng #12 đang diễn ra — thoát game xong hãy báo kết quả.');
    await t.answer('MarkRoomPlaying', { error: 'chỉ chủ phòng mới làm được' });
    await t.page.click('.room-panel [data-action="waiting"]');
    await t.untilText('[data-module="rooms"] .error-line', 'chỉ chủ phòng mới làm được');
    assert.deepEqual(await t.calls('MarkRoomPlaying'), [[true], [false]]);
  });

  test('unranked host button; leaving clears the panel, sends "vln:room" and reloads', async () => {
    const room = data.room(5, { host_id: 7, members: [data.member(7, 'Anh Tuấn', { is_host: true })] });
    const t = await env.open(
      inChannel({ CurrentRoom: [{ value: data.launch(room, 'host') }, { value: data.launch(room, 'host') }, { value: null }], LeaveRoom: [{ error: 'mất mạng' }, { value: null }] }),
    );
    await t.untilText('.room-panel [data-action="playing"]', 'Đã bắt đầu trận (ẩn phòng)');
    await t.page.click('[data-action="leave"]');
    await t.untilText('[data-module="rooms"] .error-line', 'mất mạng');
    assert.equal(await t.visible('.room-panel'), true, 'a failed leave keeps the panel');
    await t.page.evaluate(() => {
      window.__rooms = 0;
      window.addEventListener('vln:room', () => window.__rooms++);
    });
    const lists = (await t.calls('ListRooms')).length;
    await t.page.click('[data-action="leave"]');
    await t.untilVisible('.room-panel', false);
    assert.equal(await t.page.evaluate(() => window.__rooms), 1);
    await t.untilCalled('ListRooms', lists + 1);
  });

  test('member chips: network level, ping, path and game code; a code unlike the player\'s own is marked before joining', async () => {
    const mine = data.room(5, {
      members: [
        data.member(9, 'Minh Khôi', { is_host: true, game_hash: 'aaaa1111bbbb2222', rating: 1290, net: 'good', ping_ms: 40 }),
        data.member(7, 'Anh Tuấn', { game_hash: 'aaaa1111bbbb2222' }),
        data.member(11, 'Bảo Ngọc', { net: 'lost', ping_ms: 900 }),
      ],
    });
    const other = data.room(6, { members: [data.member(12, 'Hải Đăng', { is_host: true, game_hash: 'cccc3333dddd4444' })] });
    const t = await env.open(
      inChannel({
        CurrentRoom: { value: data.launch(mine) },
        ListRooms: { value: { channel_id: 1, rooms: [mine, other] } },
        GameFingerprint: { value: 'aaaa1111bbbb2222' },
      }),
    );
    await t.until(() => document.querySelectorAll('.room-panel .member').length, 3);
    const chips = await t.page.$$eval('.room-panel .member', (n) =>
      n.map((c) => [c.textContent, c.getAttribute('title'), c.className, c.querySelector('.net')?.className ?? null]),
    );
    assert.deepEqual(chips, [
      ['♜ Minh Khôi · 1290 · 40 ms', 'Mạng tốt · ping 40 ms · Mã bộ game: aaaa1111bbbb2222', 'member host', 'net good'],
      ['Anh Tuấn', 'Mã bộ game: aaaa1111bbbb2222', 'member', null],
      ['Bảo Ngọc', 'Mất kết nối · ping 900 ms', 'member', 'net lost'],
    ]);
    await t.until(() => document.querySelectorAll('.room-codes.mismatch').length, 1);
    assert.equal(await t.page.getAttribute('.room-codes.mismatch', 'data-mismatch'), 'true');
    assert.equal(await t.page.locator('[data-room="6"] .room-codes.mismatch').count(), 1, 'the other room is the one marked');
    assert.match(await t.text('[data-room="6"] .room-codes'), /⚠ Khác mã bộ game/);
    assert.match(await t.text('[data-room="6"] .code.differ'), /Hải Đăng: cccc3333 ✗/);

    // The network loop's stats of this room add the path to each member.
    await t.emit('net:stats', { room_id: 99, report: { level: 'good', peers: [{ user_id: 7, ping_ms: 5, loss: 0, level: 'good' }] } });
    await t.emit('net:stats', { room_id: 5, report: { level: 'fair', peers: [{ user_id: 7, ping_ms: 61, loss: 0, relayed: true, level: 'fair' }] } });
    await t.until(() => document.querySelector('.room-panel [data-user="7"]')?.getAttribute('title'), 'Mạng trung bình · ping 61 ms · Đường truyền: qua relay · Mã bộ game: aaaa1111bbbb2222');
    assert.equal(await t.text('.room-panel [data-user="7"]'), 'Anh Tuấn · 61 ms');
    assert.equal(await t.page.locator('.room-panel [data-user="7"].relayed').count(), 1);
    // A direct path: the program leaves "relayed" out of the peer.
    await t.emit('net:stats', { room_id: 5, report: { level: 'good', peers: [{ user_id: 7, ping_ms: 12, loss: 0, level: 'good' }] } });
    await t.until(() => document.querySelector('.room-panel [data-user="7"]')?.getAttribute('title'), 'Mạng tốt · ping 12 ms · Đường truyền: trực tiếp · Mã bộ game: aaaa1111bbbb2222');
    assert.equal(await t.page.locator('.room-panel [data-user="7"].relayed').count(), 0);
  });
});
