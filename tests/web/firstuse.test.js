// A new player's first use: every dialog has a way out, the outcome of an
// action shows beside its control, failures read as one Vietnamese
// sentence, the lobby copes with the server going away and coming back, a
// saved session waits for the server, empty login fields stay on the page,
// and the header's own chip opens the player's profile.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn, sample, screenshot } from './harness.js';

const env = useBrowser();

/** Whether a click at the middle of the element would reach it. */
function reachable(t, selector) {
  return t.page.evaluate((s) => {
    const node = document.querySelector(s);
    if (!node) return false;
    const r = node.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return Boolean(hit && node.contains(hit));
  }, selector);
}

describe('every dialog has a way out', () => {
  const noFolder = { init: { game_dir: '', game_dir_ok: false } };

  for (const how of ['Escape', 'Để sau']) {
    test(`the game folder gate gives way to the lobby with ${how}, which keeps a reminder`, async () => {
      const t = await env.open(loggedIn(env.url, { ...noFolder, methods: { ChooseGameDir: { value: '' } } }));
      await t.untilVisible('#gate');
      assert.equal(await reachable(t, '#channel-list [data-channel="1"] button'), false, 'the gate covers the lobby');
      if (how === 'Escape') await t.page.keyboard.press('Escape');
      else await t.page.click('#gate-later');
      await t.untilVisible('#gate', false);
      assert.equal(await reachable(t, '#channel-list [data-channel="1"] button'), true);
      // The lobby's next step has the keyboard: the first channel that can be joined.
      assert.equal(await t.page.evaluate(() => document.activeElement?.closest('[data-channel]')?.getAttribute('data-channel')), '1');
      assert.equal(await t.visible('#st-gamedir'), true);
      assert.match(await t.text('#st-gamedir'), /^Chưa chọn thư mục game/);
      await screenshot(t.page, 'firstuse-gate-later');

      // Settings and tabs work; the gate does not come back by itself.
      await t.page.click('.tabs [data-page="settings"]');
      await t.page.click('.tabs [data-page="lobby"]');
      assert.equal(await t.visible('#gate'), false);
      // The reminder opens the gate again.
      await t.page.click('#btn-gate');
      await t.untilVisible('#gate');
    });
  }

  test('a folder chosen from the gate removes the reminder', async () => {
    const t = await env.open(loggedIn(env.url, { ...noFolder, methods: { ChooseGameDir: { value: 'D:\\AOE' } } }));
    await t.untilVisible('#gate');
    await t.page.click('#gate-later');
    await t.page.click('#btn-gate');
    await t.page.click('#gate-choose');
    await t.untilVisible('#gate', false);
    assert.equal(await t.visible('#st-gamedir'), false);
  });

  test('a new session shows the gate again; a player with a folder never sees the reminder', async () => {
    const t = await env.open(loggedIn(env.url, { ...noFolder, methods: { Logout: { value: null }, Login: { value: sample.boot() } } }));
    await t.untilVisible('#gate');
    await t.page.keyboard.press('Escape');
    await t.page.click('#logout');
    await t.untilVisible('#login');
    await t.page.fill('#login-pass', 'x');
    await t.page.press('#login-pass', 'Enter');
    await t.untilVisible('#gate');

    const ok = await env.open(loggedIn(env.url));
    assert.equal(await ok.visible('#gate'), false);
    assert.equal(await ok.visible('#st-gamedir'), false);
  });

  test('the recommended update and the shared dialog close with Escape and with their own button', async () => {
    const t = await env.open(loggedIn(env.url));
    const info = { latest_version: '0.2.0', available: true, url: 'https://velmora.vn/dl/0.2.0/ZeraVelmora.exe' };
    await t.emit('update:available', info);
    await t.untilVisible('#update');
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('#update'), false);
    await t.page.click('#update-chip');
    await t.page.click('#update-later');
    assert.equal(await t.visible('#update'), false);

    await t.page.evaluate(() => {
      const close = VLN.modal(VLN.el('h2', null, 'Hộp thoại'), VLN.el('button', { id: 'close-it', type: 'button', onclick: () => close() }, 'Đóng'));
    });
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('#modal'), false);
  });
});

describe('the outcome shows beside the control', () => {
  test('a failed join shows under its channel, in view at 1240×780, and goes once a join succeeds', async () => {
    const channel = sample.channels()[2];
    const t = await env.open(
      loggedIn(env.url, {
        methods: {
          JoinChannel: [{ error: 'chưa chọn thư mục game: open C:\\Games: The system cannot find the file specified.' }, { value: sample.joined(channel) }],
          NetworkStatus: { value: { connected: true, provider: 'noop' } },
        },
      }),
    );
    const row = '#channel-list [data-channel="3"]';
    await t.page.click(`${row} button`);
    await t.untilText(`${row} .ch-row-error`, 'chưa chọn thư mục game');
    const box = await t.page.locator(`${row} .ch-row-error`).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= 780, `in view: ${JSON.stringify(box)}`);
    assert.equal(await t.page.locator('#st-error').textContent(), '', 'not at the bottom of the status card');
    await screenshot(t.page, 'firstuse-join-error');

    await t.page.click(`${row} button`);
    await t.untilText('#st-channel', 'Kênh Đà Nẵng');
    assert.equal(await t.page.locator('.ch-row-error').count(), 0, 'the stale error is gone');
  });

  test('a failed refresh shows beside "Làm mới" and goes once a refresh succeeds', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.answer('Refresh', { error: 'máy chủ trả lỗi 502' });
    await t.page.click('#btn-refresh');
    await t.untilText('#ch-error', 'máy chủ trả lỗi 502');
    const [button, error] = await Promise.all([t.page.locator('#btn-refresh').boundingBox(), t.page.locator('#ch-error').boundingBox()]);
    assert.ok(button && error && error.y - (button.y + button.height) < 40, 'right below the button');
    await t.answer('Refresh', { value: sample.boot() });
    await t.page.click('#btn-refresh');
    await t.untilText('#ch-error', '');
  });

  test('the error that ended a channel shows in the status card', async () => {
    const channel = sample.channels()[0];
    const t = await env.open(loggedIn(env.url, { init: { session: { joined: sample.joined(channel) } }, methods: { NetworkStatus: { value: { connected: true } } } }));
    await t.untilText('#st-channel', 'Kênh Hà Nội');
    await t.emit('channel:left', 'mất kết nối mạng LAN ảo: nebula: handshake timeout');
    await t.untilText('#st-error', 'mất kết nối mạng LAN ảo');
    assert.equal(await t.text('#st-channel'), 'Chưa vào kênh');
  });
});

describe('one Vietnamese sentence per failure', () => {
  const unreachable = 'Không kết nối được máy chủ. Hãy kiểm tra mạng; máy chủ cũng có thể đang bảo trì.';
  const cases = [
    {
      raw: 'không kết nối được máy chủ: Get "http://127.0.0.1:8080/api/v1/bootstrap": Failed to connect to 127.0.0.1 port 8080: Couldn\'t connect to server',
      shown: unreachable,
    },
    { raw: 'Không kết nối được máy chủ: không kết nối được máy chủ: connection refused', shown: unreachable },
    { raw: 'unknown method ChooseGameDir', shown: 'Có lỗi ngoài dự kiến; chi tiết đã ghi vào client.log.' },
    { raw: 'JoinChannel: expected 1 argument(s), got 0', shown: 'Có lỗi ngoài dự kiến; chi tiết đã ghi vào client.log.' },
    { raw: 'không vào được kênh: không tải được bản vá: HTTP 404', shown: 'không vào được kênh: không tải được bản vá' },
    { raw: 'thư mục lỗi: thư mục lỗi: thiếu Empiresx.exe', shown: 'thư mục lỗi: thiếu Empiresx.exe' },
    { raw: 'Sai tên đăng nhập hoặc mật khẩu', shown: 'Sai tên đăng nhập hoặc mật khẩu' },
  ];
  test('the program\'s texts are cut to their Vietnamese clauses', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false } }));
    for (const c of cases) {
      assert.equal(await t.page.evaluate((raw) => VLN.errText(new Error(raw)), c.raw), c.shown, c.raw);
    }
  });

  test('a login that cannot reach the server says so once, on the card', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false }, methods: { Login: { error: cases[0].raw } } }));
    await t.page.fill('#login-pass', 'mật khẩu');
    await t.page.press('#login-pass', 'Enter');
    await t.untilText('#login-error', unreachable);
  });
});

describe('the server goes away and comes back', () => {
  test('logged in: the lobby shows offline, locks what needs the server, and recovers by itself', async () => {
    const t = await env.open(loggedIn(env.url, { boot: { features: { probe: true } } }), { wait: false });
    await t.page.evaluate(() => {
      VLN.register({ id: 'probe', feature: 'probe', slot: 'lobby-main', mount: (host) => host.append(VLN.el('button', { id: 'probe-btn', type: 'button' }, 'Gửi')) });
    });
    await t.untilVisible('#main');
    await t.emit('features', { probe: true });
    await t.emit('realtime', true);
    assert.equal(await t.visible('#offline'), false);

    await t.emit('realtime', false);
    await t.untilVisible('#offline');
    assert.equal(await t.text('#offline'), 'Mất kết nối máy chủ – đang kết nối lại… Các nút cần máy chủ tạm khóa.');
    assert.equal(await t.page.isDisabled('#channel-list [data-channel="1"] button'), true);
    assert.equal(await t.page.isDisabled('#btn-refresh'), true);
    assert.equal(await t.page.evaluate(() => document.querySelector('[data-module="probe"]').inert), true);
    await screenshot(t.page, 'firstuse-offline');
    // Further failed attempts change nothing.
    await t.emit('realtime', false);
    const refreshes = (await t.calls('Refresh')).length;

    await t.answer('Refresh', { value: sample.boot({ channels: sample.channels().slice(0, 1) }) });
    await t.emit('realtime', true);
    await t.untilVisible('#offline', false);
    await t.untilCalled('Refresh', refreshes + 1);
    await t.until(() => document.querySelectorAll('#channel-list [data-channel]').length, 1, undefined, 'the new bootstrap is drawn');
    assert.equal(await t.page.isEnabled('#channel-list [data-channel="1"] button'), true);
    assert.equal(await t.page.isEnabled('#btn-refresh'), true);
    assert.equal(await t.page.evaluate(() => document.querySelector('[data-module="probe"]').inert), false);
  });

  test('a start with a saved session and no server waits, then reaches the lobby when the program is connected', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        init: { update_err: 'không kết nối được máy chủ: Get "http://127.0.0.1:9/api/v1/client/update": Couldn\'t connect to server' },
        methods: {
          ResumeSession: { error: 'không kết nối được máy chủ: Get "http://127.0.0.1:9/api/v1/bootstrap": Couldn\'t connect to server' },
        },
      }),
    );
    assert.equal(await t.visible('#login'), true);
    assert.equal(await t.text('#login-wait'), 'Chưa kết nối được máy chủ. Bạn sẽ vào sảnh ngay khi máy chủ trở lại.');
    assert.equal(await t.page.locator('#login-error').textContent(), '', 'no failure to read: nothing was wrong with the session');
    await screenshot(t.page, 'firstuse-waiting');

    await t.emit('realtime', true);
    await t.untilVisible('#main');
    assert.equal((await t.calls('Refresh')).length, 1);
    assert.equal((await t.calls('Login')).length, 0);
    assert.equal(await t.text('#user-name'), 'Anh Tuấn');
  });

  test('a saved session the server ends while waiting leaves the login form with a sentence', async () => {
    const t = await env.open(loggedIn(env.url, { methods: { ResumeSession: { error: 'không kết nối được máy chủ: timeout' } } }));
    await t.untilVisible('#login-wait');
    await t.emit('kicked', { level: '', message: '' });
    await t.untilText('#login-error', 'Phiên đăng nhập đã kết thúc');
    assert.equal(await t.visible('#login-wait'), false);
    await t.emit('realtime', true);
    assert.equal((await t.calls('Refresh')).length, 0, 'no longer waiting');
  });
});

describe('empty login fields stay on the page', () => {
  const cases = [
    { user: '', pass: 'x', text: 'Hãy nhập tên đăng nhập.', focus: 'login-user' },
    { user: '   ', pass: 'x', text: 'Hãy nhập tên đăng nhập.', focus: 'login-user' },
    { user: 'anhtuan', pass: '', text: 'Hãy nhập mật khẩu.', focus: 'login-pass' },
  ];
  for (const c of cases) {
    test(`name ${JSON.stringify(c.user)}, password ${JSON.stringify(c.pass)}: "${c.text}"`, async () => {
      const t = await env.open(loggedIn(env.url, { init: { has_token: false, username: '' }, methods: { Login: { value: sample.boot() } } }));
      await t.page.fill('#login-user', c.user);
      await t.page.fill('#login-pass', c.pass);
      await t.page.click('#login-submit');
      await t.untilText('#login-error', c.text);
      assert.equal(await t.page.evaluate(() => document.activeElement?.id), c.focus);
      assert.equal((await t.calls('Login')).length, 0);
      await t.page.fill('#login-user', 'anhtuan');
      await t.page.fill('#login-pass', 'mật khẩu');
      await t.page.press('#login-pass', 'Enter');
      await t.untilVisible('#main');
    });
  }
});

describe('no dead controls', () => {
  test('the header chip opens the player\'s own profile', async () => {
    const t = await env.open(
      loggedIn(env.url, { calls: { 'GET /users/7': { value: { id: 7, name: 'Anh Tuấn', stats: { rating: 1200, wins: 3, losses: 1 } } } } }),
    );
    await t.page.click('#user-chip');
    await t.untilVisible('#modal');
    assert.ok((await t.apiCalls('GET')).some((args) => args[1] === '/users/7'));
    assert.match(await t.text('#modal-box'), /Anh Tuấn/);
  });
});

describe('sponsor placements a player can read', () => {
  const ad = (id, over) => ({ id, has_link: true, weight: 1, ...over });

  test('a banner without a picture shows its words, the strip above the lobby has height, and the tag keeps off the button', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        ui: {
          ads: [
            ad(31, { placement: 'lobby-top', kind: 'banner', title: 'Cộng đồng Đế chế', body: 'Tối thứ Bảy: giao hữu 4 đấu 4' }),
            ad(32, { placement: 'lobby-side', kind: 'button', title: 'Tham gia ngay', body: 'Giải đấu mùa đông' }),
          ],
        },
      }),
    );
    await t.untilVisible('[data-ad="lobby-top"] .ad-banner');
    assert.equal(await t.text('[data-ad="lobby-top"] .ad-banner .ad-title'), 'Cộng đồng Đế chế');
    assert.equal(await t.text('[data-ad="lobby-top"] .ad-banner .ad-body'), 'Tối thứ Bảy: giao hữu 4 đấu 4');
    const strip = await t.page.locator('[data-ad="lobby-top"]').boundingBox();
    assert.ok(strip && strip.height >= 30, `the strip is ${strip && strip.height} px tall`);

    await t.untilVisible('[data-ad="lobby-side"] .ad-btn button');
    const [tagBox, button] = await Promise.all([
      t.page.locator('[data-ad="lobby-side"] .ad-btn .ad-tag').boundingBox(),
      t.page.locator('[data-ad="lobby-side"] .ad-btn button').boundingBox(),
    ]);
    assert.ok(tagBox && button && tagBox.y + tagBox.height <= button.y, `the tag ${JSON.stringify(tagBox)} stays above the button ${JSON.stringify(button)}`);
    await screenshot(t.page, 'firstuse-sponsors');
  });

  test('the ticker sits at the bottom of the window on every page', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(41, { placement: 'ticker', kind: 'ticker', title: 'Tin vắn', body: 'Máy chủ bảo trì lúc 2 giờ' })] } }));
    await t.untilVisible('[data-ad="ticker"]');
    for (const page of ['lobby', 'settings']) {
      await t.page.click(`.tabs [data-page="${page}"]`);
      const box = await t.page.locator('[data-ad="ticker"]').boundingBox();
      assert.ok(box && Math.abs(box.y + box.height - 780) <= 1, `${page}: the ticker ends at ${box && box.y + box.height}`);
    }
    await screenshot(t.page, 'firstuse-ticker-settings');
  });
});
