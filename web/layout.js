// @ts-check
// The layout document: the server may move the lobby's blocks between the
// three columns, hide blocks and tabs, reorder tabs and rename them. The
// built-in arrangement is remembered so that every application starts from
// it again, and nothing moves while the document has not changed (moving a
// block blurs a focused chat box and resets scroll positions).

(function () {
  const COLUMNS = {
    'lobby-left': '[data-col="lobby-left"]',
    'lobby-main': '[data-slot="lobby-main"]',
    'lobby-side': '[data-slot="lobby-side"]',
  };
  const UNHIDEABLE_BLOCKS = ['channels', 'status'];
  const UNHIDEABLE_TABS = ['lobby', 'settings'];
  const LABEL_MAX = 20;

  /** @type {Map<HTMLElement, {parent: HTMLElement, seq: number}>} */
  const blocks = new Map();
  /** @type {Map<HTMLElement, {label: string, seq: number}>} */
  const tabs = new Map();
  let seq = 0;
  /** @type {string | undefined} */
  let lastSignature;

  /** @returns {HTMLElement | null} */
  function tabBar() {
    return document.querySelector('.tabs');
  }

  /** @param {HTMLElement} tab */
  function labelOf(tab) {
    return /** @type {HTMLElement} */ (tab.querySelector('.tab-label') || tab);
  }

  /** @returns {HTMLElement[]} */
  function columns() {
    return Object.values(COLUMNS)
      .map((sel) => document.querySelector(sel))
      .filter((c) => c instanceof HTMLElement);
  }

  function remember() {
    for (const node of document.querySelectorAll('[data-block]')) {
      if (!(node instanceof HTMLElement) || blocks.has(node) || !node.parentElement) continue;
      const id = node.dataset.block || '';
      // Sponsor blocks stay below everything else in their column.
      blocks.set(node, { parent: node.parentElement, seq: (id.startsWith('ad:') ? 1000000 : 0) + seq++ });
    }
    const bar = tabBar();
    if (!bar) return;
    for (const tab of bar.querySelectorAll('[data-page]')) {
      if (!(tab instanceof HTMLElement) || tabs.has(tab)) continue;
      tabs.set(tab, { label: labelOf(tab).textContent || '', seq: seq++ });
    }
  }

  function restore() {
    for (const node of [...blocks.keys()]) if (!node.isConnected) blocks.delete(node);
    const ordered = [...blocks.entries()].sort((a, b) => a[1].seq - b[1].seq);
    for (const [node, place] of ordered) {
      place.parent.appendChild(node);
      node.classList.remove('layout-hidden');
    }
    const bar = tabBar();
    if (!bar) return;
    for (const [tab, info] of [...tabs.entries()].sort((a, b) => a[1].seq - b[1].seq)) {
      bar.appendChild(tab);
      tab.classList.remove('layout-hidden');
      labelOf(tab).textContent = info.label;
    }
  }

  /** @param {string} id */
  function findBlock(id) {
    for (const node of blocks.keys()) if (node.dataset.block === id) return node;
    return null;
  }

  function apply() {
    remember();
    const cfg = VLN.ui && VLN.ui.cfg;
    const doc = cfg && cfg.layout && typeof cfg.layout === 'object' ? cfg.layout : null;
    const allThere = [...blocks.keys()].every((node) => node.isConnected);
    const signature = JSON.stringify([doc, blocks.size, allThere]);
    if (signature === lastSignature) return;
    lastSignature = signature;

    restore();
    if (!doc) return;

    const cols = columns();
    for (const entry of Array.isArray(doc.blocks) ? doc.blocks : []) {
      if (!entry || typeof entry.id !== 'string') continue;
      const node = findBlock(entry.id);
      const place = node && blocks.get(node);
      if (!node || !place || !cols.includes(place.parent)) continue;
      const sel = Object.prototype.hasOwnProperty.call(COLUMNS, String(entry.col))
        ? COLUMNS[/** @type {keyof typeof COLUMNS} */ (entry.col)]
        : null;
      const target = sel ? document.querySelector(sel) : node.parentElement;
      if (target) target.appendChild(node);
      if (entry.hidden === true && !UNHIDEABLE_BLOCKS.includes(entry.id)) node.classList.add('layout-hidden');
    }

    const bar = tabBar();
    if (bar) {
      for (const entry of Array.isArray(doc.tabs) ? doc.tabs : []) {
        if (!entry || typeof entry.id !== 'string') continue;
        const tab = bar.querySelector(`[data-page="${CSS.escape(entry.id)}"]`);
        if (!(tab instanceof HTMLElement)) continue;
        bar.appendChild(tab);
        if (entry.hidden === true && !UNHIDEABLE_TABS.includes(entry.id)) tab.classList.add('layout-hidden');
        if (typeof entry.label === 'string' && entry.label !== '') {
          labelOf(tab).textContent = Array.from(entry.label).slice(0, LABEL_MAX).join('');
        }
      }
      const active = bar.querySelector('.tab.active');
      if (active instanceof HTMLElement && (active.hidden || active.classList.contains('layout-hidden')) && VLN.nav) {
        VLN.nav('lobby');
      }
    }
  }

  VLN.layout = { apply };
  window.addEventListener('vln:ui', () => apply());
})();
