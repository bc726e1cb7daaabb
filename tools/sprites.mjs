#!/usr/bin/env node
// Draws the page's pixel art: the battle scene's sprite sheets (web/anim)
// with their table web/anim/anims.json, and the background and emblem
// pictures the style sheets use (web/img). Everything is drawn here from
// code, pixel by pixel, with a seeded random source, so the output is the
// same on every run; the PNG files are committed, and the page tests draw
// them again and compare the pixels.
//
//   node tools/sprites.mjs [OUT_DIR]     (default: web)

import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// The sprite table. Frame sizes and anchors are what the scene code places
// by; the pictures are drawn to fit them.
export const ANIMS = {
  'catapult-fire': { frames: 8, w: 116, h: 83, ax: 50, ay: 69, fps: 10, faces: 'left' },
  'catapult-big-fire': { frames: 8, w: 99, h: 84, ax: 37, ay: 66, fps: 10, faces: 'left' },
  stone: { frames: 3, w: 13, h: 13, ax: 6, ay: 5, fps: 12, faces: 'any' },
  explosion: { frames: 13, w: 158, h: 165, ax: 71, ay: 146, fps: 14, faces: 'any' },
  arrow: { frames: 1, w: 30, h: 12, ax: 13, ay: 6, fps: 1, faces: 'any' },
  'archer-walk': { frames: 10, w: 35, h: 41, ax: 16, ay: 36, fps: 12, faces: 'left' },
  'archer-shoot': { frames: 10, w: 43, h: 43, ax: 27, ay: 39, fps: 10, faces: 'left' },
  'axeman-attack': { frames: 15, w: 79, h: 46, ax: 46, ay: 41, fps: 14, faces: 'left' },
  'clubman-attack': { frames: 15, w: 66, h: 49, ax: 40, ay: 42, fps: 14, faces: 'left' },
  'slinger-attack': { frames: 15, w: 50, h: 59, ax: 34, ay: 53, fps: 14, faces: 'left' },
  'horse-archer-run': { frames: 10, w: 62, h: 56, ax: 35, ay: 47, fps: 14, faces: 'left' },
  'hoplite-walk': { frames: 10, w: 60, h: 45, ax: 47, ay: 38, fps: 12, faces: 'left' },
  'elephant-walk': { frames: 10, w: 82, h: 46, ax: 39, ay: 38, fps: 10, faces: 'left' },
};

// --- PNG -------------------------------------------------------------------

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

/** @param {Uint8Array} buf */
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * @param {string} type
 * @param {Uint8Array} data
 */
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/**
 * An 8-bit RGBA PNG of the picture.
 * @param {Picture} pic
 */
export function encodePNG(pic) {
  const { w, h, px } = pic;
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0; // filter: none
    Buffer.from(px.buffer, px.byteOffset + y * w * 4, w * 4).copy(raw, y * (w * 4 + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', new Uint8Array(0)),
  ]);
}

// --- drawing ---------------------------------------------------------------

/** A seeded random source (mulberry32): the same numbers on every run. */
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** @param {string} hex "#rrggbb" or "#rrggbbaa" */
function rgba(hex) {
  const n = hex.slice(1);
  return [0, 2, 4, 6].map((i) => (i < n.length ? parseInt(n.slice(i, i + 2), 16) : 255));
}

export class Picture {
  /**
   * @param {number} w
   * @param {number} h
   */
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.px = new Uint8Array(w * h * 4);
  }
}

/** A drawing surface: one frame of a strip (or a whole picture), clipped. */
class Pen {
  /**
   * @param {Picture} pic
   * @param {number} ox left edge of the frame in the picture
   * @param {number} fw frame width
   */
  constructor(pic, ox = 0, fw = pic.w) {
    this.pic = pic;
    this.ox = ox;
    this.fw = fw;
    this.h = pic.h;
  }
  /**
   * Sets one pixel; alpha below 255 blends over what is there.
   * @param {number} x
   * @param {number} y
   * @param {number[]|string} c
   */
  dot(x, y, c) {
    x = Math.round(x);
    y = Math.round(y);
    if (x < 0 || y < 0 || x >= this.fw || y >= this.h) return;
    const col = typeof c === 'string' ? rgba(c) : c;
    const i = ((y * this.pic.w) + this.ox + x) * 4;
    const p = this.pic.px;
    const a = col[3] / 255;
    if (a >= 1 || p[i + 3] === 0) {
      p[i] = col[0];
      p[i + 1] = col[1];
      p[i + 2] = col[2];
      p[i + 3] = Math.max(p[i + 3], col[3]);
      return;
    }
    for (let k = 0; k < 3; k++) p[i + k] = Math.round(p[i + k] * (1 - a) + col[k] * a);
    p[i + 3] = Math.min(255, Math.round(p[i + 3] + col[3] * (1 - p[i + 3] / 255)));
  }
  rect(x, y, w, h, c) {
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) this.dot(x + i, y + j, c);
  }
  disc(cx, cy, r, c) {
    for (let y = Math.floor(cy - r); y <= Math.ceil(cy + r); y++) {
      for (let x = Math.floor(cx - r); x <= Math.ceil(cx + r); x++) {
        if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r + 0.25) this.dot(x, y, c);
      }
    }
  }
  ellipse(cx, cy, rx, ry, c) {
    for (let y = Math.floor(cy - ry); y <= Math.ceil(cy + ry); y++) {
      for (let x = Math.floor(cx - rx); x <= Math.ceil(cx + rx); x++) {
        if (((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.02) this.dot(x, y, c);
      }
    }
  }
  /** A line of the given thickness. */
  line(x0, y0, x1, y1, c, t = 1) {
    const n = Math.max(1, Math.ceil(Math.hypot(x1 - x0, y1 - y0)));
    for (let i = 0; i <= n; i++) {
      const x = x0 + ((x1 - x0) * i) / n;
      const y = y0 + ((y1 - y0) * i) / n;
      if (t <= 1) this.dot(x, y, c);
      else this.disc(x, y, (t - 1) / 2, c);
    }
  }
  /** A dark rim around everything opaque: the pixel-art outline. */
  outline(c = '#1a0f07') {
    const col = rgba(c);
    const p = this.pic.px;
    const W = this.pic.w;
    const solid = (x, y) => x >= 0 && y >= 0 && x < this.fw && y < this.h && p[(y * W + this.ox + x) * 4 + 3] > 160;
    /** @type {[number, number][]} */
    const rim = [];
    for (let y = 0; y < this.h; y++) {
      for (let x = 0; x < this.fw; x++) {
        if (p[(y * W + this.ox + x) * 4 + 3] !== 0) continue;
        if (solid(x - 1, y) || solid(x + 1, y) || solid(x, y - 1) || solid(x, y + 1)) rim.push([x, y]);
      }
    }
    for (const [x, y] of rim) this.dot(x, y, col);
  }
}

/**
 * A strip of equal frames, each drawn by fn.
 * @param {{frames: number, w: number, h: number}} a
 * @param {(pen: Pen, i: number, a: any) => void} fn
 */
function strip(a, fn) {
  const pic = new Picture(a.w * a.frames, a.h);
  for (let i = 0; i < a.frames; i++) {
    const pen = new Pen(pic, i * a.w, a.w);
    fn(pen, i, a);
    pen.outline();
  }
  return pic;
}

const C = {
  skin: '#c98b5a',
  skinDark: '#9a6038',
  metal: '#c2c0b4',
  metalDark: '#7c7a70',
  bronze: '#c08a3e',
  bronzeDark: '#80561f',
  wood: '#7a4f26',
  woodDark: '#50321a',
  rope: '#cdb58a',
  leather: '#5e3b1c',
  plume: '#b8322a',
};

const rad = (deg) => (deg * Math.PI) / 180;

/**
 * A foot soldier facing left with its feet at (fx, fy).
 * @param {Pen} p
 * @param {{fx: number, fy: number, walk?: number, tunic: string, tunicDark: string, helm?: string,
 *   bob?: number, lean?: number, back?: [number, number], front?: [number, number], size?: number}} o
 *   back/front: hand positions relative to the shoulder (x forward = left)
 */
function soldier(p, o) {
  const k = o.size || 1;
  const walk = o.walk ?? 0;
  const bob = o.bob ?? 0;
  const lean = o.lean ?? 0;
  const hipX = o.fx;
  const hipY = o.fy - 12 * k + bob;
  const shX = hipX - lean;
  const shY = hipY - 10 * k;
  const stride = Math.sin(walk) * 4 * k;
  const lift = (s) => Math.max(0, s) * 0.5;
  // legs: the far one first, darker
  p.line(hipX + 1, hipY, hipX - stride + 1, o.fy - lift(-stride), C.skinDark, 2);
  p.line(hipX, hipY, hipX + stride, o.fy - lift(stride), C.skin, 2);
  p.rect(hipX - stride, o.fy - lift(-stride), 3, 1, C.leather);
  p.rect(hipX + stride - 1, o.fy - lift(stride), 3, 1, C.leather);
  // far arm
  const back = o.back || [2, 8];
  p.line(shX + 1, shY + 1, shX - back[0] + 1, shY + back[1], C.skinDark, 2);
  // body: tunic with a belt and a skirt
  for (let y = 0; y <= hipY - shY + 3; y++) {
    const t = y / (hipY - shY);
    const x = shX + (hipX - shX) * Math.min(1, t);
    const wdt = y > hipY - shY - 2 ? 7 : 5;
    p.rect(x - Math.floor(wdt / 2), shY + y, wdt, 1, y % 5 === 4 ? o.tunicDark : o.tunic);
  }
  p.rect(hipX - 3, hipY - 1, 7, 1, C.leather);
  // head
  const hx = shX - 1;
  const hy = shY - 4 * k;
  p.disc(hx, hy, 3 * k, C.skin);
  p.dot(hx - 2, hy - 0, '#2a1a0c');
  if (o.helm) {
    p.rect(hx - 3, hy - 4, 7, 3, o.helm);
    p.rect(hx - 2, hy - 5, 5, 1, o.helm);
    if (o.helm === C.bronze) p.rect(hx - 1, hy - 7, 4, 2, C.plume);
  } else {
    p.rect(hx - 2, hy - 4, 6, 2, '#3b2412');
  }
  // near arm
  const front = o.front || [-2, 8];
  p.line(shX, shY + 1, shX - front[0], shY + front[1], C.skin, 2);
  return { sx: shX, sy: shY, hand: [shX - front[0], shY + front[1]], back: [shX - back[0] + 1, shY + back[1]] };
}

/** @param {Pen} p */
function bow(p, x, y, draw) {
  // a recurve bow held upright in front, the string pulled back by draw px
  for (let j = -9; j <= 9; j++) {
    const bend = Math.round(2.5 * Math.cos((j / 9) * (Math.PI / 2)));
    p.dot(x - bend, y + j, j % 4 === 0 ? C.woodDark : C.wood);
  }
  p.line(x, y - 9, x + draw, y, C.rope);
  p.line(x + draw, y, x, y + 9, C.rope);
}

const ART = {
  /** @param {Pen} p @param {number} i */
  'catapult-fire'(p, i, a) {
    catapult(p, i, a, 1);
  },
  'catapult-big-fire'(p, i, a) {
    catapult(p, i, a, 0.85);
  },
  /** @param {Pen} p @param {number} i */
  stone(p, i) {
    const r = rng(7);
    p.disc(6, 6, 4.6, '#8a8273');
    for (let n = 0; n < 9; n++) {
      const ang = rad(i * 40) + n * 0.7;
      const d = r() * 3;
      p.dot(6 + Math.cos(ang) * d, 6 + Math.sin(ang) * d, n % 2 ? '#a59d8c' : '#6b6458');
    }
    const ang = rad(i * 120);
    p.dot(6 + Math.cos(ang) * 3, 6 + Math.sin(ang) * 3, '#c9c1ae');
    p.dot(6 - Math.cos(ang) * 3, 6 - Math.sin(ang) * 3, '#4d4740');
  },
  /** @param {Pen} p */
  arrow(p) {
    p.rect(4, 6, 22, 1, C.wood);
    p.rect(5, 5, 20, 1, '#9a6a38');
    // head to the right, the way it flies before turning
    p.rect(26, 4, 1, 5, C.metal);
    p.rect(27, 5, 1, 3, C.metal);
    p.dot(28, 6, C.metalDark);
    // fletching
    for (let j = 0; j < 4; j++) {
      p.dot(1 + j, 4 + Math.floor(j / 2), '#e8e0cc');
      p.dot(1 + j, 8 - Math.floor(j / 2), '#b8322a');
    }
  },
  /** @param {Pen} p @param {number} i */
  'archer-walk'(p, i, a) {
    const walk = (i / a.frames) * Math.PI * 2;
    const s = soldier(p, {
      fx: a.ax,
      fy: a.ay,
      walk,
      bob: Math.abs(Math.sin(walk)) > 0.7 ? -1 : 0,
      tunic: '#4f7a3a',
      tunicDark: '#35552a',
      back: [Math.sin(walk) * 3 - 1, 8],
      front: [4, 6],
    });
    bow(p, s.hand[0] - 1, s.hand[1], 1);
    // quiver on the back
    p.line(s.sx + 3, s.sy - 2, s.sx + 5, s.sy + 8, C.leather, 2);
    p.dot(s.sx + 3, s.sy - 3, '#e8e0cc');
  },
  /** @param {Pen} p @param {number} i */
  'archer-shoot'(p, i, a) {
    // nock (0-2), draw (3-5), loose at 6, follow through (7-9)
    const draw = [1, 2, 3, 5, 7, 8, 1, 1, 1, 1][i];
    const s = soldier(p, {
      fx: a.ax,
      fy: a.ay,
      tunic: '#4f7a3a',
      tunicDark: '#35552a',
      front: [8, 0],
      back: [-draw + 2, 1],
      lean: i >= 3 && i <= 5 ? 1 : 0,
    });
    bow(p, s.hand[0], s.hand[1] - 1, draw);
    if (i < 6) p.line(s.hand[0] - 3, s.hand[1] - 1, s.hand[0] + draw, s.hand[1] - 1, '#9a6a38');
    if (i === 6) p.line(s.hand[0] - 14, s.hand[1] - 2, s.hand[0] - 5, s.hand[1] - 1, '#e8e0cc');
    p.line(s.sx + 3, s.sy - 2, s.sx + 5, s.sy + 8, C.leather, 2);
  },
  /** @param {Pen} p @param {number} i */
  'axeman-attack'(p, i, a) {
    // raise (0-6), chop (7-9), recover (10-14): the angle of the axe arm
    const ang = [-40, -5, 35, 75, 105, 130, 145, 95, 15, -45, -60, -55, -50, -45, -42][i];
    // the arm's direction: 0° straight ahead (left), 90° up, 150° back over the head
    const dx = -Math.cos(rad(ang));
    const dy = -Math.sin(rad(ang));
    const s = soldier(p, {
      fx: a.ax,
      fy: a.ay,
      tunic: '#a8402f',
      tunicDark: '#7a2b1f',
      helm: C.metal,
      lean: i >= 7 && i <= 10 ? 3 : 0,
      front: [-dx * 6, dy * 6 + 1],
      back: [-3, 7],
    });
    // the haft carries on from the hand, the blade at its end across it
    const len = 13;
    const ex = s.hand[0] + dx * len;
    const ey = s.hand[1] + dy * len;
    p.line(s.hand[0] - dx * 3, s.hand[1] - dy * 3, ex, ey, C.wood, 2);
    for (let t = -5; t <= 5; t++) {
      const w = 4 - Math.abs(t) * 0.3;
      const bx = ex - dy * t;
      const by = ey + dx * t;
      p.line(bx, by, bx - dx * w, by - dy * w, Math.abs(t) === 5 ? C.metalDark : C.metal);
    }
    if (i === 8) p.line(ex - 6, ey - 2, ex - 12, ey - 6, '#f4d88f88');
  },
  /** @param {Pen} p @param {number} i */
  'clubman-attack'(p, i, a) {
    const ang = [160, 150, 135, 120, 105, 95, 90, 20, -40, -60, -50, -10, 50, 110, 150][i];
    const s = soldier(p, {
      fx: a.ax,
      fy: a.ay,
      tunic: '#8a5a2b',
      tunicDark: '#5f3d1c',
      lean: i >= 7 && i <= 10 ? 3 : 0,
      front: [-Math.cos(rad(ang)) * 8, -Math.sin(rad(ang)) * 8 + 1],
      back: [-3, 7],
    });
    const len = 18;
    const ex = s.hand[0] - Math.cos(rad(ang)) * len;
    const ey = s.hand[1] - Math.sin(rad(ang)) * len;
    p.line(s.hand[0], s.hand[1], ex, ey, C.wood, 2);
    p.disc(ex, ey, 3, '#8e5d2c');
    p.dot(ex - 1, ey - 1, '#b07a42');
  },
  /** @param {Pen} p @param {number} i */
  'slinger-attack'(p, i, a) {
    // whirl over the head (0-7), release at 8, recover
    const s = soldier(p, {
      fx: a.ax,
      fy: a.ay,
      tunic: '#b59a5a',
      tunicDark: '#86703c',
      front: i < 8 ? [0, -10] : i < 10 ? [9, -6] : [4, 6],
      back: [-4, 6],
      lean: i === 8 || i === 9 ? 2 : 0,
    });
    if (i < 8) {
      const ang = rad(i * 90);
      const bx = s.hand[0] + Math.cos(ang) * 9;
      const by = s.hand[1] - 4 + Math.sin(ang) * 3;
      p.line(s.hand[0], s.hand[1], bx, by, C.rope);
      p.disc(bx, by, 1.2, '#8a8273');
    } else if (i < 10) {
      p.line(s.hand[0], s.hand[1], s.hand[0] - 6, s.hand[1] + 3, C.rope);
    }
  },
  /** @param {Pen} p @param {number} i */
  'horse-archer-run'(p, i, a) {
    const ph = (i / a.frames) * Math.PI * 2;
    const by = a.ay - 16 + Math.round(Math.sin(ph * 2));
    const bx = a.ax;
    // legs in a gallop: the far pair first
    const leg = (x, y, sw, col) => {
      const kx = x + Math.sin(sw) * 6;
      p.line(x, y, kx, y + 7, col, 2);
      p.line(kx, y + 7, kx + Math.sin(sw + 1) * 3, a.ay, col, 2);
    };
    leg(bx - 10, by + 4, ph + 0.6, '#5a3419');
    leg(bx + 10, by + 4, ph + Math.PI + 0.6, '#5a3419');
    p.ellipse(bx, by, 15, 6, '#8a5328');
    p.ellipse(bx + 2, by + 1, 12, 4, '#7a4620');
    // neck and head to the left
    p.line(bx - 12, by - 2, bx - 19, by - 12, '#8a5328', 5);
    p.ellipse(bx - 22, by - 12, 5, 3, '#8a5328');
    p.dot(bx - 20, by - 14, '#1a0f07');
    p.line(bx - 14, by - 6, bx - 17, by - 15, '#2a1a0c', 2);
    // tail
    p.line(bx + 14, by - 2, bx + 20, by + 4 + Math.sin(ph) * 2, '#2a1a0c', 2);
    leg(bx - 9, by + 4, ph + Math.PI, '#8a5328');
    leg(bx + 11, by + 4, ph, '#8a5328');
    // saddle and rider
    p.rect(bx - 5, by - 6, 10, 3, '#7a2b1f');
    const s = soldier(p, { fx: bx - 1, fy: by + 6, tunic: '#3f5f8a', tunicDark: '#2a4263', helm: C.metal, front: [7, 1], back: [-3, 2], size: 1 });
    bow(p, s.hand[0] - 1, s.hand[1], 2);
  },
  /** @param {Pen} p @param {number} i */
  'hoplite-walk'(p, i, a) {
    const walk = (i / a.frames) * Math.PI * 2;
    const s = soldier(p, {
      fx: a.ax,
      fy: a.ay,
      walk,
      tunic: '#a8402f',
      tunicDark: '#7a2b1f',
      helm: C.bronze,
      bob: Math.abs(Math.sin(walk)) > 0.7 ? -1 : 0,
      front: [4, 4],
      back: [-6, 4],
    });
    // spear levelled forward, then the big round shield in front
    p.line(s.back[0] + 6, s.back[1], s.back[0] - 34, s.back[1] - 3, C.wood, 1);
    p.rect(s.back[0] - 37, s.back[1] - 4, 3, 2, C.metal);
    p.disc(s.hand[0], s.hand[1] + 2, 7, C.bronze);
    p.disc(s.hand[0], s.hand[1] + 2, 5, '#d7a04e');
    p.disc(s.hand[0], s.hand[1] + 2, 1.5, C.bronzeDark);
  },
  /** @param {Pen} p @param {number} i */
  'elephant-walk'(p, i, a) {
    const ph = (i / a.frames) * Math.PI * 2;
    const bx = a.ax + 4;
    const by = a.ay - 16;
    const leg = (x, sw, col) => {
      const fx = x + Math.sin(sw) * 3;
      p.line(x, by + 4, fx, a.ay - 1, col, 5);
      p.rect(fx - 2, a.ay, 5, 1, '#d8d0bc');
    };
    leg(bx - 12, ph + Math.PI, '#5f5a55');
    leg(bx + 12, ph, '#5f5a55');
    p.ellipse(bx, by, 20, 12, '#7d7770');
    p.ellipse(bx + 3, by + 3, 16, 8, '#6f6963');
    // head, ear, tusk and trunk to the left
    p.ellipse(bx - 20, by - 4, 8, 8, '#7d7770');
    p.ellipse(bx - 15, by - 3, 5, 7, '#8d867e');
    const tr = Math.sin(ph) * 2;
    p.line(bx - 26, by - 2, bx - 29 + tr, by + 8, '#7d7770', 4);
    p.line(bx - 29 + tr, by + 8, bx - 31 + tr, by + 14, '#7d7770', 3);
    p.line(bx - 24, by + 3, bx - 30, by + 6, '#efe6d0', 2);
    p.dot(bx - 23, by - 6, '#1a0f07');
    p.line(bx + 19, by - 2, bx + 24, by + 8, '#5f5a55', 1);
    leg(bx - 9, ph, '#7d7770');
    leg(bx + 15, ph + Math.PI, '#7d7770');
    // howdah with a rider
    p.rect(bx - 8, by - 16, 18, 5, '#7a2b1f');
    p.rect(bx - 8, by - 17, 18, 1, C.bronze);
    soldier(p, { fx: bx + 1, fy: by - 3, tunic: '#3f5f8a', tunicDark: '#2a4263', helm: C.bronze, front: [5, 2], back: [-2, 3] });
  },
  /** @param {Pen} p @param {number} i */
  explosion(p, i, a) {
    const r = rng(1000 + i);
    const cx = a.ax;
    const gy = a.ay;
    const t = i / (a.frames - 1);
    // fire grows (0-4), the column of fire and dust rises (4-8), smoke fades
    const fire = i <= 8 ? Math.min(1, (i + 1) / 5) * (i > 5 ? 1 - (i - 5) / 4 : 1) : 0;
    const height = 20 + 110 * Math.min(1, t * 1.6);
    const smoke = Math.max(0, Math.min(1, (i - 2) / 4)) * (1 - Math.max(0, (i - 8) / 5));
    // smoke puffs
    for (let n = 0; n < 46; n++) {
      const f = r();
      const y = gy - f * height;
      const spread = 12 + f * 46 * Math.min(1, t * 2 + 0.3);
      const x = cx + (r() - 0.5) * 2 * spread;
      const rr = 6 + r() * 12 * (0.5 + t);
      const g = Math.round(60 + r() * 40);
      const al = Math.round(255 * smoke * (0.5 + 0.5 * r()));
      if (al > 8) p.disc(x, y, rr, [g, g - 6, g - 14, al]);
    }
    // fire balls
    if (fire > 0) {
      for (let n = 0; n < 30; n++) {
        const f = r();
        const y = gy - 6 - f * height * 0.75;
        const x = cx + (r() - 0.5) * (30 + 50 * f) * Math.min(1, (i + 1) / 4);
        const rr = (4 + r() * 12) * fire;
        p.disc(x, y, rr, '#b8322a');
        p.disc(x, y, rr * 0.7, '#e8782a');
        p.disc(x, y, rr * 0.35, '#ffe08a');
      }
    }
    // flying debris
    for (let n = 0; n < 14 && i < 10; n++) {
      const ang = rad(200 + r() * 140);
      const d = (10 + r() * 60) * (0.3 + t * 1.2);
      const x = cx + Math.cos(ang) * d;
      const y = gy - 8 + Math.sin(ang) * d + 60 * t * t;
      p.rect(x, Math.min(gy, y), 2, 2, n % 3 ? '#5e3b1c' : '#8a8273');
    }
    // scorched ground
    p.ellipse(cx, gy, 26 + 10 * t, 3, [40, 24, 12, Math.round(220 * (1 - t * 0.5))]);
  },
};

/**
 * The catapult, throwing to the left. The arm swings over (0-3), lets go at
 * frame 4 near (ax - 30, ay - 40), and is wound back down by frame 7: the
 * pose it rests in between shots.
 * @param {Pen} p
 * @param {number} i
 * @param {{ax: number, ay: number, w: number}} a
 * @param {number} k size
 */
function catapult(p, i, a, k) {
  const gy = a.ay;
  const L = (v) => Math.round(v * k);
  const left = a.ax - L(38);
  const right = a.ax + L(44);
  // frame and wheels
  p.rect(left, gy - L(14), right - left, L(5), C.wood);
  p.rect(left, gy - L(14), right - left, 1, '#9a6a38');
  p.line(left + L(10), gy - L(12), a.ax + L(14), gy - L(38), C.woodDark, 3);
  p.line(right - L(6), gy - L(12), a.ax + L(14), gy - L(38), C.wood, 3);
  p.rect(a.ax - L(22), gy - L(34), 3, L(22), C.wood); // crossbar post
  p.rect(a.ax - L(26), gy - L(36), L(10), 3, C.woodDark);
  for (const wx of [left + L(12), right - L(12)]) {
    p.disc(wx, gy - L(6), L(6), C.woodDark);
    p.disc(wx, gy - L(6), L(4), C.wood);
    p.disc(wx, gy - L(6), 1.5, C.metalDark);
  }
  // the arm: its pivot on the frame, the angle per frame
  const pivot = [a.ax + L(12), gy - L(17)];
  const ang = [12, -30, -80, -125, -148, -110, -45, 8][i];
  const len = L(50);
  const tip = [pivot[0] + Math.cos(rad(ang)) * len, pivot[1] + Math.sin(rad(ang)) * len];
  p.line(pivot[0], pivot[1], tip[0], tip[1], '#8e5d2c', 3);
  p.disc(tip[0], tip[1], L(4), C.leather);
  if (i < 4 || i === 7) p.disc(tip[0], tip[1] - 1, L(3), '#8a8273');
  // the torsion rope bundle at the pivot
  p.disc(pivot[0], pivot[1], L(4), C.rope);
  p.dot(pivot[0], pivot[1], C.woodDark);
  if (i === 4) {
    // the jolt of the release
    p.line(tip[0] - 4, tip[1] - 3, tip[0] - 10, tip[1] - 6, '#f4d88f99');
    p.line(tip[0] - 3, tip[1] + 1, tip[0] - 10, tip[1] + 1, '#f4d88f99');
  }
}

// --- pictures for the style sheets -------------------------------------------

/** The login screen's backdrop: dusk over a temple on a hill, at low resolution. */
function loginBackdrop() {
  const W = 320;
  const H = 180;
  const pic = new Picture(W, H);
  const p = new Pen(pic);
  const r = rng(42);
  // sky: bands of dusk colours with a dither between them
  const sky = [
    [24, 16, 22],
    [48, 26, 26],
    [96, 46, 30],
    [170, 86, 40],
    [222, 140, 62],
  ];
  for (let y = 0; y < H; y++) {
    const f = Math.min(0.999, (y / (H * 0.7)) ** 1.2) * (sky.length - 1);
    const b = Math.floor(f);
    for (let x = 0; x < W; x++) {
      const dither = ((x + y * 2) % 4) / 4;
      const c = f - b > dither ? sky[Math.min(b + 1, sky.length - 1)] : sky[b];
      p.dot(x, y, [...c, 255]);
    }
  }
  // sun low behind the hills
  p.disc(228, 118, 16, [248, 196, 110, 255]);
  p.disc(228, 118, 12, [255, 226, 150, 255]);
  // far mountains
  const ridge = (base, amp, col, seed) => {
    const rr = rng(seed);
    let h = base;
    for (let x = 0; x < W; x++) {
      h += (rr() - 0.5) * amp;
      h = Math.max(base - 18, Math.min(base + 10, h));
      for (let y = Math.round(h); y < H; y++) p.dot(x, y, col);
    }
  };
  ridge(112, 3, [70, 38, 32, 255], 5);
  ridge(128, 2.4, [46, 26, 22, 255], 9);
  // temple on the hill at the left third
  const tx = 70;
  const ty = 122;
  const dark = [22, 14, 10, 255];
  p.rect(tx - 34, ty, 68, 4, dark);
  p.rect(tx - 30, ty - 3, 60, 3, dark);
  for (let c = 0; c < 7; c++) p.rect(tx - 27 + c * 9, ty - 24, 4, 21, dark);
  p.rect(tx - 32, ty - 27, 64, 3, dark);
  for (let y = 0; y < 10; y++) p.rect(tx - 32 + y * 3, ty - 28 - y, 64 - y * 6, 1, dark);
  // near hills
  ridge(150, 1.6, [26, 16, 11, 255], 13);
  ridge(166, 1.2, [16, 10, 7, 255], 17);
  // stars in the high sky
  for (let n = 0; n < 40; n++) {
    const x = Math.floor(r() * W);
    const y = Math.floor(r() * 40);
    p.dot(x, y, [255, 230, 190, Math.round(80 + r() * 120)]);
  }
  return pic;
}

/** A soft puff of smoke for the drifting layers: grey, transparent edges. */
function smokePuff() {
  const W = 128;
  const H = 64;
  const pic = new Picture(W, H);
  const p = new Pen(pic);
  const r = rng(77);
  for (let n = 0; n < 26; n++) {
    const x = 18 + r() * (W - 36);
    const y = 20 + r() * (H - 40);
    const rr = 8 + r() * 12;
    for (let j = rr; j > 0; j -= 2) {
      const g = Math.round(120 + r() * 30);
      p.disc(x, y, j, [g, g - 8, g - 18, Math.round(10 + 10 * (1 - j / rr))]);
    }
  }
  return pic;
}

/** The community's emblem: a bronze shield with crossed swords, pixel art. */
function emblem() {
  const S = 48;
  const pic = new Picture(S, S);
  const p = new Pen(pic);
  // crossed swords behind the shield
  for (const dir of [1, -1]) {
    p.line(24 - dir * 20, 4, 24 + dir * 18, 42, C.metal, 2);
    p.line(24 + dir * 13, 32, 24 + dir * 20, 27, C.bronzeDark, 2);
    p.line(24 + dir * 16, 38, 24 + dir * 20, 44, C.leather, 2);
  }
  // shield
  for (let y = 8; y < 42; y++) {
    const half = y < 26 ? 14 : Math.round(14 * Math.sqrt(1 - ((y - 26) / 16) ** 2));
    p.rect(24 - half, y, half * 2, 1, y % 6 === 0 ? C.bronzeDark : C.bronze);
  }
  p.rect(12, 10, 24, 2, '#e6c070');
  // helmet on the shield
  p.disc(24, 24, 7, '#3b2412');
  p.rect(17, 24, 14, 6, '#3b2412');
  p.rect(21, 25, 2, 5, C.bronze);
  p.rect(25, 25, 2, 5, C.bronze);
  p.rect(20, 14, 8, 2, C.plume);
  p.rect(22, 12, 4, 2, C.plume);
  p.outline();
  return pic;
}

/** Every picture the tool makes, by its path below the page folder. */
export function drawAll() {
  /** @type {Map<string, Picture>} */
  const out = new Map();
  for (const [name, a] of Object.entries(ANIMS)) out.set(`anim/${name}.png`, strip(a, (pen, i) => ART[name](pen, i, a)));
  out.set('img/login-bg.png', loginBackdrop());
  out.set('img/smoke.png', smokePuff());
  out.set('img/emblem.png', emblem());
  return out;
}

/** The sprite table as the page loads it. */
export function animTable() {
  /** @type {Record<string, object>} */
  const table = {};
  for (const [name, a] of Object.entries(ANIMS)) table[name] = { src: `anim/${name}.png`, ...a };
  return table;
}

/** @param {string} outDir */
export async function writeAll(outDir) {
  for (const [rel, pic] of drawAll()) {
    const file = path.join(outDir, rel);
    await mkdir(path.dirname(file), { recursive: true });
    await writeFile(file, encodePNG(pic));
  }
  await writeFile(path.join(outDir, 'anim/anims.json'), JSON.stringify(animTable(), null, 2) + '\n');
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const outDir = path.resolve(process.argv[2] || path.join(root, 'web'));
  await writeAll(outDir);
  console.log(`sprites: ${Object.keys(ANIMS).length} sheets and 3 pictures in ${outDir}`);
}
