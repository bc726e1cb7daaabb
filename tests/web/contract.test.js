// The page's calls against the program's bindings table (src/app/bindings.cc):
// the fake bridge may not offer by default a room call the program does not
// bind, and the modules that run against the real program (chat, friends,
// profiles, ranking) call only bound methods, or, for the one optional call,
// cope with its absence.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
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

/** App methods a page script names: call('X', …), app.X, typeof app.X. */
async function appCalls(file) {
  const src = await readFile(path.join(ROOT, 'web', file), 'utf8');
  return new Set([...src.matchAll(/\bcall\('(\w+)'/g), ...src.matchAll(/\bapp\.([A-Z]\w+)/g)].map((m) => m[1]));
}

test('the bindings table is read', async () => {
  const names = await bound();
  for (const name of ['Init', 'Call', 'ChatHistory', 'SendChat', 'DeleteChat', 'MyUserID']) assert.ok(names.has(name), name);
});

test('the fake bridge offers a room call by default exactly when the program binds it', async () => {
  const names = await bound();
  const fake = await fakeDefaults();
  for (const name of ROOM_CALLS) {
    assert.equal(fake.has(name), names.has(name), `${name}: bound ${names.has(name)}, offered by the fake bridge ${fake.has(name)}`);
  }
});

test('chat, friends, profile and ranking call only bound methods (CurrentRoom is optional in chat)', async () => {
  const names = await bound();
  const optional = new Set(['CurrentRoom']);
  for (const file of ['modules/chat.js', 'modules/friends.js', 'modules/profile.js', 'modules/ranking.js']) {
    for (const name of await appCalls(file)) {
      assert.ok(names.has(name) || optional.has(name), `${file} calls ${name}, which the program does not bind`);
    }
  }
  // The server calls go through Call, which is bound.
  assert.ok(names.has('Call'));
});

test('the rooms card names every room call it needs, and offers nothing without them', async () => {
  const src = await readFile(path.join(ROOT, 'web/modules/rooms.js'), 'utf8');
  const listed = /const CALLS = \[([^\]]*)\]/.exec(src);
  assert.ok(listed);
  assert.deepEqual([...listed[1].matchAll(/'(\w+)'/g)].map((m) => m[1]).sort(), [...ROOM_CALLS].sort());
});
