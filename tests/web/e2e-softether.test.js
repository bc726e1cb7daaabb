// End to end on the SoftEther channel: the dev server runs with
// --softether against Debian's real VPN server in the lab (it makes the
// channel's hub and each joining player's user through vpncmd); two
// players, each running the test bridge (the client's App with the
// built-in page, driven by Chromium) in a network namespace of its own with
// Debian's VPN client private to it, join channel aoe1-vn3 from the page.
// The page shows them connected, each machine has its address on the hub's
// adapter and reaches the other over it; the password the server issued
// for the hub reaches vpncmd only on its standard input and shows nowhere
// else (client files, log, answers, events, the page, any command line
// while vpncmd runs); both leave, the VPN client's account is gone, and
// nothing is left running.
// Needs root (network and mount namespaces, the VPN client's tap device),
// the nebula-free lab tools and Debian's SoftEther packages; skipped with
// the reason otherwise.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { launchBrowser, screenshot } from './harness.js';
import { BridgeLog, missingPrograms, pollUntil, startSoftEtherDevServer, startTestBridge } from './e2erig.js';
import { BRIDGE_IP, NetLab, labUnavailable } from './netlab.js';
import { leakedSecrets, watchCommandLines } from './secrets.js';
import { SoftEtherLab, softEtherUnavailable } from './softetherlab.js';

const skip = missingPrograms() || labUnavailable() || softEtherUnavailable();
if (skip) console.log(`e2e softether: skipped, ${skip}`);

const players = [
  { username: 'an', password: 'Mật khẩu của An 1' },
  { username: 'binh', password: 'Mật khẩu của Bình 2' },
];
const CHANNEL = 3; // aoe1-vn3, the seeded SoftEther channel
const HUB = 'aoe1-vn3';

// Bounds for what involves the VPN programs on a busy machine; each is
// waited on, never slept through. A join may wait out the client's own
// 30-second session wait.
const WAIT = 60000;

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

/**
 * The password of vpncmd's "AccountPasswordSet" command among the lines
 * the client fed it, in vpncmd's quoting ("" for ").
 * @param {string} fed
 */
function passwordFed(fed) {
  const m = fed.match(/^AccountPasswordSet AOE-VLN "\/PASSWORD:((?:[^"]|"")*)" \/TYPE:standard$/m);
  return m ? m[1].replaceAll('""', '"') : '';
}

describe('two players on the SoftEther channel through the page, with Debian\'s VPN server and clients', { skip: skip || false, timeout: 300000 }, () => {
  /** @type {NetLab} */
  let lab;
  /** @type {SoftEtherLab} */
  let soft;
  /** @type {Awaited<ReturnType<typeof startSoftEtherDevServer>> | undefined} */
  let dev;
  /**
   * @typedef {{account: {username: string, password: string}, machine: import('./netlab.js').Machine,
   *   tools: Awaited<ReturnType<SoftEtherLab['playerTools']>>,
   *   client: Awaited<ReturnType<typeof startTestBridge>>, browser: import('playwright-core').Browser,
   *   page: import('playwright-core').Page, log: BridgeLog, errors: Error[], joined?: any, vpnPassword?: string}} Player
   */
  /** @type {Player[]} */
  const joined = [];
  // Hex: vpncmd would take a leading "-" for an option.
  const adminPassword = randomBytes(12).toString('hex');
  let failed = '';

  /**
   * A step that builds on the ones before: after a failed one the rest
   * are skipped instead of each waiting out its bound.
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
   * @param {Player} p
   * @param {string} method
   * @param {...unknown} args
   */
  function call(p, method, ...args) {
    return p.page.evaluate(([m, a]) => /** @type {any} */ (window).vln.app[m](...a), /** @type {[string, unknown[]]} */ ([method, args]));
  }

  /** @param {Player} p */
  async function hubAddress(p) {
    const out = await p.machine.run('ip', '-4', '-o', 'addr', 'show', 'dev', 'vpn_vln').catch(() => '');
    const m = out.match(/inet (\d+\.\d+\.\d+\.\d+)\//);
    return m ? m[1] : '';
  }

  before(async () => {
    lab = await NetLab.start();
    soft = await SoftEtherLab.create();
    const machines = [await lab.addPlayer(), await lab.addPlayer()];
    await soft.startServer(lab.lab, adminPassword);
    dev = await startSoftEtherDevServer(lab.lab, BRIDGE_IP, players, {
      env: { ...process.env, PATH: `${soft.serverTools}:${process.env.PATH}` },
      adminPassword,
    });
    for (const [i, account] of players.entries()) {
      const machine = machines[i];
      const tools = await soft.playerTools(`player${i + 1}`);
      const client = await startTestBridge(dev.url, { PATH: `${tools.dir}:${process.env.PATH}` }, machine);
      const browser = await launchBrowser(machine.enter());
      const context = await browser.newContext({ viewport: { width: 1240, height: 780 }, locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh' });
      context.setDefaultTimeout(WAIT);
      const page = await context.newPage();
      /** @type {Error[]} */
      const errors = [];
      page.on('pageerror', (err) => errors.push(err));
      const log = new BridgeLog(page);
      joined.push({ account, machine, tools, client, browser, page, log, errors });
      await page.goto(client.url, { waitUntil: 'domcontentloaded' });
      await page.locator('#login:not([hidden]), #main:not([hidden])').first().waitFor();
    }
  });

  after(async () => {
    // Whatever a failed step left behind goes with the namespaces.
    for (const p of joined) await p.browser.close().catch(() => {});
    for (const p of joined) await p.client.stop().catch(() => {});
    for (const p of joined) await p.machine.run(p.tools.vpnclient, 'stop').catch(() => {});
    if (dev) await dev.stop().catch(() => {});
    if (soft) await soft.stopServer().catch(() => {});
    if (lab) await lab.stop();
    if (soft) await soft.remove();
  });

  step('both join aoe1-vn3 from the page: connected on the hub, each with its address, the password nowhere but vpncmd\'s input', async () => {
    for (const p of joined) {
      await p.page.locator('#login-user').fill(p.account.username);
      await p.page.locator('#login-pass').fill(p.account.password);
      await p.page.locator('#login-pass').press('Enter');
      await p.page.locator('#main').waitFor();
    }
    for (const p of joined) {
      // Every command line of the lab is watched while the join runs the
      // VPN client's tools.
      const watch = watchCommandLines([lab.lab, ...lab.players].map((m) => m.ns));
      let lines;
      try {
        await p.page.locator(`#channel-list [data-channel="${CHANNEL}"] button`).click();
        const join = await p.log.answered('JoinChannel', { timeout: WAIT });
        assert.equal(join.error, undefined, `${p.account.username}: ${join.error}`);
        p.joined = join.result;
      } finally {
        ({ lines } = await watch.stop());
      }
      assert.equal(p.joined.channel.id, CHANNEL);
      assert.equal(p.joined.vpn.provider, 'softether');
      assert.equal(p.joined.vpn.hub, HUB);
      assert.equal(p.joined.vpn.server, BRIDGE_IP);
      assert.match(p.joined.vpn.ip, /^10\.77\.3\.\d+$/);
      assert.ok(!p.joined.vpn.password, 'no password reaches the page');

      // The client gave vpncmd the server's password on its standard
      // input; the watch saw vpncmd's runs, none with a password on its
      // command line.
      p.vpnPassword = passwordFed(await p.tools.fed());
      assert.ok(p.vpnPassword.length >= 8, `the password reached vpncmd's input:\n${await p.tools.fed()}`);
      const vpncmds = lines.filter((l) => l.includes('vpncmd/vpncmd '));
      // A sweep may miss a short run, never all of a dozen.
      assert.ok(vpncmds.length >= 3, `the watch saw vpncmd run:\n${vpncmds.join('\n')}`);
      for (const l of lines) {
        assert.ok(!l.includes(p.vpnPassword), `the hub password on a command line: ${l.replace(p.vpnPassword, '<password>')}`);
        assert.doesNotMatch(l, /\/PASSWORD:(?!\*\*\*)/i);
      }

      const status = await call(p, 'NetworkStatus');
      assert.deepEqual(status, { connected: true, provider: 'softether', hub: HUB, ip: p.joined.vpn.ip });
      // The status row of the page: connected, with the hub address.
      await p.page.locator('#st-conn.ok', { hasText: 'Đã kết nối' }).waitFor();
      await p.page.locator('#st-ip', { hasText: p.joined.vpn.ip }).waitFor();
      // The machine has the address on the VPN client's adapter.
      assert.equal(await hubAddress(p), p.joined.vpn.ip);
    }
    assert.notEqual(joined[0].joined.vpn.ip, joined[1].joined.vpn.ip);
    assert.notEqual(joined[0].vpnPassword, joined[1].vpnPassword, 'each join has a password of its own');
    await joined[0].page.locator('[data-block="status"]').scrollIntoViewIfNeeded();
    await screenshot(joined[0].page, 'e2e-softether-joined');
  });

  step('each reaches the other over the hub', async () => {
    for (const [i, p] of joined.entries()) {
      const other = joined[1 - i];
      // The only way to the other's hub address is the adapter.
      await until(`ping ${other.joined.vpn.ip} from ${p.account.username}'s machine`,
        () => p.machine.run('ping', '-c', '1', '-W', '2', '-I', 'vpn_vln', other.joined.vpn.ip).then(() => true));
    }
  });

  step('the hub passwords and the login passwords show nowhere: files, log, answers, events, the page, command lines', async () => {
    const secrets = joined.flatMap((p) => [p.account.password, /** @type {string} */ (p.vpnPassword)]);
    for (const p of joined) {
      const leaks = await leakedSecrets({ dirs: [p.client.dir], passwords: secrets, log: p.log, page: p.page });
      assert.deepEqual(leaks, [], p.account.username);
    }
  });

  step('both leave: the VPN client\'s account is gone, no tool of ours runs on', async () => {
    for (const p of joined) {
      await p.page.locator('#btn-leave').click();
      const leave = await p.log.answered('LeaveChannel', { timeout: WAIT });
      assert.equal(leave.error, undefined);
      assert.deepEqual(await call(p, 'NetworkStatus'), { connected: false, provider: '' });
      await p.page.locator('#st-channel', { hasText: 'Chưa vào kênh' }).waitFor();
      const accounts = await p.machine.run(p.tools.vpncmd, 'localhost', '/client', '/cmd:AccountList');
      assert.doesNotMatch(accounts, /AOE-VLN/);
      // Left running: the VPN client's service (the system's, as on
      // Windows), the client program and its browser; no vpncmd.
      assert.deepEqual(p.machine.strangers().filter((s) => /vpncmd/.test(s)), []);
      assert.deepEqual(p.errors, []);
    }
  });

  test('closing the clients, the VPN services and the server leaves no process behind', async (t) => {
    if (failed) {
      t.skip(`after the failed step "${failed}"`);
      return;
    }
    for (const p of joined) await p.browser.close();
    for (const p of joined) {
      const { code, signal } = await p.client.program.stop();
      assert.equal(signal ?? code, 0, p.client.program.tail());
      await p.machine.run(p.tools.vpnclient, 'stop');
    }
    await /** @type {{stop: () => Promise<void>}} */ (dev).stop();
    dev = undefined;
    await soft.stopServer();
    for (const m of [lab.lab, ...lab.players]) {
      await until(`${m.name}: nothing left running`, () => (m.strangers().length === 0 ? true : undefined), 10000)
        .catch(() => assert.deepEqual(m.strangers(), [], `${m.name}: still running`));
    }
  });
});
