// The settings page (machine check, game folder, fingerprint, account,
// ping settings) and the shared helpers of VLN.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn } from './harness.js';

const env = useBrowser();

async function openSettings(script) {
  const t = await env.open(script);
  await t.page.click('.tabs [data-page="settings"]');
  return t;
}

describe('settings page', () => {
  const accounts = [
    { role: 'player', init: {}, roleText: 'Người chơi', version: (url) => `Zera Velmora 0.1.1 · ${url}` },
    { role: 'admin', init: { ui_version: '0.1.7' }, roleText: 'Quản trị viên', version: (url) => `Zera Velmora 0.1.1 · giao diện 0.1.7 · ${url}` },
  ];
  for (const c of accounts) {
    test(`account card and version line for role "${c.role}"`, async () => {
      const user = { id: 7, username: 'anhtuan', display_name: 'Anh Tuấn', role: c.role, created_at: '2024-05-02T10:00:00Z' };
      const t = await openSettings(loggedIn(env.url, { init: c.init, boot: { user } }));
      assert.equal(await t.text('#acc-name'), 'Anh Tuấn');
      assert.equal(await t.text('#acc-role'), c.roleText);
      assert.equal(await t.text('#acc-joined'), '02/05/2024');
      assert.equal(await t.text('#version-line'), c.version(env.url));
      assert.equal(await t.text('#set-gamedir'), 'C:\\Games\\Age of Empires');
      assert.equal(await t.text('#check-list'), 'Bấm “Kiểm tra” để kiểm tra máy của bạn.');
    });
  }

  test('the two columns stand in the ratio 3 : 2', async () => {
    const t = await openSettings(loggedIn(env.url));
    const [a, b] = await t.page.$$eval('.settings > *', (n) => n.map((x) => x.getBoundingClientRect().width));
    assert.ok(Math.abs(a / b - 1.5) < 0.02, `ratio ${a / b}`);
  });

  test('"Kiểm tra" lists the checks; an error is shown as a row', async () => {
    const checks = [
      { id: 'gamedir', label: 'Thư mục game', ok: true, detail: 'C:\\Games\\AOE', fixable: false },
      { id: 'directplay', label: 'DirectPlay của Windows', ok: false, detail: 'Chưa bật', fixable: true },
      { id: 'firewall', label: 'Tường lửa cho phép game', ok: true, fixable: false },
    ];
    const t = await openSettings(loggedIn(env.url, { methods: { SystemCheck: [{ hold: true }, { error: 'không đọc được registry' }] } }));
    await t.page.click('#btn-check');
    await t.untilText('#check-list', 'Đang kiểm tra…');
    await t.release('SystemCheck', { value: checks });
    await t.until(() => document.querySelectorAll('#check-list li').length, 3);
    assert.deepEqual(
      await t.page.$$eval('#check-list li', (rows) => rows.map((r) => [r.querySelector('span').className, r.textContent])),
      [
        ['ok', '✓ Thư mục game – C:\\Games\\AOE'],
        ['bad', '✗ DirectPlay của Windows – Chưa bật'],
        ['ok', '✓ Tường lửa cho phép game'],
      ],
    );
    await t.page.click('#btn-check');
    await t.untilText('#check-list', 'Không kiểm tra được: không đọc được registry');
  });

  test('"Sửa tự động" disables itself, shows a failure as an error toast and checks again', async () => {
    const t = await openSettings(
      loggedIn(env.url, { methods: { FixSystem: { hold: true }, SystemCheck: { value: [] } } }),
    );
    await t.page.click('#btn-fix');
    await t.untilCalled('FixSystem');
    assert.equal(await t.page.isDisabled('#btn-fix'), true);
    await t.release('FixSystem', { error: 'cần quyền Administrator' });
    await t.untilText('#toast', 'cần quyền Administrator');
    assert.equal(await t.page.getAttribute('#toast', 'class'), 'toast error');
    await t.untilCalled('SystemCheck', 1);
    assert.equal(await t.page.isEnabled('#btn-fix'), true);
  });

  test('"Chọn…" changes the folder; a cancel keeps it; an error is a toast', async () => {
    const t = await openSettings(
      loggedIn(env.url, { methods: { ChooseGameDir: [{ value: 'E:\\AOE' }, { value: '' }, { error: 'không mở được hộp chọn' }] } }),
    );
    await t.page.click('#btn-choose');
    await t.untilText('#set-gamedir', 'E:\\AOE');
    await t.page.click('#btn-choose');
    await t.untilCalled('ChooseGameDir', 2);
    assert.equal(await t.text('#set-gamedir'), 'E:\\AOE');
    await t.page.click('#btn-choose');
    await t.untilText('#toast', 'không mở được hộp chọn');
  });

  const fingerprints = [
    { answer: { value: '9f86d081884c7d65' }, shown: '9f86d081884c7d65' },
    { answer: { value: '' }, shown: 'không tính được (chưa chọn thư mục game?)' },
    { answer: { error: 'lỗi đọc file' }, shown: 'không tính được (chưa chọn thư mục game?)' },
  ];
  for (const c of fingerprints) {
    test(`"Tính" with ${JSON.stringify(c.answer)} shows "${c.shown}"`, async () => {
      const t = await openSettings(loggedIn(env.url, { methods: { GameFingerprint: [{ hold: true }] } }));
      await t.page.click('#btn-fingerprint');
      await t.untilText('#set-fingerprint', 'đang tính…');
      await t.release('GameFingerprint', c.answer);
      await t.untilText('#set-fingerprint', c.shown);
    });
  }

  const boxes = [
    { box: '#ping-overlay', get: 'PingOverlay', set: 'SetPingOverlay', on: 'Sẽ hiện ô ping khi đang chơi', off: 'Đã tắt ô ping trên game' },
    { box: '#ping-chat', get: 'PingChat', set: 'SetPingChat', on: 'Sẽ nhắn ping vào chat màn chọn quân', off: 'Đã tắt nhắn ping vào chat game' },
  ];
  for (const c of boxes) {
    test(`${c.get} box shows the setting, changes it and turns back on error`, async () => {
      const t = await openSettings(
        loggedIn(env.url, {
          methods: { [c.get]: { value: true }, [c.set]: [{ value: null }, { value: null }, { error: 'không ghi được cấu hình' }] },
        }),
      );
      await t.until((s) => document.querySelector(s).checked, true, c.box);
      await t.page.click(c.box);
      await t.untilText('#toast', c.off);
      await t.page.click(c.box);
      await t.untilText('#toast', c.on);
      await t.page.click(c.box);
      await t.untilText('#toast', 'không ghi được cấu hình');
      assert.equal(await t.page.getAttribute('#toast', 'class'), 'toast error');
      assert.equal(await t.page.isChecked(c.box), true, 'the box turned back');
      assert.deepEqual(await t.calls(c.set), [[false], [true], [false]]);
    });

    test(`an older program without ${c.get} hides its box`, async () => {
      const t = await openSettings(loggedIn(env.url, { absent: [c.get, c.set] }));
      assert.equal(await t.visible(c.box), false);
    });

    test(`an older program that refuses ${c.get} as unknown hides its box`, async () => {
      const t = await openSettings(loggedIn(env.url, { methods: { [c.get]: { error: `unknown method ${c.get}` } } }));
      await t.untilCalled(c.get);
      await t.untilVisible(c.box, false);
    });
  }

  test('the settings sponsor card and the focus ring', async () => {
    const ads = [{ id: 3, placement: 'settings', kind: 'card', title: 'Chuột chơi game giảm giá', has_link: false, weight: 1 }];
    const t = await openSettings(loggedIn(env.url, { ui: { ads } }));
    assert.equal(await t.visible('[data-ad="settings"] .ad-card'), true);
    await t.page.focus('#btn-check');
    await t.page.keyboard.press('Tab');
    const outline = await t.page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [document.activeElement.id, s.outlineStyle, s.outlineWidth];
    });
    assert.deepEqual(outline, ['btn-fix', 'solid', '2px']);
  });
});

describe('VLN helpers', () => {
  test('el builds elements from attributes and children, text only', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false } }));
    const built = await t.page.evaluate(() => {
      let clicks = 0;
      const node = VLN.el(
        'div',
        { class: 'a b', id: 'x', title: undefined, hidden: false, 'data-z': null, open: true, onclick: () => clicks++, dataset: { user: 5, room: 'r' } },
        'một ',
        ['<b>hai</b>', [null, undefined, false, 3]],
        VLN.el('span', null, 'bốn'),
      );
      node.click();
      return {
        // eslint-disable-next-line no-restricted-properties -- read only: shows how the text was escaped
        html: node.outerHTML,
        clicks,
      };
    });
    assert.equal(
      built.html,
      '<div class="a b" id="x" open="" data-user="5" data-room="r">một &lt;b&gt;hai&lt;/b&gt;3<span>bốn</span></div>',
    );
    assert.equal(built.clicks, 1);
  });

  test('user, errText, me and badge', async () => {
    const t = await env.open(loggedIn(env.url, { boot: { features: {} } }));
    const out = await t.page.evaluate(() => {
      const u = VLN.user(9, 'Hạng Vũ', 'host');
      const badges = [0, 5, 99, 100, 1234].map((n) => {
        VLN.badge('lobby', n);
        const b = document.querySelector('.tabs [data-page="lobby"] .badge');
        return b.hidden ? null : b.textContent;
      });
      return {
        user: [u.tagName, u.className, u.dataset.user, u.textContent],
        errs: [VLN.errText('chữ'), VLN.errText(new Error('lỗi')), VLN.errText(42), VLN.errText({ message: '' })],
        me: VLN.me(),
        badges,
      };
    });
    assert.deepEqual(out.user, ['SPAN', 'who host', '9', 'Hạng Vũ']);
    // Anything that is not a Vietnamese text reads as one sentence of the page's own.
    const unexpected = 'Có lỗi ngoài dự kiến; chi tiết đã ghi vào client.log.';
    assert.deepEqual(out.errs, ['chữ', 'lỗi', unexpected, unexpected]);
    assert.deepEqual(out.me, { id: 7, name: 'Anh Tuấn', role: 'player' });
    assert.deepEqual(out.badges, [null, '5', '99', '99+', '99+']);
  });

  test('time and date in Vietnamese form, me() before login', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false } }));
    const out = await t.page.evaluate(() => {
      // the test browser runs in Asia/Ho_Chi_Minh (UTC+7)
      const ts = '2025-03-10T01:05:00Z';
      return { time: VLN.time(ts), date: VLN.date(ts), bad: VLN.time('không phải ngày'), me: VLN.me() };
    });
    assert.equal(out.time, '08:05');
    assert.equal(out.date, '10/03 08:05');
    assert.equal(out.bad, '');
    assert.deepEqual(out.me, { id: 0, name: '', role: '' });
  });

  test('api passes the body, or null without one, to App.Call', async () => {
    const t = await env.open(loggedIn(env.url, { calls: { 'GET /leaderboard': { value: { rows: [] } }, 'POST /reports': { value: { ok: true } } } }));
    const out = await t.page.evaluate(async () => [await VLN.api('GET', '/leaderboard'), await VLN.api('POST', '/reports', { user_id: 3 })]);
    assert.deepEqual(out, [{ rows: [] }, { ok: true }]);
    const calls = (await t.calls('Call')).filter((c) => c[1] !== '/ui');
    assert.deepEqual(calls, [
      ['GET', '/leaderboard', null],
      ['POST', '/reports', { user_id: 3 }],
    ]);
  });
});
