// The end-to-end tests' secret scan finds what it is there to find: a
// password in a file (as UTF-8 and JSON-escaped), a live session token by
// its form and the server's answer (and not a file digest of the same
// form), a private key, and a secret on a process's command line.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { missingPrograms, startDevServer } from './e2erig.js';
import { leakedSecrets } from './secrets.js';

const skip = missingPrograms();
const account = { username: 'baomat', password: 'Bí mật-2026' };

describe('the secret scan', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  let dir = '';
  let token = '';

  before(async () => {
    dev = await startDevServer(account);
    const res = await fetch(`${dev.url}/api/v1/auth/login`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(account),
    });
    token = (await res.json()).token;
    assert.match(token, /^[0-9a-f]{64}$/);
    dir = await mkdtemp(path.join(os.tmpdir(), 'vln-secrets-'));
  });

  after(async () => {
    if (dev) await dev.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('finds each kind of leak where it is, and nothing in clean files', async () => {
    const digest = createHash('sha256').update('a game file').digest('hex');
    await mkdir(path.join(dir, 'clean'), { recursive: true });
    await writeFile(path.join(dir, 'clean', 'client.log'), `download ok sha256=${digest}\nlogin ok\n`);
    assert.deepEqual(await leakedSecrets({ dirs: [path.join(dir, 'clean')], passwords: [account.password], server: dev.url, processes: false }), []);

    const leaky = path.join(dir, 'leaky');
    await mkdir(path.join(leaky, 'nested'), { recursive: true });
    await writeFile(path.join(leaky, 'client.log'), `login with ${account.password}\n`);
    await writeFile(path.join(leaky, 'nested', 'state.json'), JSON.stringify({ p: 'Bí mật-2026' }).replace('í', '\\u00ed').replace('ậ', '\\u1ead'));
    await writeFile(path.join(leaky, 'session.txt'), `bearer ${token}\n`);
    await writeFile(path.join(leaky, 'key.pem'), '-----BEGIN NEBULA X25519 PRIVATE KEY-----\nAAAA\n-----END NEBULA X25519 PRIVATE KEY-----\n');
    const found = await leakedSecrets({ dirs: [leaky], passwords: [account.password], server: dev.url, processes: false });
    assert.deepEqual(found.sort(), [
      `a live session token in ${path.join(leaky, 'session.txt')}`,
      `a private key in ${path.join(leaky, 'key.pem')}`,
      `the login password in ${path.join(leaky, 'client.log')}`,
      `the login password in ${path.join(leaky, 'nested', 'state.json')}`,
    ]);
    // A key file the caller allows (the engine's own short-lived one).
    const allowed = await leakedSecrets({ dirs: [leaky], server: dev.url, processes: false, keyFilesAllowed: (f) => f.endsWith('key.pem') });
    assert.deepEqual(allowed, [`a live session token in ${path.join(leaky, 'session.txt')}`]);

    // After logout the same token is dead: no longer a finding.
    const out = await fetch(`${dev.url}/api/v1/auth/logout`, { method: 'POST', headers: { Authorization: `Bearer ${token}` } });
    assert.equal(out.status, 200);
    assert.deepEqual(await leakedSecrets({ dirs: [path.join(leaky, 'nested')], server: dev.url, processes: false }), []);
  });

  test('finds a secret on a running program\'s command line', async () => {
    // argv[0] holds the secret, as a program started with it as an argument would.
    const child = spawn('sleep', ['30'], { argv0: `sleep --password=${account.password}` });
    try {
      await new Promise((r) => setTimeout(r, 100));
      const found = await leakedSecrets({ passwords: [account.password] });
      assert.ok(found.includes(`the login password in command line of process ${child.pid}`), found.join('\n'));
    } finally {
      child.kill();
    }
  });
});
