// A scan for secrets where others could read them, for the end-to-end
// tests: the login password, a live session token and overlay private keys
// must never appear in the client's files (its log, settings, caches), in
// what the program sends the page (results and events), in what the page
// shows, or in any process's command line (other users of the machine can
// read those in /proc). Session tokens are found by their form (64 hex
// digits) and proven live by asking the server with them, so a leaked token
// is caught without the test knowing it beforehand.

import { readdir, readFile, readlink } from 'node:fs/promises';
import path from 'node:path';

const TOKEN = /(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])/g;
const PRIVATE_KEY = /PRIVATE KEY/;

/**
 * Every regular file below dir, with its bytes as text.
 * @param {string} dir
 * @returns {Promise<{file: string, text: string}[]>}
 */
async function filesBelow(dir) {
  /** @type {{file: string, text: string}[]} */
  const out = [];
  /** @param {string} d */
  async function walk(d) {
    let entries;
    try {
      entries = await readdir(d, { withFileTypes: true });
    } catch {
      return; // gone meanwhile (a runtime folder of a stopped program)
    }
    for (const e of entries) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) await walk(p);
      else if (e.isFile()) {
        try {
          out.push({ file: p, text: (await readFile(p)).toString('latin1') });
        } catch {
          // unreadable or gone: nothing to leak from here
        }
      }
    }
  }
  await walk(dir);
  return out;
}

/**
 * Every process's command line, as /proc shows it to any user; of the
 * processes in the given network namespaces only, when given.
 * @param {Set<string>} [namespaces] links of /proc/PID/ns/net
 */
async function commandLines(namespaces) {
  /** @type {{file: string, text: string}[]} */
  const out = [];
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (namespaces && !namespaces.has(await readlink(`/proc/${pid}/ns/net`))) continue;
      const text = (await readFile(`/proc/${pid}/cmdline`)).toString('latin1').replaceAll('\0', ' ');
      out.push({ file: `command line of process ${pid}`, text });
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

/**
 * Watches the command lines of the processes in the given network
 * namespaces (links of /proc/PID/ns/net: the test's own machines, not the
 * rest of a shared machine) until stop() is called: the moments a
 * short-lived tool runs (vpncmd while a channel is joined) are where a
 * secret on a command line shows, and one look afterwards misses them.
 * stop() gives each distinct command line seen, with the number of sweeps.
 * @param {Iterable<string>} namespaces
 */
export function watchCommandLines(namespaces) {
  const within = new Set(namespaces);
  let stopping = false;
  /** @type {Set<string>} */
  const seen = new Set();
  let sweeps = 0;
  const loop = (async () => {
    while (!stopping) {
      for (const { text } of await commandLines(within)) seen.add(text);
      sweeps++;
      await new Promise((r) => setImmediate(r));
    }
  })();
  return {
    async stop() {
      stopping = true;
      await loop;
      return { lines: [...seen], sweeps };
    },
  };
}

/**
 * The forms a text takes in the places scanned: its UTF-8 bytes (read as
 * latin1, like the files) and its JSON escape.
 * @param {string} secret
 */
function forms(secret) {
  const utf8 = Buffer.from(secret, 'utf8').toString('latin1');
  const escaped = JSON.stringify(secret).slice(1, -1).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return [...new Set([utf8, escaped])];
}

/**
 * Scans and returns what leaked (empty when nothing did), one line per
 * finding naming where.
 * @param {{
 *   dirs?: string[],
 *   files?: string[],
 *   passwords?: string[],
 *   server?: string,
 *   log?: import('./e2erig.js').BridgeLog,
 *   page?: import('playwright-core').Page,
 *   processes?: boolean,
 *   keyFilesAllowed?: (file: string) => boolean,
 * }} opts
 */
export async function leakedSecrets({ dirs = [], files = [], passwords = [], server, log, page, processes = true, keyFilesAllowed = () => false }) {
  /** @type {{file: string, text: string, fromProgram?: boolean}[]} */
  const places = [];
  for (const d of dirs) places.push(...(await filesBelow(d)));
  for (const file of files) places.push({ file, text: (await readFile(file)).toString('latin1') });
  if (processes) places.push(...(await commandLines()));
  if (log) {
    for (const e of log.entries) {
      if (e.answered) places.push({ file: `answer to ${e.method}`, text: Buffer.from(JSON.stringify(e.result ?? e.error ?? null), 'utf8').toString('latin1') });
    }
    for (const e of log.events) places.push({ file: `event ${e.name}`, text: Buffer.from(JSON.stringify(e.payload ?? null), 'utf8').toString('latin1') });
  }
  if (page) {
    const shown = await page.evaluate(() => {
      const inputs = [...document.querySelectorAll('input, textarea')].map((i) => /** @type {HTMLInputElement} */ (i).value);
      return [document.body.innerText, ...inputs].join('\n');
    });
    places.push({ file: 'the page', text: Buffer.from(shown, 'utf8').toString('latin1') });
  }

  /** @type {string[]} */
  const found = [];
  const secrets = passwords.flatMap(forms).filter((s) => s.length >= 4);
  /** @type {Map<string, string>} */
  const candidates = new Map();
  for (const { file, text } of places) {
    for (const s of secrets) if (text.includes(s)) found.push(`the login password in ${file}`);
    if (PRIVATE_KEY.test(text) && !keyFilesAllowed(file)) found.push(`a private key in ${file}`);
    for (const m of text.matchAll(TOKEN)) if (!candidates.has(m[0])) candidates.set(m[0], file);
  }
  if (server) {
    for (const [token, file] of candidates) {
      const res = await fetch(`${server}/api/v1/bootstrap`, { headers: { Authorization: `Bearer ${token}` } });
      await res.arrayBuffer();
      if (res.status === 200) found.push(`a live session token in ${file}`);
    }
  }
  return found;
}
