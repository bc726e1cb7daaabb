// The lobby: channel list, joining and leaving, status polling, the status
// card's lines, events of the program, and server text that must stay text.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn, sample } from './harness.js';

const env = useBrowser();

/** Records the shell's "vln:channel" events in window.__channels. */
async function recordChannelEvents(t) {
  await t.page.evaluate(() => {
    window.__channels = [];
    window.addEventListener('vln:channel', (e) => window.__channels.push(e.detail));
  });
}

function channelRows(t) {
  return t.page.$$eval('#channel-list li', (rows) =>
    rows.map((li) => ({
      name: li.querySelector('.ch-name').textContent,
      count: li.querySelector('.ch-count').textContent,
      button: li.querySelector('button').textContent,
      enabled: !li.querySelector('button').disabled,
    })),
  );
}

describe('channel list', () => {
  test('shows every channel with its count; a full channel cannot be joined', async () => {
    const channels = sample.channels();
    delete channels[2].online; // missing count reads as 0
    const t = await env.open(loggedIn(env.url, { boot: { channels } }));
    assert.deepEqual(await channelRows(t), [
      { name: 'Kênh Hà Nội', count: '12/50', button: 'Vào', enabled: true },
      { name: 'Kênh Sài Gòn', count: '30/30', button: 'Vào', enabled: false },
      { name: 'Kênh Đà Nẵng', count: '0/40', button: 'Vào', enabled: true },
    ]);
    await t.page.locator('#channel-list [data-channel="2"] button').click({ force: true });
    await t.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    assert.equal((await t.calls('JoinChannel')).length, 0);
  });

  test('"ws:channels" updates the counts (0 when missing) and is ignored without "online"', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.emit('ws:channels', { online: { 1: 50, 2: 29 } });
    assert.deepEqual(
      (await channelRows(t)).map((r) => [r.count, r.enabled]),
      [
        ['50/50', false],
        ['29/30', true],
        ['0/40', true],
      ],
    );
    await t.emit('ws:channels', { something: 1 });
    await t.emit('ws:channels', null);
    assert.deepEqual(
      (await channelRows(t)).map((r) => r.count),
      ['50/50', '29/30', '0/40'],
    );
  });

  test('"Làm mới" asks for a new bootstrap and redraws the list', async () => {
    const t = await env.open(loggedIn(env.url));
    const more = sample.channels().concat([{ id: 9, code: 'c9', name: 'Kênh Huế', max_players: 20, online: 1 }]);
    await t.answer('Refresh', { value: sample.boot({ channels: more, motd: 'Tối nay có giải' }) });
    await t.page.click('#btn-refresh');
    await t.until(() => document.querySelectorAll('#channel-list li').length, 4);
    assert.equal(await t.text('#motd'), 'Tối nay có giải');
    assert.equal((await t.calls('Refresh')).length, 1);
  });

  const facebook = [
    { url: 'https://facebook.com/groups/velmora', shown: true },
    { url: 'http://facebook.com/groups/velmora', shown: false },
    { url: undefined, shown: false },
  ];
  for (const c of facebook) {
    test(`"Nhóm Facebook" ${c.shown ? 'shows' : 'stays hidden'} for facebook_url ${c.url}`, async () => {
      const t = await env.open(
        loggedIn(env.url, {
          boot: { settings: c.url ? { facebook_url: c.url } : {} },
          methods: { OpenCommunity: [{ value: null }, { error: 'chưa có link nhóm Facebook' }] },
        }),
      );
      assert.equal(await t.visible('#btn-facebook'), c.shown);
      await t.page.click('#btn-support');
      await t.untilCalled('OpenCommunity', 1);
      if (c.shown) {
        await t.page.click('#btn-facebook');
        await t.untilText('#toast', 'chưa có link nhóm Facebook');
        assert.equal(await t.page.getAttribute('#toast', 'class'), 'toast error');
        assert.deepEqual(await t.calls('OpenCommunity'), [['support'], ['facebook']]);
      }
    });
  }
});

describe('joining and leaving', () => {
  test('join: busy while it runs, then the channel, its address, polling and a refresh', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        methods: { JoinChannel: { hold: true }, NetworkStatus: { value: { connected: true, provider: 'noop' } } },
      }),
    );
    await recordChannelEvents(t);
    await t.page.click('#channel-list [data-channel="1"] button');
    await t.untilCalled('JoinChannel');
    assert.deepEqual(await t.calls('JoinChannel'), [[1]]);
    // every join button is disabled while the join runs
    assert.deepEqual(
      (await channelRows(t)).map((r) => r.enabled),
      [false, false, false],
    );
    assert.equal(await t.page.isDisabled('#btn-leave'), true);
    await t.emit('progress', 'Đang cập nhật bản vá game…');
    assert.equal(await t.text('#st-progress'), 'Đang cập nhật bản vá game…');

    const joined = sample.joined(sample.channels()[0]);
    await t.release('JoinChannel', { value: joined });
    await t.untilText('#st-channel', 'Kênh Hà Nội');
    assert.equal(await t.text('#st-ip'), '10.77.0.12');
    assert.equal(await t.text('#st-progress'), 'Đã vào kênh. Tạo phòng hoặc vào phòng để chơi.');
    await t.untilText('#st-conn', 'Đã kết nối');
    assert.deepEqual(await channelRows(t), [
      { name: 'Kênh Hà Nội', count: '12/50', button: 'Đang ở đây', enabled: false },
      { name: 'Kênh Sài Gòn', count: '30/30', button: 'Vào', enabled: false },
      { name: 'Kênh Đà Nẵng', count: '3/40', button: 'Vào', enabled: true },
    ]);
    assert.equal(await t.page.isEnabled('#btn-leave'), true);
    assert.deepEqual(await t.page.evaluate(() => window.__channels), [joined]);
    assert.equal(await t.page.evaluate(() => VLN.ui.channel), 'c1');
    await t.untilCalled('Refresh', 1);
    assert.equal((await t.calls('NetworkStatus')).length, 1, 'the first status tick runs at once');
  });

  test('a refused join shows the error under its channel and clears the progress line', async () => {
    const t = await env.open(loggedIn(env.url, { methods: { JoinChannel: { error: 'đang xử lý, vui lòng đợi' } } }));
    await t.emit('progress', 'Đang chuẩn bị…');
    await t.page.click('#channel-list [data-channel="3"] button');
    await t.untilText('#channel-list [data-channel="3"] .ch-row-error', 'đang xử lý, vui lòng đợi');
    assert.equal(await t.page.locator('#st-progress').textContent(), '');
    assert.equal(await t.text('#st-channel'), 'Chưa vào kênh');
    assert.deepEqual(
      (await channelRows(t)).map((r) => r.enabled),
      [true, false, true],
    );
    await t.tick(30000);
    assert.equal((await t.calls('NetworkStatus')).length, 0);
  });

  const periods = [
    { net_poll_sec: '1', ms: 3000 },
    { net_poll_sec: '5', ms: 5000 },
    { net_poll_sec: '0', ms: 10000 },
    { net_poll_sec: 'nhanh', ms: 10000 },
    { net_poll_sec: undefined, ms: 10000 },
  ];
  for (const c of periods) {
    test(`"net_poll_sec" ${JSON.stringify(c.net_poll_sec)} polls every ${c.ms / 1000} s`, async () => {
      const t = await env.open(
        loggedIn(env.url, {
          ui: { config: c.net_poll_sec === undefined ? {} : { net_poll_sec: c.net_poll_sec } },
          methods: {
            JoinChannel: { value: sample.joined(sample.channels()[0]) },
            NetworkStatus: { value: { connected: false } },
          },
        }),
      );
      await t.page.click('#channel-list [data-channel="1"] button');
      await t.untilCalled('NetworkStatus', 1);
      for (let n = 2; n <= 4; n++) {
        await t.tick(c.ms - 1);
        assert.equal((await t.calls('NetworkStatus')).length, n - 1);
        await t.tick(1);
        await t.untilCalled('NetworkStatus', n);
      }
    });
  }

  const statuses = [
    { status: { connected: true, provider: 'nebula', detail: 'Kết nối trực tiếp 3/4 · 1 qua relay' }, row: 'Kết nối trực tiếp 3/4 · 1 qua relay' },
    { status: { connected: true, provider: 'nebula' }, row: 'Đã kết nối' },
    { status: { connected: true, provider: 'softether', detail: 'hub VLN' }, row: 'Đã kết nối' },
    { status: { connected: false, provider: 'nebula', detail: 'Đang chờ lighthouse…' }, row: 'Đang chờ lighthouse…' },
    { status: { connected: false, provider: '' }, row: 'Mất kết nối – đang thử lại…' },
  ];
  for (const c of statuses) {
    test(`connection row for ${JSON.stringify(c.status)}`, async () => {
      const t = await env.open(
        loggedIn(env.url, {
          ui: { config: { net_poll_sec: '3' } },
          methods: {
            JoinChannel: { value: sample.joined(sample.channels()[0]) },
            NetworkStatus: [{ value: c.status }, { error: 'tạm thời lỗi' }],
          },
        }),
      );
      await t.page.click('#channel-list [data-channel="1"] button');
      await t.untilText('#st-conn', c.row);
      // a failing tick leaves the row as it was
      await t.tick(3000);
      await t.untilCalled('NetworkStatus', 2);
      assert.equal(await t.text('#st-conn'), c.row);
    });
  }

  test('leave: the channel is forgotten, polling stops, sponsors lose the channel', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        ui: { config: { net_poll_sec: '3' } },
        methods: {
          JoinChannel: { value: sample.joined(sample.channels()[0]) },
          NetworkStatus: { value: { connected: true, provider: 'noop' } },
          LeaveChannel: { error: 'server không phản hồi' },
        },
      }),
    );
    await recordChannelEvents(t);
    await t.page.click('#channel-list [data-channel="1"] button');
    await t.untilText('#st-conn', 'Đã kết nối');
    await t.page.click('#btn-leave');
    await t.untilText('#st-channel', 'Chưa vào kênh');
    assert.equal(await t.text('#st-ip'), '-');
    assert.equal(await t.text('#st-conn'), '-');
    assert.equal(await t.page.locator('#st-progress').textContent(), '');
    assert.equal(await t.page.locator('#st-error').textContent(), '', 'a failed leave is not an error');
    assert.equal(await t.page.isDisabled('#btn-leave'), true);
    assert.equal(await t.page.evaluate(() => VLN.ui.channel), '');
    assert.deepEqual(
      await t.page.evaluate(() => window.__channels.map((d) => d && d.channel.id)),
      [1, null],
    );
    await t.until(() => window.__fake.calls.filter((c) => c.method === 'Refresh').length, 2);
    const polled = (await t.calls('NetworkStatus')).length;
    await t.tick(30000);
    assert.equal((await t.calls('NetworkStatus')).length, polled, 'no polling after leaving');
  });

  test('"channel:left" from the program clears the channel the same way', async () => {
    const t = await env.open(
      loggedIn(env.url, {
        methods: { JoinChannel: { value: sample.joined(sample.channels()[0]) }, NetworkStatus: { value: { connected: true } } },
      }),
    );
    await recordChannelEvents(t);
    await t.page.click('#channel-list [data-channel="1"] button');
    await t.untilText('#st-conn', 'Đã kết nối');
    await t.emit('channel:left', 'hết hạn chứng chỉ mạng');
    await t.untilText('#st-channel', 'Chưa vào kênh');
    assert.equal(await t.text('#st-conn'), '-');
    assert.equal(await t.page.evaluate(() => VLN.ui.channel), '');
    assert.deepEqual(await t.page.evaluate(() => window.__channels.at(-1)), null);
    assert.equal(await t.text('#channel-list [data-channel="1"] button'), 'Vào');
  });
});

describe('program events', () => {
  const toasts = [
    { event: 'notice', payload: { level: 'warn', message: 'Máy chủ sẽ bảo trì lúc 2 giờ' }, text: 'Máy chủ sẽ bảo trì lúc 2 giờ', level: 'warn', ms: 6000 },
    { event: 'notice', payload: { level: 'error', message: 'Lỗi đồng bộ' }, text: 'Lỗi đồng bộ', level: 'error', ms: 6000 },
    { event: 'update:staged', payload: '0.1.3', text: 'Đã tải bản 0.1.3. Bản mới sẽ được cài khi bạn mở lại Zera Velmora.', level: 'info', ms: 9000 },
    { event: 'ui:staged', payload: '0.1.7', text: 'Đã tải giao diện mới, sẽ áp dụng khi bạn mở lại Zera Velmora.', level: 'info', ms: 8000 },
    { event: 'game:update', payload: { game: 'aoe1', version: 14, files: [] }, text: 'Có bản vá game mới (v14). Bản vá sẽ được cài khi bạn vào kênh.', level: 'warn', ms: 6000 },
  ];
  for (const c of toasts) {
    test(`"${c.event}" shows the toast "${c.text}" for ${c.ms / 1000} s`, async () => {
      const t = await env.open(loggedIn(env.url));
      await t.emit(c.event, c.payload);
      assert.equal(await t.text('#toast'), c.text);
      assert.equal(await t.page.getAttribute('#toast', 'class'), `toast ${c.level}`);
      await t.tick(c.ms - 1);
      assert.equal(await t.visible('#toast'), true);
      await t.tick(1);
      assert.equal(await t.visible('#toast'), false);
    });
  }

  test('a new toast replaces the one shown', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.emit('notice', { level: 'info', message: 'một' });
    await t.tick(5000);
    await t.emit('notice', { level: 'warn', message: 'hai' });
    assert.equal(await t.page.locator('.toast').count(), 1);
    assert.equal(await t.text('#toast'), 'hai');
    await t.tick(5999);
    assert.equal(await t.visible('#toast'), true);
  });

  test('"progress" and "game:exited" write the progress line; "realtime" colours the dot', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.emit('progress', 'Đang kết nối mạng LAN ảo…');
    assert.equal(await t.text('#st-progress'), 'Đang kết nối mạng LAN ảo…');
    await t.emit('game:exited', 'Game đã thoát');
    assert.equal(await t.text('#st-progress'), 'Game đã thoát');
    const dot = () => t.page.$eval('#rt-dot', (d) => [d.classList.contains('on'), getComputedStyle(d).backgroundColor]);
    const [offOn, offColour] = await dot();
    assert.equal(offOn, false);
    await t.emit('realtime', true);
    const [onOn, onColour] = await dot();
    assert.equal(onOn, true);
    assert.notEqual(onColour, offColour);
    await t.emit('realtime', false);
    assert.deepEqual(await dot(), [false, offColour]);
  });
});

describe('server text stays text', () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>Đỏ</b><script>window.__pwned=2</script>';
  test('names, message of the day, notices, progress and errors never become markup', async () => {
    const channels = sample.channels();
    channels[0].name = evil;
    const t = await env.open(
      loggedIn(env.url, {
        boot: { channels, motd: evil, user: { id: 7, username: 'x', display_name: evil, role: 'player', created_at: '2024-05-02T10:00:00Z' } },
        methods: { JoinChannel: { error: evil } },
      }),
    );
    await t.emit('notice', { level: 'info', message: evil });
    await t.emit('progress', evil);
    assert.equal(await t.page.locator('#st-progress').textContent(), evil);
    await t.page.click('#channel-list [data-channel="1"] button');
    await t.untilText('#channel-list [data-channel="1"] .ch-row-error', evil);
    for (const sel of ['#channel-list [data-channel="1"] .ch-name', '#motd', '#user-name', '#toast']) {
      assert.equal(await t.page.locator(sel).textContent(), evil, sel);
    }
    assert.equal(await t.page.locator('#main img, #main b:not(.hint b), #main script, #toast *').count(), 0);
    assert.equal(await t.page.evaluate(() => window.__pwned), undefined);
  });
});
