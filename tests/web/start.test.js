// Start paths, login and logout, the end of a session, and the game folder
// gate.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn, sample } from './harness.js';

const env = useBrowser();

describe('start', () => {
  test('asks UIReady, then Init, then loads the page configuration and writes the version line', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false } }));
    const order = await t.page.evaluate(() => window.__fake.calls.map((c) => (c.method === 'Call' ? c.args.slice(0, 2).join(' ') : c.method)));
    assert.deepEqual(order.slice(0, 3), ['UIReady', 'Init', 'GET /ui']);
    assert.equal(await t.text('#login-version'), `Phiên bản 0.1.1 · ${env.url}`);
  });

  test('works with an older program that has no UIReady', async () => {
    const t = await env.open(loggedIn(env.url, { absent: ['UIReady'] }));
    assert.equal(await t.visible('#main'), true);
    assert.deepEqual((await t.page.evaluate(() => window.__fake.calls.map((c) => c.method))).slice(0, 1), ['Init']);
  });

  const paths = [
    {
      name: 'no remembered session: login screen without message',
      init: { has_token: false },
      methods: {},
      screen: 'login',
      message: '',
      called: [],
      notCalled: ['ResumeSession', 'Refresh'],
    },
    {
      name: 'remembered session resumes: main screen',
      init: { has_token: true },
      methods: {},
      screen: 'main',
      called: ['ResumeSession'],
      notCalled: ['Refresh', 'Login'],
    },
    {
      name: 'remembered token rejected: login screen without message',
      init: { has_token: true },
      methods: { ResumeSession: { error: 'phiên đăng nhập không hợp lệ' } },
      screen: 'login',
      message: '',
      called: ['ResumeSession'],
      notCalled: [],
    },
    {
      name: 'server unreachable without a saved session: login screen says so in one sentence',
      init: { has_token: false, update_err: 'không kết nối được máy chủ: Get "https://velmora.vn/api/v1/update": dial tcp: connection refused' },
      methods: {},
      screen: 'login',
      message: 'Không kết nối được máy chủ. Hãy kiểm tra mạng; máy chủ cũng có thể đang bảo trì.',
      called: [],
      notCalled: ['ResumeSession'],
    },
    {
      name: 'reloaded inside a session: refresh, no login',
      init: { has_token: true, session: {} },
      methods: {},
      screen: 'main',
      called: ['Refresh'],
      notCalled: ['ResumeSession', 'Login'],
    },
    {
      name: 'reloaded session whose refresh fails: falls back to the remembered token',
      init: { has_token: true, session: {} },
      methods: { Refresh: { error: 'máy chủ đang bảo trì' } },
      screen: 'main',
      called: ['Refresh', 'ResumeSession'],
      notCalled: ['Login'],
    },
  ];
  for (const c of paths) {
    test(c.name, async () => {
      const t = await env.open(loggedIn(env.url, { init: c.init, methods: c.methods }));
      assert.equal(await t.visible('#login'), c.screen === 'login');
      assert.equal(await t.visible('#main'), c.screen === 'main');
      for (const m of c.called) assert.equal((await t.calls(m)).length, 1, `${m} called once`);
      for (const m of c.notCalled) assert.equal((await t.calls(m)).length, 0, `${m} not called`);
      if (c.screen === 'login') {
        assert.equal(await t.page.locator('#login-error').textContent(), c.message);
        assert.equal(await t.page.inputValue('#login-user'), 'anhtuan');
        assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'login-pass');
      } else {
        assert.equal(await t.text('#user-name'), 'Anh Tuấn');
      }
    });
  }

  test('a page reloaded inside a session returns to its joined channel', async () => {
    const channel = sample.channels()[0];
    const joined = sample.joined(channel);
    const script = loggedIn(env.url, {
      init: { session: { joined } },
      methods: { NetworkStatus: { value: { connected: true, provider: 'noop' } } },
    });
    const t = await env.open(script, { wait: false });
    await t.untilText('#st-channel', 'Kênh Hà Nội');
    assert.equal(await t.text('#st-ip'), '10.77.0.12');
    assert.equal(await t.text('#st-conn'), 'Đã kết nối');
    assert.equal(await t.page.evaluate(() => VLN.ui.channel), 'c1');
    assert.equal(await t.text('#channel-list [data-channel="1"] button'), 'Đang ở đây');
    assert.equal(await t.page.isEnabled('#btn-leave'), true);
    assert.equal((await t.calls('Login')).length + (await t.calls('ResumeSession')).length, 0);
  });

  test('without a username the user name field gets the focus', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false, username: '' } }));
    assert.equal(await t.page.inputValue('#login-user'), '');
    assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'login-user');
  });

  const toasts = [
    { name: 'not elevated', init: { elevated: false }, text: 'Hãy chạy Zera Velmora bằng quyền Administrator để kết nối mạng LAN ảo.', level: 'warn', ms: 12000 },
    { name: 'staged update', init: { staged: '0.1.2' }, text: 'Bản 0.1.2 sẽ được cài khi bạn mở lại Zera Velmora.', level: 'info', ms: 8000 },
  ];
  for (const c of toasts) {
    test(`start toast: ${c.name}`, async () => {
      const t = await env.open(loggedIn(env.url, { init: { has_token: false, ...c.init } }));
      assert.equal(await t.text('#toast'), c.text);
      assert.equal(await t.page.getAttribute('#toast', 'class'), `toast ${c.level}`);
      await t.tick(c.ms - 1);
      assert.equal(await t.visible('#toast'), true);
      await t.tick(1);
      assert.equal(await t.visible('#toast'), false);
    });
  }
});

describe('login', () => {
  test('Enter sends the form with the remember box; success shows the lobby and empties the password', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false, username: '' }, methods: { Login: { hold: true } } }));
    await t.page.fill('#login-user', '  anhtuan ');
    await t.page.fill('#login-pass', 'mật khẩu 123');
    await t.page.uncheck('#login-remember');
    await t.page.press('#login-pass', 'Enter');
    await t.untilCalled('Login');
    assert.deepEqual(await t.calls('Login'), [['  anhtuan ', 'mật khẩu 123', false]]);
    assert.equal(await t.page.isDisabled('#login-submit'), true);
    await t.release('Login', { value: sample.boot() });
    await t.untilVisible('#main');
    assert.equal(await t.visible('#login'), false);
    assert.equal(await t.page.inputValue('#login-pass'), '');
    assert.equal(await t.page.isEnabled('#login-submit'), true);
    assert.equal(await t.text('#user-name'), 'Anh Tuấn');
  });

  test('a refused login shows the server text in the card and allows another try', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        init: { has_token: false },
        methods: { Login: [{ error: 'Sai tên đăng nhập hoặc mật khẩu' }, { value: sample.boot() }] },
      }),
    );
    assert.equal(await t.page.isChecked('#login-remember'), true);
    await t.page.fill('#login-pass', 'sai');
    await t.page.click('#login-submit');
    await t.untilText('#login-error', 'Sai tên đăng nhập hoặc mật khẩu');
    assert.equal(await t.page.isEnabled('#login-submit'), true);
    assert.equal(await t.visible('#main'), false);
    await t.page.fill('#login-pass', 'đúng');
    await t.page.press('#login-pass', 'Enter');
    await t.untilVisible('#main');
    assert.deepEqual(await t.calls('Login'), [
      ['anhtuan', 'sai', true],
      ['anhtuan', 'đúng', true],
    ]);
  });

  test('"Đăng ký" opens the website', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false }, methods: { OpenWebsite: { value: null } } }));
    await t.page.click('#signup');
    await t.untilCalled('OpenWebsite');
  });

  test('logout ends the session: modules unmounted, login screen with the user name', async () => {
    const t = await env.open(loggedIn(env.url, { boot: { features: { probe: true } }, methods: { Logout: { value: null } } }), { wait: false });
    await t.page.evaluate(() => {
      window.__unmounted = 0;
      VLN.register({ id: 'probe', feature: 'probe', slot: 'lobby-main', mount: (host) => host.append('probe'), unmount: () => window.__unmounted++ });
    });
    await t.untilVisible('#main');
    await t.emit('features', { probe: true });
    assert.equal(await t.page.locator('[data-module="probe"]').count(), 1);
    await t.page.click('#logout');
    await t.untilVisible('#login');
    assert.equal((await t.calls('Logout')).length, 1);
    assert.equal(await t.page.locator('[data-module="probe"]').count(), 0);
    assert.equal(await t.page.evaluate(() => window.__unmounted), 1);
    assert.equal(await t.page.inputValue('#login-user'), 'anhtuan');
    assert.equal(await t.page.locator('#login-error').textContent(), '');
  });

  const kicks = [
    { notice: { level: 'warn', message: 'Tài khoản đăng nhập ở nơi khác' }, text: 'Tài khoản đăng nhập ở nơi khác' },
    { notice: { level: 'warn', message: '' }, text: 'Phiên đăng nhập đã kết thúc' },
    { notice: null, text: 'Phiên đăng nhập đã kết thúc' },
  ];
  for (const c of kicks) {
    test(`"kicked" with ${JSON.stringify(c.notice)} shows the login screen with "${c.text}"`, async () => {
      const t = await env.open(loggedIn(env.url));
      await t.emit('kicked', c.notice);
      await t.untilVisible('#login');
      assert.equal(await t.text('#login-error'), c.text);
      assert.equal(await t.visible('#main'), false);
    });
  }

  const refreshErrors = [
    { error: 'Phiên đăng nhập đã hết hạn', ends: true },
    { error: 'token KHÔNG HỢP LỆ', ends: true },
    { error: 'Tài khoản đã bị khóa', ends: true },
    { error: 'máy chủ trả lỗi 502', ends: false },
  ];
  for (const c of refreshErrors) {
    test(`refresh failing with "${c.error}" ${c.ends ? 'ends the session' : 'shows the error beside "Làm mới"'}`, async () => {
      const t = await env.open(loggedIn(env.url));
      await t.answer('Refresh', { error: c.error });
      await t.page.click('#btn-refresh');
      if (c.ends) {
        await t.untilVisible('#login');
        // shown as a sentence: the error line capitalises the program's clause
        assert.equal(await t.text('#login-error'), c.error[0].toLocaleUpperCase('vi') + c.error.slice(1));
      } else {
        await t.untilText('#ch-error', c.error);
        assert.equal(await t.visible('#main'), true);
      }
    });
  }
});

describe('game folder gate', () => {
  const script = (methods) =>
    loggedIn(env.url, {
      init: { game_dir: 'C:\\Cu\\AOE', game_dir_ok: false, game_dir_err: 'không thấy Empiresx.exe trong thư mục này' },
      methods,
    });

  test('shows over the lobby with the current folder and its error; a click beside it does not close it', async () => {
    const t = await env.open(script({}));
    await t.untilVisible('#gate');
    assert.equal(await t.text('#gate-title'), 'Chọn thư mục game');
    assert.equal(await t.text('#gate-current'), 'Thư mục hiện tại: C:\\Cu\\AOE');
    assert.equal(await t.text('#gate-error'), 'Không thấy Empiresx.exe trong thư mục này');
    assert.equal(await t.text('#gate-choose'), 'Chọn thư mục game…');
    await t.page.mouse.click(10, 10);
    assert.equal(await t.visible('#gate'), true);
    // the gate lies above the lobby: the channel buttons cannot be reached
    const top = await t.page.evaluate(() => {
      const btn = document.querySelector('#channel-list button');
      const r = btn.getBoundingClientRect();
      return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('#gate') !== null;
    });
    assert.equal(top, true);
  });

  test('a folder without one set shows no current folder line', async () => {
    const t = await env.open(loggedIn(env.url, { init: { game_dir: '', game_dir_ok: false } }));
    await t.untilVisible('#gate');
    assert.equal(await t.visible('#gate-current'), false);
    assert.equal(await t.page.locator('#gate-error').textContent(), '');
  });

  test('cancel changes nothing, an error shows in the gate, a folder closes it', async () => {
    const t = await env.open(
      script({
        ChooseGameDir: [{ value: '' }, { error: 'thư mục không có Empiresx.exe' }, { value: 'D:\\Games\\AOE' }],
      }),
    );
    await t.page.click('#gate-choose');
    await t.untilCalled('ChooseGameDir', 1);
    assert.equal(await t.visible('#gate'), true);
    await t.page.click('#gate-choose');
    await t.untilText('#gate-error', 'thư mục không có Empiresx.exe');
    assert.equal(await t.visible('#gate'), true);
    await t.page.click('#gate-choose');
    await t.untilVisible('#gate', false);
    assert.equal(await t.text('#toast'), 'Đã chọn thư mục game: D:\\Games\\AOE');
    await t.page.click('.tabs [data-page="settings"]');
    assert.equal(await t.text('#set-gamedir'), 'D:\\Games\\AOE');
  });

  test('the login screen hides the gate; it shows after login', async () => {
    const t = await env.open({
      ...script({ Login: { value: sample.boot() } }),
      methods: {
        ...script({}).methods,
        Init: { value: sample.init(env.url, { has_token: false, game_dir: '', game_dir_ok: false }) },
        Login: { value: sample.boot() },
      },
    });
    assert.equal(await t.visible('#gate'), false);
    await t.page.fill('#login-pass', 'x');
    await t.page.press('#login-pass', 'Enter');
    await t.untilVisible('#gate');
  });
});
