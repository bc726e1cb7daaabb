// The look at the window's initial and minimum sizes: the lobby grid rules,
// and screenshots of the login screen and the lobby saved under
// build/artifacts/web for people to look at.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn, sample, screenshot, settle } from './harness.js';

const env = useBrowser();

const ads = [
  {
    id: 11,
    placement: 'lobby-side',
    kind: 'card',
    title: 'Giải Velmora Mùa Xuân',
    body: 'Đăng ký đội 4 người trước 20/3. Tổng giải thưởng 5 triệu đồng.',
    image: '/media/giai-xuan.svg',
    cta: 'Đăng ký',
    has_link: true,
    weight: 1,
  },
  { id: 12, placement: 'ticker', kind: 'ticker', title: 'Bảo trì máy chủ 02:00–03:00 thứ Năm', body: 'chúc anh em chơi vui', has_link: false, weight: 1 },
  { id: 13, placement: 'ticker', kind: 'ticker', title: 'Quán net Hoàng Gia giảm 20% giờ chơi cuối tuần', has_link: true, weight: 1 },
  { id: 14, placement: 'login', kind: 'card', title: 'Cộng đồng Velmora', body: 'Tham gia nhóm để tìm đồng đội mỗi tối.', has_link: true, weight: 1 },
];

const sizes = [
  { width: 1240, height: 780, columns: 3 },
  { width: 1000, height: 640, columns: 2 },
];

describe('screens', () => {
  for (const size of sizes) {
    const viewport = { width: size.width, height: size.height };
    const tag = `${size.width}x${size.height}`;

    test(`login screen at ${tag}`, async () => {
      const t = await env.open(loggedIn(env.url, { init: { has_token: false }, ui: { ads } }), { viewport });
      await t.untilVisible('[data-ad="login"]');
      await t.until(() => document.fonts.check('700 20px "Playfair Display"') && document.fonts.check('400 14px "Be Vietnam Pro"'), true);
      assert.equal(await t.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(18, 13, 8)');
      assert.equal(await t.page.title(), 'Zera Velmora');
      assert.equal(await t.page.getAttribute('html', 'lang'), 'vi');
      // everything of the card is inside the window
      const card = await t.page.$eval('#login-form', (f) => f.getBoundingClientRect().toJSON());
      assert.ok(card.bottom <= size.height && card.right <= size.width, JSON.stringify(card));
      await screenshot(t.page, `login-${tag}`);
    });

    test(`lobby at ${tag}: ${size.columns} columns`, async () => {
      const channel = sample.channels()[0];
      const t = await env.open(
        loggedIn(env.url, {
          init: { session: { joined: sample.joined(channel) } },
          boot: {
            motd: 'Chào mừng đến Velmora! Giải đấu cuối tuần bắt đầu lúc 20:00 tối thứ Bảy.',
            settings: { facebook_url: 'https://facebook.com/groups/velmora' },
          },
          ui: { ads },
          methods: {
            NetworkStatus: { value: { connected: true, provider: 'nebula', detail: 'Kết nối trực tiếp 3/3' } },
          },
        }),
        { viewport },
      );
      await t.untilText('#st-conn', 'Kết nối trực tiếp 3/3');
      await t.emit('realtime', true);
      await t.emit('progress', 'Đã vào kênh. Tạo phòng hoặc vào phòng để chơi.');
      await t.untilVisible('[data-ad="lobby-side"] img');
      if (size.columns === 3) {
        // sponsor images load lazily; on the smaller window this one is below the fold
        await t.until(() => document.querySelector('[data-ad="lobby-side"] img').complete, true);
      }

      await settle(t.page);
      const box = (sel) => t.page.$eval(sel, (n) => n.getBoundingClientRect().toJSON());
      const left = await box('[data-col="lobby-left"]');
      const main = await box('[data-slot="lobby-main"]');
      const side = await box('[data-slot="lobby-side"]');
      if (size.columns === 3) {
        assert.equal(left.width, 290);
        assert.equal(side.width, 340);
        assert.equal(main.left - left.right, 16);
        assert.equal(side.left - main.right, 16);
        assert.equal(side.top, left.top);
      } else {
        assert.equal(left.width, 250);
        assert.equal(main.left - left.right, 16);
        assert.equal(side.left, left.left, 'the side slot takes a row of its own');
        assert.equal(side.right, main.right);
        assert.ok(side.top >= Math.max(left.bottom, main.bottom) + 16);
      }
      await screenshot(t.page, `lobby-${tag}`);
    });
  }

  test('dialogs cover the screens; the toast stays on top, bottom right, at most 380 px wide', async () => {
    const t = await env.open(loggedIn(env.url, { init: { game_dir_ok: false, game_dir: '' } }));
    await t.emit('notice', { level: 'warn', message: 'Một thông báo khá dài để xem hộp thông báo có bị giới hạn chiều rộng hay không khi chữ nhiều' });
    const toast = await t.page.$eval('#toast', (n) => n.getBoundingClientRect().toJSON());
    assert.ok(toast.width <= 380, `toast width ${toast.width}`);
    assert.equal(toast.right, 1240 - 20);
    assert.equal(toast.bottom, 780 - 20);
    const onTop = await t.page.evaluate(() => {
      const r = document.getElementById('toast').getBoundingClientRect();
      return document.elementFromPoint(r.x + 10, r.y + 10)?.id;
    });
    assert.equal(onTop, 'toast', 'the toast lies above the gate');
    await screenshot(t.page, 'gate-1240x780');
  });

  test('every style sheet parses into top-level rules: no rule is swallowed by an unclosed block', async () => {
    const t = await env.open(loggedIn(env.url));
    // The page's style sheets use no nesting; a rule with rules inside it
    // is a block left open, which turns every later rule into a nested one
    // that matches nothing.
    const found = await t.page.evaluate(() => {
      const nested = [];
      const selectors = new Set();
      const walk = (/** @type {CSSRuleList} */ rules) => {
        for (const rule of Array.from(rules)) {
          if (rule instanceof CSSStyleRule) {
            selectors.add(rule.selectorText);
            if (rule.cssRules && rule.cssRules.length) nested.push(rule.selectorText);
          } else if (rule instanceof CSSMediaRule || rule instanceof CSSSupportsRule) {
            walk(rule.cssRules);
          }
        }
      };
      for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
      return { nested, selectors: [...selectors] };
    });
    assert.deepEqual(found.nested, []);
    // the modules' rules, the last ones of the main sheet, are among them
    for (const sel of ['.room-list', '.msg-list', '.module h3']) assert.ok(found.selectors.includes(sel), sel);
  });
});
