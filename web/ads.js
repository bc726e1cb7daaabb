// @ts-check
// Page configuration and sponsor placements (VLN.ui).
//
// Keeps the server's page configuration (GET /ui), tells the other scripts
// about it with the "vln:ui" window event, and fills every element that
// carries data-ad="<placement>" with the sponsor entries of that placement.
// Sponsor entries are plain data rendered as text and images only: the page
// can call the program's bound methods, so nothing the server sends is ever
// parsed as markup.

(function () {
  const TAG = 'Tài trợ';
  const SHOW_CHECK_MS = 2000;
  const FLUSH_MS = 30000;
  const SEEN_EVERY_MS = 60000;
  const SCHEDULE_MS = 60000;
  const BATCH = 50;

  /** @type {PageUI} */
  const ui = {
    cfg: null,
    channel: '',
    hosts: new Map(),
    load,
    rotateMs,
    adsFor,
    fill,
    unfill,
    refresh,
    setChannel,
    open,
    popup,
  };
  VLN.ui = ui;

  async function load() {
    try {
      const cfg = await VLN.api('GET', '/ui');
      if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) throw new Error('unexpected page configuration');
      ui.cfg = /** @type {UIConfig} */ (cfg);
      window.dispatchEvent(new CustomEvent('vln:ui', { detail: ui.cfg }));
      refresh();
    } catch (err) {
      console.warn('page configuration not loaded:', VLN.errText(err));
    }
  }

  function rotateMs() {
    const raw = ui.cfg && ui.cfg.config ? ui.cfg.config.ad_rotate_sec : undefined;
    const sec = parseInt(String(raw ?? ''), 10);
    if (!Number.isFinite(sec) || sec === 0) return 20000;
    return Math.max(5, sec) * 1000;
  }

  /**
   * @param {string | undefined} ts
   * @returns {number} milliseconds, NaN when absent or unreadable
   */
  function when(ts) {
    return ts ? Date.parse(ts) : NaN;
  }

  /**
   * @param {UIAd} ad
   * @param {number} now
   */
  function live(ad, now) {
    const start = when(ad.starts_at);
    const end = when(ad.ends_at);
    if (!Number.isNaN(start) && start > now) return false;
    if (!Number.isNaN(end) && end <= now) return false;
    const channels = ad.channels || [];
    return channels.length === 0 || channels.includes(ui.channel);
  }

  /** @param {string} placement */
  function adsFor(placement) {
    const ads = (ui.cfg && ui.cfg.ads) || [];
    const now = Date.now();
    return ads.filter((ad) => ad && ad.placement === placement && live(ad, now));
  }

  /** @param {UIAd} ad */
  function weight(ad) {
    const w = Number(ad.weight);
    return Number.isFinite(w) && w > 0 ? w : 1;
  }

  /**
   * Weighted random choice that avoids repeating the ad shown last.
   * @param {UIAd[]} list
   * @param {number | null} lastId
   */
  function pick(list, lastId) {
    let pool = list.length > 1 ? list.filter((ad) => ad.id !== lastId) : list;
    if (pool.length === 0) pool = list;
    let r = Math.random() * pool.reduce((sum, ad) => sum + weight(ad), 0);
    for (const ad of pool) {
      r -= weight(ad);
      if (r < 0) return ad;
    }
    return pool[0];
  }

  /** @param {string | undefined} src */
  function imageUrl(src) {
    if (!src) return '';
    if (src.startsWith('/') && !src.startsWith('//')) return (VLN._server || '').replace(/\/+$/, '') + src;
    return /^https?:\/\//i.test(src) ? src : '';
  }

  /**
   * @param {UIAd} ad
   * @param {string} alt
   * @param {string=} cls
   */
  function image(ad, alt, cls) {
    const src = imageUrl(ad.image);
    if (!src) return null;
    return VLN.el('img', {
      class: cls,
      src,
      alt,
      referrerpolicy: 'no-referrer',
      draggable: 'false',
      loading: 'lazy',
    });
  }

  function tag() {
    return VLN.el('span', { class: 'ad-tag' }, TAG);
  }

  /**
   * Makes an element act as a link that opens the ad (mouse and keyboard).
   * @param {HTMLElement} node
   * @param {UIAd} ad
   * @param {number=} item
   */
  function clickable(node, ad, item) {
    node.addEventListener('click', (e) => {
      e.preventDefault();
      open(ad, item);
    });
    if (ad.has_link || item !== undefined) {
      node.classList.add('ad-link');
      if (!(node instanceof HTMLButtonElement)) {
        node.setAttribute('role', 'link');
        node.tabIndex = 0;
        node.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') open(ad, item);
        });
      }
    }
    return node;
  }

  /**
   * One ad as an element, by its kind.
   * @param {UIAd} ad
   * @returns {HTMLElement}
   */
  function render(ad) {
    const data = { adId: ad.id, kind: ad.kind };
    const title = ad.title || '';
    switch (ad.kind) {
      case 'banner': {
        // Without a picture the banner is its words: a framed bar with
        // nothing in it would only be an empty box.
        const img = image(ad, title || 'Nhà tài trợ');
        const words = img
          ? null
          : VLN.el(
            'div',
            { class: 'ad-banner-text' },
            title ? VLN.el('strong', { class: 'ad-title' }, title) : null,
            ad.body ? VLN.el('span', { class: 'ad-body' }, ad.body) : null,
          );
        const box = VLN.el(
          'div',
          { class: img ? 'ad ad-banner' : 'ad ad-banner ad-banner-words', dataset: data, title: title || undefined },
          img || words,
          tag(),
        );
        return clickable(box, ad);
      }
      case 'button': {
        const btn = clickable(VLN.el('button', { type: 'button', class: 'btn primary ad-button' }, title), ad);
        return VLN.el('div', { class: 'ad ad-btn', dataset: data }, tag(), btn, ad.body ? VLN.el('p', { class: 'ad-body' }, ad.body) : null);
      }
      case 'links': {
        const items = (ad.items || []).map((text, i) =>
          VLN.el('li', null, clickable(VLN.el('button', { type: 'button', class: 'linkish' }, text), ad, i)),
        );
        return VLN.el('div', { class: 'ad ad-links', dataset: data }, tag(), title ? VLN.el('h4', null, title) : null, VLN.el('ul', null, items));
      }
      case 'ticker':
        return VLN.el('div', { class: 'ad ad-tickerline', dataset: data }, tag(), tickerLink(ad));
      default: {
        const cta = ad.cta && ad.has_link;
        const card = VLN.el(
          'div',
          { class: 'ad ad-card', dataset: data },
          tag(),
          image(ad, title || 'Nhà tài trợ', 'ad-img'),
          VLN.el(
            'div',
            { class: 'ad-text' },
            title ? VLN.el('strong', { class: 'ad-title' }, title) : null,
            ad.body ? VLN.el('p', { class: 'ad-body' }, ad.body) : null,
            cta ? clickable(VLN.el('button', { type: 'button', class: 'btn small gold ad-cta' }, ad.cta), ad) : null,
          ),
        );
        return cta ? card : clickable(card, ad);
      }
    }
  }

  /** @param {UIAd} ad */
  function tickerLink(ad) {
    const text = (ad.title || '') + (ad.body ? ' — ' + ad.body : '');
    return clickable(VLN.el('a', { class: 'ticker-item', href: '#', dataset: { adId: ad.id } }, text), ad);
  }

  /**
   * @param {HTMLElement} host
   * @param {FillState} st
   * @param {UIAd[]} list
   */
  function buildTicker(host, st, list) {
    const line = VLN.el('div', { class: 'ticker-line' }, list.map(tickerLink));
    const chars = list.reduce((n, ad) => n + (ad.title || '').length + (ad.body ? ad.body.length + 3 : 0), 0);
    line.style.animationDuration = Math.max(20, chars / 6) + 's';
    host.replaceChildren(tag(), VLN.el('div', { class: 'ticker-track' }, line));
    st.tickerIds = list.map((ad) => ad.id).join(',');
  }

  /**
   * @param {HTMLElement} host
   * @param {string} placement
   * @param {{keep?: boolean}=} opts
   */
  function fill(host, placement, opts) {
    const prev = ui.hosts.get(host);
    if (prev) clearTimeout(prev.timer);
    const same = prev && prev.placement === placement;
    /** @type {FillState} */
    const st = {
      placement,
      // What is on screen stays known, so that a refill with the same single
      // ad or the same ticker line leaves the host untouched.
      last: same && prev ? prev.last : null,
      timer: 0,
      showing: same && prev ? prev.showing : [],
      keep: Boolean((opts && opts.keep) || (prev && prev.keep)),
      attached: host.isConnected || Boolean(prev && prev.attached),
      tickerIds: same && prev ? prev.tickerIds : '',
    };
    if (!same) host.replaceChildren();
    ui.hosts.set(host, st);
    show(host, st);
  }

  /**
   * @param {HTMLElement} host
   * @param {FillState} st
   */
  function show(host, st) {
    if (ui.hosts.get(host) !== st) return; // refilled or dropped meanwhile
    const list = adsFor(st.placement);
    host.hidden = list.length === 0;
    host.classList.toggle('has-ad', list.length > 0);
    if (list.length === 0) {
      host.replaceChildren();
      st.showing = [];
      st.tickerIds = '';
    } else if (st.placement === 'ticker') {
      if (list.map((ad) => ad.id).join(',') !== st.tickerIds) buildTicker(host, st, list);
      st.showing = list;
    } else if (list.length > 1 || st.showing.length === 0 || st.showing[0].id !== list[0].id) {
      const ad = pick(list, st.last);
      host.replaceChildren(render(ad));
      st.showing = [ad];
      st.last = ad.id;
    } else {
      st.showing = [list[0]];
    }
    const rotating = list.length > 1 && st.placement !== 'ticker';
    st.timer = window.setTimeout(() => show(host, st), rotating ? rotateMs() : SCHEDULE_MS);
  }

  /** @param {HTMLElement} host */
  function unfill(host) {
    const st = ui.hosts.get(host);
    if (st) clearTimeout(st.timer);
    ui.hosts.delete(host);
  }

  function refresh() {
    const seen = new Set();
    for (const host of document.querySelectorAll('[data-ad]')) {
      if (!(host instanceof HTMLElement)) continue;
      const placement = host.dataset.ad || '';
      if (placement === 'popup') continue;
      seen.add(host);
      fill(host, placement);
    }
    for (const [host, st] of ui.hosts) {
      if (!seen.has(host) && st.keep) fill(host, st.placement);
    }
  }

  /** @param {string} code */
  function setChannel(code) {
    ui.channel = code || '';
    refresh();
  }

  /**
   * @param {UIAd} ad
   * @param {number=} item
   */
  function open(ad, item) {
    if (item === undefined && !ad.has_link) return;
    const openAd = bridge().app.OpenAd;
    if (!openAd) return;
    openAd(ad.id, item === undefined ? -1 : item).catch(() => {});
  }

  // Impressions ---------------------------------------------------------

  /** @type {Map<number, number>} ad id -> time it last counted */
  const seenAt = new Map();
  /** @type {Set<number>} */
  const queue = new Set();

  /** An ad counts only while the user can see the window. */
  function watched() {
    return document.hasFocus() && document.visibilityState === 'visible';
  }

  /** @param {number} id */
  function countSeen(id) {
    if (!watched()) return;
    const now = Date.now();
    const before = seenAt.get(id);
    if (before !== undefined && now - before < SEEN_EVERY_MS) return;
    seenAt.set(id, now);
    queue.add(id);
  }

  function checkHosts() {
    for (const [host, st] of ui.hosts) {
      if (host.isConnected) {
        st.attached = true;
        if (host.getClientRects().length > 0) for (const ad of st.showing) countSeen(ad.id);
      } else if (st.attached && !st.keep) {
        // Its dialog was closed: stop its timer and forget it.
        clearTimeout(st.timer);
        ui.hosts.delete(host);
      }
    }
  }

  function flush() {
    if (queue.size === 0) return;
    const ids = [...queue].slice(0, BATCH);
    for (const id of ids) queue.delete(id);
    VLN.api('POST', '/ads/seen', { ids }).catch(() => {});
  }

  window.setInterval(checkHosts, SHOW_CHECK_MS);
  window.setInterval(flush, FLUSH_MS);

  // Popup -----------------------------------------------------------------

  /** @type {Set<number>} popups shown since this page loaded */
  const popShown = new Set();

  /**
   * @param {number} id
   * @param {string} day
   */
  function popKey(id, day) {
    return 'vln-pop-' + id + '-' + day;
  }

  /**
   * @param {number} id
   * @param {string} day
   */
  function popCount(id, day) {
    try {
      return parseInt(localStorage.getItem(popKey(id, day)) || '0', 10) || 0;
    } catch {
      return 0;
    }
  }

  function dialogOpen() {
    return ['modal', 'gate', 'update'].some((id) => {
      const node = document.getElementById(id);
      return node !== null && !node.hidden;
    });
  }

  function popup() {
    const today = new Date().toISOString().slice(0, 10);
    const candidates = adsFor('popup').filter(
      (ad) => !popShown.has(ad.id) && (!(Number(ad.daily_cap) > 0) || Number(ad.daily_cap) > popCount(ad.id, today)),
    );
    if (candidates.length === 0 || dialogOpen()) return;
    const ad = pick(candidates, null);
    popShown.add(ad.id);
    try {
      localStorage.setItem(popKey(ad.id, today), String(popCount(ad.id, today) + 1));
    } catch {
      // Without storage the popup simply has no daily limit.
    }
    seenAt.delete(ad.id);
    countSeen(ad.id);

    /** @type {() => void} */
    let close = () => {};
    const go = () => {
      close();
      open(ad);
    };
    const title = ad.title || '';
    const img = image(ad, title || 'Nhà tài trợ', 'popup-img');
    if (img && ad.has_link) {
      img.classList.add('ad-link');
      img.addEventListener('click', go);
    }
    close = VLN.modal(
      VLN.el(
        'div',
        { class: 'ad-popup', dataset: { adId: ad.id } },
        img,
        title ? VLN.el('h2', { class: 'popup-title' }, title) : null,
        ad.body ? VLN.el('p', { class: 'popup-body' }, ad.body) : null,
        VLN.el(
          'div',
          { class: 'dialog-actions popup-actions' },
          VLN.el('span', { class: 'ad-tag inline' }, TAG),
          VLN.el('button', { type: 'button', class: 'btn ghost', onclick: () => close() }, 'Đóng'),
          ad.has_link ? VLN.el('button', { type: 'button', class: 'btn primary', onclick: go }, ad.cta || 'Xem ngay') : null,
        ),
      ),
    );
  }

  // The server says its page configuration changed: reload it after a random
  // delay so that many clients do not ask at the same moment.
  bridge().on('ws:ui_changed', () => {
    window.setTimeout(load, Math.random() * 8000);
  });
})();
