// @ts-check
// Machines of their own for the end-to-end tests that run the real overlay
// engine: a private network namespace (the "lab") with a bridge 10.99.0.1/24
// where the dev server and its lighthouses listen, and one network
// namespace per player wired to that bridge (player i at 10.99.0.(i+2)),
// each of which gets its own "LangVelmora" adapter from its client's
// engine. Nothing of the machine's own network is touched: as root the lab
// is a plain network namespace; otherwise a user namespace of our own owns
// it. Namespaces are held by a sleeping process each and vanish with it;
// every other process is started inside one through nsenter.

import { execFile, execFileSync, spawnSync } from 'node:child_process';
import { accessSync, constants, readdirSync, readlinkSync } from 'node:fs';
import { promisify } from 'node:util';
import { Program } from './e2erig.js';

const run = promisify(execFile);
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
const NS_LIMIT_MS = 10000;

/**
 * Why the lab cannot be built on this machine, or '' when it can.
 * @returns {string}
 */
export function labUnavailable() {
  if (process.platform !== 'linux') return 'network namespaces need Linux';
  for (const tool of ['unshare', 'nsenter', 'ip', 'ping', 'curl', 'nebula', 'nebula-cert']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) return `${tool} is not installed (scripts/setup)`;
  }
  if (!asRoot) {
    // Each player's engine makes its adapter through the tun device.
    try {
      accessSync('/dev/net/tun', constants.R_OK | constants.W_OK);
    } catch {
      return '/dev/net/tun is not open to this user';
    }
  }
  const probe = spawnSync('unshare', asRoot ? ['-n', 'true'] : ['-Urn', 'true']);
  if (probe.status !== 0) return `no network namespace for this user: ${String(probe.stderr).trim()}`;
  return '';
}

/** @param {number} pid */
function netOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/ns/net`);
  } catch {
    return '';
  }
}

/**
 * A sleeping process in a new network namespace, started with the given
 * prefix (nsenter into the lab, or nothing), once its namespace exists.
 * @param {string} name
 * @param {string[]} prefix
 * @param {string[]} unshare
 */
async function holder(name, prefix, unshare) {
  const argv = [...prefix, 'unshare', ...unshare, '--', 'sleep', 'infinity'];
  const p = new Program(name, argv[0], argv.slice(1), process.env);
  const deadline = Date.now() + NS_LIMIT_MS;
  for (;;) {
    // Once the process is sleep, every namespace step before it is done.
    const pid = p.child.pid;
    let exe = '';
    try {
      exe = pid ? readlinkSync(`/proc/${pid}/exe`) : '';
    } catch {
      // not there yet
    }
    if (pid && exe.endsWith('/sleep')) return { program: p, pid, ns: netOf(pid) };
    if (p.child.exitCode !== null || Date.now() > deadline) {
      await p.stop().catch(() => {});
      throw new Error(`${name}: no namespace:\n${p.tail()}`);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** One namespace of the lab: its holder and how to run things inside it. */
export class Machine {
  /**
   * @param {string} name
   * @param {{program: Program, pid: number, ns: string}} held
   */
  constructor(name, held) {
    this.name = name;
    this.holder = held.program;
    this.pid = held.pid;
    this.ns = held.ns;
  }

  /**
   * The command line that runs file with args inside this namespace.
   * @param {string} file
   * @param {string[]} args
   */
  argv(file, args) {
    return [...this.enter(), '--', file, ...args];
  }

  /** The nsenter command that enters this namespace. */
  enter() {
    return asRoot ? ['nsenter', `--net=/proc/${this.pid}/ns/net`] : ['nsenter', '-t', String(this.pid), '-U', '-n', '--preserve-credentials'];
  }

  /**
   * Runs a short command inside; fails with its output when it fails.
   * @param {string} file
   * @param {string[]} args
   */
  async run(file, ...args) {
    const [cmd, ...rest] = this.argv(file, args);
    try {
      const { stdout } = await run(cmd, rest, { timeout: 30000 });
      return stdout;
    } catch (err) {
      const e = /** @type {{stdout?: string, stderr?: string, message: string}} */ (err);
      throw new Error(`${this.name}: ${file} ${args.join(' ')}: ${e.message}\n${e.stdout ?? ''}${e.stderr ?? ''}`, { cause: err });
    }
  }

  /**
   * Starts a long-running program inside.
   * @param {string} name
   * @param {string} file
   * @param {string[]} args
   * @param {NodeJS.ProcessEnv} [env]
   */
  start(name, file, args, env = process.env) {
    const [cmd, ...rest] = this.argv(file, args);
    return new Program(name, cmd, rest, env);
  }

  /** Process ids living in this namespace, its holder included. */
  processes() {
    /** @type {number[]} */
    const pids = [];
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      if (netOf(Number(entry)) === this.ns) pids.push(Number(entry));
    }
    return pids;
  }

  /** What the processes besides the holder are, for messages. */
  strangers() {
    return this.processes()
      .filter((pid) => pid !== this.pid)
      .map((pid) => {
        try {
          return `${pid}: ${execFileSync('cat', [`/proc/${pid}/cmdline`]).toString().replaceAll('\0', ' ')}`;
        } catch {
          return `${pid}: (gone)`;
        }
      });
  }
}

export const BRIDGE_IP = '10.99.0.1';

/** The lab with its bridge, and the players' machines on it. */
export class NetLab {
  /** @param {Machine} lab */
  constructor(lab) {
    this.lab = lab;
    /** @type {Machine[]} */
    this.players = [];
  }

  static async start() {
    const lab = new Machine('lab', await holder('lab', [], asRoot ? ['-n'] : ['-Urn']));
    const self = new NetLab(lab);
    // A test process that ends without stop() (a crash, an interrupted run)
    // still takes every process of its namespaces with it: the engines the
    // clients started are no children of ours.
    process.once('exit', () => self.killAll());
    try {
      await lab.run('ip', 'link', 'set', 'lo', 'up');
      await lab.run('ip', 'link', 'add', 'vlnbr0', 'type', 'bridge');
      await lab.run('ip', 'addr', 'add', `${BRIDGE_IP}/24`, 'dev', 'vlnbr0');
      await lab.run('ip', 'link', 'set', 'vlnbr0', 'up');
    } catch (err) {
      await self.stop();
      throw err;
    }
    return self;
  }

  /** A player's machine on the bridge, at 10.99.0.(i+2). */
  async addPlayer() {
    const i = this.players.length;
    const m = new Machine(`player${i + 1}`, await holder(`player${i + 1}`, this.lab.enter(), ['-n']));
    this.players.push(m);
    const veth = `vlnv${i}`;
    await this.lab.run('ip', 'link', 'add', veth, 'type', 'veth', 'peer', 'name', 'eth0', 'netns', String(m.pid));
    await this.lab.run('ip', 'link', 'set', veth, 'master', 'vlnbr0');
    await this.lab.run('ip', 'link', 'set', veth, 'up');
    await m.run('ip', 'link', 'set', 'lo', 'up');
    await m.run('ip', 'addr', 'add', `10.99.0.${i + 2}/24`, 'dev', 'eth0');
    await m.run('ip', 'link', 'set', 'eth0', 'up');
    return m;
  }

  /** Kills every process in the lab's namespaces, holders included. */
  killAll() {
    for (const m of [...this.players, this.lab]) {
      for (const pid of m.processes()) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
  }

  /** Ends every namespace: whatever still runs inside is killed with it. */
  async stop() {
    this.killAll();
    for (const m of [...this.players, this.lab]) await m.holder.exited;
  }
}
