// The page's calls against the program's bindings table (src/app/bindings.cc),
// both ways: the fake bridge of the page tests offers exactly the bound
// methods, and every script of the page calls only bound methods.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { ROOT } from './harness.js';
import { ROOM_CALLS } from './pagemodules.js';

async function bound() {
  const src = await readFile(path.join(ROOT, 'src/app/bindings.cc'), 'utf8');
  // bind<&App::Name>("Name") or bind<&App::Name>("Name", flags…)
  return new Set([...src.matchAll(/bind<&App::\w+>\("(\w+)"[,)]/g)].map((m) => m[1]));
}

async function fakeDefaults() {
  const src = await readFile(path.join(ROOT, 'tests/web/fakebridge.js'), 'utf8');
  const list = /const METHODS = \[([\s\S]*?)\];/.exec(src);
  assert.ok(list, 'the fake bridge keeps its methods in METHODS');
  return new Set([...list[1].matchAll(/'(\w+)'/g)].map((m) => m[1]));
}

/**
 * App methods a page script names: call('X', …), app.X, typeof app.X, and
 * the names the settings page hands to its ping boxes, which reach the App
 * as app[name].
 */
async function appCalls(file) {
  const src = await readFile(path.join(ROOT, 'web', file), 'utf8');
  return new Set(
    [
      ...src.matchAll(/\bcall\('(\w+)'/g),
      ...src.matchAll(/\bapp\.([A-Z]\w+)/g),
      ...src.matchAll(/\b(?:loadPingBox|wirePingBox)\('(\w+)'/g),
    ].map((m) => m[1]),
  );
}

test('the bindings table is read', async () => {
  const names = await bound();
  for (const name of ['Init', 'Call', 'ChatHistory', 'SendChat', 'DeleteChat', 'MyUserID']) assert.ok(names.has(name), name);
});

test('the fake bridge offers exactly the methods the program binds', async () => {
  const names = await bound();
  const fake = await fakeDefaults();
  assert.deepEqual([...fake].filter((n) => !names.has(n)).sort(), [], 'offered by the fake bridge but not bound');
  assert.deepEqual([...names].filter((n) => !fake.has(n)).sort(), [], 'bound but missing from the fake bridge');
});

test('every page script calls only bound methods', async () => {
  const names = await bound();
  const files = (await readdir(path.join(ROOT, 'web'), { recursive: true })).filter((f) => f.endsWith('.js'));
  let seen = 0;
  for (const file of files) {
    for (const name of await appCalls(file)) {
      seen++;
      assert.ok(names.has(name), `${file} calls ${name}, which the program does not bind`);
    }
  }
  assert.ok(seen > 20, 'the calls were found');
  const shell = await appCalls('app.js');
  for (const name of ['PingOverlay', 'SetPingOverlay', 'PingChat', 'SetPingChat', 'JoinChannel', 'ChooseGameDir']) {
    assert.ok(shell.has(name), `the shell's use of ${name} is seen`);
  }
  for (const name of ROOM_CALLS) assert.ok(names.has(name), name);
});

test('the rooms card names every room call it needs, and offers nothing without them', async () => {
  const src = await readFile(path.join(ROOT, 'web/modules/rooms.js'), 'utf8');
  const listed = /const CALLS = \[([^\]]*)\]/.exec(src);
  assert.ok(listed);
  assert.deepEqual([...listed[1].matchAll(/'(\w+)'/g)].map((m) => m[1]).sort(), [...ROOM_CALLS].sort());
});
