// @ts-check
// Decorative effects of the login and main screens: the laurel wreath
// around the helmet, rising embers, arrow volleys across the screen and the
// pixel-art battle at the bottom (battlefx.js). The settings check box
// switches them off ("vln-fx" = "off" in local storage), and so does the
// system's reduced-motion preference; either puts the class "calm" on the
// body, which also stops every style-sheet animation (fx.css).
//
// An effect steps only while effects are on, the window has the focus and
// the document is visible; focus and visibility changes wake them up. The
// document element carries "fx-idle" while the window is not focused and
// "fx-asleep" while the document is hidden, so the style sheet can pause its
// endless animations too: a page nobody looks at spends nothing on motion.
//
// Everything that moves for good moves on one clock of FPS ticks a second:
// the embers, the arrows in flight and the style sheet's endless animations
// (the ticker among them), which the clock takes over and sets to the
// tick's time, and the battle scenes draw on its ticks too. Each tick is
// one repaint of what changed. Left to itself the engine repaints a
// running animation on every display refresh, 60 times a second, and in a
// window painted by the CPU every repaint costs (docs/benchmarks.md).

(function () {
  const STORE_KEY = 'vln-fx';
  const SVG = 'http://www.w3.org/2000/svg';
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  function stored() {
    try {
      return localStorage.getItem(STORE_KEY) !== 'off';
    } catch {
      return true;
    }
  }

  /** Effects on: the user's setting and no reduced motion. */
  function on() {
    return stored() && !reducedMotion.matches;
  }

  function active() {
    return on() && document.hasFocus() && document.visibilityState === 'visible';
  }

  /** Arrows in flight: script animations, paused and moved on by the clock. */
  /** @type {Set<Animation>} */
  const flights = new Set();

  function wake() {
    const root = document.documentElement;
    root.classList.toggle('fx-asleep', document.visibilityState !== 'visible');
    if (!on()) for (const f of [...flights]) f.cancel();
    root.classList.toggle('fx-idle', !document.hasFocus());
    document.body.classList.toggle('calm', !on());
    startClock();
  }

  // Motion clock -------------------------------------------------------------

  /** Ticks a second of everything that moves for good. */
  const FPS = 12;
  const TICK_MS = 1000 / FPS;
  /** With nothing to move the clock looks again this much later. */
  const IDLE_MS = 500;
  /** The longest time one tick moves things on (after a stall). */
  const MAX_DT = 250;

  /**
   * Steps of the clock: each moves its effect on by dt milliseconds and
   * says whether it has something moving.
   * @type {Set<(dt: number) => boolean>}
   */
  const movers = new Set();
  let clock = 0;
  let lastTick = 0;

  /** Someone can see the window: it has the focus and is not hidden. */
  function watched() {
    return document.hasFocus() && document.visibilityState === 'visible';
  }

  function startClock() {
    if (clock || !watched()) return;
    lastTick = performance.now();
    clock = window.setTimeout(tick, TICK_MS);
  }

  function tick() {
    clock = 0;
    if (!watched()) return;
    const now = performance.now();
    const dt = Math.max(0, Math.min(MAX_DT, now - lastTick));
    lastTick = now;
    let busy = steer(dt);
    for (const m of movers) if (m(dt)) busy = true;
    clock = window.setTimeout(tick, busy ? TICK_MS : IDLE_MS);
  }

  /**
   * Endless animations that change too slowly to show a change every tick
   * move on together on a slower beat: the login backdrop's zoom (8 % in
   * 48 s), its two smoke layers (a few pixels a second), the helmet's bob
   * (4 px in 4 s) and the torches' flicker (six steps in 1.9 s). The zoom
   * and the smoke are the whole window: moved on every tick they would
   * repaint it 12 times a second, on one beat they repaint it together
   * twice a second, and the torches under them change in the same repaint.
   */
  const SLOW = new Set(['fx-zoom', 'fx-drift', 'fx-bob', 'fx-flicker']);
  const SLOW_MS = 500;
  /** Time the slow animations have not been moved on by yet. */
  let slowOwed = 0;
  /**
   * Slower still, each on its own (milliseconds): the lobby's firelight, a
   * window-wide layer whose opacity drifts by a tenth in 5 s.
   * @type {Record<string, number>}
   */
  const EVERY = { 'fx-glow': 1250 };
  /** Time an animation of EVERY has not been moved on by yet. */
  /** @type {WeakMap<Animation, number>} */
  const owed = new WeakMap();

  /**
   * The style sheet's endless animations: paused and moved on to the
   * clock's time. The sponsor ticker moves in whole pixels and stands still
   * under the pointer.
   * @param {number} dt
   */
  function steer(dt) {
    let any = false;
    slowOwed += dt;
    const beat = slowOwed >= SLOW_MS;
    const slowStep = slowOwed;
    if (beat) slowOwed = 0;
    for (const a of document.getAnimations()) {
      if (!(a instanceof CSSAnimation) || !a.effect) continue;
      const timing = a.effect.getComputedTiming();
      if (timing.iterations !== Infinity) continue;
      any = true;
      if (a.playState !== 'paused') a.pause();
      const target = /** @type {KeyframeEffect} */ (a.effect).target;
      let step = dt;
      if (SLOW.has(a.animationName)) {
        if (!beat) continue;
        step = slowStep;
      }
      const every = EVERY[a.animationName];
      if (every) {
        step += owed.get(a) || 0;
        owed.set(a, step < every ? step : 0);
        if (step < every) continue;
      }
      let t = (Number(a.currentTime) || 0) + step;
      if (a.animationName === 'ticker-move' && target instanceof HTMLElement) {
        const bar = target.closest('.ticker');
        if (bar && bar.matches(':hover')) continue;
        t = wholePixels(t, Number(timing.duration), target.getBoundingClientRect().width);
      }
      a.currentTime = t;
    }
    return any;
  }

  /**
   * The time nearest t at which a line moved by its own width over dur is
   * moved by a whole number of pixels.
   * @param {number} t @param {number} dur @param {number} width
   */
  function wholePixels(t, dur, width) {
    if (!(dur > 0) || !(width > 0)) return t;
    const rounds = Math.floor(t / dur);
    const px = Math.round(((t - rounds * dur) / dur) * width);
    return rounds * dur + (px / width) * dur;
  }

  window.addEventListener('focus', wake);
  window.addEventListener('blur', wake);
  document.addEventListener('visibilitychange', wake);
  reducedMotion.addEventListener('change', wake);

  /** @param {number} lo @param {number} hi */
  const rand = (lo, hi) => lo + Math.random() * (hi - lo);

  // Settings check box -------------------------------------------------------

  function toggle() {
    const box = /** @type {HTMLInputElement | null} */ (document.getElementById('fx-toggle'));
    if (!box) return;
    box.checked = stored();
    const label = box.closest('label');
    if (label) label.hidden = false;
    box.addEventListener('change', () => {
      try {
        localStorage.setItem(STORE_KEY, box.checked ? 'on' : 'off');
      } catch {
        // no storage: the choice lasts for this page only
      }
      wake();
    });
  }

  // Laurel wreath -------------------------------------------------------------

  let laurels = 0;

  /** @param {Element} svg */
  function laurel(svg) {
    const id = 'laurel-gold-' + ++laurels;
    /**
     * @param {string} tag
     * @param {Record<string, string | number>} attrs
     * @param {Element[]} [kids]
     */
    const make = (tag, attrs, kids = []) => {
      const node = document.createElementNS(SVG, tag);
      for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
      node.append(...kids);
      return node;
    };
    svg.setAttribute('viewBox', '0 0 200 200');
    const gold = make('linearGradient', { id, x1: 0, y1: 0, x2: 1, y2: 1 }, [
      make('stop', { offset: 0, 'stop-color': '#fff1c7' }),
      make('stop', { offset: 0.45, 'stop-color': '#f4d88f' }),
      make('stop', { offset: 1, 'stop-color': '#9c7430' }),
    ]);
    const leaves = [];
    for (const side of [1, -1]) {
      for (let i = 0; i < 10; i++) {
        // from the bottom up each side: 90° ± (18° + 14° × i)
        const deg = 90 + side * (18 + 14 * i);
        const a = (deg * Math.PI) / 180;
        const tangent = deg + 90;
        for (const outer of [false, true]) {
          const r = outer ? 85 : 71;
          const x = 100 + r * Math.cos(a);
          const y = 100 + r * Math.sin(a);
          const turn = tangent + side * (outer ? -32 : 32);
          const leaf = make('ellipse', { class: 'leaf', rx: 5.5, ry: 2.2, fill: `url(#${id})` });
          /** @type {SVGElement} */ (leaf).style.animationDelay = (0.5 + 0.07 * i + (outer ? 0.035 : 0)).toFixed(3) + 's';
          leaves.push(make('g', { transform: `translate(${x.toFixed(2)} ${y.toFixed(2)}) rotate(${turn.toFixed(1)})` }, [leaf]));
        }
      }
    }
    const ribbon = make('g', { class: 'ribbon', transform: 'translate(100 178)' }, [
      make('path', { d: 'M-3 0 L-14 13 L-9 12 L-7 17 L0 3 Z', fill: '#b8322a' }),
      make('path', { d: 'M3 0 L14 13 L9 12 L7 17 L0 3 Z', fill: '#8f231d' }),
      make('circle', { r: 4.2, fill: '#d0533a' }),
    ]);
    /** @type {SVGElement} */ (ribbon).style.animationDelay = '0.4s';
    svg.replaceChildren(make('defs', {}, [gold]), ...leaves, ribbon);
  }

  // Login backdrop, painted once ------------------------------------------------

  /**
   * The login screen's backdrop (picture, gradients, colonnade and its mask,
   * the torches' scattered sparks) and the pillars in front of it, drawn
   * into two canvases at load and on a resize instead of being painted by
   * the style sheet. Without a GPU the window repaints everything under a
   * change, and every ember that moves over these layers repaints their
   * gradients and masks again, about 50 ms for the whole window
   * (docs/benchmarks.md); a canvas repaints as one image copy. The style
   * sheet's layers stay as they were until the pictures are drawn
   * ("baked"), and they are the same: the layers below are the style
   * sheet's, from the top layer down.
   * @param {HTMLElement} host the backdrop element
   */
  function backdrop(host) {
    const screen = host.closest('.screen');
    const pillars = screen ? screen.querySelector('.fx-pillars') : null;
    const back = document.createElement('canvas');
    back.className = 'backdrop';
    host.append(back);
    /** @type {HTMLCanvasElement | null} */
    let front = null;
    if (pillars) {
      front = document.createElement('canvas');
      front.className = 'backdrop';
      pillars.append(front);
    }
    const img = new Image();
    let size = '';
    const paint = () => {
      const W = window.innerWidth;
      const H = window.innerHeight;
      if (!img.complete || !img.naturalWidth || !W || !H || size === W + 'x' + H) return;
      size = W + 'x' + H;
      const dpr = Math.min(1.5, window.devicePixelRatio || 1);
      paintBackdrop(back, img, W, H, dpr);
      host.classList.add('baked');
      if (front && pillars) {
        paintPillars(front, W, Math.round(H * 0.38), dpr);
        pillars.classList.add('baked');
      }
    };
    img.onload = paint;
    img.src = 'img/login-bg.png';
    let later = 0;
    window.addEventListener('resize', () => {
      clearTimeout(later);
      later = window.setTimeout(paint, 150);
    });
  }

  /**
   * @param {HTMLCanvasElement} canvas @param {number} W @param {number} H @param {number} dpr
   * @returns {CanvasRenderingContext2D}
   */
  function sized(canvas, W, H, dpr) {
    canvas.width = Math.round(W * dpr);
    canvas.height = Math.round(H * dpr);
    const ctx = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    return ctx;
  }

  /**
   * A radial gradient "ellipse rx ry at cx cy" over the whole W × H, its
   * stops as [offset, colour] (transparent ends are written as the
   * neighbour's colour at alpha 0, as the style sheet blends them).
   * @param {CanvasRenderingContext2D} ctx
   * @param {number} W @param {number} H
   * @param {number} rx @param {number} ry @param {number} cx @param {number} cy fractions of W and H
   * @param {[number, string][]} stops
   */
  function ellipse(ctx, W, H, rx, ry, cx, cy, stops) {
    const a = rx * W;
    const b = ry * H;
    ctx.save();
    ctx.translate(cx * W, cy * H);
    ctx.scale(1, b / a);
    const g = ctx.createRadialGradient(0, 0, 0, 0, 0, a);
    for (const [at, colour] of stops) g.addColorStop(at, colour);
    ctx.fillStyle = g;
    ctx.fillRect(-cx * W, (-cy * H * a) / b, W, (H * a) / b);
    ctx.restore();
  }

  /**
   * Columns of a repeating pattern across W: period and [from, to, colour].
   * @param {CanvasRenderingContext2D} ctx @param {number} W @param {number} y @param {number} h
   * @param {number} period @param {[number, number, string][]} bands
   */
  function columns(ctx, W, y, h, period, bands) {
    for (let x0 = 0; x0 < W; x0 += period) {
      for (const [from, to, colour] of bands) {
        ctx.fillStyle = colour;
        ctx.fillRect(x0 + from, y, to - from, h);
      }
    }
  }

  /**
   * Fades what is drawn between y and y + h out towards the top: opaque from
   * the bottom up to `solid` of the height, transparent at the top.
   * @param {CanvasRenderingContext2D} ctx @param {number} W @param {number} y @param {number} h @param {number} solid
   */
  function fadeUp(ctx, W, y, h, solid) {
    const g = ctx.createLinearGradient(0, y + h, 0, y);
    g.addColorStop(0, '#000');
    g.addColorStop(solid, '#000');
    g.addColorStop(1, 'rgba(0, 0, 0, 0)');
    ctx.globalCompositeOperation = 'destination-in';
    ctx.fillStyle = g;
    ctx.fillRect(0, y, W, h);
    ctx.globalCompositeOperation = 'source-over';
  }

  /**
   * @param {HTMLCanvasElement} canvas @param {HTMLImageElement} img
   * @param {number} W @param {number} H @param {number} dpr
   */
  function paintBackdrop(canvas, img, W, H, dpr) {
    const ctx = sized(canvas, W, H, dpr);
    ctx.fillStyle = getComputedStyle(document.body).getPropertyValue('--bg').trim() || '#120d08';
    ctx.fillRect(0, 0, W, H);
    // the picture: centred, 65 % down, covering the window, big pixels
    const k = Math.max(W / img.naturalWidth, H / img.naturalHeight);
    const w = img.naturalWidth * k;
    const h = img.naturalHeight * k;
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(img, (W - w) / 2, (H - h) * 0.65, w, h);
    const shade = ctx.createLinearGradient(0, 0, 0, H);
    shade.addColorStop(0, 'rgba(18, 13, 8, 0.55)');
    shade.addColorStop(0.45, 'rgba(18, 13, 8, 0.25)');
    shade.addColorStop(1, 'rgba(12, 8, 5, 0.85)');
    ctx.fillStyle = shade;
    ctx.fillRect(0, 0, W, H);
    ellipse(ctx, W, H, 0.9, 0.7, 0.5, 0.4, [[0.45, 'rgba(0, 0, 0, 0)'], [1, 'rgba(0, 0, 0, 0.6)']]);
    ellipse(ctx, W, H, 0.55, 0.45, 0.28, 0.92, [[0, 'rgba(222, 118, 38, 0.3)'], [0.7, 'rgba(222, 118, 38, 0)']]);

    // the colonnade against the firelight: the bottom 46 %, a dark band at
    // its foot, faded out towards its top, three quarters opaque
    const ch = Math.round(H * 0.46);
    const layer = document.createElement('canvas');
    layer.className = 'backdrop';
    const lc = sized(layer, W, ch, dpr);
    columns(lc, W, 0, ch, 190, [
      [74, 80, 'rgba(8, 5, 2, 0.7)'],
      [80, 104, 'rgba(20, 12, 6, 0.85)'],
      [104, 110, 'rgba(8, 5, 2, 0.7)'],
    ]);
    lc.fillStyle = 'rgba(8, 5, 2, 0.85)';
    lc.fillRect(0, ch * 0.86, W, ch * 0.14);
    fadeUp(lc, W, 0, ch, 0.55);
    ctx.globalAlpha = 0.75;
    ctx.drawImage(layer, 0, H - ch, W, ch);
    ctx.globalAlpha = 1;

    // sparks of the torches, two pixels across
    ctx.imageSmoothingEnabled = true;
    for (const [r, x, y, colour] of /** @type {[number, number, number, string][]} */ ([
      [2, 0.12, 0.7, '255, 190, 110, 0.7'],
      [1.5, 0.22, 0.58, '255, 170, 90, 0.6'],
      [2, 0.35, 0.78, '255, 200, 120, 0.55'],
      [1.5, 0.41, 0.64, '255, 170, 90, 0.5'],
      [2, 0.08, 0.84, '255, 200, 120, 0.6'],
      [1.5, 0.3, 0.52, '255, 190, 110, 0.4'],
    ])) {
      const g = ctx.createRadialGradient(x * W, y * H, 0, x * W, y * H, r);
      g.addColorStop(0, `rgba(${colour})`);
      g.addColorStop(1, `rgba(${colour.replace(/[\d.]+$/, '0')})`);
      ctx.fillStyle = g;
      ctx.fillRect(x * W - r, y * H - r, 2 * r, 2 * r);
    }
  }

  /**
   * The pillars in front of the smoke: the bottom 38 %, faded out towards
   * the top, at 60 % opacity.
   * @param {HTMLCanvasElement} canvas @param {number} W @param {number} h @param {number} dpr
   */
  function paintPillars(canvas, W, h, dpr) {
    const ctx = sized(canvas, W, h, dpr);
    ctx.globalAlpha = 0.6;
    columns(ctx, W, 0, h, 300, [
      [120, 126, 'rgba(10, 6, 3, 0.75)'],
      [126, 150, 'rgba(26, 16, 8, 0.85)'],
      [150, 156, 'rgba(10, 6, 3, 0.75)'],
    ]);
    ctx.globalAlpha = 1;
    fadeUp(ctx, W, 0, h, 0.4);
  }

  // Embers ------------------------------------------------------------------------

  /** Particle speeds are given per frame of a 60-Hz display. */
  const FRAME_MS = 1000 / 60;

  /** @param {HTMLCanvasElement} canvas */
  function embers(canvas) {
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const most = parseInt(canvas.dataset.count || '', 10) || 60;
    /** @type {{x: number, y: number, r: number, vy: number, vx: number, ph: number, life: number}[] | null} */
    let parts = null;
    /** @type {HTMLCanvasElement | null} */
    let dot = null;
    let shown = false;
    let W = 0;
    let H = 0;

    /** The glowing dot, drawn once and stamped for every particle. */
    function glow() {
      const c = document.createElement('canvas');
      c.width = c.height = 64;
      const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
      const grad = g.createRadialGradient(32, 32, 0, 32, 32, 32);
      grad.addColorStop(0, 'rgba(255, 236, 190, 1)');
      grad.addColorStop(0.35, 'rgba(255, 170, 80, 0.7)');
      grad.addColorStop(1, 'rgba(255, 120, 40, 0)');
      g.fillStyle = grad;
      g.fillRect(0, 0, 64, 64);
      return c;
    }

    /** @param {boolean} anywhere */
    function spawn(anywhere) {
      return {
        x: Math.random() * W,
        y: anywhere ? Math.random() * H : H + 10,
        r: rand(0.6, 2.8),
        vy: rand(0.35, 1.45),
        vx: rand(-0.12, 0.48),
        ph: Math.random() * Math.PI * 2,
        life: rand(0.4, 1.2),
      };
    }

    function displayed() {
      return shown && canvas.getClientRects().length > 0 && canvas.clientWidth > 0;
    }

    /** One tick of the clock: the flight of dt milliseconds, one drawing. */
    /** @param {number} dt */
    function step(dt) {
      if (!active() || !displayed() || !ctx) return false;
      if (!parts || canvas.clientWidth !== W || canvas.clientHeight !== H) {
        W = canvas.clientWidth;
        H = canvas.clientHeight;
        const dpr = Math.min(1.5, window.devicePixelRatio || 1);
        canvas.width = Math.round(W * dpr);
        canvas.height = Math.round(H * dpr);
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        // one ember for every 13 × 1000 square pixels: the same density in
        // the band along the bottom as across a whole screen
        const n = Math.min(most, Math.round((W * H) / 13000));
        parts = Array.from({ length: n }, () => spawn(true));
      }
      if (!dot) dot = glow();
      const frames = dt / FRAME_MS;
      ctx.globalCompositeOperation = 'source-over';
      ctx.clearRect(0, 0, W, H);
      ctx.globalCompositeOperation = 'lighter';
      for (let i = 0; i < parts.length; i++) {
        let p = parts[i];
        p.ph += 0.02 * frames;
        p.y -= p.vy * frames;
        p.x += (p.vx + 0.25 * Math.sin(p.ph)) * frames;
        if (p.y < -10) p = parts[i] = spawn(false);
        const alpha = Math.max(0, Math.min(1, p.y / H)) * p.life;
        if (alpha <= 0) continue;
        ctx.globalAlpha = Math.min(1, alpha);
        const size = 8 * p.r;
        ctx.drawImage(dot, p.x - size / 2, p.y - size / 2, size, size);
      }
      ctx.globalAlpha = 1;
      return true;
    }

    new IntersectionObserver((entries) => {
      const was = shown;
      shown = entries[entries.length - 1].isIntersecting;
      if (shown && !was) {
        parts = null;
        startClock();
      }
    }).observe(canvas);
    window.addEventListener('resize', () => (parts = null));
    movers.add(step);
  }

  // Arrow volleys ---------------------------------------------------------------

  /** @param {HTMLElement} host */
  function volleys(host) {
    const screen = host.closest('.screen');
    const schedule = () => window.setTimeout(volley, rand(3800, 6400));
    const volley = () => {
      if (active() && screen && !(/** @type {HTMLElement} */ (screen).hidden) && host.getClientRects().length > 0) fire();
      schedule();
    };

    function fire() {
      const W = host.clientWidth;
      const H = host.clientHeight;
      const fromLeft = Math.random() < 0.5;
      const n = 5 + Math.floor(Math.random() * 6);
      // The host is the band along the bottom: the arrows come in over the
      // battle, rise a little and come down among the fighters.
      const band = H * rand(0.3, 0.42);
      for (let i = 0; i < n; i++) {
        const y0 = band + 8 * i + rand(0, 20);
        const rise = H * rand(0.15, 0.25);
        const drop = H * rand(0.4, 0.6);
        const x0 = fromLeft ? -40 : W + 40;
        const x1 = fromLeft ? W + 40 : -40;
        const xm = (x0 + x1) * 0.45 + (fromLeft ? 0 : W * 0.1);
        const flip = fromLeft ? '' : ' scaleX(-1)';
        const arrow = document.createElement('i');
        arrow.className = 'arrow';
        host.append(arrow);
        const flight = arrow.animate(
          [
            { transform: `translate(${x0}px, ${y0}px)${flip} rotate(-18deg)`, opacity: 0, offset: 0 },
            { transform: `translate(${xm}px, ${y0 - rise}px)${flip} rotate(0deg)`, opacity: 1, offset: 0.45 },
            { transform: `translate(${x1}px, ${y0 + drop}px)${flip} rotate(24deg)`, opacity: 1, offset: 1 },
          ],
          { duration: rand(1600, 2100), delay: 70 * i + rand(0, 120), easing: 'linear', fill: 'backwards' },
        );
        // the clock moves it on, at the rate of every other motion
        flight.pause();
        flights.add(flight);
        const land = () => {
          flights.delete(flight);
          arrow.remove();
        };
        flight.onfinish = land;
        flight.oncancel = land;
      }
    }
    schedule();
  }

  /** Arrows in flight move on with the clock and land at their end. */
  movers.add((dt) => {
    for (const f of [...flights]) {
      const end = Number(f.effect ? f.effect.getComputedTiming().endTime : 0);
      const t = (Number(f.currentTime) || 0) + dt;
      if (t >= end) f.finish();
      else f.currentTime = t;
    }
    return flights.size > 0;
  });

  // Battle scene --------------------------------------------------------------------

  /** @param {HTMLCanvasElement} canvas */
  function skirmish(canvas) {
    const fx = /** @type {any} */ (window).BattleFX;
    if (!fx) return;
    const scale = parseInt(canvas.dataset.scale || '', 10) || 2;
    /** @param {(dt: number) => boolean} fn */
    const hook = (fn) => {
      movers.add(fn);
      startClock();
      return () => movers.delete(fn);
    };
    void fx.start(canvas, { scale, active, clock: hook });
  }

  // Start ------------------------------------------------------------------------------

  function init() {
    toggle();
    wake();
    for (const b of document.querySelectorAll('.login-backdrop')) backdrop(/** @type {HTMLElement} */ (b));
    for (const svg of document.querySelectorAll('svg.laurel')) laurel(svg);
    for (const c of document.querySelectorAll('canvas.embers')) embers(/** @type {HTMLCanvasElement} */ (c));
    for (const v of document.querySelectorAll('.screen .volley')) volleys(/** @type {HTMLElement} */ (v));
    for (const c of document.querySelectorAll('canvas.skirmish')) skirmish(/** @type {HTMLCanvasElement} */ (c));
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
