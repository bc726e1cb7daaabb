// The Windows client program itself, zera-velmora.exe, with its real
// Win32/WebView2 window, under wine64 in the Wine stage's prefix against
// the dev server. Wine has no WebView2 runtime: the stand-in runtime
// (tests/webview2/standin.cc), installed by scripts/wine-test where an
// Evergreen runtime lives, is found and started by the program as a real
// one is. The stand-in plays the page from a script (navigations, requests,
// the bridge's messages) and logs what the runtime saw; each case asserts
// on that log, on the program's client.log and on its exit code. The
// program shows its window on an Xvfb display of this test's own.
//
// scripts/test runs the Wine stage (which builds the program and the
// stand-in, makes the prefix and installs the stand-in) before the page
// stage; without them this file is skipped. It changes the prefix for its
// run (the program's settings folder, the system's http and https
// handlers, the stand-in's install for the case without a runtime) and
// puts it back, so it must not run beside another Wine run of that prefix.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { constants, existsSync, statSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { ROOT } from './harness.js';
import { DEVSERVER, Program, startDevServer, devApi, shown, usable, wineProfile } from './e2erig.js';

const run = promisify(execFile);

const WINDOWS_BUILD = process.env.VLN_WINDOWS_BUILD ? path.resolve(process.env.VLN_WINDOWS_BUILD) : path.join(ROOT, 'build/windows');
const EXE = path.join(WINDOWS_BUILD, 'bin/zera-velmora.exe');
const FAKETOOL = path.join(WINDOWS_BUILD, 'bin/vln_faketool.exe');
const STANDIN = path.join(WINDOWS_BUILD, 'webview2-standin/EmbeddedBrowserWebView.dll');
const INSTALL = path.join(ROOT, 'tests/webview2/install-standin');
const PREFIX = path.join(WINDOWS_BUILD, 'wineprefix');
const WINE = process.env.VLN_WINE || '/usr/lib/wine/wine64';
const WINESERVER = path.join(path.dirname(WINE), 'wineserver');
const INSTALLED = path.join(PREFIX, 'drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application');
const SHOTS = path.join(ROOT, 'build/artifacts');

// The page's own address on Windows (kPageOrigin in src/shell/bridge.h).
const ORIGIN = 'https://app.zeravelmora.invalid';
const TITLE = 'Zera Velmora 0.1.1';
// A run of the program: its start under Wine, the page's steps, its
// shutdown. Bounds, never slept through.
const RUN_LIMIT = 120000;

/** The first of the programs that is not on PATH, or ''. @param {string[]} names */
function missingTool(names) {
  const dirs = (process.env.PATH || '').split(':');
  return names.find((n) => !dirs.some((d) => usable(path.join(d, n), constants.X_OK))) || '';
}

/** Why this file cannot run, or '' when everything is there. */
function missing() {
  if (!usable(DEVSERVER, constants.X_OK)) return `not built: ${shown(DEVSERVER)} (build the native targets first)`;
  for (const f of [EXE, FAKETOOL, STANDIN]) {
    if (!usable(f, constants.R_OK)) return `not built: ${shown(f)} (scripts/wine-test builds it)`;
  }
  if (!usable(WINE, constants.X_OK)) return `no Wine loader ${WINE} (scripts/setup installs it)`;
  if (!usable(path.join(PREFIX, '.vln-ready'), constants.R_OK)) return `no Wine prefix in ${shown(PREFIX)} (scripts/wine-test makes it)`;
  if (!existsSync(INSTALLED)) return `the stand-in runtime is not installed in ${shown(PREFIX)} (scripts/wine-test installs it)`;
  const tool = missingTool(['Xvfb', 'xwininfo', 'import', 'xdotool']);
  if (tool) return `no ${tool} (scripts/setup installs it)`;
  return '';
}

const skip = missing();
if (skip) console.log(`e2e window windows: skipped, ${skip}`);

/** A Linux path as the Windows program sees it (Wine's Z: is /). @param {string} p */
const winPath = (p) => `Z:${p.replaceAll('/', '\\')}`;


const player = { username: 'thanhtam', password: 'Mưa ngâu-2027!' };
// Another player, who sees at the server whether the first is online.
const observer = { username: 'baolong', password: 'Sương sớm-2028#' };

/**
 * The lines of the stand-in's log that start with word (and a space).
 * @param {string[]} log @param {string} word
 */
const lines = (log, word) => log.filter((l) => l.startsWith(`${word} `));

/**
 * The answers the page heard, by call id, from the log's "expect ok" lines.
 * @param {string[]} log
 */
function answers(log) {
  /** @type {Map<number, {result?: any, error?: string}>} */
  const byId = new Map();
  for (const l of lines(log, 'expect ok')) {
    const m = JSON.parse(l.slice('expect ok '.length));
    if (typeof m.id === 'number') byId.set(m.id, m);
  }
  return byId;
}

/**
 * One response as the stand-in logged it: "<what> <status> <reason>
 * headers=<json> length=<n> head=<json>", what being "fetch URI" or
 * "navigate URI loaded".
 * @param {string[]} log @param {string} what
 */
function response(log, what) {
  const prefix = `${what} `;
  const l = log.find((x) => x.startsWith(prefix) && / headers=\{/.test(x));
  assert.ok(l, `no "${what}" in the stand-in's log:\n${log.join('\n')}`);
  const m = l.slice(prefix.length).match(/^(\d+) (.*?) headers=(\{.*\}) length=(\d+) head=(".*")$/);
  assert.ok(m, `not a response line: ${l}`);
  return { status: Number(m[1]), reason: m[2], headers: JSON.parse(m[3]), length: Number(m[4]), head: JSON.parse(m[5]) };
}

/** Every page response carries the page's policy and is never cached. @param {{headers: Record<string, string>}} r */
function assertPagePolicy(r) {
  assert.equal(r.headers['Cache-Control'], 'no-store');
  const csp = r.headers['Content-Security-Policy'] || '';
  // Script only from the page's own files: no inline script, no eval,
  // nothing remote.
  assert.match(csp, /(^|; )script-src 'self'(;|$)/);
  assert.match(csp, /(^|; )default-src 'self'(;|$)/);
  assert.match(csp, /(^|; )object-src 'none'(;|$)/);
}

describe('the Windows program\'s window under Wine with the stand-in WebView2 runtime', { skip: skip || false }, () => {
  /** @type {Awaited<ReturnType<typeof startDevServer>>} */
  let dev;
  /** @type {import('node:child_process').ChildProcess | undefined} */
  let xvfb;
  let display = '';
  let work = '';
  let settings = '';
  let userName = '';
  /** The system's http and https handlers as the prefix had them. */
  /** @type {Record<string, string>} */
  const handlers = {};
  /** Where the recorders of the system's browser write what they were asked to open. */
  const opened = { http: '', https: '' };
  let runs = 0;
  /** The player's channels as the server has them. */
  /** @type {{name: string}[]} */
  let channels = [];
  let playerID = 0;
  let observerToken = '';

  const wineEnv = () => {
    const e = { ...process.env, WINEPREFIX: PREFIX, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=', DISPLAY: display, VLN_SERVER: dev.url };
    delete e.WAYLAND_DISPLAY;
    delete e.VLN_WV2_SCRIPT;
    delete e.VLN_WV2_LOG;
    delete e.VLN_TEST_DIALOG_LOG;
    delete e.VLN_TEST_DIALOG_ANSWER;
    delete e.VLN_DEVTOOLS;
    return e;
  };

  /** @param {string[]} args */
  const reg = (args) => run(WINE, ['reg', ...args], { env: wineEnv(), timeout: 30000 });

  /**
   * Starts the program with a script for the stand-in.
   * @param {string[]} script the stand-in's actions, one a line
   * @param {Record<string, string>} [extra] more of the program's environment
   */
  async function start(script, extra = {}) {
    const n = ++runs;
    const scriptFile = path.join(work, `script-${n}.txt`);
    const logFile = path.join(work, `standin-${n}.log`);
    await writeFile(scriptFile, script.join('\n') + '\n');
    const env = { ...wineEnv(), VLN_WV2_SCRIPT: winPath(scriptFile), VLN_WV2_LOG: winPath(logFile), ...extra };
    const program = new Program(`zera-velmora.exe #${n}`, WINE, [EXE], env);
    return { program, logFile, started: Date.now() };
  }

  /**
   * Waits for the program to end by itself within the bound; returns its
   * exit code, the stand-in's log and client.log.
   * @param {{program: Program, logFile: string, started: number}} p
   */
  async function finish(p) {
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), RUN_LIMIT)));
    const how = await Promise.race([p.program.exited, late]);
    clearTimeout(timer);
    const log = existsSync(p.logFile) ? (await readFile(p.logFile, 'utf8')).split('\n').filter(Boolean) : [];
    const clientLog = existsSync(path.join(settings, 'client.log')) ? await readFile(path.join(settings, 'client.log'), 'utf8') : '';
    if (!how) {
      await p.program.stop('SIGKILL').catch(() => {});
      assert.fail(`${p.program.name} did not end within ${RUN_LIMIT} ms\nstand-in:\n${log.join('\n')}\nclient.log:\n${clientLog}`);
    }
    const { code, signal } = /** @type {{code: number | null, signal: string | null}} */ (how);
    return { code: signal ?? code, log, clientLog, took: Date.now() - p.started, out: p.program.out };
  }

  /** @param {string[]} script @param {Record<string, string>} [extra] */
  async function runProgram(script, extra) {
    return finish(await start(script, extra));
  }

  /** Waits until the stand-in's log has a line that starts with text. @param {string} file @param {string} text */
  async function logged(file, text) {
    const deadline = Date.now() + RUN_LIMIT;
    for (;;) {
      const log = existsSync(file) ? await readFile(file, 'utf8') : '';
      if (log.split('\n').some((l) => l.startsWith(text))) return;
      if (Date.now() > deadline) assert.fail(`no "${text}" in the stand-in's log within ${RUN_LIMIT} ms:\n${log}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  /** The X windows with the given title (ours unless given), with their sizes. */
  async function ourWindows(title = TITLE) {
    const { stdout } = await run('xwininfo', ['-root', '-tree', '-display', display]);
    return stdout
      .split('\n')
      .map((l) => l.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/))
      .filter((m) => m && m[2] === title)
      .map((m) => ({ id: m[1], width: Number(m[3]), height: Number(m[4]), line: m[0].trim() }));
  }

  /**
   * Starts the program without the dialog seam: the question about the
   * runtime must really show (a message box titled "Zera Velmora") and
   * stay, and the player's "No" (the N key) must end the program with 2.
   */
  async function askedForReal() {
    const p = await start([`document 60000 ${ORIGIN}/index.html`, 'close']);
    let ended = false;
    p.program.exited.then(() => (ended = true));
    /** @type {Awaited<ReturnType<typeof ourWindows>>} */
    let boxes = [];
    const deadline = Date.now() + 30000;
    while (!ended && Date.now() < deadline) {
      boxes = await ourWindows('Zera Velmora');
      if (boxes.length > 0) break;
      await new Promise((res) => setTimeout(res, 100));
    }
    if (boxes.length > 0) {
      // A question the player can answer stays until answered.
      await new Promise((res) => setTimeout(res, 1500));
      boxes = await ourWindows('Zera Velmora');
    }
    if (boxes.length > 0) await run('xdotool', ['key', 'n'], { env: { ...process.env, DISPLAY: display } });
    const r = await finish(p);
    return { ...r, boxes };
  }

  /** The common ground of every run that got its window: nothing the runtime would have refused to do. @param {Awaited<ReturnType<typeof finish>>} r */
  function assertClean(r) {
    assert.deepEqual(r.log.filter((l) => l.startsWith('FAIL')), [], r.log.join('\n'));
    assert.deepEqual(lines(r.log, 'network request'), [], 'nothing went to the network');
    assert.deepEqual(lines(r.log, 'popup'), [], 'no popup was opened');
    assert.equal(r.code, 0, `exit code\n${r.clientLog}\n${r.out}`);
  }

  before(async () => {
    dev = await startDevServer(player, observer);
    const auth = await devApi(dev.url, '/auth/login', { method: 'POST', body: player });
    playerID = auth.user.id;
    channels = (await devApi(dev.url, '/bootstrap', { token: auth.token })).channels;
    await devApi(dev.url, '/auth/logout', { method: 'POST', token: auth.token });
    observerToken = (await devApi(dev.url, '/auth/login', { method: 'POST', body: observer })).token;
    work = await mkdtemp(path.join(os.tmpdir(), 'vln-e2e-window-windows-'));

    // A display of our own: the program opens a real window.
    xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    display = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20000);
      xvfb?.stdio[3]?.on('data', (d) => {
        text += d;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(`:${text.trim()}`);
        }
      });
    });

    // The program's settings of an earlier run go (the prefix is the test's).
    const home = wineProfile(PREFIX);
    userName = home.name;
    settings = path.join(home.dir, 'AppData/Roaming/LangVelmora');
    await rm(settings, { recursive: true, force: true });

    // The system's browser is a recorder: the Windows tools' stand-in under
    // a name of its own, which writes the address it was given. One for
    // http and one for https, so each scheme's hand-over shows apart.
    const browser = path.join(PREFIX, 'drive_c/vln-test/browser');
    await rm(browser, { recursive: true, force: true });
    await mkdir(browser, { recursive: true });
    for (const scheme of /** @type {const} */ (['http', 'https'])) {
      const key = `HKLM\\Software\\Classes\\${scheme}\\shell\\open\\command`;
      const { stdout } = await reg(['query', key, '/ve']);
      const old = stdout.match(/REG_SZ\s+(.*\S)\s*$/m);
      assert.ok(old, `no handler of ${scheme} in the prefix: ${stdout}`);
      // A run cut short left its recorder in place: Wine's own handler is
      // what the prefix had before it.
      handlers[scheme] = old[1].includes('vln-test') ? '"C:\\windows\\system32\\winebrowser.exe" "%1"' : old[1];
      await copyFile(FAKETOOL, path.join(browser, `open-${scheme}.exe`));
      opened[scheme] = path.join(browser, `${scheme}.txt`);
      await writeFile(path.join(browser, `open-${scheme}.script`), `args C:\\vln-test\\browser\\${scheme}.txt\n`);
      await reg(['add', key, '/ve', '/d', `"C:\\vln-test\\browser\\open-${scheme}.exe" "%1"`, '/f']);
    }
  });

  after(async () => {
    for (const [scheme, value] of Object.entries(handlers)) {
      await reg(['add', `HKLM\\Software\\Classes\\${scheme}\\shell\\open\\command`, '/ve', '/d', value, '/f']).catch(() => {});
    }
    // Whatever a case left behind: the stand-in back in place.
    if (!existsSync(INSTALLED)) await run(INSTALL, ['install', STANDIN], { env: { ...wineEnv(), VLN_WINE: WINE } }).catch(() => {});
    await run(WINESERVER, ['-w'], { env: { ...process.env, WINEPREFIX: PREFIX }, timeout: 30000 }).catch(() => {});
    await rm(path.join(PREFIX, 'drive_c/vln-test'), { recursive: true, force: true });
    if (settings) await rm(settings, { recursive: true, force: true });
    if (xvfb) xvfb.kill();
    if (dev) await dev.stop();
    if (work) await rm(work, { recursive: true, force: true });
  });

  test('the page and its files come from the program\'s resource handler, with its policy; 404 and 403 too', async () => {
    const r = await runProgram([
      `document 60000 ${ORIGIN}/index.html`,
      `fetch ${ORIGIN}/app.js`,
      `fetch ${ORIGIN}/style.css`,
      `fetch ${ORIGIN}/img/emblem.png`,
      `fetch ${ORIGIN}/no-such-file.js`,
      // The browser resolves these climbs before the program sees them.
      `fetch ${ORIGIN}/%2e%2e/config.json`,
      `fetch ${ORIGIN}/img/../../index.html`,
      // These reach the program as they are: an encoded slash or
      // backslash is not a path separator to the browser.
      `fetch ${ORIGIN}/img%2F..%2F..%2Fconfig.json`,
      `fetch ${ORIGIN}/..%5Cconfig.json`,
      'close',
    ]);
    assertClean(r);
    // The runtime was started with the program's own user data folder.
    assert.deepEqual(lines(r.log, 'environment'), [`environment C:\\users\\${userName}\\AppData\\Roaming\\LangVelmora\\webview`]);
    assert.match(r.clientLog, /window: web view runtime 138\.0\.3351\.48 \(.*EmbeddedBrowserWebView\.dll\)/);

    // Only our origin is answered by the program, and the bridge script is
    // in place before the first document: filter and script come before
    // the first navigation.
    const filter = r.log.indexOf(`filter ${ORIGIN}/* 0`);
    const script = r.log.findIndex((l) => l.startsWith('add script 1 '));
    const navigate = r.log.findIndex((l) => l.startsWith(`navigate ${ORIGIN}/index.html `));
    assert.ok(filter >= 0 && script >= 0 && navigate > filter && navigate > script, r.log.join('\n'));
    assert.deepEqual(lines(r.log, 'filter'), [`filter ${ORIGIN}/* 0`], 'no other address is handed to the program');
    assert.ok(r.log.includes('visible 1'), 'the page area is shown');

    const index = response(r.log, `navigate ${ORIGIN}/index.html loaded`);
    assert.equal(index.status, 200);
    assert.equal(index.headers['Content-Type'], 'text/html; charset=utf-8');
    assertPagePolicy(index);
    assert.match(index.head, /^<!doctype html>/i);
    // The document ran the bridge script, which posts and listens through
    // window.chrome.webview; then the navigation completed.
    const ran = lines(r.log, 'script');
    assert.equal(ran.length, 1, r.log.join('\n'));
    assert.match(ran[0], /posts=yes listens=yes$/);
    assert.ok(r.log.indexOf(ran[0]) > navigate);
    assert.ok(r.log.includes(`completed ${ORIGIN}/index.html success=1 error=0`));

    const files = [
      ['app.js', 'text/javascript; charset=utf-8'],
      ['style.css', 'text/css; charset=utf-8'],
      ['img/emblem.png', 'image/png'],
    ];
    for (const [name, type] of files) {
      const f = response(r.log, `fetch ${ORIGIN}/${name}`);
      assert.equal(f.status, 200, name);
      assert.equal(f.headers['Content-Type'], type, name);
      assertPagePolicy(f);
      // The page's own file, whole.
      assert.equal(f.length, statSync(path.join(ROOT, 'web', name)).size, name);
    }
    const png = response(r.log, `fetch ${ORIGIN}/img/emblem.png`);
    assert.equal(png.head.slice(1, 4), 'PNG');

    const none = response(r.log, `fetch ${ORIGIN}/no-such-file.js`);
    assert.equal(none.status, 404);
    assert.equal(none.reason, 'Not Found');
    assertPagePolicy(none);
    // What the browser made of the plain climbs: files of the page's root.
    const resolved = response(r.log, `fetch ${ORIGIN}/config.json`);
    assert.equal(resolved.status, 404, 'no config.json among the page files');
    assertPagePolicy(resolved);
    assert.equal(response(r.log, `fetch ${ORIGIN}/index.html`).length, index.length);
    for (const climb of [`${ORIGIN}/img%2F..%2F..%2Fconfig.json`, `${ORIGIN}/..%5Cconfig.json`]) {
      const refused = response(r.log, `fetch ${climb}`);
      assert.equal(refused.status, 403, climb);
      assert.equal(refused.reason, 'Forbidden');
      assertPagePolicy(refused);
      assert.doesNotMatch(refused.head, /token|game_dir/);
    }
    // The settings the window turns off for a page of its own.
    for (const s of ['AreDevToolsEnabled 0', 'AreDefaultContextMenusEnabled 0', 'AreHostObjectsAllowed 0', 'IsStatusBarEnabled 0',
      'AreBrowserAcceleratorKeysEnabled 0', 'IsPasswordAutosaveEnabled 0', 'IsGeneralAutofillEnabled 0']) {
      assert.ok(r.log.includes(`setting ${s}`), `setting ${s}:\n${r.log.join('\n')}`);
    }
    assert.match(r.clientLog, /window: developer tools off/);
  });

  test('the bridge: Init, a refused login in Vietnamese, an unknown method, the login with its bootstrap, then a live event', async () => {
    const r = await runProgram([
      `document 60000 ${ORIGIN}/index.html`,
      `post . {"id":1,"method":"Init","args":[]}`,
      `expect 20000 "id":1,"result"`,
      `post . {"id":2,"method":"Login","args":["${player.username}","sai mật khẩu",false]}`,
      'expect 30000 "id":2,"error"',
      `post . {"id":3,"method":"NoSuchMethod","args":[]}`,
      'expect 20000 "id":3,"error"',
      `post . {"id":4,"method":"Login","args":["${player.username}","${player.password}",false]}`,
      'expect 30000 "id":4,"result"',
      'expect 30000 {"event":"realtime","payload":true}',
      'close',
    ], { VLN_TRACE_BRIDGE: '1' });
    assertClean(r);
    const a = answers(r.log);
    const init = a.get(1);
    assert.ok(init && init.result && typeof init.result === 'object', r.log.join('\n'));
    assert.equal(init.result.has_token, false, 'a fresh client has no stored session');

    const refused = a.get(2);
    assert.ok(refused, r.log.join('\n'));
    assert.equal(refused.result, undefined);
    assert.match(String(refused.error), /sai tên đăng nhập hoặc mật khẩu/);

    assert.equal(a.get(3)?.error, 'unknown method NoSuchMethod');

    const login = a.get(4);
    assert.ok(login && login.result, r.log.join('\n'));
    assert.equal(login.result.user.username, player.username);
    assert.deepEqual(
      login.result.channels.map((/** @type {{name: string}} */ c) => c.name),
      channels.map((c) => c.name),
      'the bootstrap lists the server\'s channels',
    );
    assert.ok(r.log.includes('expect ok {"event":"realtime","payload":true}'));

    // What the program logs of the calls: names and failures, never the
    // password.
    assert.match(r.clientLog, /bridge: page call Init/);
    assert.match(r.clientLog, /page call Login: .*sai tên đăng nhập hoặc mật khẩu/);
    assert.match(r.clientLog, /page call NoSuchMethod: unknown method NoSuchMethod/);
    assert.equal(r.clientLog.includes(player.password), false);
  });

  test('what the page must not do: a foreign page, a foreign frame, a new window; addresses go to the system\'s browser', async () => {
    await rm(opened.http, { force: true });
    await rm(opened.https, { force: true });
    const r = await runProgram([
      `document 60000 ${ORIGIN}/index.html`,
      // The program is up (App started with the window) before the page
      // tries anything.
      `post . {"id":1,"method":"Init","args":[]}`,
      `expect 20000 "id":1,"result"`,
      'navigate http://evil.example/phish.html',
      'frame https://ads.example/frame.html',
      'newwindow https://community.example/news?id=7&x=1',
      'newwindow javascript:alert(1)',
      `document 1000 ${ORIGIN}/index.html`,
      // Nothing moved the page: our document still answers.
      `post . {"id":9,"method":"Init","args":[]}`,
      `expect 20000 "id":9,"result"`,
      'close',
    ]);
    assertClean(r);
    assert.ok(r.log.includes('navigate http://evil.example/phish.html cancelled'), r.log.join('\n'));
    assert.ok(r.log.includes('frame https://ads.example/frame.html cancelled'), r.log.join('\n'));
    assert.ok(r.log.includes('newwindow https://community.example/news?id=7&x=1 handled'), r.log.join('\n'));
    assert.ok(r.log.includes('newwindow javascript:alert(1) handled'), r.log.join('\n'));
    assert.equal(r.log.some((l) => l.startsWith('navigate http://evil.example/phish.html loaded')), false);
    assert.match(r.clientLog, /window: refused to show http:\/\/evil\.example\/phish\.html/);
    assert.match(r.clientLog, /window: refused a frame of https:\/\/ads\.example\/frame\.html/);
    assert.match(r.clientLog, /window: refused a new window for javascript:alert\(1\)/);

    // The web addresses went to the system's handler of their scheme, each
    // once, whole; javascript: went nowhere.
    const read = async (/** @type {string} */ f) => {
      const deadline = Date.now() + 20000;
      while (!existsSync(f) && Date.now() < deadline) await new Promise((res) => setTimeout(res, 100));
      return existsSync(f) ? (await readFile(f, 'utf8')).replaceAll('\r', '') : '';
    };
    assert.equal(await read(opened.http), 'http://evil.example/phish.html\n');
    assert.equal(await read(opened.https), 'https://community.example/news?id=7&x=1\n');
  });

  // A runtime reports a navigation the host cancelled as NavigationCompleted
  // with IsSuccess FALSE and OPERATION_CANCELED (documented as one of the
  // statuses that are no failure): the window must not log it as a page
  // that did not load.
  test('a navigation the window refused is not logged as a page that did not load', async () => {
    const r = await runProgram([
      `document 60000 ${ORIGIN}/index.html`,
      'navigate http://evil.example/again.html',
      `document 1000 ${ORIGIN}/index.html`,
      'close',
    ]);
    assertClean(r);
    assert.ok(r.log.includes('completed http://evil.example/again.html success=0 error=14'), r.log.join('\n'));
    assert.match(r.clientLog, /window: refused to show http:\/\/evil\.example\/again\.html/);
    assert.doesNotMatch(r.clientLog, /the page did not load/);
  });

  test('a message whose source is not our page is not answered, and the program says so', async () => {
    const r = await runProgram([
      `document 60000 ${ORIGIN}/index.html`,
      `post https://evil.example/ {"id":50,"method":"Init","args":[]}`,
      `post ${ORIGIN}.evil.example/index.html {"id":51,"method":"Init","args":[]}`,
      'silence 3000 "id":5',
      `post . {"id":60,"method":"Init","args":[]}`,
      'expect 20000 "id":60,"result"',
      'close',
    ]);
    assertClean(r);
    assert.ok(r.log.includes('silence ok "id":5'), r.log.join('\n'));
    assert.ok(answers(r.log).get(60)?.result, 'our own page is answered');
    assert.match(r.clientLog, /bridge: refused a call from https:\/\/evil\.example\//);
    assert.match(r.clientLog, /bridge: refused a call from https:\/\/app\.zeravelmora\.invalid\.evil\.example\/index\.html/);
  });

  test('closing the window ends the program: shutdown runs and the exit code is 0', async () => {
    const online = async () => (await devApi(dev.url, `/users/${playerID}`, { token: observerToken })).online;
    assert.equal(await online(), false);
    const cue = path.join(work, 'seen-online');
    const p = await start([
      `document 60000 ${ORIGIN}/index.html`,
      `post . {"id":1,"method":"Login","args":["${player.username}","${player.password}",false]}`,
      'expect 30000 "id":1,"result"',
      'expect 30000 {"event":"realtime","payload":true}',
      `wait 60000 ${winPath(cue)}`,
      'close',
    ]);
    try {
      // The player is online at the server while the window is open.
      await logged(p.logFile, 'expect ok {"event":"realtime"');
      assert.equal(await online(), true);
    } finally {
      await writeFile(cue, '');
    }
    const r = await finish(p);
    assertClean(r);
    // The program's realtime connection ended with it.
    const deadline = Date.now() + 10000;
    while ((await online()) && Date.now() < deadline) await new Promise((res) => setTimeout(res, 100));
    assert.equal(await online(), false, 'the player is offline once the program ended');
    // The window went first (the runtime's controller closed), then the
    // program ended by itself.
    const close = r.log.indexOf('close');
    assert.ok(close >= 0 && r.log.indexOf('controller closed') > close, r.log.join('\n'));
    assert.equal(r.log.at(-1), 'controller closed');
    assert.ok(r.took < RUN_LIMIT);
    assert.match(r.clientLog, /Lang Velmora 0\.1\.1 starting/);
  });

  test('without a runtime: the player is told, client.log has the cause, exit code 2', async () => {
    await run(INSTALL, ['remove'], { env: { ...wineEnv(), VLN_WINE: WINE } });
    try {
      assert.equal(existsSync(INSTALLED), false);
      const dialog = path.join(work, 'dialog.txt');
      const r = await runProgram([`document 60000 ${ORIGIN}/index.html`, 'close'], { VLN_TEST_DIALOG_LOG: winPath(dialog) });
      assert.equal(r.code, 2, `${r.clientLog}\n${r.out}`);
      assert.deepEqual(r.log, [], 'no runtime was started');
      const text = await readFile(dialog, 'utf8');
      assert.match(text, /WebView2 Runtime/);
      // Asked once; the answer (none given: No) opened nothing.
      assert.equal(text.split('\n').filter((l) => l.includes('WebView2 Runtime')).length, 1, text);
      assert.match(r.clientLog, /^\S+ \S+ window: .*no WebView2 runtime is registered$/m);
    } finally {
      await run(INSTALL, ['install', STANDIN], { env: { ...wineEnv(), VLN_WINE: WINE } });
    }
  });

  test('a damaged runtime (its library is not a program file): the player is told, client.log says why, exit code 2', async () => {
    const junk = path.join(work, 'EmbeddedBrowserWebView.dll');
    await writeFile(junk, 'not a library');
    await run(INSTALL, ['install', junk], { env: { ...wineEnv(), VLN_WINE: WINE } });
    try {
      const dialog = path.join(work, 'dialog-damaged.txt');
      const r = await runProgram([`document 60000 ${ORIGIN}/index.html`, 'close'], { VLN_TEST_DIALOG_LOG: winPath(dialog) });
      assert.equal(r.code, 2, `${r.clientLog}\n${r.out}`);
      assert.deepEqual(r.log, [], 'nothing of a runtime ran');
      assert.match(await readFile(dialog, 'utf8'), /WebView2 Runtime/);
      assert.match(r.clientLog, /^\S+ \S+ window: cannot load .*EmbeddedBrowserWebView\.dll: /m);
      assert.match(r.clientLog, /^\S+ \S+ window: the web view runtime 138\.0\.3351\.48 refused to start: /m);
    } finally {
      await run(INSTALL, ['install', STANDIN], { env: { ...wineEnv(), VLN_WINE: WINE } });
    }
  });

  test('without a runtime the question really shows, and the player\'s No ends the program with 2', async () => {
    await run(INSTALL, ['remove'], { env: { ...wineEnv(), VLN_WINE: WINE } });
    try {
      const r = await askedForReal();
      assert.equal(r.boxes.length, 1, `the message box was not shown\n${r.clientLog}`);
      assert.equal(r.code, 2, `${r.clientLog}\n${r.out}`);
    } finally {
      await run(INSTALL, ['install', STANDIN], { env: { ...wineEnv(), VLN_WINE: WINE } });
    }
  });

  // The window exists when the damaged runtime refuses to start, and is
  // destroyed right away: its WM_DESTROY posts WM_QUIT, which must be taken
  // out of the queue before the question's message box, or the box closes
  // as it opens and the player is never asked.
  test('a damaged runtime: the question really shows, and No ends the program with 2', async () => {
    const junk = path.join(work, 'EmbeddedBrowserWebView.dll');
    await writeFile(junk, 'not a library');
    await run(INSTALL, ['install', junk], { env: { ...wineEnv(), VLN_WINE: WINE } });
    try {
      const r = await askedForReal();
      assert.equal(r.boxes.length, 1, `the message box was not shown\n${r.clientLog}`);
      assert.equal(r.code, 2, `${r.clientLog}\n${r.out}`);
    } finally {
      await run(INSTALL, ['install', STANDIN], { env: { ...wineEnv(), VLN_WINE: WINE } });
    }
  });

  test('a runtime that cannot start (its user data folder is taken by a file): the player is told, exit code 2', async () => {
    // What a real runtime does when it cannot make its profile folder: the
    // environment's creation fails, later, through the handler.
    await mkdir(settings, { recursive: true });
    await rm(path.join(settings, 'webview'), { recursive: true, force: true });
    await writeFile(path.join(settings, 'webview'), 'not a folder');
    try {
      const dialog = path.join(work, 'dialog-refused.txt');
      const r = await runProgram([`document 60000 ${ORIGIN}/index.html`, 'close'], { VLN_TEST_DIALOG_LOG: winPath(dialog) });
      assert.equal(r.code, 2, `${r.clientLog}\n${r.out}`);
      assert.ok(r.log.some((l) => l.startsWith('environment failed: ')), r.log.join('\n'));
      assert.deepEqual(lines(r.log, 'controller'), [], 'no web view was made');
      assert.match(await readFile(dialog, 'utf8'), /WebView2 Runtime/);
      assert.match(r.clientLog, /^\S+ \S+ window: the web view environment failed: 0x80070050/m);
    } finally {
      await rm(path.join(settings, 'webview'), { force: true });
    }
  });

  test('a second start while the first runs ends at once with 0 and opens no second window', async () => {
    const cue = path.join(work, 'second-done');
    const first = await start([`document 60000 ${ORIGIN}/index.html`, `wait 90000 ${winPath(cue)}`, 'close']);
    try {
      await logged(first.logFile, `document ${ORIGIN}/index.html`);
      assert.equal((await ourWindows()).length, 1);
      const second = await finish(await start([`document 60000 ${ORIGIN}/index.html`, 'close']));
      assert.equal(second.code, 0, second.out);
      assert.ok(second.took < 30000, `the second start took ${second.took} ms`);
      assert.deepEqual(second.log, [], 'the second process never started a runtime');
      assert.equal((await ourWindows()).length, 1, 'still one window');
    } finally {
      await writeFile(cue, '');
    }
    const r = await finish(first);
    assertClean(r);
  });

  test('the window as X shows it: title, size for a 1240 x 780 page area, a screenshot', async () => {
    const cue = path.join(work, 'looked');
    const p = await start([`document 60000 ${ORIGIN}/index.html`, `wait 90000 ${winPath(cue)}`, 'close']);
    /** @type {{id: string, width: number, height: number, line: string}[]} */
    let windows;
    const shot = path.join(SHOTS, 'webview2-window.png');
    try {
      await logged(p.logFile, `document ${ORIGIN}/index.html`);
      windows = await ourWindows();
      await mkdir(SHOTS, { recursive: true });
      await run('import', ['-display', display, '-window', 'root', shot]);
    } finally {
      await writeFile(cue, '');
    }
    const r = await finish(p);
    assertClean(r);
    assert.equal(windows.length, 1, JSON.stringify(windows));
    // The page area is the window's client area: 1240 x 780 at 96 DPI.
    const bounds = lines(r.log, 'bounds');
    assert.ok(bounds.length >= 1);
    assert.equal(bounds.at(-1), 'bounds 0 0 1240 780');
    // X shows the whole window, frame and caption drawn by Wine (no window
    // manager runs), around that client area.
    const [w] = windows;
    const frameX = w.width - 1240;
    const frameY = w.height - 780;
    assert.ok(frameX > 0 && frameX <= 20 && frameY > frameX && frameY <= 60, `outer ${w.width}x${w.height}`);
    console.log(`e2e window windows: X window ${w.line}; page area 1240x780; frame ${frameX} x ${frameY}`);
    // The page area is painted in the page's background colour from the
    // start (the program's WEBVIEW2_DEFAULT_BACKGROUND_COLOR, read as a
    // runtime reads it) and then as the controller's own colour.
    assert.ok(r.log.includes('controller background 18 13 8 255'), r.log.join('\n'));
    assert.ok(r.log.includes('background 18 13 8 255'), r.log.join('\n'));
    assert.ok(statSync(shot).size > 0);
  });
});
