// End to end, two players on two machines: each runs the test bridge (the
// client's App with the built-in page, driven by Chromium as the player
// would) in a network namespace of its own; the dev server issues real
// overlay credentials and runs the channel's lighthouse in a third. Both
// join the same channel over the real nebula engine, one creates a room,
// the other sees it arrive and joins it, both games start through the
// lobby helper's stand-in (tests/web/fakelobby.js, the same command line
// and event lines as the real helper), the guest finds the host's session
// at the host's overlay address, each measures the other over the overlay
// (the ping on the page against ICMP over the same path, the reports on the
// server) and sees the peer turn "relayed" once the direct path between the
// two machines is cut, the host starts the ranked match, the games' lobby
// messages reach the server, the games end, the result is reported and
// confirmed, both leave, and nothing is left running.
// Needs network namespaces (root, or user namespaces) and the nebula
// programs; skipped with the reason otherwise.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { ROOT, launchBrowser, screenshot } from './harness.js';
import { BridgeLog, missingPrograms, pollUntil, startOverlayDevServer, startTestBridge } from './e2erig.js';
import { BRIDGE_IP, NetLab, labUnavailable } from './netlab.js';
import { leakedSecrets, watchCommandLines } from './secrets.js';

const skip = missingPrograms() || labUnavailable();
if (skip) console.log(`e2e rooms: skipped, ${skip}`);

const FAKE_HELPER = path.join(ROOT, 'tests/web/fakelobby.js');
const host = { username: 'an', password: 'Mật khẩu của An 1' };
const guest = { username: 'binh', password: 'Mật khẩu của Bình 2' };
const admin = { username: 'quantri', password: 'Quản trị 2025!', admin: true };
const ROOM_NAME = 'Trận thử 1v1';

// Bounds for what involves the engines and the programs on a busy machine;
// each is waited on, never slept through.
const WAIT = 45000;

/**
 * Polls fn until it gives a value that is not undefined (pollUntil), by
 * default within WAIT.
 * @template T
 * @param {string} what
 * @param {() => Promise<T | undefined> | T | undefined} fn
 * @param {number} [limit]
 * @returns {Promise<T>}
 */
const until = (what, fn, limit = WAIT) => pollUntil(what, fn, limit);

describe('two players in two network namespaces over the real overlay', { skip: skip || false, timeout: 300000 }, () => {
  /** @type {NetLab} */
  let lab;
  /** @type {Awaited<ReturnType<typeof startOverlayDevServer>> | undefined} */
  let dev;
  /**
   * @typedef {{account: {username: string, password: string}, machine: import('./netlab.js').Machine,
   *   client: Awaited<ReturnType<typeof startTestBridge>>, browser: import('playwright-core').Browser,
   *   page: import('playwright-core').Page, log: BridgeLog, errors: Error[], joined?: any, launch?: any}} Player
   */
  /** @type {Player[]} */
  const players = [];
  /** @type {any} */
  let room;
  // The steps build on each other: after a failed one the rest are skipped
  // instead of each waiting out its bound.
  let failed = '';

  /**
   * @param {string} name
   * @param {() => Promise<void>} fn
   */
  function step(name, fn) {
    test(name, async (t) => {
      if (failed) {
        t.skip(`after the failed step "${failed}"`);
        return;
      }
      try {
        await fn();
      } catch (err) {
        failed = name;
        throw err;
      }
    });
  }

  /**
   * Asks the dev server from inside the lab, as an administrator's browser
   * there would.
   * @param {string} method
   * @param {string} target
   * @param {{token?: string, body?: unknown}} [opts]
   */
  async function server(method, target, { token, body } = {}) {
    const args = ['-s', '-X', method, '-w', '\n%{http_code}', '-H', 'Content-Type: application/json'];
    if (token) args.push('-H', `Authorization: Bearer ${token}`);
    if (body !== undefined) args.push('--data-binary', JSON.stringify(body));
    const out = await lab.lab.run('curl', ...args, `${/** @type {{url: string}} */ (dev).url}/api/v1${target}`);
    const cut = out.lastIndexOf('\n');
    return { status: Number(out.slice(cut + 1)), body: JSON.parse(out.slice(0, cut) || 'null') };
  }

  /**
   * A bound method called through the page's bridge, as the page calls it.
   * @param {Player} p
   * @param {string} method
   * @param {...unknown} args
   */
  function call(p, method, ...args) {
    return p.page.evaluate(([m, a]) => /** @type {any} */ (window).vln.app[m](...a), /** @type {[string, unknown[]]} */ ([method, args]));
  }

  /**
   * The App events the page has received since the login, of one name.
   * @param {Player} p
   * @param {string} name
   * @returns {Promise<any[]>}
   */
  function seen(p, name) {
    return p.page.evaluate((n) => /** @type {any} */ (window).__seen.filter((/** @type {any} */ e) => e.name === n).map((/** @type {any} */ e) => e.payload), name);
  }

  /** @param {Player} p */
  async function lobbyRun(p) {
    return until(`${p.account.username}'s lobby helper ran`, async () => {
      const file = path.join(p.client.gameDir, 'lobby-run.json');
      return existsSync(file) ? JSON.parse(await readFile(file, 'utf8')) : undefined;
    });
  }

  /**
   * Waits for a "room:state" of the given status and gives all of them.
   * @param {Player} p
   * @param {string} status
   */
  async function roomState(p, status) {
    return until(`${p.account.username}: room:state ${status}`, async () => {
      const states = await seen(p, 'room:state');
      return states.some((s) => s.status === status) ? states : undefined;
    });
  }

  /** @param {Player} p */
  async function adapterAddress(p) {
    const out = await p.machine.run('ip', '-4', '-o', 'addr', 'show', 'dev', 'LangVelmora').catch(() => '');
    const m = out.match(/inet (\d+\.\d+\.\d+\.\d+)\//);
    return m ? m[1] : '';
  }

  before(async () => {
    lab = await NetLab.start();
    const machines = [await lab.addPlayer(), await lab.addPlayer()];
    dev = await startOverlayDevServer(lab.lab, BRIDGE_IP, [host, guest, admin]);
    for (const [i, account] of [host, guest].entries()) {
      const machine = machines[i];
      const client = await startTestBridge(dev.url, { VLN_TEST_HELPER: FAKE_HELPER }, machine);
      const browser = await launchBrowser(machine.enter());
      const context = await browser.newContext({ viewport: { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
      context.setDefaultTimeout(WAIT);
      const page = await context.newPage();
      /** @type {Error[]} */
      const errors = [];
      page.on('pageerror', (err) => errors.push(err));
      const log = new BridgeLog(page);
      players.push({ account, machine, client, browser, page, log, errors });
      await page.goto(client.url, { waitUntil: 'domcontentloaded' });
      await page.locator('#login:not([hidden]), #main:not([hidden])').first().waitFor();
    }
  });

  after(async () => {
    // Whatever a failed step left behind goes with the namespaces.
    for (const p of players) await p.browser.close().catch(() => {});
    for (const p of players) await p.client.stop().catch(() => {});
    if (dev) await dev.stop().catch(() => {});
    if (lab) await lab.stop();
  });

  step('both log in and join the same channel over the real engine; each status tells the truth', async () => {
    for (const p of players) {
      assert.deepEqual(await call(p, 'NetworkStatus'), { connected: false, provider: '' }, 'not in a channel yet');
      await p.page.locator('#login-user').fill(p.account.username);
      await p.page.locator('#login-pass').fill(p.account.password);
      await p.page.locator('#login-pass').press('Enter');
      await p.page.locator('#main').waitFor();
      await p.page.evaluate(() => {
        const w = /** @type {any} */ (window);
        w.__seen = [];
        for (const name of ['rooms', 'room:state', 'room:closed', 'game:exited', 'channel:left', 'progress', 'net:stats']) {
          w.vln.on(name, (/** @type {unknown} */ payload) => w.__seen.push({ name, payload }));
        }
      });
    }
    // One after the other, as two players would: each click is the page's
    // own channel button. The lab's command lines are watched meanwhile:
    // neither the overlay key nor a password may stand on one, even for
    // the moment a tool runs.
    const watch = watchCommandLines([lab.lab, ...lab.players].map((m) => m.ns));
    try {
      await joinBoth();
    } finally {
      const { lines } = await watch.stop();
      assert.ok(lines.some((l) => /nebula -config /.test(l)), 'the watch saw the engines start');
      for (const l of lines) {
        assert.doesNotMatch(l, /PRIVATE KEY/, l);
        for (const a of [host, guest, admin]) assert.ok(!l.includes(a.password), l);
      }
    }
    assert.notEqual(players[0].joined.vpn.ip, players[1].joined.vpn.ip);
  });

  async function joinBoth() {
    for (const p of players) {
      await p.page.locator('#channel-list [data-channel="1"] button').click();
      const join = await p.log.answered('JoinChannel', { timeout: WAIT });
      assert.equal(join.error, undefined, `${p.account.username}: ${join.error}`);
      p.joined = join.result;
      assert.equal(p.joined.channel.id, 1);
      assert.equal(p.joined.vpn.provider, 'nebula');
      assert.match(p.joined.vpn.ip, /^10\.77\.1\.\d+$/);
      assert.ok(!p.joined.vpn.password, 'no password reaches the page');
      const status = await call(p, 'NetworkStatus');
      assert.equal(status.connected, true, JSON.stringify(status));
      assert.equal(status.provider, 'nebula');
      assert.equal(status.ip, p.joined.vpn.ip);
      // The machine itself has the address on the adapter.
      assert.equal(await adapterAddress(p), p.joined.vpn.ip);
      await p.page.locator('#st-ip', { hasText: p.joined.vpn.ip }).waitFor();
    }
  }

  step('the host creates a room; the guest sees it in its rooms update and joins it', async () => {
    const [h, g] = players;
    const hostIP = h.joined.vpn.ip;
    await h.page.locator('[data-action="new"]').click();
    await h.page.locator('#room-form input[name="name"]').fill(ROOM_NAME);
    await h.page.locator('#room-form select[name="max"]').selectOption('2');
    await h.page.locator('#room-form button[type="submit"]').click();
    const create = await h.log.answered('CreateRoom', { timeout: WAIT });
    assert.equal(create.error, undefined, create.error);
    assert.deepEqual(create.args, [ROOM_NAME, 2, '']);
    h.launch = create.result;
    room = h.launch.room;
    assert.equal(h.launch.mode, 'host');
    assert.equal(h.launch.host_ip, hostIP, 'guests are sent to the host\'s overlay address');
    assert.deepEqual(room.members.map((/** @type {any} */ m) => m.ip), [hostIP]);

    const update = await until('the guest\'s rooms update with the new room', async () =>
      (await seen(g, 'rooms')).find((u) => u.channel_id === 1 && (u.rooms || []).some((/** @type {any} */ r) => r.id === room.id)));
    const listed = update.rooms.find((/** @type {any} */ r) => r.id === room.id);
    assert.equal(listed.name, ROOM_NAME);
    assert.equal(listed.host_ip, hostIP);

    await g.page.locator(`[data-action="join"][data-id="${room.id}"]`).click();
    const join = await g.log.answered('JoinRoom', { timeout: WAIT });
    assert.equal(join.error, undefined, join.error);
    assert.deepEqual(join.args, [room.id, '']);
    g.launch = join.result;
    assert.equal(g.launch.mode, 'join');
    assert.equal(g.launch.host_ip, hostIP);
    assert.deepEqual(g.launch.room.members.map((/** @type {any} */ m) => [m.name, m.ip]), [
      [host.username, hostIP],
      [guest.username, g.joined.vpn.ip],
    ]);
    for (const p of players) assert.equal((await call(p, 'CurrentRoom'))?.room?.id, room.id);
  });

  step('both games start with the room\'s command line; the guest finds the host at its overlay address', async () => {
    const [h, g] = players;
    const hostIP = h.joined.vpn.ip;
    const common = (/** @type {Player} */ p) => ['--dir', p.client.gameDir, '--exe', 'Empiresx.exe', '--args', '',
      '--player', p.account.username, '--session', ROOM_NAME, '--max', '2'];
    assert.deepEqual((await lobbyRun(h)).argv, ['host', ...common(h)]);
    assert.deepEqual((await lobbyRun(g)).argv, ['join', ...common(g), '--host', hostIP]);

    // The host's address answers from the guest's machine: over the
    // adapter, the only way there.
    await until(`ping ${hostIP} from the guest's machine`, () => g.machine.run('ping', '-c', '1', '-W', '1', hostIP).then(() => true));

    // "running" on the guest comes after its helper found the host's
    // session on the DirectPlay port at the host's overlay address.
    const hostStates = await roomState(h, 'running');
    const guestStates = await roomState(g, 'running');
    const shown = (/** @type {any[]} */ states) => states.map((s) => [s.status, s.message]);
    assert.deepEqual(shown(hostStates), [
      ['starting', 'Đang mở Age of Empires…'],
      ['starting', 'Đang vào màn hình chọn quân…'],
      ['running', 'Game đang chạy'],
    ]);
    assert.deepEqual(shown(guestStates), [
      ['starting', `Đang tìm trận của chủ phòng (${hostIP})…`],
      ['starting', 'Đang mở Age of Empires…'],
      ['starting', 'Đang vào màn hình chọn quân…'],
      ['running', 'Game đang chạy'],
    ]);
    for (const [p, mode] of /** @type {[Player, string][]} */ ([[h, 'host'], [g, 'join']])) {
      for (const s of await seen(p, 'room:state')) {
        assert.equal(s.room.id, room.id);
        assert.equal(s.mode, mode);
      }
      const status = await call(p, 'NetworkStatus');
      assert.equal(status.connected, true, JSON.stringify(status));
      assert.equal(status.ip, p.joined.vpn.ip);
      assert.match(status.detail ?? '', /với 1 người/, 'one tunnel, to the other player');
      await p.page.locator('.room-status', { hasText: 'Game đang chạy' }).waitFor();
    }
    await screenshot(h.page, 'e2e-rooms-host');
    await screenshot(g.page, 'e2e-rooms-guest');
  });

  step('while the engines run, secrets stay where they belong: the overlay key only in the 0600 engine configuration', async () => {
    for (const p of players) {
      const runtime = path.join(p.client.dir, 'run');
      /** @type {string[]} */
      const keyFiles = [];
      // The engine's configuration (and its admin key) lives in a 0700
      // folder of the runtime folder, 0600, only until the engine has read
      // it; a key anywhere else, or in a file others could read, is a leak.
      const keyFilesAllowed = (/** @type {string} */ file) => {
        const dir = path.dirname(file);
        if (path.dirname(dir) !== runtime || !/^vln-nebula-[0-9a-f]+$/.test(path.basename(dir))) return false;
        keyFiles.push(file);
        try {
          return (statSync(file).mode & 0o777) === 0o600 && (statSync(dir).mode & 0o777) === 0o700;
        } catch {
          return true; // removed since it was read: the engine has it
        }
      };
      const leaks = await leakedSecrets({
        dirs: [p.client.dir],
        passwords: [host.password, guest.password, admin.password],
        log: p.log,
        page: p.page,
        keyFilesAllowed,
      });
      assert.deepEqual(leaks, [], p.account.username);
      // The engine runs with its configuration's name on its command line,
      // nothing more.
      const engine = p.machine.strangers().filter((s) => /nebula -config /.test(s));
      assert.equal(engine.length, 1, p.machine.strangers().join('\n'));
      assert.match(engine[0], /nebula -config \S+\/vln-nebula-[0-9a-f]+\/config\.yml $/);
      // Once the engine runs, its configuration has left the disk.
      assert.deepEqual(readdirSync(runtime).filter((n) => n.startsWith('vln-nebula-')), [], `${p.account.username}: ${keyFiles.join(', ')}`);
    }
  });

  /**
   * The other player of the room as p sees it: user id and overlay address.
   * @param {Player} p
   */
  function otherOf(p) {
    const other = /** @type {Player} */ (players.find((x) => x !== p));
    // The guest's launch lists both members.
    const member = players[1].launch.room.members.find((/** @type {any} */ m) => m.name === other.account.username);
    assert.ok(member, `${other.account.username} is a member of the room`);
    return { player: other, id: /** @type {number} */ (member.user_id), ip: /** @type {string} */ (other.joined.vpn.ip) };
  }

  /**
   * The last "net:stats" of p's page that grades the given peer and passes
   * the test, waited for.
   * @param {Player} p
   * @param {number} peer
   * @param {(n: any) => boolean} ok
   * @param {number} [limit]
   */
  async function graded(p, peer, ok, limit = WAIT) {
    return until(`${p.account.username}: net:stats for user ${peer}`, async () => {
      const last = (await seen(p, 'net:stats')).at(-1);
      const n = last && last.room_id === room.id ? (last.report.peers || []).find((/** @type {any} */ x) => x.user_id === peer) : undefined;
      return n && ok(n) ? { stats: last, peer: n } : undefined;
    }, limit);
  }

  /**
   * The mean ICMP round trip from p's machine to ip over the overlay, with
   * datagrams close to the probe's size (16 bytes of payload, the least
   * that carries ping's time stamp; the probe has 9).
   * @param {Player} p
   * @param {string} ip
   */
  async function icmpAverage(p, ip) {
    const out = await p.machine.run('ping', '-q', '-n', '-c', '30', '-i', '0.2', '-s', '16', ip);
    const m = out.match(/= [\d.]+\/([\d.]+)\/[\d.]+\/[\d.]+ ms/);
    assert.ok(m, out);
    return Number(m[1]);
  }

  /**
   * The administrator's view of the room's network reports, waited for
   * until every player's passes the test.
   * @param {(report: any, p: Player) => boolean} ok
   * @param {number} [limit]
   */
  async function serverReports(ok, limit = WAIT) {
    const login = await server('POST', '/auth/login', { body: { username: admin.username, password: admin.password } });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    return until('the network reports on the server', async () => {
      const r = await server('GET', `/admin/rooms/${room.id}/net`, { token: login.body.token });
      assert.equal(r.status, 200, JSON.stringify(r.body));
      const all = players.map((p) => r.body.reports.find((/** @type {any} */ x) => x.username === p.account.username));
      return all.every((x, i) => x && ok(x.report, players[i])) ? all : undefined;
    }, limit);
  }

  step('each measures the other over the overlay: the page shows the ping of the real path, the server has the reports', async () => {
    for (const p of players) {
      const other = otherOf(p);
      let { stats, peer } = await graded(p, other.id, (n) => n.level === 'good');
      // The round trip of the same path by the system's ping, over the
      // seconds whose answers the next report averages (its last 8). On a
      // machine shared with builds one window can catch a stall on one side
      // only, so a few windows are tried; a wrong figure (another path,
      // another unit) misses every one. How close the two come on a quiet
      // path is bench/probe_bench's business.
      /** @type {string[]} */
      const tries = [];
      let icmp = 0;
      for (let round = 0; round < 5; round++) {
        const earlier = (await seen(p, 'net:stats')).length;
        icmp = await icmpAverage(p, other.ip);
        ({ stats, peer } = await until(`${p.account.username}: a net:stats after the ICMP run`, async () => {
          const all = await seen(p, 'net:stats');
          const last = all.length > earlier ? all.at(-1) : undefined;
          const n = last && (last.report.peers || []).find((/** @type {any} */ x) => x.user_id === other.id);
          return n ? { stats: last, peer: n } : undefined;
        }));
        tries.push(`probe ${peer.ping_ms} ms / ICMP ${icmp} ms`);
        if (peer.level === 'good' && peer.ping_ms >= 1 && Math.abs(peer.ping_ms - icmp) <= 5) break;
      }
      assert.ok(peer.ping_ms >= 1 && Math.abs(peer.ping_ms - icmp) <= 5, `${p.account.username}: ${tries.join(', ')}`);
      assert.deepEqual({ ...peer, ping_ms: 0 }, { user_id: other.id, ping_ms: 0, loss: 0, level: 'good' });
      assert.equal(stats.report.level, 'good');
      assert.equal(stats.report.ping_ms, peer.ping_ms);

      // The member chip of the room panel: level, ping and path. Its ping
      // is the member's own report when the server has passed one on (the
      // same path, measured from the other end), else this side's.
      const chip = p.page.locator(`.room-panel .member[data-user="${other.id}"]`);
      await chip.locator('.net.good').waitFor();
      await until(`${p.account.username}: the chip shows a measured ping`, async () => {
        const text = (await chip.textContent()) ?? '';
        const shown = Number(text.match(/· (\d+) ms$/)?.[1] ?? 0);
        const update = (await seen(p, 'rooms')).at(-1);
        const member = update?.rooms?.find((/** @type {any} */ r) => r.id === room.id)?.members?.find((/** @type {any} */ m) => m.user_id === other.id);
        const mine = (await seen(p, 'net:stats')).at(-1)?.report?.peers?.find((/** @type {any} */ x) => x.user_id === other.id);
        return shown >= 1 && (shown === member?.ping_ms || shown === mine?.ping_ms) ? true : undefined;
      });
      assert.match((await chip.getAttribute('title')) ?? '', /Đường truyền: trực tiếp/);
      assert.equal(await chip.evaluate((el) => el.classList.contains('relayed')), false);
    }
    await screenshot(players[0].page, 'e2e-rooms-net');

    const reports = await serverReports((r, p) => (r.peers || []).some((/** @type {any} */ n) => n.user_id === otherOf(p).id && n.level === 'good'));
    for (const [i, p] of players.entries()) {
      const r = reports[i].report;
      assert.equal(r.level, 'good');
      assert.deepEqual(r.peers.map((/** @type {any} */ n) => [n.user_id, n.level, n.relayed ?? false]), [[otherOf(p).id, 'good', false]]);
      assert.ok(r.ping_ms >= 1 && r.ping_ms < 50, JSON.stringify(r));
    }
  });

  step('cutting the direct path between the two machines turns the peer "relayed", on the page and on the server', async () => {
    // Each machine loses its route to the other's underlay address, as the
    // engine's own namespace tests do; both still reach the lighthouse and
    // its relay on the lab's bridge.
    const cuts = players.map((p, i) => [p, `10.99.0.${3 - i}/32`]);
    for (const [p, to] of /** @type {[Player, string][]} */ (cuts)) await p.machine.run('ip', 'route', 'add', 'blackhole', to);
    try {
      // The engines notice the dead tunnel, drop it, and handshake again
      // through the relay; the monitor keeps probing all along.
      for (const p of players) {
        const other = otherOf(p);
        await graded(p, other.id, (n) => n.relayed === true && n.level !== 'lost', 120000);
        const chip = p.page.locator(`.room-panel .member[data-user="${other.id}"].relayed`);
        await chip.waitFor();
        assert.match((await chip.getAttribute('title')) ?? '', /Đường truyền: qua relay/);
      }
      await screenshot(players[0].page, 'e2e-rooms-relayed');
      const status = await call(players[0], 'NetworkStatus');
      assert.match(status.detail ?? '', /qua máy chủ với 1 người/, JSON.stringify(status));
      await serverReports((r, p) => (r.peers || []).some((/** @type {any} */ n) => n.user_id === otherOf(p).id && n.relayed === true), 30000);
    } finally {
      for (const [p, to] of /** @type {[Player, string][]} */ (cuts)) await p.machine.run('ip', 'route', 'del', 'blackhole', to).catch(() => '');
    }
  });

  step('the host starts the ranked match from the room card; the guest sees the room playing', async () => {
    const [h, g] = players;
    // The server marks the room playing, and the guest's rooms update
    // says so.
    await h.page.locator('[data-action="playing"]').click();
    const mark = await h.log.answered('MarkRoomPlaying', { timeout: WAIT });
    assert.equal(mark.error, undefined, mark.error);
    assert.deepEqual(mark.args, [true]);
    await until('the guest\'s rooms update with the room playing', async () =>
      (await seen(g, 'rooms')).find((u) => (u.rooms || []).some((/** @type {any} */ r) => r.id === room.id && r.status === 'playing')));
  });

  step('the games\' lobby messages reach the server, where an administrator reads them', async () => {
    const login = await server('POST', '/auth/login', { body: { username: admin.username, password: admin.password } });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    const token = login.body.token;
    const messages = await until('three game messages on the server', async () => {
      const r = await server('GET', `/admin/rooms/${room.id}/game-messages`, { token });
      return r.status === 200 && r.body.messages.length >= 3 ? r.body.messages : undefined;
    });
    const got = messages
      .map((/** @type {any} */ m) => [m.username, m.flags, Buffer.from(m.data, 'base64').toString('utf8')])
      .sort((/** @type {any} */ a, /** @type {any} */ b) => (a[0] + a[1]).localeCompare(b[0] + b[1]));
    assert.deepEqual(got, [
      [host.username, 1, `${host.username}: chào từ chủ phòng`],
      [host.username, 2, `${host.username}: bắt đầu trận`],
      [guest.username, 1, `${guest.username}: khách đã vào`],
    ]);
  });

  step('the games end: each side sees it, leaves the room, and the helpers are gone', async () => {
    for (const p of players) await writeFile(path.join(p.client.gameDir, 'quit'), '');
    for (const p of players) {
      const states = await roomState(p, 'ended');
      assert.deepEqual(states.at(-1), { room: states[0].room, mode: states[0].mode, status: 'ended', message: 'Game đã đóng' });
      await until(`${p.account.username}: game:exited`, async () => ((await seen(p, 'game:exited')).length === 1 ? true : undefined));
      assert.deepEqual(await seen(p, 'game:exited'), ['Game đã đóng']);
      await until(`${p.account.username}: no current room`, async () => ((await call(p, 'CurrentRoom')) === null ? true : undefined));
      assert.deepEqual(p.machine.strangers().filter((s) => s.includes('fakelobby')), []);
    }
    // The host left, so the room is gone on the server too.
    const rooms = await until('the room closed on the server', async () => {
      const update = await call(players[1], 'ListRooms');
      return (update.rooms || []).length === 0 ? update : undefined;
    });
    assert.equal(rooms.channel_id, 1);
    // Still in the channel, on the virtual LAN.
    for (const p of players) assert.equal((await call(p, 'NetworkStatus')).connected, true);
  });

  step('the ranked match the host started asks for its result: the host reports, the guest confirms', async () => {
    const [h, g] = players;
    const report = h.page.locator('.match-dialog.report');
    await report.waitFor({ timeout: WAIT });
    await screenshot(h.page, 'e2e-rooms-result');
    await report.locator('#winner-team').selectOption('1');
    await report.locator('.dialog-actions .btn.primary').click();
    await report.waitFor({ state: 'hidden' });
    // The guest is asked to confirm what the host reported (its own report
    // dialog, if it came first, is put off).
    const confirm = g.page.locator('.match-dialog.result .dialog-actions .btn.primary');
    await until('the guest is asked to confirm', async () => {
      if (await confirm.isVisible()) return true;
      const own = g.page.locator('.match-dialog.report .dialog-actions .btn.ghost', { hasText: 'Để sau' });
      if (await own.isVisible()) await own.click();
      return undefined;
    });
    await confirm.click();
    // The confirmed result: a victory for the host, a defeat for the guest.
    for (const [p, tone, title] of /** @type {[Player, string, string][]} */ ([[h, 'victory', 'CHIẾN THẮNG!'], [g, 'defeat', 'THẤT BẠI']])) {
      const result = p.page.locator(`.match-dialog.result.${tone}`);
      await result.waitFor({ timeout: WAIT });
      assert.equal(await result.locator('h2').textContent(), title);
      if (p === h) await screenshot(p.page, 'e2e-rooms-victory');
      await result.locator('.dialog-actions .btn', { hasText: 'Đóng' }).click();
      await p.page.locator('#modal').waitFor({ state: 'hidden' });
    }
  });

  step('both leave the channel: status, adapter and engine say so', async () => {
    for (const p of players) {
      await p.page.locator('#btn-leave').click();
      const leave = await p.log.answered('LeaveChannel', { timeout: WAIT });
      assert.equal(leave.error, undefined);
      assert.deepEqual(await call(p, 'NetworkStatus'), { connected: false, provider: '' });
      assert.equal(await adapterAddress(p), '');
      assert.deepEqual(p.machine.strangers().filter((s) => /nebula/.test(s)), [], 'no engine left');
      assert.deepEqual(await seen(p, 'channel:left'), [], 'nothing failed on the way');
      assert.deepEqual(p.errors, []);
    }
  });

  test('closing the clients and the server leaves no process behind', async () => {
    for (const p of players) await p.browser.close();
    for (const p of players) {
      const { code, signal } = await p.client.program.stop();
      assert.equal(signal ?? code, 0, p.client.program.tail());
    }
    await /** @type {{stop: () => Promise<void>}} */ (dev).stop();
    dev = undefined;
    for (const m of [lab.lab, ...lab.players]) assert.deepEqual(m.strangers(), [], `${m.name}: still running`);
  });
});
