// @ts-check
// The small pixel-art battle along the bottom of the login screen and the
// lobby banner: a catapult lobbing stones that burst, archers walking in to
// loose arrows, two foot soldiers trading blows with a slinger behind them,
// and now and then a horse archer riding across. Drawn on a canvas from the
// sprite sheets in anim/ (table anims.json).
//
//   const fx = await BattleFX.start(canvas, {scale, scenes, active, mirror, base, clock});
//   fx.stop();
//
// The scene draws once per display refresh, or, given a clock, once per
// tick of that clock: clock(fn) calls fn(dt) on every tick (dt: the
// milliseconds since the tick before; fn says whether the scene is on) and
// returns the function that unhooks fn. The page's effects give their own
// clock, so the battle moves in the same repaints as everything else.
//
// The scene keeps its own clock: it advances only while it is drawn, so a
// frozen scene (hidden window, effects off) resumes where it stopped and
// its scheduled actions wait with it.

(function () {
  /**
   * @typedef {{src: string, frames: number, w: number, h: number, ax: number, ay: number, fps: number, faces: string}} Anim
   * @typedef {{table: Record<string, Anim>, sheets: Record<string, HTMLImageElement>}} SpriteSet
   * @typedef {(fn: (dt: number) => boolean) => () => void} Clock
   * @typedef {{scale?: number, scenes?: string[], active?: () => boolean, mirror?: boolean, base?: string, clock?: Clock}} StartOptions
   */

  const ALL_SCENES = ['catapult', 'archer', 'infantry', 'rider'];
  const CHECK_MS = 700;
  const MAX_STEP = 0.05;
  /** The most scene time one frame catches up (in steps of MAX_STEP). */
  const MAX_CATCH_UP = 0.25;

  /** @type {Map<string, Promise<SpriteSet>>} */
  const loaded = new Map();

  /**
   * The sprite table and every sheet it names, once per base path. A failed
   * load is forgotten, so that a later start tries again.
   * @param {string} base
   */
  function load(base) {
    let set = loaded.get(base);
    if (!set) {
      set = fetchSet(base);
      loaded.set(base, set);
      set.catch(() => loaded.delete(base));
    }
    return set;
  }

  /** @param {string} base */
  async function fetchSet(base) {
    const res = await fetch(base + 'anims.json');
    if (!res.ok) throw new Error('sprite table: HTTP ' + res.status);
    const table = /** @type {Record<string, Anim>} */ (await res.json());
    /** @type {Record<string, HTMLImageElement>} */
    const sheets = {};
    await Promise.all(
      Object.entries(table).map(async ([name, anim]) => {
        const img = new Image();
        // the sheets lie beside the table
        img.src = base + String(anim.src).split('/').pop();
        await img.decode();
        if (img.naturalWidth !== anim.frames * anim.w || img.naturalHeight !== anim.h) {
          throw new Error('sprite sheet ' + name + ' is ' + img.naturalWidth + '×' + img.naturalHeight);
        }
        sheets[name] = img;
      }),
    );
    return { table, sheets };
  }

  /** A figure or missile playing one animation of the set. */
  class Sprite {
    /**
     * @param {SpriteSet} set
     * @param {string} name
     * @param {number} x
     * @param {number} y
     */
    constructor(set, name, x, y) {
      this.set = set;
      this.x = x;
      this.y = y;
      this.vx = 0;
      this.vy = 0;
      this.gravity = 0;
      this.flip = false;
      this.rot = 0;
      this.k = 1;
      this.z = 0;
      this.dead = false;
      /** @type {((dt: number) => void) | null} per-step behaviour */
      this.think = null;
      this.name = name;
      this.anim = set.table[name];
      this.t = 0;
      this.frame = 0;
      this.loop = true;
      this.ended = false;
      /** @type {Set<number>} */
      this.fired = new Set();
      /** @type {(() => void) | null} */
      this.onEnd = null;
      /** @type {((frame: number) => void) | null} */
      this.onFrame = null;
    }

    /**
     * @param {string} name
     * @param {{loop?: boolean, onEnd?: () => void, onFrame?: (frame: number) => void}} [o]
     */
    play(name, o = {}) {
      this.name = name;
      this.anim = this.set.table[name];
      this.t = 0;
      this.frame = 0;
      this.loop = o.loop !== false;
      this.ended = false;
      this.fired = new Set();
      this.onEnd = o.onEnd || null;
      this.onFrame = o.onFrame || null;
      return this;
    }

    /** Holds the last frame of a one-shot animation without calling anything. */
    rest() {
      this.loop = false;
      this.ended = true;
      this.frame = this.anim.frames - 1;
      this.t = this.anim.frames / this.anim.fps;
      return this;
    }

    /** @param {number} dt */
    step(dt) {
      const a = this.anim;
      this.t += dt;
      let f = Math.floor(this.t * a.fps);
      if (f >= a.frames) {
        if (this.loop) {
          // each pass of a loop is a new play for the frame handler
          const passes = Math.floor(f / a.frames);
          this.t -= (passes * a.frames) / a.fps;
          f -= passes * a.frames;
          this.fired.clear();
        } else {
          f = a.frames - 1;
          if (!this.ended) {
            this.ended = true;
            this.frame = f;
            if (this.onEnd) this.onEnd();
          }
        }
      }
      this.frame = f;
      if (this.onFrame && !this.fired.has(f)) {
        this.fired.add(f);
        this.onFrame(f);
      }
      this.vy += this.gravity * dt;
      this.x += this.vx * dt;
      this.y += this.vy * dt;
      if (this.think) this.think(dt);
    }

    /**
     * @param {CanvasRenderingContext2D} ctx
     * @param {number} s the scene's pixel scale
     */
    draw(ctx, s) {
      const a = this.anim;
      const m = Math.max(1, Math.round(s * this.k));
      ctx.save();
      ctx.translate(Math.round(this.x), Math.round(this.y));
      if (this.rot) ctx.rotate(this.rot);
      if (this.flip) ctx.scale(-1, 1);
      ctx.drawImage(this.set.sheets[this.name], this.frame * a.w, 0, a.w, a.h, -a.ax * m, -a.ay * m, a.w * m, a.h * m);
      ctx.restore();
    }
  }

  /**
   * One scene of width W and height H in CSS pixels at pixel scale s.
   * @param {SpriteSet} set
   * @param {number} W
   * @param {number} H
   * @param {number} s
   * @param {string[]} scenes
   */
  function buildScene(set, W, H, s, scenes) {
    const ground = H - 8 * s;
    /** @type {Sprite[]} */
    const sprites = [];
    /** @type {{at: number, fn: () => void}[]} */
    const timers = [];
    let now = 0;
    let shakeUntil = 0;
    /** @param {number} lo @param {number} hi */
    const rand = (lo, hi) => lo + Math.random() * (hi - lo);

    /** @param {number} sec @param {() => void} fn */
    const after = (sec, fn) => timers.push({ at: now + sec, fn });
    /** @param {string} name @param {number} x @param {number} y */
    const add = (name, x, y) => {
      const sp = new Sprite(set, name, x, y);
      sprites.push(sp);
      return sp;
    };
    /**
     * A missile removed below the ground or outside the scene.
     * @param {string} name
     * @param {number} x
     * @param {number} y
     * @param {number} vx
     * @param {number} vy
     * @param {number} g
     * @param {boolean} turn turned along its flight
     */
    const missile = (name, x, y, vx, vy, g, turn) => {
      const m = add(name, x, y);
      m.vx = vx;
      m.vy = vy;
      m.gravity = g;
      m.z = 5;
      m.think = () => {
        if (turn) m.rot = Math.atan2(m.vy, m.vx);
        if (m.y > ground || m.x > W + 30 || m.x < -30) m.dead = true;
      };
      return m;
    };

    if (scenes.includes('catapult')) {
      const cat = add('catapult-fire', 40 * s + 20, ground);
      cat.flip = true;
      cat.play('catapult-fire', { loop: false }).rest();
      const shoot = () => {
        cat.play('catapult-fire', {
          loop: false,
          onFrame: (f) => {
            if (f === 4) throwStone(cat.x + 30 * s, cat.y - 40 * s, cat.x);
          },
          onEnd: () => after(rand(3, 6), shoot),
        });
      };
      after(1, shoot);
    }

    /**
     * @param {number} x0
     * @param {number} y0
     * @param {number} from the catapult's x
     */
    function throwStone(x0, y0, from) {
      const T = rand(1.1, 1.6);
      const g = 450 * s;
      const tx = rand(Math.max(from + 80, 0.45 * W), W - 30);
      const stone = add('stone', x0, y0);
      stone.z = 5;
      stone.gravity = g;
      stone.vx = (tx - x0) / T;
      stone.vy = (ground - y0 - 0.5 * g * T * T) / T;
      after(T, () => {
        stone.dead = true;
        const boom = add('explosion', tx, ground);
        boom.k = 0.5;
        boom.z = 6;
        boom.play('explosion', { loop: false, onEnd: () => (boom.dead = true) });
        shakeUntil = now + 0.35;
      });
    }

    if (scenes.includes('archer')) {
      const archer = () => {
        const a = add('archer-walk', -20, ground - 3 * s);
        a.flip = true;
        a.vx = 19 * s;
        const stopAt = rand(0.18 * W, 0.32 * W);
        let shots = 0;
        let walking = true;
        const shoot = () => {
          a.play('archer-shoot', {
            loop: false,
            onFrame: (f) => {
              if (f === 6) missile('arrow', a.x + 14 * s, a.y - 26 * s, 260 * s, -60 * s, 130 * s, true);
            },
            onEnd: () => {
              shots++;
              if (shots < 3) {
                shoot();
              } else {
                a.play('archer-walk');
                a.vx = 19 * s;
              }
            },
          });
        };
        a.think = () => {
          if (walking && a.x >= stopAt) {
            walking = false;
            a.vx = 0;
            shoot();
          }
          if (a.x > W + 40) a.dead = true;
        };
        after(rand(9, 14), archer);
      };
      archer();
    }

    if (scenes.includes('infantry')) {
      const axe = add('axeman-attack', 0.62 * W, ground);
      axe.flip = true;
      axe.play('axeman-attack');
      add('clubman-attack', 0.62 * W + 30 * s, ground).play('clubman-attack');
      const sl = add('slinger-attack', 0.84 * W, ground);
      sl.play('slinger-attack', {
        onFrame: (f) => {
          if (f === 8) missile('stone', sl.x - 10 * s, sl.y - 34 * s, -rand(130, 180) * s, -rand(60, 110) * s, 350 * s, false);
        },
      });
    }

    if (scenes.includes('rider')) {
      const ride = () => {
        const fromLeft = Math.random() < 0.5;
        const r = add('horse-archer-run', fromLeft ? -40 : W + 40, ground);
        r.flip = fromLeft;
        r.vx = (fromLeft ? 1 : -1) * 75 * s;
        r.think = () => {
          if (r.x > W + 60 || r.x < -60) r.dead = true;
        };
        after(rand(10, 18), ride);
      };
      after(4, ride);
    }

    /** What was drawn last, to skip a redraw when nothing moved. */
    let drawn = '';

    return {
      W,
      H,
      sprites,
      /** @param {number} dt */
      step(dt) {
        now += dt;
        for (const sp of sprites.slice()) sp.step(dt);
        for (let i = timers.length - 1; i >= 0; i--) {
          if (timers[i].at <= now) {
            const [due] = timers.splice(i, 1);
            due.fn();
          }
        }
        for (let i = sprites.length - 1; i >= 0; i--) if (sprites[i].dead) sprites.splice(i, 1);
      },
      /**
       * Draws the scene; returns false when nothing changed since the last draw.
       * @param {CanvasRenderingContext2D} ctx
       * @param {number} dpr
       * @param {boolean} mirror
       */
      draw(ctx, dpr, mirror) {
        const shaking = now < shakeUntil;
        const look = shaking
          ? 'shake' + now
          : sprites.map((sp) => sp.name + sp.frame + ':' + Math.round(sp.x) + ',' + Math.round(sp.y) + ',' + sp.rot.toFixed(2)).join('|');
        if (look === drawn) return false;
        drawn = look;
        ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
        ctx.clearRect(0, 0, W, H);
        ctx.imageSmoothingEnabled = false;
        if (mirror) ctx.setTransform(-dpr, 0, 0, dpr, W * dpr, 0);
        if (shaking) ctx.translate(Math.round(rand(-3, 3)), Math.round(rand(-2, 2)));
        const order = sprites.slice().sort((a, b) => a.z - b.z || a.y - b.y);
        for (const sp of order) sp.draw(ctx, s);
        return true;
      },
    };
  }

  /**
   * Starts the scene on a canvas.
   * @param {HTMLCanvasElement} canvas
   * @param {StartOptions} [opts]
   */
  async function start(canvas, opts = {}) {
    const none = { stop() {} };
    if (window.matchMedia('(prefers-reduced-motion: reduce)').matches) return none;
    const s = Math.max(1, Math.round(opts.scale || 2));
    const scenes = opts.scenes && opts.scenes.length ? opts.scenes.filter((n) => ALL_SCENES.includes(n)) : ALL_SCENES;
    const active = opts.active || (() => true);
    /** @type {SpriteSet} */
    let set;
    try {
      set = await load(opts.base || 'anim/');
    } catch (err) {
      console.warn('battle scene not started:', err instanceof Error ? err.message : err);
      return none;
    }
    const ctx2d = canvas.getContext('2d');
    if (!ctx2d) return none;
    const ctx = ctx2d;

    let running = true;
    let onScreen = false;
    let raf = 0;
    let timer = 0;
    let last = 0;
    /** On an outside clock: the frame before was not drawn. */
    let fresh = true;
    /** @type {ReturnType<typeof buildScene> | null} */
    let scene = null;

    const io = new IntersectionObserver((entries) => {
      onScreen = entries[entries.length - 1].isIntersecting;
      wake();
    });
    io.observe(canvas);
    document.addEventListener('visibilitychange', wake);

    function visible() {
      return onScreen && document.visibilityState === 'visible' && canvas.getClientRects().length > 0 && canvas.clientWidth > 0 && active();
    }

    function wake() {
      if (!running || raf || opts.clock) return;
      clearTimeout(timer);
      timer = 0;
      raf = requestAnimationFrame(frame);
    }

    /**
     * Moves the scene on by dt seconds (a new size starts a new scene) and
     * draws it.
     * @param {number} dt
     */
    function advance(dt) {
      const W = canvas.clientWidth;
      const H = canvas.clientHeight;
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      if (!scene || Math.abs(W - scene.W) > 1 || Math.abs(H - scene.H) > 1) {
        // the old scene's timers die with it
        scene = buildScene(set, W, H, s, scenes);
        canvas.width = Math.round(W * dpr);
        canvas.height = Math.round(H * dpr);
        dt = 0;
      }
      let left = Math.min(MAX_CATCH_UP, Math.max(0, dt));
      do {
        const d = Math.min(MAX_STEP, left);
        scene.step(d);
        left -= d;
      } while (left > 0);
      scene.draw(ctx, dpr, Boolean(opts.mirror));
    }

    /** @param {number} t */
    function frame(t) {
      raf = 0;
      if (!running) return;
      if (!visible()) {
        last = 0;
        clearTimeout(timer);
        timer = window.setTimeout(wake, CHECK_MS);
        return;
      }
      advance(last ? (t - last) / 1000 : 0);
      last = t;
      raf = requestAnimationFrame(frame);
    }

    /**
     * One tick of an outside clock, dt milliseconds after the one before;
     * says whether the scene is on.
     * @param {number} dt
     */
    function onClock(dt) {
      if (!running || !visible()) {
        fresh = true;
        return false;
      }
      advance(fresh ? 0 : dt / 1000);
      fresh = false;
      return true;
    }

    const unhook = opts.clock ? opts.clock(onClock) : null;
    wake();
    return {
      stop() {
        running = false;
        cancelAnimationFrame(raf);
        clearTimeout(timer);
        io.disconnect();
        document.removeEventListener('visibilitychange', wake);
        if (unhook) unhook();
      },
    };
  }

  /** @type {any} */ (window).BattleFX = { start };
})();
