// The lobby's music player against a small audio server of the test: good
// songs are real WAV files, broken ones are bytes no decoder takes. The
// server logs every request, so "never starts" and "one try per song" are
// read from what actually went over the wire.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { useBrowser, loggedIn } from './harness.js';

const env = useBrowser();

/** A WAV file: 8 kHz, 16-bit mono, a quiet tone of the given length. */
function wav(seconds) {
  const rate = 8000;
  const n = rate * seconds;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0, 'ascii');
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8, 'ascii');
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36, 'ascii');
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(800 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return buf;
}

const SONG = wav(30);
const BROKEN = Buffer.from('this is not audio at all; '.repeat(200));

/** @type {{url: string, log: string[], close: () => Promise<void>}} */
let audio;

before(async () => {
  /** @type {string[]} */
  const log = [];
  const server = http.createServer((req, res) => {
    const p = new URL(req.url || '/', 'http://x').pathname;
    log.push(p);
    const body = p.includes('bad') ? BROKEN : SONG;
    res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': body.length, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', () => r(undefined)));
  const addr = /** @type {import('node:net').AddressInfo} */ (server.address());
  audio = {
    url: `http://127.0.0.1:${addr.port}`,
    log,
    close: () => new Promise((r) => server.close(() => r(undefined))),
  };
});
after(() => audio && audio.close());

/** The page configuration with a song list. */
const withSongs = (songs) => ({ config: { music: JSON.stringify(songs) } });

/**
 * The lobby with the given song list and stored player state.
 * @param {any[]} songs
 * @param {{stored?: object, init?: object}} [o]
 */
async function openLobby(songs, o = {}) {
  const context = await env.newContext();
  if (o.stored) await context.addInitScript({ content: `localStorage.setItem('vln.music', ${JSON.stringify(JSON.stringify(o.stored))});` });
  const t = await env.open(loggedIn(env.url, { ui: withSongs(songs), init: o.init || {} }), { context });
  await t.untilVisible('#main');
  return t;
}

const titles = (t) => t.page.$$eval('[data-block="music"] .music-list li', (lis) => lis.map((li) => li.textContent));
const playLabel = (t) => t.page.$eval('[data-block="music"] .music-controls .music-btn:nth-child(2)', (b) => b.getAttribute('aria-label'));
const stored = (t) => t.page.evaluate(() => JSON.parse(localStorage.getItem('vln.music') || 'null'));

/** Waits until the play button says label (Phát: paused; Tạm dừng: playing). */
async function untilLabel(t, label) {
  await t.until(
    () => document.querySelector('[data-block="music"] .music-controls .music-btn:nth-child(2)')?.getAttribute('aria-label'),
    label,
    undefined,
    'play button',
  );
}

/** Real time passes (media events run on it, not on the page's fake clock). */
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

describe('music', () => {
  test('a stored "playing": false never starts music, also when the list changes; an empty list hides the card', async () => {
    const base = audio.log.length;
    const songs = [
      { title: 'Trống trận', url: audio.url + '/ok-1.wav' },
      { title: 'Sáo đêm', url: audio.url + '/ok-2.wav' },
    ];
    const t = await openLobby(songs, { stored: { mode: 'one', playing: false, url: audio.url + '/ok-2.wav', vol: 0.3 } });
    await t.untilVisible('[data-block="music"]');
    assert.deepEqual(await titles(t), ['Trống trận', 'Sáo đêm']);
    assert.equal(await playLabel(t), 'Phát');
    assert.equal(await t.page.$eval('.music-vol', (i) => i.value), '30');
    assert.equal(await t.text('.music-now'), 'Sáo đêm', 'the stored song stays current');
    assert.match(await t.page.$eval('.music-list li.current', (li) => li.textContent), /Sáo đêm/);
    assert.equal(
      await t.page.getByRole('button', { name: 'Đang lặp 1 bài (bấm để phát cả danh sách)' }).count(),
      1,
      'mode "one" restored',
    );

    // the server changes the list: still silent
    await t.answer('GET /ui', { value: { version: '2', ads: [], config: { music: JSON.stringify([{ title: 'Khúc khải hoàn', url: audio.url + '/ok-3.wav' }, ...songs]) } } });
    await t.emit('ws:ui_changed', null);
    await t.tick(8500);
    await t.until(() => document.querySelectorAll('[data-block="music"] .music-list li').length, 3);
    await wait(300);
    assert.equal(await playLabel(t), 'Phát');
    assert.deepEqual(audio.log.slice(base), [], 'no song was fetched');
    assert.equal((await stored(t)).playing, false);

    await t.answer('GET /ui', { value: { version: '3', ads: [], config: { music: '[]' } } });
    await t.emit('ws:ui_changed', null);
    await t.tick(8500);
    await t.untilVisible('[data-block="music"]', false);
  });

  test('a list whose every song fails stops after one try per song', async () => {
    const songs = [1, 2, 3].map((i) => ({ title: 'Hỏng ' + i, url: `${audio.url}/bad-${i}.wav` }));
    const t = await openLobby(songs);
    await t.untilVisible('[data-block="music"]');
    const base = audio.log.length;
    await t.page.getByRole('button', { name: 'Phát', exact: true }).click();
    await t.untilText('#toast', 'Không tải được nhạc từ máy chủ');
    await wait(500);
    const tried = audio.log.slice(base);
    assert.deepEqual([...new Set(tried)].sort(), ['/bad-1.wav', '/bad-2.wav', '/bad-3.wav'], `requests: ${tried}`);
    // each song was loaded once (a decoder may read a file in more than one range)
    assert.ok(tried.length <= 6, `requests: ${tried}`);
    assert.equal(await playLabel(t), 'Phát');
    assert.equal((await stored(t)).playing, false);
    const count = audio.log.length;
    await wait(500);
    assert.equal(audio.log.length, count, 'no further tries');
  });

  test('a game start pauses the music; the game end resumes it only when still wanted', async () => {
    const t = await openLobby([{ title: 'Trống trận', url: audio.url + '/ok-1.wav' }]);
    await t.untilVisible('[data-block="music"]');
    assert.equal(await t.page.getByRole('button', { name: 'Bài sau' }).isDisabled(), true, 'one song: no next');
    await t.page.getByRole('button', { name: 'Phát', exact: true }).click();
    await untilLabel(t, 'Tạm dừng');
    await t.untilText('.music-now', '♪ Trống trận');
    assert.equal((await stored(t)).playing, true);

    await t.emit('room:state', { state: 'launching' });
    await untilLabel(t, 'Phát');
    assert.equal((await stored(t)).playing, true, 'a pause for the game keeps the wish');
    await t.emit('game:exited', 'Trận đấu đã kết thúc');
    await untilLabel(t, 'Tạm dừng');

    // the user stops it during the next game: the end of the game leaves it off
    await t.emit('room:state', { state: 'running' });
    await untilLabel(t, 'Phát');
    await t.page.getByRole('button', { name: 'Dừng', exact: true }).click();
    await t.emit('game:exited', 'Trận đấu đã kết thúc');
    await wait(400);
    assert.equal(await playLabel(t), 'Phát');
    assert.equal((await stored(t)).playing, false);

    // logout pauses without forgetting the wish
    await t.page.getByRole('button', { name: 'Phát', exact: true }).click();
    await untilLabel(t, 'Tạm dừng');
    await t.answer('Logout', { value: null });
    await t.page.click('#logout');
    await untilLabel(t, 'Phát');
    assert.equal((await stored(t)).playing, true);
  });

  test('list rules: "//" refused, entries without text title or URL dropped, "/" on the server', async () => {
    const songs = [
      { title: 'Khác máy', url: '//evil.example/a.wav' },
      { title: 7, url: '/n.wav' },
      { title: 'Không có URL' },
      { title: 'FTP', url: 'ftp://x/a.wav' },
      { title: 'Trên máy chủ', url: '/files/d.wav' },
      { title: 'Đầy đủ', url: audio.url + '/ok-2.wav' },
    ];
    // the server address of Init, with a trailing slash that is dropped
    const t = await openLobby(songs, { init: { server: audio.url + '/' } });
    await t.untilVisible('[data-block="music"]');
    assert.deepEqual(await titles(t), ['Trên máy chủ', 'Đầy đủ']);
    const base = audio.log.length;
    await t.page.getByRole('button', { name: 'Trên máy chủ' }).click();
    await untilLabel(t, 'Tạm dừng');
    assert.equal(audio.log[base], '/files/d.wav');
    assert.equal((await stored(t)).url, audio.url + '/files/d.wav');
    // next wraps around the list and keeps playing
    await t.page.getByRole('button', { name: 'Bài sau' }).click();
    await t.untilText('.music-now', '♪ Đầy đủ');
    await t.page.getByRole('button', { name: 'Bài sau' }).click();
    await t.untilText('.music-now', '♪ Trên máy chủ');
    await t.until(() => /\d:\d\d \/ 0:30/.test(document.querySelector('.music-time')?.textContent || ''), true);
  });
});
