// Update offers: the recommended offer once per version, the mandatory
// prompt, the download progress and failures; the shared dialog's keys.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, loggedIn } from './harness.js';

const env = useBrowser();

const offer = (version, over = {}) => ({
  latest_version: version,
  min_version: '0.1.0',
  mandatory: false,
  available: true,
  url: `https://velmora.vn/dl/${version}/ZeraVelmora.exe`,
  sha256: 'ab'.repeat(32),
  size: 1000,
  notes: `Sửa lỗi ping\nThêm kênh mới`,
  ...over,
});

describe('update dialog', () => {
  test('a recommended version opens once per page life; the chip stays and reopens it', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.emit('update:available', offer('0.2.0'));
    assert.equal(await t.visible('#update'), true);
    assert.equal(await t.text('#update-title'), 'Có phiên bản mới');
    assert.equal(await t.text('#update-text'), 'Phiên bản 0.2.0 đã sẵn sàng.');
    assert.equal(await t.page.locator('#update-notes').textContent(), 'Sửa lỗi ping\nThêm kênh mới');
    assert.equal(await t.page.$eval('#update-notes', (n) => n.tagName), 'PRE');
    assert.equal(await t.text('#update-chip'), 'Có bản mới 0.2.0');
    assert.equal(await t.page.getAttribute('#update-chip', 'title'), 'Có phiên bản mới');

    await t.page.click('#update-later');
    assert.equal(await t.visible('#update'), false);
    await t.emit('update:available', offer('0.2.0'));
    assert.equal(await t.visible('#update'), false, 'the same version does not open again');
    assert.equal(await t.visible('#update-chip'), true);

    await t.page.click('#update-chip');
    assert.equal(await t.visible('#update'), true);
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('#update'), false, 'Escape closes a recommended offer');

    await t.emit('update:available', offer('0.2.1', { notes: '' }));
    assert.equal(await t.visible('#update'), true, 'a newer version opens again');
    assert.equal(await t.visible('#update-notes'), false);
    assert.equal(await t.text('#update-chip'), 'Có bản mới 0.2.1');
  });

  test('an offer without a version is ignored', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.emit('update:available', offer(''));
    assert.equal(await t.visible('#update'), false);
    assert.equal(await t.visible('#update-chip'), false);
  });

  test('a mandatory update cannot be put off', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.emit('update:required', offer('0.3.0', { mandatory: true }));
    assert.equal(await t.text('#update-title'), 'Cần cập nhật phần mềm');
    assert.equal(
      await t.text('#update-text'),
      'Phiên bản bạn đang dùng không còn được hỗ trợ. Vui lòng cập nhật lên 0.3.0 để tiếp tục chơi.',
    );
    assert.equal(await t.visible('#update-later'), false);
    await t.page.keyboard.press('Escape');
    await t.page.mouse.click(5, 5);
    assert.equal(await t.visible('#update'), true);
    assert.equal(await t.page.getAttribute('#update .dialog', 'aria-modal'), 'true');
    // a mere offer does not replace the prompt
    await t.emit('update:available', offer('0.3.0'));
    assert.equal(await t.text('#update-title'), 'Cần cập nhật phần mềm');
  });

  const progress = [
    { p: { done: 25, total: 100 }, text: '25%' },
    { p: { done: 1, total: 3 }, text: '33%' },
    { p: { done: 4096, total: 0 }, text: '50%' },
    { p: { done: 100, total: 100 }, text: '100%' },
  ];
  test('"Cập nhật ngay" shows the progress bar and follows "update:progress"', async () => {
    const t = await env.open(loggedIn(env.url, { methods: { ApplyUpdate: { hold: true } } }));
    await t.emit('update:available', offer('0.2.0'));
    assert.equal(await t.visible('#update-bar'), false);
    await t.page.click('#update-now');
    await t.untilCalled('ApplyUpdate');
    assert.equal(await t.page.isDisabled('#update-now'), true);
    assert.equal(await t.visible('#update-bar'), true);
    assert.equal(await t.text('#update-bar .progress-text'), '0%');
    for (const c of progress) {
      await t.emit('update:progress', c.p);
      assert.equal(await t.text('#update-bar .progress-text'), c.text, JSON.stringify(c.p));
      assert.equal(await t.page.getAttribute('#update-bar', 'aria-valuenow'), c.text.replace('%', ''));
    }
  });

  test('a failed update shows its one sentence once and hides the bar; another try is possible', async () => {
    const t = await env.open(loggedIn(env.url, { methods: { ApplyUpdate: { error: 'sai mã băm' } } }));
    await t.emit('update:available', offer('0.2.0'));
    await t.page.click('#update-now');
    await t.untilText('#update-error', 'sai mã băm');
    assert.equal(await t.visible('#update-bar'), false);
    assert.equal(await t.page.isEnabled('#update-now'), true);
    assert.equal(
      await t.page.$eval('#update-error', (n) => getComputedStyle(n).whiteSpace),
      'pre-line',
      'the error keeps its line breaks',
    );
  });

  const nowhere = [
    { name: 'recommended', event: 'update:available', text: 'Đã có phiên bản 0.2.0. Hãy tải bản mới tại trang chủ.' },
    {
      name: 'mandatory',
      event: 'update:required',
      text: 'Phiên bản bạn đang dùng không còn được hỗ trợ. Vui lòng cập nhật lên 0.2.0 để tiếp tục chơi. Hãy tải bản mới tại trang chủ.',
    },
  ];
  for (const c of nowhere) {
    test(`a ${c.name} offer without a download address promises nothing and opens the website`, async () => {
      const t = await env.open(loggedIn(env.url, { methods: { OpenWebsite: { value: null } } }));
      await t.emit(c.event, offer('0.2.0', { url: '' }));
      await t.untilVisible('#update');
      assert.equal(await t.text('#update-text'), c.text);
      assert.equal(await t.text('#update-now'), 'Mở trang chủ');
      await t.page.click('#update-now');
      await t.untilCalled('OpenWebsite');
      assert.equal((await t.calls('ApplyUpdate')).length, 0, 'nothing to download, nothing fails at 0 %');
      assert.equal(await t.visible('#update-bar'), false);
      assert.equal(await t.page.locator('#update-error').textContent(), '');
    });
  }
});

describe('shared dialog', () => {
  test('VLN.modal shows content, closes with Escape and the backdrop, and keeps Tab inside', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.page.evaluate(() => {
      window.__close = VLN.modal(
        VLN.el('h2', null, 'Hộp thoại'),
        null,
        false,
        [VLN.el('button', { id: 'm1', type: 'button' }, 'Một'), VLN.el('button', { id: 'm2', type: 'button' }, 'Hai')],
      );
    });
    assert.equal(await t.visible('#modal'), true);
    assert.equal(await t.page.$$eval('#modal-box > *', (n) => n.length), 3);
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'm1');
    await t.page.keyboard.press('Tab');
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'm2');
    await t.page.keyboard.press('Tab');
    assert.equal(await t.page.evaluate(() => document.activeElement.id), 'm1', 'focus wraps inside the dialog');
    await t.page.keyboard.press('Escape');
    assert.equal(await t.visible('#modal'), false);

    await t.page.evaluate(() => VLN.modal(VLN.el('p', null, 'Lần hai')));
    await t.page.click('#modal-box'); // a click inside does not close
    assert.equal(await t.visible('#modal'), true);
    await t.page.mouse.click(5, 5); // the backdrop does
    assert.equal(await t.visible('#modal'), false);
    assert.equal(await t.page.$$eval('#modal-box > *', (n) => n.length), 0);
  });

  test('the close function of an older dialog leaves a newer one open', async () => {
    const t = await env.open(loggedIn(env.url));
    await t.page.evaluate(() => {
      const first = VLN.modal(VLN.el('p', null, 'một'));
      VLN.modal(VLN.el('p', null, 'hai'));
      first();
    });
    assert.equal(await t.text('#modal-box'), 'hai');
  });
});
