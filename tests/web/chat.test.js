// The chat card against the fake bridge: live messages, the two tabs, the
// room tab following the player's room, catch-up while the live connection
// is down (on the fake clock) and the administrators' delete buttons.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './harness.js';
import { data, withModules } from './pagemodules.js';

const env = useBrowser();

const rows = (t) => t.page.$$eval('#chat-list .msg', (n) => n.map((r) => r.querySelector('.msg-text')?.textContent));
/** Runs in the page: each tab with its unread counter ('' when hidden). */
const counters = () =>
  [...document.querySelectorAll('.chat-tab')].map((b) => {
    const badge = /** @type {HTMLElement} */ (b.querySelector('.badge'));
    return [/** @type {HTMLElement} */ (b).dataset.tab, badge.hidden ? '' : badge.textContent];
  });

describe('chat card', () => {
  test('a message from both the send answer and the event shows once; errors go to the error line', async () => {
    const sent = data.msg(3, 'xin chào', { user_id: 7, name: 'Anh Tuấn' });
    const t = await env.open(
      withModules(env.url, ['chat'], {
        methods: {
          ChatHistory: { value: { scope: 'global', messages: [data.msg(1, 'một'), data.msg(2, 'hai')] } },
          SendChat: [{ value: sent }, { error: 'bạn gửi nhanh quá' }],
        },
      }),
    );
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 2);
    assert.equal(await t.page.getAttribute('#chat-list', 'role'), 'log');
    assert.equal(await t.page.getAttribute('.chat-input', 'placeholder'), 'Nhắn cho cộng đồng…');
    assert.equal(await t.page.getAttribute('.chat-input', 'maxlength'), '300');
    await t.page.fill('.chat-input', '   ');
    await t.page.press('.chat-input', 'Enter');
    await t.page.fill('.chat-input', '  xin chào  ');
    await t.page.press('.chat-input', 'Enter');
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 3);
    assert.deepEqual(await t.calls('SendChat'), [['global', 'xin chào']], 'an empty text sends nothing; the text is trimmed');
    assert.equal(await t.page.inputValue('.chat-input'), '');
    await t.emit('chat', sent);
    assert.deepEqual(await rows(t), ['một', 'hai', 'xin chào']);
    assert.equal(await t.page.getAttribute('#chat-list .msg:last-child', 'class'), 'msg me');
    assert.equal(await t.text('#chat-list .msg:last-child .msg-time'), '14:33', 'local time (UTC+7), two digits');
    await t.page.fill('.chat-input', 'nữa');
    await t.page.press('.chat-input', 'Enter');
    await t.untilText('[data-module="chat"] .error-line', 'bạn gửi nhanh quá');
    assert.equal(await t.page.inputValue('.chat-input'), 'nữa', 'a refused text stays');
    assert.equal(await t.page.evaluate(() => document.activeElement?.className), 'chat-input');
  });

  test('the 201st message drops the oldest; other scopes are ignored; system and admin rows; a deletion removes', async () => {
    const history = Array.from({ length: 200 }, (_, i) => data.msg(i + 1, 'tin ' + (i + 1)));
    const t = await env.open(withModules(env.url, ['chat'], { methods: { ChatHistory: { value: { scope: 'global', messages: history } } } }));
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 200);
    await t.emit('chat', data.msg(201, 'tin 201'));
    await t.emit('chat', data.msg(202, 'phòng khác', { scope: 'room:99' }));
    await t.emit('chat', data.msg(203, 'riêng', { scope: 'dm:7:9' }));
    await t.emit('chat', data.msg(204, 'Bảo trì lúc 23:00', { scope: 'global', role: 'system', name: 'Hệ thống' }));
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 200);
    const texts = await rows(t);
    assert.equal(texts[0], 'tin 3');
    assert.deepEqual(texts.slice(-2), ['tin 201', 'Bảo trì lúc 23:00']);
    assert.equal(await t.page.getAttribute('#chat-list .msg:last-child', 'class'), 'msg sys');
    await t.emit('chat:deleted', { scope: 'global', id: 201 });
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 199);
    assert.equal(await t.page.locator('.msg-del').count(), 0, 'a player never sees delete buttons');
    // the name of a message's author opens the profile
    assert.equal(await t.page.getAttribute('#chat-list .msg:first-child .msg-name', 'data-user'), '9');
  });

  test('unread counts, the room tab following the room, and leaving the room', async () => {
    const room = data.room(5, { name: 'Solo 1vs1' });
    const t = await env.open(
      withModules(env.url, ['chat'], {
        methods: {
          CurrentRoom: { value: null },
          ChatHistory: { value: { scope: 'global', messages: [] } },
        },
      }),
    );
    await t.untilText('#chat-list', 'Chưa có tin nhắn. Hãy chào mọi người!');
    assert.equal(await t.page.isDisabled('[data-tab="room"]'), true);
    assert.equal(await t.page.getAttribute('[data-tab="room"]', 'title'), 'Vào một phòng để chat với người trong phòng');

    await t.answer('CurrentRoom', { value: data.launch(room) });
    await t.answer('ChatHistory', { value: { scope: 'room:5', messages: [data.msg(50, 'chào phòng', { scope: 'room:5' })] } });
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:room')));
    await t.until(() => document.querySelector('[data-tab="room"]')?.hasAttribute('disabled'), false);
    assert.equal(await t.page.getAttribute('[data-tab="room"]', 'title'), 'Chat với người trong phòng “Solo 1vs1”');
    assert.deepEqual((await t.calls('ChatHistory')).at(-1), ['room', 0]);

    await t.emit('chat', data.msg(51, 'ai vào không', { scope: 'room:5' }));
    await t.emit('chat', data.msg(52, 'của tôi', { scope: 'room:5', user_id: 7 }));
    await t.emit('chat', data.msg(53, 'phòng khác', { scope: 'room:6' }));
    await t.until(counters, [['global', ''], ['room', '1']], undefined, 'own messages add no unread');
    await t.page.click('[data-tab="room"]');
    await t.until(counters, [['global', ''], ['room', '']]);
    assert.deepEqual(await rows(t), ['chào phòng', 'ai vào không', 'của tôi']);
    assert.equal(await t.page.getAttribute('.chat-input', 'placeholder'), 'Nhắn cho người trong phòng…');
    for (let i = 0; i < 120; i++) await t.emit('chat', data.msg(100 + i, 'cộng đồng ' + i));
    await t.until(counters, [['global', '99+'], ['room', '']]);

    // Leaving: the room tab empties, is disabled, and the card goes back to the community.
    await t.answer('CurrentRoom', { value: null });
    await t.emit('room:closed', { room_id: 5, reason: '' });
    await t.until(() => document.querySelector('[data-tab="global"]')?.classList.contains('on'), true);
    assert.equal(await t.page.isDisabled('[data-tab="room"]'), true);
    await t.emit('chat', data.msg(60, 'muộn', { scope: 'room:5' }));
    await t.answer('CurrentRoom', { value: data.launch(room) });
    await t.answer('ChatHistory', { value: { scope: 'room:5', messages: [] } });
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:room')));
    await t.until(() => document.querySelector('[data-tab="room"]')?.hasAttribute('disabled'), false);
    await t.page.click('[data-tab="room"]');
    await t.untilText('#chat-list', 'Chưa có tin nhắn trong phòng.');
  });

  test('while the live connection is down, the history after the last message is fetched every 20 s, and once more when it is back', async () => {
    const t = await env.open(
      withModules(env.url, ['chat'], { methods: { ChatHistory: { value: { scope: 'global', messages: [data.msg(1, 'một'), data.msg(4, 'bốn')] } } } }),
    );
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 2);
    const fetched = async () => (await t.calls('ChatHistory')).length;
    await t.tick(60000);
    assert.equal(await fetched(), 1, 'no catch-up while the connection is up');
    await t.emit('realtime', false);
    await t.answer('ChatHistory', { value: { scope: 'global', messages: [data.msg(5, 'năm')] } });
    await t.tick(20000);
    await t.untilCalled('ChatHistory', 2);
    assert.deepEqual((await t.calls('ChatHistory'))[1], ['global', 4]);
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 3);
    await t.answer('ChatHistory', { value: { scope: 'global', messages: [] } });
    await t.tick(20000);
    await t.untilCalled('ChatHistory', 3);
    assert.deepEqual((await t.calls('ChatHistory'))[2], ['global', 5]);
    await t.answer('ChatHistory', { error: 'mất mạng' });
    await t.tick(20000);
    await t.untilCalled('ChatHistory', 4);
    assert.equal(await t.text('[data-module="chat"] .error-line'), '', 'catch-up errors are quiet');
    await t.answer('ChatHistory', { value: { scope: 'global', messages: [data.msg(6, 'sáu')] } });
    await t.emit('realtime', true);
    await t.untilCalled('ChatHistory', 5);
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 4);
    await t.tick(60000);
    assert.equal(await fetched(), 5, 'back up: no more periodic catch-up');
  });

  test('administrators get delete buttons in "Cộng đồng" only; a deletion waits for the event', async () => {
    const room = data.room(5);
    const t = await env.open(
      withModules(env.url, ['chat'], {
        boot: { user: { id: 7, username: 'anhtuan', display_name: 'Anh Tuấn', role: 'admin', created_at: '2024-05-02T10:00:00Z' } },
        methods: {
          CurrentRoom: { value: data.launch(room) },
          ChatHistory: [
            { value: { scope: 'global', messages: [data.msg(1, 'một'), data.msg(2, 'hai')] } },
            { value: { scope: 'room:5', messages: [data.msg(3, 'phòng', { scope: 'room:5' })] } },
          ],
          DeleteChat: [{ value: null }, { error: 'không có quyền' }],
        },
      }),
    );
    await t.until(() => document.querySelectorAll('#chat-list .msg-del').length, 2);
    assert.equal(await t.page.getAttribute('.msg-del', 'title'), 'Xóa tin nhắn');
    await t.page.click('#chat-list .msg:first-child .msg-del');
    await t.untilCalled('DeleteChat');
    assert.deepEqual(await t.calls('DeleteChat'), [[1]]);
    assert.equal(await t.page.locator('#chat-list .msg').count(), 2, 'still there until "chat:deleted"');
    await t.emit('chat:deleted', { scope: 'global', id: 1 });
    await t.until(() => document.querySelectorAll('#chat-list .msg').length, 1);
    await t.page.click('#chat-list .msg-del');
    await t.untilText('[data-module="chat"] .error-line', 'không có quyền');
    await t.page.click('[data-tab="room"]');
    await t.untilText('#chat-list .msg-text', 'phòng');
    assert.equal(await t.page.locator('.msg-del').count(), 0);
  });
});
