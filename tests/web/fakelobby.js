#!/usr/bin/env node
// @ts-check
// The lobby helper's stand-in for the end-to-end tests on Linux, where no
// DirectPlay runs: the same command line and the same event lines on
// standard output, with a TCP session on the DirectPlay port in place of
// the game's. The host opens the session on its machine; a guest looks for
// it at --host until it answers (as the real helper enumerates sessions
// there) and fails with an "error" line when it never does. While the
// "game" runs, each side passes lobby messages of its own on; the game ends
// when a file named "quit" appears in the game folder, which is the test
// closing the game. The command line is written to "lobby-run.json" in the
// game folder for the test to read.

import { existsSync, renameSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const DPLAY_PORT = 47624;
const FIND_LIMIT_MS = 60000;

/** @param {Record<string, unknown>} event */
function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

/** @param {string} message */
function failWith(message) {
  emit({ event: 'error', message });
  process.exit(1);
}

const argv = process.argv.slice(2);
const [mode, ...rest] = argv;
/** @type {Record<string, string>} */
const flags = {};
for (let i = 0; i < rest.length; i += 2) {
  if (!rest[i].startsWith('--') || i + 1 >= rest.length) {
    process.stderr.write(`fakelobby: cannot read the flags: ${JSON.stringify(rest)}\n`);
    process.exit(2);
  }
  flags[rest[i].slice(2)] = rest[i + 1];
}
if ((mode !== 'host' && mode !== 'join') || !flags.dir || !flags.session || !flags.player) {
  process.stderr.write(`fakelobby: usage: host|join --dir D --player P --session S ... (got ${JSON.stringify(argv)})\n`);
  process.exit(2);
}

const runFile = path.join(flags.dir, 'lobby-run.json');
writeFileSync(runFile + '.tmp', JSON.stringify({ argv, pid: process.pid }));
renameSync(runFile + '.tmp', runFile);

/** @param {string} text */
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

/** Runs "the game" until the test closes it. */
function play() {
  emit({ event: 'launched' });
  emit({ event: 'game_started', pid: process.pid });
  const lines = mode === 'host' ? ['chào từ chủ phòng', 'bắt đầu trận'] : ['khách đã vào'];
  lines.forEach((line, i) => emit({ event: 'lobby_msg', data: { flags: i + 1, data: b64(`${flags.player}: ${line}`) } }));
  const quit = path.join(flags.dir, 'quit');
  const timer = setInterval(() => {
    if (!existsSync(quit)) return;
    clearInterval(timer);
    emit({ event: 'exited', pid: process.pid });
    process.exit(0);
  }, 100);
}

if (mode === 'host') {
  emit({ event: 'status', message: 'Đang mở Age of Empires…' });
  const server = net.createServer((socket) => socket.end(flags.session + '\n'));
  server.once('error', (err) => failWith(`không mở được phiên chơi: ${err.message}`));
  server.listen(DPLAY_PORT, '0.0.0.0', play);
} else {
  const host = flags.host || '';
  emit({ event: 'status', message: `Đang tìm trận của chủ phòng (${host})…` });
  const deadline = Date.now() + FIND_LIMIT_MS;
  const attempt = () => {
    let answer = '';
    const socket = net.connect({ host, port: DPLAY_PORT });
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => (answer += chunk));
    socket.on('end', () => {
      if (answer.trim() === flags.session) {
        emit({ event: 'status', message: 'Đang mở Age of Empires…' });
        play();
      } else {
        failWith(`phòng ở ${host} là "${answer.trim()}", không phải "${flags.session}"`);
      }
    });
    socket.on('error', () => {
      if (Date.now() > deadline) failWith(`không tìm thấy trận của chủ phòng ở ${host}`);
      else setTimeout(attempt, 250);
    });
  };
  if (!host) failWith('thiếu địa chỉ chủ phòng');
  else attempt();
}
