// Feature modules (mounting by the server's feature flags), navigation and
// the layout document.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn, sample } from './harness.js';

const env = useBrowser();

/**
 * Registers small module descriptors that log their life in window.__log
 * and keep what their context offered in window.__ctx.
 */
async function registerProbes(t, list) {
  await t.page.evaluate((probes) => {
    window.__log = window.__log || [];
    window.__ctx = window.__ctx || {};
    for (const d of probes) {
      VLN.register({
        id: d.id,
        feature: d.feature,
        slot: d.slot,
        mount(host, ctx) {
          window.__log.push(['mount', d.id]);
          if (d.throws) throw new Error('không dựng được');
          host.append(VLN.el('h3', null, 'Khối ' + d.id), VLN.el('input', { class: 'probe-input', 'aria-label': d.id }));
          window.__ctx[d.id] = {
            user: ctx.boot.user.id,
            page: ctx.state().page,
            app: typeof ctx.app.Login,
            toast: typeof ctx.toast,
          };
          this.off = ctx.on('rooms', (p) => window.__log.push(['rooms', d.id, p.channel_id]));
        },
        unmount() {
          window.__log.push(['unmount', d.id]);
          this.off();
        },
      });
    }
  }, list);
}

const PROBES = [
  { id: 'rooms', feature: 'rooms', slot: 'lobby-main' },
  { id: 'chat', feature: 'chat', slot: 'lobby-side' },
  { id: 'friends', feature: 'friends', slot: 'friends' },
  { id: 'ranking', feature: 'ranking', slot: 'ranking' },
  { id: 'broken', feature: 'rooms', slot: 'lobby-main', throws: true },
  { id: 'lost', feature: 'rooms', slot: 'no-such-slot' },
];

/**
 * Opens the page with Init held, puts the probes in the place of the page's
 * own modules (these tests are about the shell), then lets it start.
 */
async function openWithProbes(script, probes = PROBES) {
  script.methods.Init = { hold: true };
  const init = sample.init(env.url);
  const t = await env.open(script, { wait: false });
  await t.until(() => window.__fake.heldCount('Init'), 1);
  await t.page.evaluate(() => VLN.modules.splice(0));
  await registerProbes(t, probes);
  await t.release('Init', { value: init });
  await t.untilVisible('#main');
  return t;
}

const mountedIn = (t) =>
  t.page.$$eval('[data-module]', (nodes) => nodes.map((n) => [n.dataset.module, n.parentElement.dataset.slot || n.parentElement.dataset.col]));
const visibleTabs = (t) =>
  t.page.$$eval('.tabs [data-page]', (tabs) => tabs.filter((b) => b.getClientRects().length > 0).map((b) => b.dataset.page));

describe('modules', () => {
  test('mount where their feature is on, with the context the shell gives', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: { rooms: true, chat: true, friends: false } } }));
    assert.deepEqual(await mountedIn(t), [
      ['rooms', 'lobby-main'],
      ['chat', 'lobby-side'],
    ]);
    // the broken module was tried and dropped alone; the one without a slot was never tried
    assert.deepEqual(await t.page.evaluate(() => window.__log.filter((e) => e[0] === 'mount').map((e) => e[1])), ['rooms', 'chat', 'broken']);
    assert.deepEqual(await t.page.evaluate(() => window.__ctx.rooms), { user: 7, page: 'lobby', app: 'function', toast: 'function' });
    assert.equal(await t.page.getAttribute('[data-module="rooms"]', 'data-block'), 'rooms');
    assert.equal(await t.page.getAttribute('[data-module="rooms"]', 'class'), 'card module');
    assert.deepEqual(await visibleTabs(t), ['lobby', 'settings']);
    assert.equal(await t.emit('rooms', { channel_id: 1, rooms: [] }), 2);
  });

  test('a "features" event remounts: chat off goes at once, nothing else hides; friends on shows its tab', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: { rooms: true, chat: true } } }));
    await t.emit('features', { rooms: true, chat: false });
    assert.deepEqual(await mountedIn(t), [['rooms', 'lobby-main']]);
    assert.ok((await t.page.evaluate(() => window.__log)).some((e) => e[0] === 'unmount' && e[1] === 'chat'));
    assert.equal(await t.page.evaluate(() => window.__fake.subscribers('rooms')), 1, 'the chat module ended its subscription');
    for (const block of ['heroes', 'community', 'channels', 'status']) {
      assert.equal(await t.visible(`[data-block="${block}"]`), true, block);
    }
    assert.deepEqual(await visibleTabs(t), ['lobby', 'settings']);

    await t.emit('features', { rooms: true, friends: true });
    assert.deepEqual(await visibleTabs(t), ['lobby', 'friends', 'settings']);
    assert.equal(await t.text('.tabs [data-page="friends"]'), 'Bạn bè');
    await t.page.click('.tabs [data-page="friends"]');
    assert.equal(await t.visible('#page-friends [data-module="friends"]'), true);
    assert.equal(await t.visible('#page-lobby'), false);

    // the page of a tab that disappears falls back to the lobby
    await t.emit('features', { rooms: true });
    assert.deepEqual(await visibleTabs(t), ['lobby', 'settings']);
    assert.equal(await t.page.getAttribute('#main', 'data-page'), 'lobby');
    assert.equal(await t.visible('#page-lobby'), true);
  });

  test('"features" is ignored on the login screen', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: {} }, methods: { Logout: { value: null } } }));
    await t.page.click('#logout');
    await t.untilVisible('#login');
    await t.emit('features', { rooms: true, chat: true });
    assert.deepEqual(await mountedIn(t), []);
  });

  test('the header rating shows with "ranking" on and follows "vln:rating-changed"', async () => {
    const t = await openWithProbes(
      loggedIn(env.url, {
        boot: { features: { ranking: true } },
        calls: { 'GET /users/7': [{ value: { id: 7, stats: { rating: 1260 } } }, { value: { id: 7, stats: { rating: 1284 } } }] },
      }),
      [],
    );
    await t.untilText('#user-rating', '1260');
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:rating-changed')));
    await t.untilText('#user-rating', '1284');
    await t.answer('GET /users/7', { error: 'lỗi' });
    await t.page.evaluate(() => window.dispatchEvent(new CustomEvent('vln:rating-changed')));
    await t.untilVisible('#user-rating', false);
    await t.answer('GET /users/7', { value: { id: 7, stats: { rating: 1300 } } });
    await t.emit('features', { ranking: false });
    await t.untilVisible('#user-rating', false);
    assert.equal((await t.apiCalls('GET')).filter((c) => c[1] === '/users/7').length, 3);
  });
});

describe('navigation', () => {
  test('tabs switch pages, mark the active tab, play the entrance and send "vln:page"', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.page.evaluate(() => {
      window.__pages = [];
      window.addEventListener('vln:page', (e) => window.__pages.push(e.detail));
    });
    await t.page.click('.tabs [data-page="settings"]');
    assert.equal(await t.visible('#page-settings'), true);
    assert.equal(await t.visible('#page-lobby'), false);
    assert.equal(await t.page.getAttribute('.tabs [data-page="settings"]', 'aria-selected'), 'true');
    assert.equal(await t.page.getAttribute('.tabs [data-page="lobby"]', 'aria-selected'), 'false');
    assert.equal(await t.page.evaluate(() => document.getElementById('page-settings').classList.contains('enter')), true);
    await t.tick(1600);
    assert.equal(await t.page.evaluate(() => document.getElementById('page-settings').classList.contains('enter')), false);
    await t.page.click('.tabs [data-page="lobby"]');
    assert.equal(await t.page.evaluate(() => document.getElementById('page-lobby').classList.contains('enter')), true);
    assert.deepEqual(await t.page.evaluate(() => window.__pages), ['settings', 'lobby']);
  });

  test('an element with data-user opens that profile when the profile script is there', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.page.evaluate(() => {
      window.__profiles = [];
      VLN.profile = (id) => window.__profiles.push(id);
      document.getElementById('st-progress').append(VLN.user(42, 'Lữ Bố'));
    });
    await t.page.click('.who[data-user="42"]');
    await t.page.click('#user-chip');
    assert.deepEqual(await t.page.evaluate(() => window.__profiles), [42, 7]);
    assert.equal(await t.page.getAttribute('.who[data-user="42"]', 'class'), 'who');
  });
});

describe('layout document', () => {
  const layout = {
    blocks: [
      { id: 'community', col: 'lobby-side' },
      { id: 'heroes', hidden: true },
      { id: 'channels', hidden: true },
      { id: 'status', col: 'lobby-nowhere', hidden: true },
      { id: 'rooms', col: 'lobby-left' },
      { id: 'music', hidden: true },
    ],
    tabs: [
      { id: 'settings', label: 'Thiết lập máy và tài khoản của tôi' },
      { id: 'lobby', hidden: true, label: 'Quảng trường' },
      { id: 'ranking', hidden: true },
    ],
  };

  const leftColumn = (t) => t.page.$$eval('[data-col="lobby-left"] > [data-block]', (n) => n.map((b) => b.dataset.block));
  const sideColumn = (t) => t.page.$$eval('[data-slot="lobby-side"] > [data-block]', (n) => n.map((b) => b.dataset.block));
  const tabOrder = (t) => t.page.$$eval('.tabs [data-page]', (n) => n.map((b) => b.dataset.page));

  test('moves and hides blocks, reorders, hides and renames tabs, within the rules', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: { rooms: true, ranking: true } }, ui: { layout } }));
    assert.deepEqual(await leftColumn(t), ['heroes', 'channels', 'status', 'rooms']);
    // an entry without a known column stays in its column, moved to the end
    assert.deepEqual(await sideColumn(t), ['ad:lobby-side', 'community', 'music']);
    assert.equal(await t.visible('[data-block="heroes"]'), false);
    assert.equal(await t.visible('[data-block="channels"]'), true, 'channels cannot be hidden');
    assert.equal(await t.visible('[data-block="status"]'), true, 'status cannot be hidden');
    assert.equal(await t.page.evaluate(() => document.querySelector('[data-block="music"]').classList.contains('layout-hidden')), true);
    assert.deepEqual(await tabOrder(t), ['friends', 'settings', 'lobby', 'ranking']);
    assert.deepEqual(await visibleTabs(t), ['settings', 'lobby']);
    assert.equal(await t.text('.tabs [data-page="settings"] .tab-label'), 'Thiết lập máy và tài');
    assert.equal(await t.text('.tabs [data-page="lobby"] .tab-label'), 'Quảng trường');
  });

  test('a new configuration without a layout restores the built-in arrangement', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: { rooms: true, ranking: true } }, ui: { layout } }));
    await t.answer('GET /ui', { value: sample.ui() });
    await t.emit('ws:ui_changed', null);
    await t.tick(8000);
    await t.until(() => document.querySelector('[data-block="heroes"]').classList.contains('layout-hidden'), false);
    assert.deepEqual(await leftColumn(t), ['heroes', 'community', 'channels', 'status']);
    assert.deepEqual(await sideColumn(t), ['music', 'ad:lobby-side']);
    assert.deepEqual(await mountedIn(t), [
      ['rooms', 'lobby-main'],
      ['ranking', 'ranking'],
    ]);
    assert.deepEqual(await tabOrder(t), ['lobby', 'friends', 'ranking', 'settings']);
    assert.deepEqual(await visibleTabs(t), ['lobby', 'ranking', 'settings']);
    assert.equal(await t.text('.tabs [data-page="settings"] .tab-label'), 'Cài đặt');
  });

  test('an unchanged layout moves nothing (a focused field keeps its focus)', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: { rooms: true } }, ui: { layout } }));
    await t.page.focus('[data-module="rooms"] .probe-input');
    // same layout, other sponsor entries
    await t.answer('GET /ui', { value: sample.ui({ layout, ads: [{ id: 5, placement: 'lobby-side', kind: 'card', title: 'Mới' }] }) });
    await t.emit('ws:ui_changed', null);
    await t.tick(8000);
    await t.untilVisible('[data-ad="lobby-side"]');
    assert.equal(await t.page.evaluate(() => document.activeElement?.classList.contains('probe-input')), true);
    // a changed layout does move the block
    await t.answer('GET /ui', { value: sample.ui({ layout: { blocks: [{ id: 'rooms', col: 'lobby-main' }] } }) });
    await t.emit('ws:ui_changed', null);
    await t.tick(8000);
    await t.until(() => document.querySelector('[data-module="rooms"]').parentElement.dataset.slot, 'lobby-main');
  });

  const labels = [
    { label: 'Bảng xếp hạng toàn server mùa 3', shown: 'Bảng xếp hạng toàn s' },
    { label: 'Xếp hạng', shown: 'Xếp hạng' },
    { label: '12345678901234567890', shown: '12345678901234567890' },
    { label: '', shown: 'Cài đặt' },
  ];
  for (const c of labels) {
    test(`tab label ${JSON.stringify(c.label)} shows as ${JSON.stringify(c.shown)}`, async () => {
      const t = await env.open(loggedIn(env.url, { ui: { layout: { tabs: [{ id: 'settings', label: c.label }] } } }));
      await t.untilText('.tabs [data-page="settings"] .tab-label', c.shown);
    });
  }

  test('hiding the open tab switches to the lobby', async () => {
    const t = await openWithProbes(loggedIn(env.url, { boot: { features: { ranking: true } } }));
    await t.page.click('.tabs [data-page="ranking"]');
    assert.equal(await t.visible('#page-ranking'), true);
    await t.answer('GET /ui', { value: sample.ui({ layout: { tabs: [{ id: 'ranking', hidden: true }] } }) });
    await t.emit('ws:ui_changed', null);
    await t.tick(8000);
    await t.until(() => document.getElementById('main').dataset.page, 'lobby');
    assert.equal(await t.visible('#page-ranking'), false);
  });
});
