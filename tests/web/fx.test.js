// Effects of the login and main screens: the generated artwork, calm mode
// (setting and reduced motion) stopping every drawing, the hidden window
// pausing every animation, the battle scene rebuilt on a resize, the one
// clock that moves everything at a capped rate (the ticker in whole
// pixels), and screenshots of the login screen (effects on and calm) and
// the lobby.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { inflateSync } from 'node:zlib';
import { useBrowser, loggedIn, screenshot, settle, ROOT } from './harness.js';
import { drawAll, animTable } from '../../tools/sprites.mjs';

const env = useBrowser();

// The table the battle scene is drawn to: frame counts, sizes, anchors.
const TABLE = {
  'catapult-fire': [8, 116, 83, 50, 69, 10, 'left'],
  'catapult-big-fire': [8, 99, 84, 37, 66, 10, 'left'],
  stone: [3, 13, 13, 6, 5, 12, 'any'],
  explosion: [13, 158, 165, 71, 146, 14, 'any'],
  arrow: [1, 30, 12, 13, 6, 1, 'any'],
  'archer-walk': [10, 35, 41, 16, 36, 12, 'left'],
  'archer-shoot': [10, 43, 43, 27, 39, 10, 'left'],
  'axeman-attack': [15, 79, 46, 46, 41, 14, 'left'],
  'clubman-attack': [15, 66, 49, 40, 42, 14, 'left'],
  'slinger-attack': [15, 50, 59, 34, 53, 14, 'left'],
  'horse-archer-run': [10, 62, 56, 35, 47, 14, 'left'],
  'hoplite-walk': [10, 60, 45, 47, 38, 12, 'left'],
  'elephant-walk': [10, 82, 46, 39, 38, 10, 'left'],
};

/**
 * Width, height and RGBA pixels of one of our PNG files (8-bit RGBA, no
 * interlace; the generator writes every row unfiltered).
 * @param {Buffer} buf
 */
function decodePNG(buf) {
  assert.equal(buf.subarray(1, 4).toString('ascii'), 'PNG');
  let off = 8;
  let w = 0;
  let h = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.subarray(off + 4, off + 8).toString('ascii');
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], 'RGBA, 8 bits, not interlaced');
    } else if (type === 'IDAT') idat.push(data);
    off += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const px = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++) {
    assert.equal(raw[y * (w * 4 + 1)], 0, 'unfiltered rows');
    raw.copy(px, y * w * 4, y * (w * 4 + 1) + 1, (y + 1) * (w * 4 + 1));
  }
  return { w, h, px };
}

/**
 * Counts drawing calls per canvas class ("embers", "skirmish", or "other"
 * for canvases without a class, such as the embers' glowing dot), and keeps
 * the sheets that the last pass of each battle canvas drew.
 */
const COUNT_DRAWS = `(() => {
  window.__draws = {};
  window.__clears = {};
  window.__pass = new Map();
  const P = CanvasRenderingContext2D.prototype;
  for (const name of ['drawImage', 'fillRect', 'clearRect', 'putImageData', 'fill', 'stroke', 'fillText']) {
    const orig = P[name];
    P[name] = function (...args) {
      const key = this.canvas.className || 'other';
      window.__draws[key] = (window.__draws[key] || 0) + 1;
      if (name === 'clearRect') window.__clears[key] = (window.__clears[key] || 0) + 1;
      if (this.canvas.classList.contains('skirmish')) {
        if (name === 'clearRect') window.__pass.set(this.canvas, []);
        else if (name === 'drawImage') (window.__pass.get(this.canvas) || []).push(String(args[0].src).split('/').pop());
      }
      return orig.apply(this, args);
    };
  }
})();`;

/** Opens the login screen with the draw counter and the effects setting. */
async function openLogin({ fx = null, reducedMotion = false, viewport } = {}) {
  const context = await env.newContext({ effects: true, reducedMotion: reducedMotion ? 'reduce' : 'no-preference', ...(viewport ? { viewport } : {}) });
  await context.addInitScript({ content: COUNT_DRAWS });
  if (fx) await context.addInitScript({ content: `localStorage.setItem('vln-fx', ${JSON.stringify(fx)});` });
  const t = await env.open(loggedIn(env.url, { init: { has_token: false } }), { context });
  await t.untilVisible('#login');
  return t;
}

const draws = (t) => t.page.evaluate(() => ({ ...window.__draws }));
const running = (t) => t.page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

/** Runs the page's clock in animation-frame steps (the sprite set loads meanwhile). */
async function run(t, ms) {
  for (let done = 0; done < ms; done += 250) {
    await t.tick(250);
    await new Promise((r) => setTimeout(r, 5));
  }
}

/**
 * Runs the clock until both the embers and the battle scene drew more than
 * the given counts (the sprite set loads and the canvases are observed in
 * real time, so a busy machine needs a few more rounds).
 */
async function untilDrawing(t, since = {}, keys = ['embers', 'skirmish']) {
  let d = {};
  for (let i = 0; i < 150; i++) {
    await t.tick(100);
    await new Promise((r) => setTimeout(r, 20));
    d = await draws(t);
    if (keys.every((k) => (d[k] || 0) > (since[k] || 0) + 5)) return d;
  }
  assert.fail(`drawing did not go on: ${JSON.stringify({ since, now: d })}`);
}

/** Waits until the login backdrop is painted into its canvases (its picture loads in real time). */
async function baked(t) {
  for (let i = 0; i < 150; i++) {
    if (await t.page.evaluate(() => document.querySelector('.login-backdrop').classList.contains('baked'))) return;
    await t.tick(100);
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail('the backdrop was not painted');
}

/** Repaints a second the clock allows: the cap of every endless motion. */
const FPS = 12;

/** The endless motions of the login screen that move on together on a slower beat, and that beat. */
const SLOW = ['fx-zoom', 'fx-drift', 'fx-flicker', 'fx-bob'];
const SLOW_MS = 500;

/** Passes drawn on the embers and the battle canvases so far (each pass begins with one clear). */
const passes = (t) => t.page.evaluate(() => ({ embers: window.__clears.embers || 0, skirmish: window.__clears.skirmish || 0 }));

/** Current times of the style sheet's endless animations, by animation name, and how many still run on their own. */
const endless = (t) =>
  t.page.evaluate(() => {
    const times = {};
    let own = 0;
    for (const a of document.getAnimations()) {
      if (!(a instanceof CSSAnimation) || a.effect.getComputedTiming().iterations !== Infinity) continue;
      if (a.playState === 'running') own++;
      times[a.animationName] = Math.max(times[a.animationName] || 0, Number(a.currentTime));
    }
    return { times, own };
  });

/** The window loses or gets the focus, as the window system tells the page. */
const setFocus = (t, focused) =>
  t.page.evaluate((f) => {
    document.hasFocus = () => f;
    window.dispatchEvent(new Event(f ? 'focus' : 'blur'));
  }, focused);

describe('artwork', () => {
  test('the committed pictures are what the generator draws; the table is the battle table', async () => {
    const pictures = drawAll();
    for (const [rel, pic] of pictures) {
      const file = decodePNG(await readFile(path.join(ROOT, 'web', rel)));
      assert.deepEqual([file.w, file.h], [pic.w, pic.h], rel);
      assert.ok(Buffer.from(pic.px).equals(file.px), `${rel} differs from the generator's drawing: run node tools/sprites.mjs`);
    }
    const committed = JSON.parse(await readFile(path.join(ROOT, 'web/anim/anims.json'), 'utf8'));
    assert.deepEqual(committed, animTable());
    for (const [name, [frames, w, h, ax, ay, fps, faces]] of Object.entries(TABLE)) {
      assert.deepEqual(committed[name], { src: `anim/${name}.png`, frames, w, h, ax, ay, fps, faces }, name);
      // the anchor of a figure stands on something drawn in every frame's column
      assert.ok(ax < w && ay < h, name);
    }
    assert.deepEqual(Object.keys(committed).sort(), Object.keys(TABLE).sort());
    const sheets = (await readdir(path.join(ROOT, 'web/anim'))).filter((f) => f.endsWith('.png'));
    assert.equal(sheets.length, 13);
  });

  test('in the page every sheet is frames × w wide and h high', async () => {
    const t = await openLogin({ fx: 'off' });
    const sizes = await t.page.evaluate(async () => {
      const table = await (await fetch('anim/anims.json')).json();
      const out = {};
      for (const [name, a] of Object.entries(table)) {
        const img = new Image();
        img.src = a.src;
        await img.decode();
        out[name] = [img.naturalWidth, img.naturalHeight, a.frames * a.w, a.h];
      }
      return out;
    });
    for (const [name, [w, h, ew, eh]] of Object.entries(sizes)) assert.deepEqual([w, h], [ew, eh], name);
    assert.equal(Object.keys(sizes).length, 13);
  });
});

describe('effects', () => {
  test('effects on: the embers and the battle scene draw, the laurel has 40 leaves and a ribbon', async () => {
    const t = await openLogin();
    await untilDrawing(t);
    assert.equal(await t.page.locator('svg.laurel .leaf').count(), 40);
    assert.equal(await t.page.locator('svg.laurel .ribbon').count(), 1);
    assert.equal(await t.page.evaluate(() => document.body.classList.contains('calm')), false);
    // the backdrop, smoke, torches and helmet move for good
    assert.deepEqual(Object.keys((await endless(t)).times).sort(), ['fx-bob', 'fx-drift', 'fx-flicker', 'fx-zoom']);
  });

  for (const c of [
    { name: 'setting "vln-fx" off', fx: 'off', reducedMotion: false },
    { name: 'reduced motion', fx: null, reducedMotion: true },
  ]) {
    test(`calm with ${c.name}: no drawing, no running animation, moving layers hidden`, async () => {
      const t = await openLogin(c);
      await baked(t);
      const painted = await draws(t);
      await run(t, 4000);
      // the backdrop is still painted (once: it is no motion), nothing else is
      assert.deepEqual(Object.keys(painted), ['backdrop']);
      assert.deepEqual(await draws(t), painted);
      assert.equal(await t.page.evaluate(() => document.body.classList.contains('calm')), true);
      assert.equal(await running(t), 0);
      for (const sel of ['canvas.embers', '.fx-login canvas.skirmish', '.volley', '.fx-smoke']) {
        await t.untilVisible(sel, false);
      }
    });
  }

  test('the settings box switches effects off and on; calm stops the drawing at once', async () => {
    const t = await openLogin();
    await untilDrawing(t);
    // the box lives on the settings page; the page reacts to its change
    await t.page.evaluate(() => {
      const box = /** @type {HTMLInputElement} */ (document.getElementById('fx-toggle'));
      if (!box.checked) throw new Error('the box is ticked while effects are on');
      if (box.closest('label').hidden) throw new Error('the box is shown');
      box.click();
    });
    assert.equal(await t.page.evaluate(() => localStorage.getItem('vln-fx')), 'off');
    assert.equal(await t.page.evaluate(() => document.body.classList.contains('calm')), true);
    await run(t, 250);
    const frozen = await draws(t);
    await run(t, 3000);
    assert.deepEqual(await draws(t), frozen, 'nothing drawn while calm');
    await t.page.evaluate(() => document.getElementById('fx-toggle').click());
    assert.equal(await t.page.evaluate(() => localStorage.getItem('vln-fx')), 'on');
    await untilDrawing(t, frozen);
  });

  test('a hidden window pauses every animation and drawing; showing it again resumes', async () => {
    const t = await openLogin();
    await untilDrawing(t);
    const setHidden = (hidden) =>
      t.page.evaluate((h) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);
    await setHidden(true);
    await run(t, 250);
    const before = await draws(t);
    const times = (await endless(t)).times;
    await run(t, 3000);
    assert.deepEqual(await draws(t), before);
    assert.equal(await running(t), 0, 'no animation runs while hidden');
    assert.deepEqual((await endless(t)).times, times, 'the clock stands still while hidden');
    await setHidden(false);
    await untilDrawing(t, before);
    await run(t, SLOW_MS);
    assert.ok((await endless(t)).times['fx-zoom'] > times['fx-zoom']);
  });

  test('the login backdrop is painted once, again on a resize, and looks as the style sheet paints it', async () => {
    const t = await openLogin({ fx: 'off', viewport: { width: 1240, height: 780 } });
    await baked(t);
    const look = () =>
      t.page.evaluate(() => {
        const host = document.querySelector('.login-backdrop');
        const [back, front] = [...document.querySelectorAll('canvas.backdrop')];
        return {
          background: getComputedStyle(host).backgroundImage,
          colonnade: getComputedStyle(host, '::before').display,
          pillars: getComputedStyle(document.querySelector('.fx-pillars')).maskImage,
          back: [back.width, back.height],
          front: [front.width, front.height],
        };
      });
    assert.deepEqual(await look(), { background: 'none', colonnade: 'none', pillars: 'none', back: [1240, 780], front: [1240, 296] });
    const once = (await draws(t)).backdrop;
    await run(t, 2000);
    assert.equal((await draws(t)).backdrop, once, 'not painted again while nothing changes');

    // the same picture as the style sheet's layers, within rounding
    const shot = async () => (await t.page.screenshot({ clip: { x: 0, y: 0, width: 1240, height: 780 } })).toString('base64');
    const hide = 'body > * > :not(.login-backdrop):not(.fx-login), .fx-login > :not(.fx-pillars) { visibility: hidden !important; }';
    await t.page.addStyleTag({ content: hide });
    await settle(t.page);
    const painted = await shot();
    await t.page.evaluate(() => {
      for (const el of document.querySelectorAll('.baked')) el.classList.remove('baked');
      for (const c of document.querySelectorAll('canvas.backdrop')) c.style.display = 'none';
    });
    const styled = await shot();
    const diff = await t.page.evaluate(async ([a, b]) => {
      const pixels = async (b64) => {
        const bmp = await createImageBitmap(await (await fetch('data:image/png;base64,' + b64)).blob());
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        const g = c.getContext('2d');
        g.drawImage(bmp, 0, 0);
        return g.getImageData(0, 0, bmp.width, bmp.height).data;
      };
      const [pa, pb] = [await pixels(a), await pixels(b)];
      let sum = 0;
      let far = 0;
      for (let i = 0; i < pa.length; i += 4) {
        let d = 0;
        for (let k = 0; k < 3; k++) d = Math.max(d, Math.abs(pa[i + k] - pb[i + k]));
        sum += d;
        if (d > 12) far++;
      }
      return { mean: sum / (pa.length / 4), far: far / (pa.length / 4) };
    }, [painted, styled]);
    assert.ok(diff.mean < 1.5 && diff.far < 0.002, `the painted backdrop differs from the style sheet's: ${JSON.stringify(diff)}`);

    await t.page.evaluate(() => {
      for (const c of document.querySelectorAll('canvas.backdrop')) c.style.display = '';
    });
    await t.page.setViewportSize({ width: 1000, height: 700 });
    await run(t, 500);
    await baked(t);
    const resized = await look();
    assert.deepEqual([resized.back, resized.front], [[1000, 700], [1000, 266]]);
    assert.ok((await draws(t)).backdrop > once, 'painted again at the new size');
  });

  test('a resize rebuilds the battle scene without doubling its figures', async () => {
    const t = await openLogin({ viewport: { width: 1240, height: 780 } });
    await untilDrawing(t);
    const figures = async () => {
      const pass = await t.page.evaluate(() => window.__pass.get(document.querySelector('.fx-login canvas.skirmish')));
      const count = {};
      for (const sheet of pass) count[sheet] = (count[sheet] || 0) + 1;
      return count;
    };
    const first = await figures();
    for (const sheet of ['catapult-fire.png', 'axeman-attack.png', 'clubman-attack.png', 'slinger-attack.png']) assert.equal(first[sheet], 1, sheet);
    for (const width of [1000, 900]) {
      await t.page.setViewportSize({ width, height: 700 });
      await run(t, 1250);
      const now = await figures();
      for (const sheet of ['catapult-fire.png', 'axeman-attack.png', 'clubman-attack.png', 'slinger-attack.png']) {
        assert.equal(now[sheet], 1, `${sheet} at ${width}: ${JSON.stringify(now)}`);
      }
      assert.ok((now['archer-walk.png'] || 0) + (now['archer-shoot.png'] || 0) <= 1, JSON.stringify(now));
      const backing = await t.page.$eval('.fx-login canvas.skirmish', (c) => [c.width, c.clientWidth]);
      assert.equal(backing[0], backing[1], 'the backing store follows the new size');
    }
  });
});

describe('motion clock', () => {
  test(`embers and battle draw at most ${FPS} times a second; endless animations move with the clock and stop without the focus`, async () => {
    const t = await openLogin();
    await untilDrawing(t);
    await run(t, 500);
    const p0 = await passes(t);
    const a0 = await endless(t);
    await run(t, 3000);
    const p1 = await passes(t);
    const a1 = await endless(t);
    const embers = p1.embers - p0.embers;
    const battle = p1.skirmish - p0.skirmish;
    assert.ok(embers >= 3 * FPS - 2 && embers <= 3 * FPS + 1, `embers drew ${embers} passes in 3 s`);
    assert.ok(battle > 0 && battle <= 3 * FPS + 1, `the battle drew ${battle} passes in 3 s`);
    // every endless animation of the login screen is the clock's, none runs
    // on its own; the slow ones keep time on their beat
    assert.equal(a1.own, 0);
    for (const name of SLOW) {
      const moved = a1.times[name] - a0.times[name];
      assert.ok(Math.abs(moved - 3000) <= SLOW_MS, `${name} moved ${moved} ms in 3 s`);
    }

    await setFocus(t, false);
    await run(t, 250);
    const p2 = await passes(t);
    const a2 = await endless(t);
    await run(t, 3000);
    assert.deepEqual(await passes(t), p2, 'nothing drawn without the focus');
    assert.deepEqual((await endless(t)).times, a2.times, 'nothing moves without the focus');
    await setFocus(t, true);
    await untilDrawing(t, { embers: p2.embers, skirmish: p2.skirmish });
    await run(t, SLOW_MS);
    assert.ok((await endless(t)).times['fx-drift'] > a2.times['fx-drift']);
  });

  test('the slow motions move on together, at most twice a second, each time by the time gone by', async () => {
    const t = await openLogin();
    await untilDrawing(t);
    let before = (await endless(t)).times;
    const beats = [];
    for (let i = 0; i < 3 * FPS; i++) {
      await t.tick(1000 / FPS);
      const now = (await endless(t)).times;
      const moved = SLOW.filter((n) => now[n] !== before[n]);
      if (moved.length) beats.push({ at: i, moved, by: now['fx-zoom'] - before['fx-zoom'] });
      before = now;
    }
    assert.ok(beats.length >= 5 && beats.length <= 7, `beats in 3 s: ${JSON.stringify(beats)}`);
    for (const b of beats) {
      assert.deepEqual(b.moved, SLOW, 'all of them move on the same tick');
      assert.ok(Math.abs(b.by - SLOW_MS) <= 1000 / FPS, `moved by ${b.by} ms`);
    }
  });

  test('the ticker moves in whole pixels, also in calm mode, and stands still under the pointer', async () => {
    const ticker = { id: 61, placement: 'ticker', kind: 'ticker', title: 'Giải đấu mùa đông', body: 'đăng ký đội trước ngày 20', has_link: true, weight: 1 };
    const t = await env.open(loggedIn(env.url, { ui: { ads: [ticker] } }));
    await t.untilVisible('.ticker-line');
    assert.equal(await t.page.evaluate(() => document.body.classList.contains('calm')), true);
    const offset = () => t.page.$eval('.ticker-line', (l) => new DOMMatrix(getComputedStyle(l).transform).m41);
    const seen = new Set();
    for (let i = 0; i < 8; i++) {
      await run(t, 250);
      const x = await offset();
      assert.ok(Math.abs(x - Math.round(x)) < 0.01, `offset ${x} is a whole pixel`);
      seen.add(x);
    }
    assert.ok(seen.size >= 6, `the line moved: ${[...seen]}`);
    await t.page.hover('.ticker');
    await run(t, 250);
    const held = await offset();
    await run(t, 1500);
    assert.equal(await offset(), held, 'still under the pointer');
    await t.page.mouse.move(5, 5);
    await run(t, 500);
    assert.ok((await offset()) < held, 'moves on when the pointer leaves');
  });
});

describe('effects screenshots', () => {
  test('login screen with effects on (a volley in flight, everything that moves in the bottom band) and in calm mode, lobby with the battle scene', async () => {
    const on = await openLogin();
    await untilDrawing(on);
    await run(on, 3000);
    await screenshot(on.page, 'fx-login');
    // What moves on every tick (embers, arrows, battle) stays in one band
    // along the bottom: a tick repaints the rectangle around its changes.
    let arrows = 0;
    for (let i = 0; i < 60 && !arrows; i++) {
      await run(on, 250);
      arrows = await on.page.evaluate(() => document.querySelectorAll('.fx-login .volley .arrow').length);
    }
    assert.ok(arrows > 0, 'a volley flies within 15 s');
    await run(on, 750);
    const band = await on.page.evaluate(() => {
      const top = (/** @type {string} */ sel) => /** @type {HTMLElement} */ (document.querySelector(sel)).getBoundingClientRect().top;
      return {
        height: window.innerHeight,
        embers: top('.fx-login canvas.embers'),
        volley: top('.fx-login .volley'),
        battle: top('.fx-login canvas.skirmish'),
      };
    });
    for (const what of ['embers', 'volley', 'battle']) {
      assert.ok(band.height - band[what] <= 330, `${what} within the bottom band: ${JSON.stringify(band)}`);
    }
    await screenshot(on.page, 'fx-login-volley');
    const calm = await openLogin({ fx: 'off' });
    await run(calm, 1000);
    await screenshot(calm.page, 'fx-login-calm');

    const ctx = await env.newContext({ effects: true });
    await ctx.addInitScript({ content: COUNT_DRAWS });
    const lobby = await env.open(loggedIn(env.url), { context: ctx });
    await lobby.untilVisible('.heroes canvas.skirmish');
    await untilDrawing(lobby, {}, ['skirmish']);
    await run(lobby, 3000);
    await screenshot(lobby.page, 'fx-lobby');
  });
});
