// Pictures of the feature modules with lifelike data at the two window
// sizes the page is made for, saved under build/artifacts/web/ to be looked
// at; each also checks that nothing spills out of its card.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, sample, screenshot } from './harness.js';
import { data, withModules } from './pagemodules.js';

const env = useBrowser();

const SIZES = [
  { width: 1240, height: 780 },
  { width: 1000, height: 640 },
];

function lobbyScript() {
  const channel = sample.channels()[0];
  const mine = data.room(41, {
    name: 'Team 2vs2 Hà Nội',
    host_id: 7,
    host_name: 'Anh Tuấn',
    match_id: 12,
    status: 'playing',
    members: [
      data.member(7, 'Anh Tuấn', { is_host: true, game_hash: 'a1b2c3d4e5f60718', rating: 1216 }),
      data.member(9, 'Minh Khôi', { game_hash: 'a1b2c3d4e5f60718', rating: 1290, net: 'good', ping_ms: 38 }),
      data.member(11, 'Bảo Ngọc', { game_hash: 'a1b2c3d4e5f60718', rating: 1342, net: 'weak', ping_ms: 182 }),
    ],
  });
  const rooms = [
    mine,
    data.room(42, {
      name: 'Solo 1vs1 – luyện tập',
      host_id: 12,
      host_name: 'Hải Đăng',
      max_players: 2,
      has_password: true,
      members: [data.member(12, 'Hải Đăng', { is_host: true, game_hash: 'ffee001122334455' })],
    }),
    data.room(43, { name: 'Đế chế 4vs4 tối thứ hai', members: [data.member(9, 'Minh Khôi', { is_host: true, game_hash: 'a1b2c3d4e5f60718' }), data.member(14, 'Quốc Huy', { game_hash: 'a1b2c3d4e5f60718' })] }),
  ];
  const msgs = [
    data.msg(1, 'Chào cả nhà, tối nay ai chơi 4vs4 không?'),
    data.msg(2, 'Có mình! Đợi 5 phút nha', { user_id: 7, name: 'Anh Tuấn' }),
    data.msg(3, 'Máy chủ sẽ bảo trì lúc 23:00.', { user_id: 1, name: 'Hệ thống', role: 'system' }),
    data.msg(4, 'Nhớ cập nhật bản vá mới nhất trước khi vào phòng nhé mọi người', { user_id: 2, name: 'Quản trị', role: 'admin' }),
    data.msg(5, 'ok 👍'),
  ];
  return withModules(env.url, ['rooms', 'chat', 'friends', 'ranking'], {
    init: { session: { joined: sample.joined(channel) } },
    methods: {
      CurrentRoom: { value: data.launch(mine, 'host') },
      ListRooms: { value: { channel_id: 1, rooms } },
      GameFingerprint: { value: 'a1b2c3d4e5f60718' },
      NetworkStatus: { value: { connected: true, provider: 'noop' } },
      ChatHistory: { value: { scope: 'global', messages: msgs } },
    },
  });
}

describe('module pictures', () => {
  for (const size of SIZES) {
    test(`lobby with rooms and chat at ${size.width}×${size.height}`, async () => {
      const t = await env.open(lobbyScript(), { viewport: size });
      await t.untilVisible('[data-module="rooms"] .room-panel');
      await t.until(() => document.querySelectorAll('#chat-list .msg').length, 5);
      await t.until(() => document.querySelectorAll('.room-codes.mismatch').length, 1);
      await t.emit('room:state', { status: 'running', message: 'Game đang chạy' });
      await screenshot(t.page, `modules-lobby-${size.width}`);
      assert.deepEqual(t.errors, []);
    });

    test(`friends page with a private chat at ${size.width}×${size.height}`, async () => {
      const t = await env.open(
        withModules(env.url, ['friends', 'ranking'], {
          calls: {
            'GET /friends': {
              value: [
                data.friend(9, 'Minh Khôi', { online: true, channel: 'Kênh Hà Nội', rating: 1290 }),
                data.friend(11, 'Bảo Ngọc', { online: true, playing: true, room: 'Team 2vs2', rating: 1342 }),
                data.friend(14, 'Quốc Huy', { rating: 1175 }),
                data.friend(15, 'Thanh Tâm', { status: 'incoming', rating: 1230 }),
                data.friend(16, 'Đức Anh', { status: 'outgoing', rating: 1204 }),
              ],
            },
            'GET /chat/dm/9?after=0': {
              value: {
                scope: 'dm:7:9',
                messages: [
                  data.msg(21, 'Tối nay đánh 2vs2 không?', { scope: 'dm:7:9' }),
                  data.msg(22, 'Ok, 9 giờ nhé', { scope: 'dm:7:9', user_id: 7, name: 'Anh Tuấn' }),
                ],
              },
            },
          },
        }),
        { viewport: size },
      );
      await t.page.click('.tabs [data-page="friends"]');
      await t.untilVisible('.friend-row');
      await t.page.click('[data-friend="9"] >> text=Nhắn');
      await t.until(() => document.querySelectorAll('.dm-list .msg').length, 2);
      await t.emit('chat', data.msg(30, 'Bạn ơi vào phòng đi', { scope: 'dm:7:14', user_id: 14, name: 'Quốc Huy' }));
      await screenshot(t.page, `modules-friends-${size.width}`);
      assert.deepEqual(t.errors, []);
    });

    test(`ranking page and its dialogs at ${size.width}×${size.height}`, async () => {
      const reported = data.match(31, {
        status: 'reported',
        action: 'confirm',
        winner_team: 2,
        reported_by: 9,
        players: [data.player(7, 'Anh Tuấn', { team: 1, result: 'loss' }), data.player(9, 'Minh Khôi', { team: 2, result: 'win', confirmed: true })],
      });
      const confirmed = data.match(29, {
        status: 'confirmed',
        winner_team: 1,
        room_name: 'Team 2vs2 Hà Nội',
        players: [
          data.player(7, 'Anh Tuấn', { team: 1, result: 'win', confirmed: true, rating_before: 1200, rating_after: 1216 }),
          data.player(11, 'Bảo Ngọc', { team: 1, result: 'win', confirmed: true, rating_before: 1326, rating_after: 1342 }),
          data.player(9, 'Minh Khôi', { team: 2, result: 'loss', confirmed: true, rating_before: 1306, rating_after: 1290 }),
          data.player(14, 'Quốc Huy', { team: 0, result: 'void', confirmed: true }),
        ],
      });
      const t = await env.open(
        withModules(env.url, ['friends', 'ranking'], {
          calls: {
            'GET /matches/mine': { value: [data.match(32, { action: 'report' }), reported, confirmed] },
            'GET /leaderboard?limit=100': { value: data.board() },
          },
        }),
        { viewport: size },
      );
      await t.page.click('.tabs [data-page="ranking"]');
      await t.untilVisible('.board');
      await screenshot(t.page, `modules-ranking-${size.width}`);
      await t.page.click('[data-match="32"] >> text=Báo kết quả');
      await t.untilVisible('#modal .team-picks');
      await screenshot(t.page, `modules-report-match-${size.width}`);
      await t.page.keyboard.press('Escape');
      await t.page.click('[data-match="29"] >> text=Xem kết quả');
      await t.untilVisible('#modal .result-teams');
      await screenshot(t.page, `modules-result-${size.width}`);
      assert.deepEqual(t.errors, []);
    });

    test(`a profile at ${size.width}×${size.height}`, async () => {
      const t = await env.open(
        withModules(env.url, ['friends'], {
          calls: {
            'GET /users/9': {
              value: data.profile({
                user_id: 9,
                name: 'Minh Khôi',
                friend: 'friend',
                role: 'admin',
                stats: { rating: 1290, rank: 2, wins: 14, losses: 9, games: 23 },
                recent: [
                  data.match(29, {
                    status: 'confirmed',
                    winner_team: 2,
                    room_name: 'Team 2vs2 Hà Nội',
                    players: [
                      data.player(7, 'Anh Tuấn', { team: 1, result: 'loss', rating_after: 1184 }),
                      data.player(9, 'Minh Khôi', { team: 2, result: 'win', rating_before: 1274, rating_after: 1290 }),
                    ],
                  }),
                  data.match(32, { players: [data.player(7, 'Anh Tuấn'), data.player(9, 'Minh Khôi')] }),
                ],
              }),
            },
          },
        }),
        { viewport: size },
      );
      await t.page.evaluate(() => VLN.profile(9));
      await t.untilVisible('#modal .figures');
      await screenshot(t.page, `modules-profile-${size.width}`);
      assert.deepEqual(t.errors, []);
    });
  }
});
