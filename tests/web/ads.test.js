// Page configuration and sponsor placements: every kind, every placement,
// rotation, channel targeting, start and end times, the popup and its daily
// cap, impressions, and the reload on "ws:ui_changed".

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn, sample, T0 } from './harness.js';

const env = useBrowser();

const ad = (id, over = {}) => ({ id, placement: 'lobby-side', kind: 'card', title: `Nhà tài trợ ${id}`, has_link: true, weight: 1, ...over });

/** Ids of the ads rendered in the hosts of a placement. */
const shown = (t, placement) =>
  t.page.$$eval(`[data-ad="${placement}"] [data-ad-id]`, (nodes) => nodes.map((n) => Number(n.dataset.adId)));

/** The ids sent to POST /ads/seen, one list per request. */
async function seenBatches(t) {
  return (await t.apiCalls('POST')).filter((c) => c[1] === '/ads/seen').map((c) => c[2].ids);
}

describe('kinds', () => {
  const kinds = [
    {
      name: 'banner: the image across the host, title as tooltip, the whole banner opens',
      ad: ad(21, { kind: 'banner', title: 'Giải đấu mùa xuân', image: '/media/banner.svg' }),
      async check(t) {
        const img = await t.page.$eval('[data-ad="lobby-side"] .ad-banner img', (i) => ({
          src: i.getAttribute('src'),
          alt: i.alt,
          referrer: i.getAttribute('referrerpolicy'),
          draggable: i.getAttribute('draggable'),
        }));
        assert.deepEqual(img, { src: `${env.url}/media/banner.svg`, alt: 'Giải đấu mùa xuân', referrer: 'no-referrer', draggable: 'false' });
        assert.equal(await t.page.getAttribute('[data-ad="lobby-side"] .ad-banner', 'title'), 'Giải đấu mùa xuân');
        await t.until(() => document.querySelector('.ad-banner img').naturalWidth, 600);
        const request = env.media.find((m) => m.path === '/media/banner.svg');
        assert.ok(request, 'the image was fetched from the server');
        assert.equal(request.referer, undefined, 'without a referrer');
        await t.page.click('[data-ad="lobby-side"] .ad-banner');
        return [[21, -1]];
      },
    },
    {
      name: 'banner without a title: alternative text "Nhà tài trợ"',
      ad: ad(22, { kind: 'banner', title: '', image: 'https://cdn.example.invalid/b.png' }),
      async check(t) {
        assert.equal(await t.page.getAttribute('.ad-banner img', 'alt'), 'Nhà tài trợ');
        assert.equal(await t.page.getAttribute('.ad-banner img', 'src'), 'https://cdn.example.invalid/b.png');
        return [];
      },
    },
    {
      name: 'button: a primary button with the title, the body below',
      ad: ad(23, { kind: 'button', title: 'Nhận quà', body: 'Mỗi ngày một phần quà' }),
      async check(t) {
        assert.equal(await t.text('[data-ad="lobby-side"] button.btn.primary'), 'Nhận quà');
        assert.equal(await t.text('[data-ad="lobby-side"] .ad-body'), 'Mỗi ngày một phần quà');
        await t.page.click('[data-ad="lobby-side"] button.btn.primary');
        return [[23, -1]];
      },
    },
    {
      name: 'links: heading and one link per item; a link opens with its index even without has_link',
      ad: ad(24, { kind: 'links', title: 'Đối tác', items: ['Quán net A', 'Quán net B', 'Quán net C'], has_link: false }),
      async check(t) {
        assert.equal(await t.text('[data-ad="lobby-side"] h4'), 'Đối tác');
        assert.deepEqual(await t.page.$$eval('[data-ad="lobby-side"] li', (n) => n.map((x) => x.textContent)), ['Quán net A', 'Quán net B', 'Quán net C']);
        await t.page.click('[data-ad="lobby-side"] li:nth-child(2) button');
        await t.page.click('[data-ad="lobby-side"] h4'); // the heading opens nothing
        return [[24, 1]];
      },
    },
    {
      name: 'ticker: title — body as one link',
      ad: ad(25, { kind: 'ticker', title: 'Tin nhanh', body: 'giải mới mở đăng ký' }),
      async check(t) {
        assert.equal(await t.text('[data-ad="lobby-side"] .ticker-item'), 'Tin nhanh — giải mới mở đăng ký');
        await t.page.click('[data-ad="lobby-side"] .ticker-item');
        return [[25, -1]];
      },
    },
    {
      name: 'card with a call to action: 64 px image, bold title, body, the button opens',
      ad: ad(26, { kind: 'card', title: 'Quán net Hoàng Gia', body: 'Giảm 20% giờ chơi', image: '/media/card.svg', cta: 'Xem ưu đãi' }),
      async check(t) {
        const box = await t.page.$eval('[data-ad="lobby-side"] .ad-card img', (i) => [i.offsetWidth, i.offsetHeight]);
        assert.deepEqual(box, [64, 64]);
        assert.equal(await t.page.$eval('[data-ad="lobby-side"] .ad-title', (n) => [n.tagName, n.textContent].join(' ')), 'STRONG Quán net Hoàng Gia');
        assert.equal(await t.text('[data-ad="lobby-side"] .ad-body'), 'Giảm 20% giờ chơi');
        await t.page.click('[data-ad="lobby-side"] .ad-body'); // only the button opens
        await t.page.click('[data-ad="lobby-side"] .ad-cta');
        return [[26, -1]];
      },
    },
    {
      name: 'card without a call to action: the whole card opens',
      ad: ad(27, { kind: 'card', body: 'Bấm để xem' }),
      async check(t) {
        await t.page.click('[data-ad="lobby-side"] .ad-body');
        return [[27, -1]];
      },
    },
    {
      name: 'card without has_link: no button and a click does nothing',
      ad: ad(28, { kind: 'card', cta: 'Xem', has_link: false }),
      async check(t) {
        assert.equal(await t.page.locator('[data-ad="lobby-side"] button').count(), 0);
        await t.page.click('[data-ad="lobby-side"] .ad-card');
        return [];
      },
    },
    {
      name: 'an unknown kind shows as a card',
      ad: ad(29, { kind: 'poster', body: 'Áp phích' }),
      async check(t) {
        assert.equal(await t.page.locator('[data-ad="lobby-side"] .ad-card').count(), 1);
        return [];
      },
    },
  ];
  for (const c of kinds) {
    test(c.name, async () => {
      const t = await env.open(loggedIn(env.url, { ui: { ads: [c.ad] }, methods: { OpenAd: { value: null } } }));
      await t.untilVisible('[data-ad="lobby-side"]');
      assert.equal(await t.text('[data-ad="lobby-side"] .ad-tag'), 'TÀI TRỢ', 'the tag is shown in capitals');
      assert.equal(await t.page.locator('[data-ad="lobby-side"] .ad-tag').textContent(), 'Tài trợ');
      const expected = await c.check(t);
      assert.deepEqual(await t.calls('OpenAd'), expected);
    });
  }

  test('an ad full of markup is shown as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1"><i>x</i>';
    const t = await env.open(
      loggedIn(env.url, {
        ui: {
          ads: [
            ad(30, { kind: 'card', title: evil, body: evil, cta: evil }),
            ad(31, { placement: 'ticker', kind: 'ticker', title: evil, body: evil }),
            ad(32, { placement: 'lobby-top', kind: 'links', title: evil, items: [evil] }),
          ],
        },
      }),
    );
    await t.untilVisible('[data-ad="lobby-side"]');
    assert.equal(await t.page.locator('[data-ad="lobby-side"] .ad-title').textContent(), evil);
    assert.equal(await t.page.locator('[data-ad="lobby-side"] .ad-cta').textContent(), evil);
    assert.equal(await t.page.locator('.ticker-item').textContent(), `${evil} — ${evil}`);
    assert.equal(await t.page.locator('[data-ad="lobby-top"] li').textContent(), evil);
    assert.equal(await t.page.locator('[data-ad] img, [data-ad] i').count(), 0);
    assert.equal(await t.page.evaluate(() => window.__pwned), undefined);
  });
});

describe('placements', () => {
  const ads = [
    ad(41, { placement: 'login' }),
    ad(42, { placement: 'lobby-top', kind: 'banner', image: '/media/top.svg' }),
    ad(43, { placement: 'lobby-side' }),
    ad(44, { placement: 'settings' }),
    ad(45, { placement: 'ticker', kind: 'ticker' }),
    ad(46, { placement: 'ticker', kind: 'card', body: 'và thẻ cũng thành một dòng' }),
  ];

  test('each placement fills its host; lobby-top only on the lobby page; empty hosts take no space', async () => {
    const t = await env.open(loggedIn(env.url, { init: { has_token: false }, ui: { ads }, methods: { Login: { value: sample.boot() } } }));
    await t.untilVisible('[data-ad="login"]');
    assert.deepEqual(await shown(t, 'login'), [41]);
    await t.page.fill('#login-pass', 'x');
    await t.page.press('#login-pass', 'Enter');
    await t.untilVisible('#main');
    assert.deepEqual(await shown(t, 'lobby-top'), [42]);
    assert.deepEqual(await shown(t, 'lobby-side'), [43]);
    assert.deepEqual(await shown(t, 'ticker'), [45, 46]);
    assert.equal(await t.visible('[data-ad="lobby-top"]'), true);
    assert.equal(await t.page.$eval('[data-ad="lobby-top"] img', (i) => i.offsetHeight), 96);
    assert.equal(await t.page.$eval('[data-ad="ticker"]', (n) => n.offsetHeight), 28);
    await t.page.click('.tabs [data-page="settings"]');
    assert.equal(await t.visible('[data-ad="lobby-top"]'), false);
    assert.deepEqual(await shown(t, 'settings'), [44]);
    assert.equal(await t.visible('[data-ad="settings"]'), true);
    await t.page.click('.tabs [data-page="lobby"]');
    assert.equal(await t.visible('[data-ad="lobby-top"]'), true);
  });

  test('a placement without ads is hidden and takes no space', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(47, { placement: 'lobby-side' })] } }));
    for (const placement of ['lobby-top', 'ticker']) {
      assert.equal(await t.page.$eval(`[data-ad="${placement}"]`, (n) => [n.hidden, n.getClientRects().length, n.classList.contains('has-ad')].join()), 'true,0,false');
    }
    assert.equal(await t.page.$eval('[data-ad="lobby-side"]', (n) => n.classList.contains('has-ad')), true);
  });

  test('the ticker line is rebuilt only when its ads change, and scrolls for at least 20 s', async () => {
    const long = 'Giải đấu lớn nhất năm '.repeat(14); // 308 characters: 308 / 6 s
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(51, { placement: 'ticker', kind: 'ticker', title: 'Ngắn' })] } }));
    await t.untilVisible('[data-ad="ticker"]');
    assert.equal(await t.page.$eval('.ticker-line', (l) => l.style.animationDuration), '20s');
    await t.page.evaluate(() => (document.querySelector('.ticker-line').__mark = 1));
    await t.tick(120000);
    assert.equal(await t.page.evaluate(() => document.querySelector('.ticker-line').__mark), 1, 'unchanged line kept');
    await t.answer('GET /ui', { value: sample.ui({ ads: [ad(51, { placement: 'ticker', kind: 'ticker', title: 'Ngắn' }), ad(52, { placement: 'ticker', kind: 'ticker', title: long })] }) });
    await t.emit('ws:ui_changed', null);
    await t.tick(8000);
    await t.until(() => document.querySelectorAll('.ticker-item').length, 2);
    assert.equal(await t.page.evaluate(() => document.querySelector('.ticker-line').__mark), undefined);
    assert.equal(await t.page.$eval('.ticker-line', (l) => l.style.animationDuration), `${(4 + long.length) / 6}s`);
  });
});

describe('rotation and schedule', () => {
  const periods = [
    { value: '3', ms: 5000 },
    { value: '7', ms: 7000 },
    { value: '0', ms: 20000 },
    { value: undefined, ms: 20000 },
    { value: 'mười', ms: 20000 },
    { value: '-4', ms: 5000 },
  ];
  test('rotateMs reads "ad_rotate_sec" with its floor and default', async () => {
    const t = await env.open(loggedIn(env.url));
    const got = await t.page.evaluate(
      (values) =>
        values.map((v) => {
          VLN.ui.cfg.config = v === null ? {} : { ad_rotate_sec: v };
          return VLN.ui.rotateMs();
        }),
      periods.map((p) => (p.value === undefined ? null : p.value)),
    );
    assert.deepEqual(got, periods.map((p) => p.ms));
  });

  test('"ad_rotate_sec" "3" rotates every 5 s, never showing the same ad twice in a row', async () => {
    const ads = [ad(61, { weight: 5 }), ad(62), ad(63, { weight: 0 })];
    const t = await env.open(loggedIn(env.url, { ui: { ads, config: { ad_rotate_sec: '3' } } }));
    await t.untilVisible('[data-ad="lobby-side"]');
    const seq = [(await shown(t, 'lobby-side'))[0]];
    for (let i = 0; i < 40; i++) {
      await t.tick(4999);
      assert.equal((await shown(t, 'lobby-side'))[0], seq.at(-1), 'no change before the period ends');
      await t.tick(1);
      const [now] = await shown(t, 'lobby-side');
      assert.notEqual(now, seq.at(-1), `rotation ${i} repeated ad ${now}`);
      seq.push(now);
    }
    assert.deepEqual([...new Set(seq)].sort(), [61, 62, 63]);
  });

  test('two ads alternate', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(64), ad(65)] } }));
    await t.untilVisible('[data-ad="lobby-side"]');
    const seq = [];
    for (let i = 0; i < 8; i++) {
      seq.push((await shown(t, 'lobby-side'))[0]);
      await t.tick(20000);
    }
    const first = seq[0];
    assert.deepEqual(seq, seq.map((_, i) => (i % 2 === 0 ? first : first === 64 ? 65 : 64)));
  });

  test('a single ad is not rebuilt by its schedule checks', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(66, { image: '/media/once.svg' })] } }));
    await t.untilVisible('[data-ad="lobby-side"]');
    await t.page.evaluate(() => (document.querySelector('[data-ad-id="66"]').__mark = 1));
    await t.tick(180000);
    assert.equal(await t.page.evaluate(() => document.querySelector('[data-ad-id="66"]').__mark), 1);
  });

  test('an ad leaves at its "ends_at" (next show step) and another arrives at its "starts_at"', async () => {
    const ads = [
      ad(67, { ends_at: new Date(T0 + 30000).toISOString() }),
      ad(68, { starts_at: new Date(T0 + 90000).toISOString(), ends_at: new Date(T0 + 3600000).toISOString() }),
    ];
    const t = await env.open(loggedIn(env.url, { ui: { ads } }));
    await t.untilVisible('[data-ad="lobby-side"]');
    assert.deepEqual(await shown(t, 'lobby-side'), [67]);
    await t.tick(59999);
    assert.deepEqual(await shown(t, 'lobby-side'), [67], 'still there until the next show step');
    await t.tick(1);
    assert.deepEqual(await shown(t, 'lobby-side'), []);
    assert.equal(await t.visible('[data-ad="lobby-side"]'), false);
    await t.tick(60000);
    assert.deepEqual(await shown(t, 'lobby-side'), [68]);
  });

  test('an ad for channel c1 shows only while in c1', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        ui: { ads: [ad(71, { channels: ['c1'] })] },
        methods: {
          JoinChannel: [{ value: sample.joined(sample.channels()[0]) }, { value: sample.joined(sample.channels()[2]) }],
          LeaveChannel: { value: null },
          NetworkStatus: { value: { connected: true } },
        },
      }),
    );
    assert.equal(await t.visible('[data-ad="lobby-side"]'), false, 'not outside a channel');
    await t.page.click('#channel-list [data-channel="1"] button');
    await t.untilVisible('[data-ad="lobby-side"]');
    assert.deepEqual(await shown(t, 'lobby-side'), [71]);
    await t.page.click('#btn-leave');
    await t.untilVisible('[data-ad="lobby-side"]', false);
    assert.deepEqual(await shown(t, 'lobby-side'), []);
    await t.page.click('#channel-list [data-channel="3"] button');
    await t.untilText('#st-channel', 'Kênh Đà Nẵng');
    assert.equal(await t.visible('[data-ad="lobby-side"]'), false, 'not in another channel');
  });
});

describe('configuration', () => {
  test('"ws:ui_changed" reloads within 8 s and announces it with "vln:ui"', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.page.evaluate(() => {
      window.__ui = [];
      window.addEventListener('vln:ui', (e) => window.__ui.push(e.detail.version));
    });
    await t.answer('GET /ui', { value: sample.ui({ version: '2', ads: [ad(81)] }) });
    await t.emit('ws:ui_changed', null);
    await t.tick(8000);
    await t.until(() => window.__ui, ['2']);
    assert.equal((await t.apiCalls('GET')).filter((c) => c[1] === '/ui').length, 2);
    assert.deepEqual(await shown(t, 'lobby-side'), [81]);
  });

  test('a failed reload keeps the ads and warns on the console', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(82)] } }));
    const warnings = [];
    t.page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    await t.answer('GET /ui', { error: 'máy chủ lỗi' });
    await t.page.evaluate(() => VLN.ui.load());
    assert.deepEqual(await shown(t, 'lobby-side'), [82]);
    assert.equal(await t.page.evaluate(() => VLN.ui.cfg.ads[0].id), 82);
    for (let i = 0; i < 100 && warnings.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    assert.ok(warnings.some((w) => w.includes('máy chủ lỗi')), warnings.join('|'));
  });

  test('a kept host is refilled while detached; a closed one is forgotten', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(83, { placement: 'room' }), ad(84, { placement: 'result' })] } }));
    const out = await t.page.evaluate(() => {
      const kept = VLN.el('div', { class: 'ad-slot room-ad', dataset: { ad: 'room' }, hidden: true });
      const dialog = VLN.el('div', { class: 'ad-slot result-ad', dataset: { ad: 'result' }, hidden: true });
      document.body.append(kept, dialog);
      VLN.ui.fill(kept, 'room', { keep: true });
      VLN.ui.fill(dialog, 'result');
      window.__hosts = { kept, dialog };
      return [kept.querySelector('[data-ad-id]')?.dataset.adId, dialog.querySelector('[data-ad-id]')?.dataset.adId];
    });
    assert.deepEqual(out, ['83', '84']);
    await t.tick(2000); // seen in the page
    await t.page.evaluate(() => {
      window.__hosts.kept.remove();
      window.__hosts.dialog.remove();
    });
    await t.tick(2000);
    assert.deepEqual(
      await t.page.evaluate(() => [VLN.ui.hosts.has(window.__hosts.kept), VLN.ui.hosts.has(window.__hosts.dialog)]),
      [true, false],
    );
    // new sponsor entries reach the kept host although it is not in the page
    await t.answer('GET /ui', { value: sample.ui({ ads: [ad(85, { placement: 'room' })] }) });
    await t.page.evaluate(() => VLN.ui.load());
    assert.equal(await t.page.evaluate(() => window.__hosts.kept.querySelector('[data-ad-id]')?.dataset.adId), '85');
    await t.page.evaluate(() => VLN.ui.unfill(window.__hosts.kept));
    assert.equal(await t.page.evaluate(() => VLN.ui.hosts.has(window.__hosts.kept)), false);
  });
});

describe('popup', () => {
  const popup = (id, over = {}) => ad(id, { placement: 'popup', kind: 'card', title: 'Giải đấu Velmora', body: 'Dòng một\nDòng hai', image: '/media/popup.svg', ...over });

  test('shows 3 s after the main screen by default, with its parts, and opens the ad', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [popup(91)] }, methods: { OpenAd: { value: null } } }));
    await t.tick(2999);
    assert.equal(await t.visible('#modal'), false);
    await t.tick(1);
    await t.untilVisible('#modal');
    assert.equal(await t.text('.ad-popup .popup-title'), 'Giải đấu Velmora');
    assert.equal(await t.page.locator('.ad-popup .popup-body').textContent(), 'Dòng một\nDòng hai');
    assert.equal(await t.page.$eval('.ad-popup .popup-body', (n) => getComputedStyle(n).whiteSpace), 'pre-line');
    assert.equal(await t.page.getAttribute('.ad-popup .popup-img', 'src'), `${env.url}/media/popup.svg`);
    assert.deepEqual(await t.page.$$eval('.popup-actions > *', (n) => n.map((x) => x.textContent)), ['Tài trợ', 'Đóng', 'Xem ngay']);
    await t.page.click('.popup-actions .btn.primary');
    assert.equal(await t.visible('#modal'), false);
    await t.untilCalled('OpenAd');
    assert.deepEqual(await t.calls('OpenAd'), [[91, -1]]);
    assert.equal(await t.page.evaluate(() => localStorage.getItem('vln-pop-91-2025-03-10')), '1');
  });

  test('without a link: no action button, the image does nothing, "Đóng" closes; the button label is "cta"', async () => {
    const t = await env.open(
      loggedIn(env.url, { ui: { ads: [popup(92, { has_link: false, cta: 'Đi' })], config: { popup_delay_sec: '0' } }, methods: { OpenAd: { value: null } } }),
    );
    await t.tick(1);
    await t.untilVisible('#modal');
    assert.deepEqual(await t.page.$$eval('.popup-actions > *', (n) => n.map((x) => x.textContent)), ['Tài trợ', 'Đóng']);
    await t.page.click('.popup-img');
    await t.page.click('.popup-actions .btn');
    assert.equal(await t.visible('#modal'), false);
    assert.deepEqual(await t.calls('OpenAd'), []);
  });

  test('"daily_cap" 2 holds across reloads and the next UTC day starts afresh; once per page load', async () => {
    const context = await env.newContext();
    const script = loggedIn(env.url, { ui: { ads: [popup(93, { daily_cap: 2, cta: 'Tham gia' })], config: { popup_delay_sec: '0' } } });
    const t = await env.open(script, { context });
    const popped = async () => {
      await t.tick(1);
      return t.visible('#modal');
    };
    const reload = async () => {
      await t.page.reload({ waitUntil: 'domcontentloaded' });
      await t.untilVisible('#main');
    };
    assert.equal(await popped(), true);
    assert.equal(await t.text('.popup-actions .btn.primary'), 'Tham gia');
    await t.page.keyboard.press('Escape');
    await t.page.evaluate(() => VLN.ui.popup());
    assert.equal(await t.visible('#modal'), false, 'once per page load');

    await reload();
    assert.equal(await popped(), true, 'second show of the day');
    await reload();
    assert.equal(await popped(), false, 'cap reached');
    assert.equal(await t.page.evaluate(() => localStorage.getItem('vln-pop-93-2025-03-10')), '2');

    await t.page.clock.pauseAt(T0 + 24 * 3600 * 1000);
    await reload();
    assert.equal(await popped(), true, 'a new UTC day');
    assert.equal(await t.page.evaluate(() => localStorage.getItem('vln-pop-93-2025-03-11')), '1');
  });

  test('no popup while the game folder gate or the update dialog is open', async () => {
    const gate = await env.open(loggedIn(env.url, { init: { game_dir_ok: false }, ui: { ads: [popup(94)] } }));
    await gate.tick(10000);
    assert.equal(await gate.visible('#modal'), false);

    const upd = await env.open(loggedIn(env.url, { ui: { ads: [popup(95)] } }));
    await upd.emit('update:available', { latest_version: '0.2.0', available: true });
    await upd.tick(10000);
    assert.equal(await upd.visible('#modal'), false);
    assert.equal(await upd.page.evaluate(() => localStorage.getItem('vln-pop-95-2025-03-10')), null);
  });
});

describe('impressions', () => {
  test('counted while shown and focused, once a minute per ad, sent every 30 s', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(101), ad(102, { placement: 'lobby-top' })] } }));
    await t.page.click('.tabs [data-page="settings"]'); // lobby-top is not displayed there
    await t.tick(29999);
    assert.deepEqual(await seenBatches(t), []);
    await t.tick(1);
    assert.deepEqual(await seenBatches(t), [], 'the lobby ads are hidden on the settings page');
    await t.page.click('.tabs [data-page="lobby"]');
    await t.tick(30000); // T0+60 s: both seen at T0+32 s
    assert.deepEqual((await seenBatches(t)).map((b) => b.sort()), [[101, 102]]);
    await t.tick(30000); // T0+90 s: seen again no earlier than T0+92 s
    assert.deepEqual((await seenBatches(t)).length, 1);
    await t.tick(30000); // T0+120 s
    assert.deepEqual((await seenBatches(t)).map((b) => b.sort()), [[101, 102], [101, 102]]);
  });

  test('at most 50 ids per request', async () => {
    const ads = Array.from({ length: 60 }, (_, i) => ad(200 + i, { placement: 'ticker', kind: 'ticker', title: `Tin ${i}` }));
    const t = await env.open(loggedIn(env.url, { ui: { ads } }));
    await t.tick(30000);
    await t.tick(30000);
    const batches = await seenBatches(t);
    assert.deepEqual(batches.map((b) => b.length), [50, 10]);
    assert.deepEqual(batches.flat().sort(), ads.map((a) => a.id));
  });

  test('an ad on screen while another window has the focus is not counted', async () => {
    const context = await env.newContext();
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(111)] } }), { context });
    const cdp = await context.newCDPSession(t.page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
    const other = await context.newPage();
    await other.bringToFront();
    assert.equal(await t.page.evaluate(() => document.hasFocus()), false);
    await t.tick(60000);
    assert.deepEqual(await seenBatches(t), []);
    await t.page.bringToFront();
    assert.equal(await t.page.evaluate(() => document.hasFocus()), true);
    await t.tick(30000);
    assert.deepEqual(await seenBatches(t), [[111]]);
  });

  test('a popup counts as seen when it opens', async () => {
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ad(121, { placement: 'popup' })], config: { popup_delay_sec: '1' } } }));
    await t.tick(1000);
    await t.untilVisible('#modal');
    await t.tick(29000);
    assert.deepEqual(await seenBatches(t), [[121]]);
  });
});
