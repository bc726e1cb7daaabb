// Records shaped like the dev server's for the page modules' tests (rooms,
// chat, friends, profiles, matches, leaderboard) and a logged-in start with
// the modules' features on.

import { loggedIn, T0 } from './harness.js';

/** The room calls, which the program does not bind yet: offered only on request. */
export const ROOM_CALLS = ['ListRooms', 'CurrentRoom', 'CreateRoom', 'JoinRoom', 'LeaveRoom', 'MarkRoomPlaying'];

const at = (min) => new Date(T0 + min * 60000).toISOString();

export const data = {
  at,
  /** @param {number} id @param {string} text @param {object} [over] */
  msg(id, text, over = {}) {
    return { id, scope: 'global', user_id: 9, name: 'Minh Khôi', text, created_at: at(-30 + id), ...over };
  },
  member(user_id, name, over = {}) {
    return { user_id, name, ip: '10.77.1.' + (10 + user_id), is_host: false, ...over };
  },
  room(id, over = {}) {
    return {
      id,
      channel_id: 1,
      name: 'Phòng ' + id,
      game: 'aoe1',
      host_id: 9,
      host_name: 'Minh Khôi',
      host_ip: '10.77.1.19',
      max_players: 8,
      has_password: false,
      status: 'waiting',
      members: [data.member(9, 'Minh Khôi', { is_host: true })],
      created_at: at(-5),
      ...over,
    };
  },
  launch(room, mode = 'guest') {
    return { mode, room, session_name: room.name, host_ip: room.host_ip, player_name: 'Anh Tuấn', max_players: room.max_players };
  },
  friend(user_id, name, over = {}) {
    return { user_id, name, status: 'friend', online: false, playing: false, rating: 1200, ...over };
  },
  player(user_id, name, over = {}) {
    return { user_id, name, team: 0, result: '', confirmed: false, rating_before: 1200, rating_after: 0, ...over };
  },
  match(id, over = {}) {
    return {
      id,
      room_name: 'Solo 1vs1',
      created_at: at(-60),
      status: 'playing',
      winner_team: 0,
      reported_by: 0,
      players: [data.player(7, 'Anh Tuấn'), data.player(9, 'Minh Khôi')],
      ...over,
    };
  },
  profile(over = {}) {
    return {
      user_id: 7,
      name: 'Anh Tuấn',
      online: true,
      role: 'player',
      created_at: '2024-05-02T10:00:00Z',
      friend: '',
      stats: { rating: 1216, rank: 3, wins: 5, losses: 3, games: 8 },
      recent: [],
      ...over,
    };
  },
  board() {
    return [
      { rank: 1, user_id: 11, name: 'Bảo Ngọc', rating: 1342, wins: 20, losses: 6, games: 26 },
      { rank: 2, user_id: 9, name: 'Minh Khôi', rating: 1290, wins: 14, losses: 9, games: 23 },
      { rank: 3, user_id: 7, name: 'Anh Tuấn', rating: 1216, wins: 5, losses: 3, games: 8 },
      { rank: 4, user_id: 12, name: 'Hải Đăng', rating: 1188, wins: 2, losses: 5, games: 7 },
    ];
  },
};

/**
 * A logged-in start with the given features on and quiet defaults for
 * every module's first calls.
 */
export function withModules(url, features, { boot = {}, methods = {}, calls = {}, ui = {}, extra = [], init = {} } = {}) {
  const on = Object.fromEntries(features.map((f) => [f, true]));
  return loggedIn(url, {
    init,
    ui,
    boot: { features: on, ...boot },
    extra,
    methods: {
      MyUserID: { value: 7 },
      ChatHistory: { value: { scope: 'global', messages: [] } },
      GameFingerprint: { value: '' },
      ...methods,
    },
    calls: {
      'GET /friends': { value: [] },
      'GET /matches/mine': { value: [] },
      'GET /leaderboard?limit=100': { value: [] },
      'GET /users/7': { value: data.profile() },
      ...calls,
    },
  });
}
