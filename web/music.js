// @ts-check
// The lobby's music player: the song list comes from the page
// configuration ("music" in its "config", a JSON list of {title, url}); the
// player fills the "music" card of the side column. It remembers in local
// storage ("vln.music") the mode, whether the user wants music, the song
// and the volume. It never starts on its own unless the user left it
// playing, pauses while a game runs, and gives up after every song of the
// list failed to load once in a row.

(function () {
  const STORE_KEY = 'vln.music';
  const TEXT = {
    title: 'Nhạc',
    prev: 'Bài trước',
    play: 'Phát',
    pause: 'Tạm dừng',
    stop: 'Dừng',
    next: 'Bài sau',
    modeAll: 'Đang phát cả danh sách (bấm để lặp 1 bài)',
    modeOne: 'Đang lặp 1 bài (bấm để phát cả danh sách)',
    volume: 'Âm lượng',
    seek: 'Vị trí trong bài',
    cannotPlay: 'Không phát được bài này: ',
    cannotLoad: 'Không tải được nhạc từ máy chủ',
  };

  /** @typedef {{title: string, url: string}} Song */

  const S = {
    /** @type {Song[]} */
    list: [],
    index: 0,
    /** @type {'all' | 'one'} */
    mode: 'all',
    wanted: false,
    pausedForGame: false,
    url: '',
    vol: 0.5,
    /** consecutive loading errors */
    errors: 0,
    /** a song has really played on this page */
    played: false,
  };

  // Storage -------------------------------------------------------------------

  function restore() {
    try {
      const raw = localStorage.getItem(STORE_KEY);
      if (!raw) return;
      const saved = JSON.parse(raw);
      if (!saved || typeof saved !== 'object') return;
      if (saved.mode === 'one' || saved.mode === 'all') S.mode = saved.mode;
      S.wanted = saved.playing === true;
      if (typeof saved.url === 'string') S.url = saved.url;
      if (typeof saved.vol === 'number' && saved.vol >= 0 && saved.vol <= 1) S.vol = saved.vol;
    } catch {
      // unreadable storage: the defaults
    }
  }

  function store() {
    try {
      localStorage.setItem(STORE_KEY, JSON.stringify({ mode: S.mode, playing: S.wanted, url: S.url, vol: S.vol }));
    } catch {
      // no storage: the player still works for this page
    }
  }

  restore();

  // The song list -------------------------------------------------------------

  /**
   * The songs of the page configuration, with server-relative URLs made
   * absolute. Entries without a text title and URL are dropped, and so are
   * URLs that are neither http(s) nor a path on the server ("//host" is
   * another host and is refused).
   * @param {UIConfig | null | undefined} cfg
   * @returns {Song[]}
   */
  function songsOf(cfg) {
    const raw = cfg && cfg.config ? cfg.config.music : undefined;
    if (typeof raw !== 'string' || raw.trim() === '') return [];
    let parsed;
    try {
      parsed = JSON.parse(raw);
    } catch {
      console.warn('music: the song list is not JSON');
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    const server = String(VLN._server || '').replace(/\/+$/, '');
    /** @type {Song[]} */
    const out = [];
    for (const entry of parsed) {
      if (!entry || typeof entry.title !== 'string' || typeof entry.url !== 'string') continue;
      const url = entry.url;
      if (/^https?:\/\//i.test(url)) out.push({ title: entry.title, url });
      else if (url.startsWith('/') && !url.startsWith('//')) out.push({ title: entry.title, url: server + url });
    }
    return out;
  }

  // The audio element ---------------------------------------------------------

  const audio = new Audio();
  audio.preload = 'none';
  audio.volume = S.vol;

  const loaded = () => audio.hasAttribute('src');
  const playing = () => loaded() && !audio.paused;

  /** @param {number} n */
  function select(n) {
    const len = S.list.length;
    if (!len) return;
    S.index = ((n % len) + len) % len;
    S.url = S.list[S.index].url;
    audio.src = S.url;
    store();
    render();
  }

  /** Starts the current song; wanted is already set by the caller. */
  function start() {
    if (!loaded()) return;
    const url = S.url;
    audio.play().catch((err) => {
      // another song was chosen meanwhile, or a pause came first
      if (S.url !== url || (err && err.name === 'AbortError')) return;
      // a song that cannot be loaded is the error handler's case
      if (err && err.name === 'NotSupportedError') return;
      S.wanted = false;
      store();
      render();
      if (!err || err.name !== 'NotAllowedError') notice(TEXT.cannotPlay + VLN.errText(err && err.message ? err.message : err));
    });
  }

  function play() {
    if (!S.list.length) return;
    if (!loaded()) select(S.index);
    S.wanted = true;
    S.pausedForGame = false;
    store();
    start();
  }

  /** The user pauses: music is no longer wanted. */
  function pauseByUser() {
    S.wanted = false;
    store();
    audio.pause();
    render();
  }

  function stop() {
    pauseByUser();
    if (loaded()) audio.currentTime = 0;
  }

  /** @param {number} step */
  function skip(step) {
    const was = playing() || S.wanted;
    select(S.index + step);
    if (was) play();
  }

  /** @param {string} text */
  function notice(text) {
    if (typeof VLN.toast === 'function') VLN.toast(text, 'warn');
    else console.warn(text);
  }

  audio.addEventListener('playing', () => {
    S.errors = 0;
    S.played = true;
    render();
  });
  audio.addEventListener('pause', render);
  audio.addEventListener('ended', () => {
    if (S.mode === 'one') {
      audio.currentTime = 0;
      start();
    } else {
      select(S.index + 1);
      start();
    }
  });
  audio.addEventListener('error', () => {
    if (!loaded() || !S.wanted) return;
    S.errors++;
    if (S.errors >= S.list.length) {
      S.errors = 0;
      S.wanted = false;
      store();
      audio.pause();
      render();
      notice(TEXT.cannotLoad);
      return;
    }
    select(S.index + 1);
    start();
  });
  audio.addEventListener('timeupdate', renderTime);
  audio.addEventListener('durationchange', renderTime);

  /**
   * A new song list from the page configuration.
   * @param {Song[]} list
   */
  function setList(list) {
    const same =
      list.length === S.list.length && list.every((song, i) => song.title === S.list[i].title && song.url === S.list[i].url);
    if (same) return;
    const wasPlaying = playing();
    S.list = list;
    if (!list.length) {
      // no music for now: keep the wish for a later list
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
      S.index = 0;
      render();
      return;
    }
    const at = list.findIndex((song) => song.url === S.url);
    if (at >= 0) {
      S.index = at;
      if (!loaded()) {
        select(at);
        if (S.wanted && document.visibilityState === 'visible') play();
      }
    } else {
      select(0);
      if (wasPlaying || (S.wanted && !S.played)) play();
    }
    render();
  }

  // The card ------------------------------------------------------------------

  /** @type {{card: HTMLElement, now: HTMLElement, fill: HTMLElement, seek: HTMLElement, time: HTMLElement,
   *   prev: HTMLButtonElement, play: HTMLButtonElement, next: HTMLButtonElement, mode: HTMLButtonElement,
   *   list: HTMLElement} | null} */
  let ui = null;

  // Button pictures as SVG paths in a 16 × 16 box: they need no font.
  const ICONS = {
    prev: 'M3 3h2v10H3z M13 3v10L6 8z',
    play: 'M4 2.5v11L13.5 8z',
    pause: 'M3.5 3h3v10h-3z M9.5 3h3v10h-3z',
    stop: 'M3.5 3.5h9v9h-9z',
    next: 'M11 3h2v10h-2z M3 3v10l7-5z',
    all: 'M2 7a4 4 0 0 1 4-4h6V1l3 3-3 3V5H6a2 2 0 0 0-2 2z M14 9a4 4 0 0 1-4 4H4v2l-3-3 3-3v2h6a2 2 0 0 0 2-2z',
    one: 'M2 7a4 4 0 0 1 4-4h6V1l3 3-3 3V5H6a2 2 0 0 0-2 2z M14 9a4 4 0 0 1-4 4H4v2l-3-3 3-3v2h6a2 2 0 0 0 2-2z M7.2 6.5h1.6v4H7.2z',
  };

  /** @param {keyof typeof ICONS} name */
  function icon(name) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.setAttribute('d', ICONS[name]);
    svg.append(path);
    return svg;
  }

  /**
   * @param {string} label
   * @param {keyof typeof ICONS} pic
   * @param {() => void} fn
   */
  function button(label, pic, fn) {
    return /** @type {HTMLButtonElement} */ (
      VLN.el('button', { type: 'button', class: 'btn small ghost music-btn', title: label, 'aria-label': label, onclick: fn }, icon(pic))
    );
  }

  function build() {
    const card = /** @type {HTMLElement | null} */ (document.querySelector('[data-block="music"]'));
    if (!card) return null;
    const fill = VLN.el('div', { class: 'music-fill' });
    const seek = VLN.el('div', { class: 'music-seek', title: TEXT.seek, onclick: onSeek }, fill);
    const volume = /** @type {HTMLInputElement} */ (
      VLN.el('input', { type: 'range', class: 'music-vol', min: 0, max: 100, step: 1, title: TEXT.volume, 'aria-label': TEXT.volume })
    );
    volume.value = String(Math.round(S.vol * 100));
    volume.addEventListener('input', () => {
      S.vol = Math.max(0, Math.min(1, Number(volume.value) / 100));
      audio.volume = S.vol;
      store();
    });
    const parts = {
      card,
      now: VLN.el('p', { class: 'music-now' }),
      fill,
      seek,
      time: VLN.el('span', { class: 'music-time' }),
      prev: button(TEXT.prev, 'prev', () => skip(-1)),
      play: button(TEXT.play, 'play', () => (playing() ? pauseByUser() : play())),
      next: button(TEXT.next, 'next', () => skip(1)),
      mode: button(TEXT.modeAll, 'all', () => {
        S.mode = S.mode === 'all' ? 'one' : 'all';
        store();
        render();
      }),
      list: VLN.el('ol', { class: 'music-list' }),
    };
    card.replaceChildren(
      VLN.el('h3', {}, TEXT.title),
      parts.now,
      VLN.el('div', { class: 'music-bar' }, seek, parts.time),
      VLN.el('div', { class: 'music-controls' }, parts.prev, parts.play, button(TEXT.stop, 'stop', stop), parts.next, parts.mode, volume),
      parts.list,
    );
    return parts;
  }

  /** @param {MouseEvent} ev */
  function onSeek(ev) {
    if (!ui || !loaded() || !Number.isFinite(audio.duration) || audio.duration <= 0) return;
    const box = ui.seek.getBoundingClientRect();
    const frac = Math.max(0, Math.min(1, (ev.clientX - box.left) / box.width));
    audio.currentTime = frac * audio.duration;
  }

  /** @param {number} sec */
  function clock(sec) {
    if (!Number.isFinite(sec) || sec < 0) return '-:--';
    const s = Math.floor(sec);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  function renderTime() {
    if (!ui) return;
    const len = loaded() ? audio.duration : NaN;
    const pos = loaded() ? audio.currentTime : 0;
    ui.time.textContent = clock(pos) + ' / ' + clock(len);
    ui.fill.style.width = Number.isFinite(len) && len > 0 ? ((pos / len) * 100).toFixed(2) + '%' : '0%';
  }

  function render() {
    if (!ui) ui = build();
    if (!ui) return;
    ui.card.hidden = S.list.length === 0;
    const song = S.list[S.index];
    const on = playing();
    ui.now.textContent = song ? (on ? '♪ ' + song.title : song.title) : '';
    ui.now.classList.toggle('on', on);
    const label = on ? TEXT.pause : TEXT.play;
    ui.play.replaceChildren(icon(on ? 'pause' : 'play'));
    ui.play.title = label;
    ui.play.setAttribute('aria-label', label);
    ui.prev.disabled = ui.next.disabled = S.list.length < 2;
    const modeText = S.mode === 'all' ? TEXT.modeAll : TEXT.modeOne;
    ui.mode.title = modeText;
    ui.mode.setAttribute('aria-label', modeText);
    ui.mode.replaceChildren(icon(S.mode === 'all' ? 'all' : 'one'));
    const names = S.list.map((s) => s.title + '\n' + s.url).join('\n');
    if (ui.list.dataset.names !== names) {
      ui.list.dataset.names = names;
      ui.list.replaceChildren(
        ...S.list.map((s, i) =>
          VLN.el(
            'li',
            {},
            VLN.el('button', { type: 'button', class: 'linkish music-song', onclick: () => { select(i); play(); } }, s.title),
          ),
        ),
      );
    }
    ui.list.querySelectorAll('li').forEach((li, i) => {
      const current = i === S.index;
      li.classList.toggle('current', current);
      if (current) {
        // into view inside the list only: the page itself must not scroll
        const list = /** @type {HTMLElement} */ (ui && ui.list);
        if (li.offsetTop < list.scrollTop) list.scrollTop = li.offsetTop;
        else if (li.offsetTop + li.offsetHeight > list.scrollTop + list.clientHeight) {
          list.scrollTop = li.offsetTop + li.offsetHeight - list.clientHeight;
        }
      }
    });
    renderTime();
  }

  // Wiring ------------------------------------------------------------------------

  function init() {
    render();
    window.addEventListener('vln:ui', (ev) => setList(songsOf(/** @type {CustomEvent} */ (ev).detail)));
    if (VLN.ui && VLN.ui.cfg) setList(songsOf(VLN.ui.cfg));
    const { on } = bridge();
    // A launch or game status: the game has the sound card now.
    on('room:state', () => {
      if (playing()) {
        S.pausedForGame = true;
        audio.pause();
      }
    });
    on('game:exited', () => {
      const resume = S.pausedForGame && S.wanted;
      S.pausedForGame = false;
      if (resume) start();
    });
    const logout = document.getElementById('logout');
    if (logout) logout.addEventListener('click', () => audio.pause());
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
