// @ts-check
// The page's shared toolbox: the bridge accessor, the global VLN object with
// its element builder and formatting helpers, the shared dialog and the
// module registry. Loaded first; every other script builds on it.

/**
 * @typedef {(...args: any[]) => Promise<any>} BoundMethod
 * @typedef {Record<string, BoundMethod | undefined>} AppBinding
 *   The bound App object. Every method returns a promise that rejects with an
 *   Error carrying the program's error text. Methods an older program does not
 *   have are simply absent.
 * @typedef {(name: string, fn: (payload: any) => void) => () => void} Subscribe
 *
 * @typedef {{id: number, username?: string, display_name?: string, role?: string, created_at?: string}} User
 * @typedef {{id: number, code?: string, name?: string, game?: string, max_players?: number, online?: number, enabled?: boolean}} Channel
 * @typedef {{latest_version?: string, min_version?: string, mandatory?: boolean, available?: boolean, policy?: string, url?: string, notes?: string}} UpdateInfo
 * @typedef {{user: User, features?: Record<string, boolean>, channels?: Channel[] | null, update?: UpdateInfo, motd?: string, settings?: Record<string, string>}} Bootstrap
 * @typedef {{provider?: string, ip?: string, netmask?: string, hub?: string, expires_at?: string}} VPNCredential
 * @typedef {{channel: Channel, vpn?: VPNCredential}} JoinChannelResponse
 * @typedef {{version?: string, server?: string, username?: string, has_token?: boolean, game_dir?: string,
 *   game_dir_ok?: boolean, game_dir_err?: string, elevated?: boolean, update?: UpdateInfo, staged?: string,
 *   ui_version?: string, update_err?: string, session?: {joined?: JoinChannelResponse | null}}} InitInfo
 * @typedef {{id: number, placement: string, kind: string, title?: string, body?: string, image?: string, cta?: string,
 *   has_link?: boolean, items?: string[] | null, weight?: number, starts_at?: string, ends_at?: string,
 *   daily_cap?: number, channels?: string[] | null}} UIAd
 * @typedef {{id: string, col?: string, hidden?: boolean}} LayoutBlock
 * @typedef {{id: string, hidden?: boolean, label?: string}} LayoutTab
 * @typedef {{blocks?: LayoutBlock[], tabs?: LayoutTab[]}} LayoutDoc
 * @typedef {{version?: string, ads?: UIAd[] | null, layout?: LayoutDoc | null, config?: Record<string, string> | null}} UIConfig
 *
 * @typedef {{init: InitInfo, boot: Bootstrap | null, joined: JoinChannelResponse | null, busy: boolean,
 *   mounted: {mod: ModuleDescriptor, host: HTMLElement}[], page: string}} PageState
 * @typedef {{boot: Bootstrap, state: () => PageState, app: AppBinding, on: Subscribe,
 *   toast: (text: string, level?: string, ms?: number) => void}} ModuleContext
 * @typedef {{id: string, feature: string, slot: string,
 *   mount: (host: HTMLElement, ctx: ModuleContext) => unknown, unmount?: () => unknown}} ModuleDescriptor
 *
 * @typedef {{placement: string, last: number | null, timer: number, showing: UIAd[], keep: boolean,
 *   attached: boolean, tickerIds: string}} FillState
 * @typedef {{cfg: UIConfig | null, channel: string, hosts: Map<HTMLElement, FillState>,
 *   load: () => Promise<void>, rotateMs: () => number, adsFor: (placement: string) => UIAd[],
 *   fill: (host: HTMLElement, placement: string, opts?: {keep?: boolean}) => void,
 *   unfill: (host: HTMLElement) => void, refresh: () => void, setChannel: (code: string) => void,
 *   open: (ad: UIAd, item?: number) => void, popup: () => void}} PageUI
 *
 * @typedef {Object} VLNGlobal
 * @property {ModuleDescriptor[]} modules
 * @property {(d: ModuleDescriptor) => void} register
 * @property {(method: string, path: string, body?: unknown) => Promise<any>} api
 * @property {(tag: string, attrs?: Record<string, any> | null, ...children: any[]) => HTMLElement} el
 * @property {(id: number, name: string, extra?: string) => HTMLElement} user
 * @property {(err: unknown) => string} errText
 * @property {string} unreachable
 * @property {(ts: string | number | Date) => string} time
 * @property {(ts: string | number | Date) => string} date
 * @property {(...content: any[]) => () => void} modal
 * @property {() => void} closeModal
 * @property {(page: string, n: number) => void} badge
 * @property {() => {id: number, name: string, role: string}} me
 * @property {(text: string, level?: string, ms?: number) => void} toast
 * @property {(page: string) => void} nav
 * @property {{id: number, name: string, role: string} | null} _me
 * @property {string} _server
 * @property {{apply: () => void}} layout
 * @property {PageUI} ui
 * @property {((id: number) => void)=} profile
 * @property {((id: number, name: string, matchId?: number) => void)=} report
 * @property {((status: string) => string)=} matchStatusText
 * @property {((match: any) => void)=} reportMatch
 * @property {((stats: any) => HTMLElement)=} statFigures
 * @property {((name: string) => string)=} initial
 */

/**
 * The one way to the desktop program: the bound App and its event
 * subscription, injected by the window before any page script runs.
 * @returns {{app: AppBinding, on: Subscribe}}
 */
function bridge() {
  const vln = /** @type {any} */ (window).vln;
  if (!vln || !vln.app || typeof vln.on !== 'function') {
    throw new Error('Zera Velmora: the program bridge is missing');
  }
  return { app: vln.app, on: vln.on };
}

/** @type {VLNGlobal} */
// eslint-disable-next-line no-var -- a global var so that later scripts reach it as window.VLN too
var VLN = /** @type {VLNGlobal} */ (/** @type {unknown} */ ({ modules: [], _me: null, _server: '' }));

(function () {
  VLN.register = function (descriptor) {
    VLN.modules.push(descriptor);
  };

  VLN.api = function (method, path, body) {
    const call = bridge().app.Call;
    if (!call) return Promise.reject(new Error('Call is not available'));
    return call(method, path, body === undefined ? null : body);
  };

  VLN.el = function (tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (name.startsWith('on') && typeof value === 'function') {
        node.addEventListener(name.slice(2).toLowerCase(), value);
      } else if (name === 'class') {
        node.className = String(value);
      } else if (name === 'dataset') {
        for (const [k, v] of Object.entries(value)) {
          if (v !== undefined && v !== null) node.dataset[k] = String(v);
        }
      } else if (value === true) {
        node.setAttribute(name, '');
      } else {
        node.setAttribute(name, String(value));
      }
    }
    // Children become nodes or text nodes, never markup.
    for (const child of children.flat(Infinity)) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  };

  VLN.user = function (id, name, extra) {
    return VLN.el('span', { class: extra ? 'who ' + extra : 'who', dataset: { user: id } }, name);
  };

  // What the player reads of a failure: one Vietnamese sentence. The
  // program's errors are Vietnamese clauses with their causes appended after
  // ": ", down to the transport's English; the player gets the Vietnamese
  // clauses (each once), a failed connection reads the same wherever it
  // came from, and an error with no Vietnamese at all gets a sentence of its
  // own. The whole text is in client.log.
  const UNREACHABLE = 'Không kết nối được máy chủ. Hãy kiểm tra mạng; máy chủ cũng có thể đang bảo trì.';
  const UNEXPECTED = 'Có lỗi ngoài dự kiến; chi tiết đã ghi vào client.log.';
  /** @param {string} text */
  const vietnamese = (text) => /[\u00c0-\u1ef9]/.test(text);
  VLN.errText = function (err) {
    let raw;
    if (typeof err === 'string') raw = err;
    else if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string' && err.message) {
      raw = err.message;
    } else raw = String(err);
    raw = raw.trim();
    if (/^không kết nối được (tới |đến )?máy chủ(:|$)/iu.test(raw)) return UNREACHABLE;
    /** @type {string[]} */
    const kept = [];
    for (const clause of raw.split(/:\s+/)) {
      if (!vietnamese(clause)) break;
      if (kept.some((k) => k.toLocaleLowerCase('vi') === clause.toLocaleLowerCase('vi'))) continue;
      kept.push(clause);
    }
    return kept.length > 0 ? kept.join(': ') : UNEXPECTED;
  };
  VLN.unreachable = UNREACHABLE;

  /** @param {string | number | Date} ts */
  function toDate(ts) {
    const d = ts instanceof Date ? ts : new Date(ts);
    return Number.isNaN(d.getTime()) ? null : d;
  }

  /** @param {number} n */
  const two = (n) => String(n).padStart(2, '0');

  // Formatted by hand rather than by the locale API, whose Vietnamese
  // patterns differ between browser engines (WebView2, WebKitGTK).
  VLN.time = function (ts) {
    const d = toDate(ts);
    return d ? two(d.getHours()) + ':' + two(d.getMinutes()) : '';
  };

  VLN.date = function (ts) {
    const d = toDate(ts);
    return d ? two(d.getDate()) + '/' + two(d.getMonth() + 1) + ' ' + VLN.time(d) : '';
  };

  // Shared dialog. Each fill gets a generation number so that the close
  // function of an older dialog cannot close the one that replaced it.
  let modalGen = 0;
  /** @type {Element | null} */
  let modalReturnFocus = null;

  /** @returns {{overlay: HTMLElement, box: HTMLElement}} */
  function modalParts() {
    const overlay = /** @type {HTMLElement} */ (document.getElementById('modal'));
    const box = /** @type {HTMLElement} */ (document.getElementById('modal-box'));
    return { overlay, box };
  }

  VLN.modal = function (...content) {
    const { overlay, box } = modalParts();
    const gen = ++modalGen;
    if (overlay.hidden) modalReturnFocus = document.activeElement;
    box.replaceChildren(
      ...content.flat(Infinity).filter((c) => c !== null && c !== undefined && c !== false && c !== ''),
    );
    // The dialog is named by its first heading, so that a screen reader
    // announces what opened.
    const heading = box.querySelector('h2, h3');
    if (heading) {
      if (!heading.id) heading.id = 'modal-title-' + gen;
      box.setAttribute('aria-labelledby', heading.id);
    } else {
      box.removeAttribute('aria-labelledby');
    }
    overlay.hidden = false;
    const first = box.querySelector('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])');
    if (first instanceof HTMLElement) first.focus();
    else {
      box.tabIndex = -1;
      box.focus();
    }
    return function close() {
      if (gen !== modalGen) return;
      hideModal(true);
    };
  };

  /** @param {boolean} empty */
  function hideModal(empty) {
    const { overlay, box } = modalParts();
    if (overlay.hidden) return;
    modalGen++;
    overlay.hidden = true;
    if (empty) box.replaceChildren();
    if (modalReturnFocus instanceof HTMLElement && modalReturnFocus.isConnected) modalReturnFocus.focus();
    modalReturnFocus = null;
  }

  VLN.closeModal = function () {
    hideModal(false);
  };

  VLN.badge = function (page, n) {
    const tab = document.querySelector(`.tabs [data-page="${CSS.escape(page)}"]`);
    const badge = tab && tab.querySelector('.badge');
    if (!(badge instanceof HTMLElement)) return;
    const count = Math.max(0, Math.floor(Number(n) || 0));
    badge.hidden = count === 0;
    badge.textContent = count > 99 ? '99+' : String(count);
  };

  VLN.me = function () {
    return VLN._me || { id: 0, name: '', role: '' };
  };

  document.addEventListener('DOMContentLoaded', () => {
    const { overlay } = modalParts();
    // A click on the backdrop (not inside the box) closes the shared dialog.
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) hideModal(true);
    });
  });
})();
