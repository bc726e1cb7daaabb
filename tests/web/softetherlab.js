// @ts-check
// Debian's real SoftEther in the lab of netlab.js: the VPN server on the
// lab's machine, and one VPN client per player machine. Every SoftEther
// program keeps its state in fixed folders (/var/lib, /var/log and /run
// softether) and takes one lock there, so each instance, and each vpncmd
// that talks to it, runs in a mount namespace of its own where those
// folders are private ones of the test. That needs root.
//
// A player's tools are what the client finds on its search path: "vpncmd"
// and "vpnclient" wrappers in a folder of their own. The vpncmd wrapper
// also keeps what the client fed it on standard input (the one command
// that carries the account's password) in a 0600 file of the test, so the
// test knows the password the server issued and can look for it
// everywhere else.

import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export const SOFTETHER_LIB = '/usr/libexec/softether';
const STATE_DIRS = ['/var/lib/softether', '/var/log/softether', '/run/softether'];

/**
 * Why Debian's SoftEther cannot run in the lab here, or '' when it can.
 * @returns {string}
 */
export function softEtherUnavailable() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) {
    return 'needs root (mount namespaces for each SoftEther instance, and the VPN client\'s tap device)';
  }
  for (const program of ['vpnserver/vpnserver', 'vpnclient/vpnclient', 'vpncmd/vpncmd']) {
    if (!existsSync(path.join(SOFTETHER_LIB, program))) {
      return 'needs Debian\'s softether-vpnserver, softether-vpnclient and softether-vpncmd (scripts/setup)';
    }
  }
  if (spawnSync('unshare', ['-m', 'true']).status !== 0) return 'no mount namespace here';
  return '';
}

/** @param {string} s */
const sq = (s) => `'${s.replaceAll("'", "'\\''")}'`;

/** The SoftEther programs of one test run, and their folders. */
export class SoftEtherLab {
  /** @param {string} dir */
  constructor(dir) {
    this.dir = dir;
    this.wrap = path.join(dir, 'wrap');
    this.serverState = path.join(dir, 'server');
    // The VPN server's own vpncmd, as the dev server runs it (its search
    // path starts here).
    this.serverTools = path.join(dir, 'server-tools');
  }

  static async create() {
    const dir = await mkdtemp(path.join(os.tmpdir(), 'vln-e2e-softether-'));
    await chmod(dir, 0o700);
    const lab = new SoftEtherLab(dir);
    for (const d of STATE_DIRS) await mkdir(d, { recursive: true });
    // wrap DIR PROGRAM ARGS…: PROGRAM with DIR's lib, log and run folders
    // in place of SoftEther's own.
    await writeFile(lab.wrap, '#!/bin/sh\nd=$1; shift\nmkdir -p "$d/lib" "$d/log" "$d/run"\n' +
      'exec unshare -m sh -c \'mount --bind "$0/lib" /var/lib/softether && mount --bind "$0/log" /var/log/softether && ' +
      'mount --bind "$0/run" /run/softether && exec "$@"\' "$d" "$@"\n', { mode: 0o755 });
    await mkdir(lab.serverTools);
    await writeFile(path.join(lab.serverTools, 'vpncmd'),
      `#!/bin/sh\nexec ${sq(lab.wrap)} ${sq(lab.serverState)} ${SOFTETHER_LIB}/vpncmd/vpncmd "$@"\n`, { mode: 0o755 });
    return lab;
  }

  /**
   * Starts the VPN server inside the lab's machine and gives it an
   * administrator password, as its operator does (the command from a 0600
   * file, never on a command line).
   * @param {import('./netlab.js').Machine} machine
   * @param {string} adminPassword
   */
  async startServer(machine, adminPassword) {
    this.server = machine;
    await machine.run(this.wrap, this.serverState, `${SOFTETHER_LIB}/vpnserver/vpnserver`, 'start');
    const batch = path.join(this.dir, 'server-batch');
    await writeFile(batch, `ServerPasswordSet ${adminPassword}\n`, { mode: 0o600 });
    // The service answers a moment after its start command returns.
    const deadline = Date.now() + 30000;
    for (;;) {
      try {
        const out = await machine.run(path.join(this.serverTools, 'vpncmd'), 'localhost:5555', '/server', `/IN:${batch}`);
        if (/completed successfully/.test(out)) break;
      } catch (err) {
        if (Date.now() > deadline) throw err;
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    await rm(batch);
  }

  /**
   * A player's VPN client tools, in a folder to put first on the client's
   * search path.
   * @param {string} name
   */
  async playerTools(name) {
    const tools = path.join(this.dir, `${name}-tools`);
    const state = path.join(this.dir, `${name}-client`);
    const fed = path.join(this.dir, `${name}-stdin`);
    await mkdir(tools);
    // Runs with a /cmd: read nothing on their standard input.
    const vpncmd = `${sq(this.wrap)} ${sq(state)} ${SOFTETHER_LIB}/vpncmd/vpncmd "$@"`;
    await writeFile(path.join(tools, 'vpncmd'), '#!/bin/sh\nfor a; do case "$a" in /[cC][mM][dD]:*) ' +
      `exec ${vpncmd};; esac; done\numask 077\ntee -a ${sq(fed)} | ${vpncmd}\n`, { mode: 0o755 });
    await writeFile(path.join(tools, 'vpnclient'),
      `#!/bin/sh\nexec ${sq(this.wrap)} ${sq(state)} ${SOFTETHER_LIB}/vpnclient/vpnclient "$@"\n`, { mode: 0o755 });
    return {
      dir: tools,
      vpncmd: path.join(tools, 'vpncmd'),
      vpnclient: path.join(tools, 'vpnclient'),
      /** What the client fed vpncmd on standard input, all runs together. */
      async fed() {
        return existsSync(fed) ? readFile(fed, 'utf8') : '';
      },
    };
  }

  /** Stops the VPN server (a client's service is stopped by its tools). */
  async stopServer() {
    if (this.server) await this.server.run(this.wrap, this.serverState, `${SOFTETHER_LIB}/vpnserver/vpnserver`, 'stop');
    this.server = undefined;
  }

  async remove() {
    await rm(this.dir, { recursive: true, force: true });
  }
}
