// @ts-check
// The friends page: search players to befriend, answer requests, see who is
// online and where, and talk privately with a friend. Private messages go
// through the generic server call; new ones arrive live as "chat" events
// with a "dm:" scope.

/**
 * @typedef {{user_id: number, name?: string, status?: string, online?: boolean, playing?: boolean,
 *   room?: string, channel?: string, rating?: number}} FriendEntry
 * @typedef {{id: number, scope?: string, user_id?: number, name?: string, role?: string, text?: string,
 *   created_at?: string}} DirectMessage
 */

(function () {
  const REFRESH_MS = 30000;
  const SEARCH_DELAY_MS = 300;
  const NOTICE_MS = 5000;
  const LIMIT = 300;

  /**
   * Where a friend is, in words.
   * @param {FriendEntry} f
   */
  function placeText(f) {
    if (!f.online) return 'Ngoại tuyến';
    if (f.room) return (f.playing ? 'Đang đấu: ' : 'Trong phòng: ') + f.room;
    if (f.channel) return 'Ở ' + f.channel;
    return 'Đang trực tuyến';
  }

  /**
   * The other side of a private scope "dm:<a>:<b>", or 0.
   * @param {string} scope
   * @param {number} me
   */
  function peerOf(scope, me) {
    const m = /^dm:(\d+):(\d+)$/.exec(scope || '');
    if (!m) return 0;
    const a = Number(m[1]);
    const b = Number(m[2]);
    if (a === me) return b;
    if (b === me) return a;
    return 0;
  }

  /** @param {HTMLElement} node */
  function scrollToEnd(node) {
    node.scrollTop = node.scrollHeight;
  }

  /** A clickable, keyboard-reachable player name. */
  function who(/** @type {number} */ id, /** @type {string} */ name) {
    const node = VLN.user(id, name);
    node.tabIndex = 0;
    node.setAttribute('role', 'button');
    node.title = 'Xem hồ sơ ' + name;
    return node;
  }

  /** @type {(() => void) | null} */
  let teardown = null;

  VLN.register({
    id: 'friends',
    feature: 'friends',
    slot: 'friends',
    mount(host, ctx) {
      /** @type {FriendEntry[]} */
      let list = [];
      let lastJSON = '';
      /** @type {{user_id: number, name: string} | null} */
      let selected = null;
      /** @type {DirectMessage[]} */
      let msgs = [];
      /** @type {Map<number, number>} */
      const unread = new Map();
      let searchTimer = 0;
      let searchGen = 0;
      let chatGen = 0;
      let alive = true;
      // Whether the error line shows a failed load (a later load clears it)
      // rather than a failed action (which stays until the next action).
      let loadFailed = false;
      const me = () => VLN.me().id;

      host.classList.add('friends-module');
      const search = /** @type {HTMLInputElement} */ (
        VLN.el('input', {
          type: 'search',
          class: 'friend-search',
          maxlength: 20,
          placeholder: 'Tìm người chơi theo tên để kết bạn…',
          'aria-label': 'Tìm người chơi',
          autocomplete: 'off',
          spellcheck: 'false',
        })
      );
      const results = VLN.el('ul', { class: 'search-results', 'aria-live': 'polite' });
      const error = VLN.el('p', { class: 'error-line', role: 'alert' });
      const listEl = VLN.el('div', { class: 'friend-list' });
      const left = VLN.el(
        'section',
        { class: 'card friends-card', 'aria-labelledby': 'friends-title' },
        VLN.el('h3', { id: 'friends-title' }, 'Bạn bè'),
        search,
        results,
        error,
        listEl,
      );
      const chat = VLN.el('section', { class: 'card dm-card', 'aria-label': 'Tin nhắn riêng' });
      host.append(left, chat);

      // The private chat's parts; rebuilt only when another friend is chosen,
      // so that a redraw keeps the text being typed.
      /** @type {{id: number, head: HTMLElement, place: HTMLElement, log: HTMLElement, input: HTMLInputElement,
       *   send: HTMLButtonElement, error: HTMLElement} | null} */
      let chatParts = null;

      function badge() {
        let n = list.filter((f) => f.status === 'incoming').length;
        for (const c of unread.values()) n += c;
        VLN.badge('friends', n);
      }

      /** @param {number} id */
      const entry = (id) => list.find((f) => f.user_id === id);

      async function load() {
        /** @type {FriendEntry[]} */
        let answer;
        try {
          answer = (await VLN.api('GET', '/friends')) || [];
        } catch (err) {
          if (alive) {
            error.textContent = VLN.errText(err);
            loadFailed = true;
          }
          return;
        }
        if (!alive) return;
        if (loadFailed) error.textContent = '';
        loadFailed = false;
        const json = JSON.stringify(answer);
        // The periodic refresh must not disturb the list when nothing changed.
        if (json === lastJSON) return;
        lastJSON = json;
        list = Array.isArray(answer) ? answer : [];
        if (selected) {
          const f = entry(selected.user_id);
          if (!f || f.status !== 'friend') closeChat();
        }
        drawList();
        drawChat(false);
        badge();
      }

      /**
       * @param {string} method
       * @param {number} id
       */
      async function act(method, id) {
        error.textContent = '';
        try {
          await VLN.api(method, '/friends/' + id);
        } catch (err) {
          error.textContent = VLN.errText(err);
          loadFailed = false;
        }
        await load();
      }

      /**
       * @param {string} label
       * @param {() => void} fn
       * @param {string=} cls
       * @param {string=} title
       */
      function button(label, fn, cls, title) {
        return VLN.el(
          'button',
          { type: 'button', class: 'btn small ' + (cls || ''), title, 'aria-label': title, onclick: fn },
          label,
        );
      }

      function drawList() {
        const incoming = list.filter((f) => f.status === 'incoming');
        const outgoing = list.filter((f) => f.status === 'outgoing');
        const friends = list
          .filter((f) => f.status === 'friend')
          .sort((a, b) => Number(Boolean(b.online)) - Number(Boolean(a.online)) || String(a.name || '').localeCompare(String(b.name || ''), 'vi'));
        const online = friends.filter((f) => f.online).length;
        /** @type {HTMLElement[]} */
        const parts = [];
        if (incoming.length) {
          parts.push(
            VLN.el('h4', { class: 'list-label' }, 'Lời mời kết bạn (' + incoming.length + ')'),
            VLN.el(
              'ul',
              { class: 'friend-rows incoming' },
              incoming.map((f) =>
                VLN.el(
                  'li',
                  { class: 'friend-row', dataset: { friend: f.user_id } },
                  VLN.el('span', { class: 'avatar', 'aria-hidden': 'true' }, initialOf(f.name)),
                  VLN.el('div', { class: 'friend-info' }, who(f.user_id, f.name || ''), VLN.el('span', { class: 'place' }, 'Điểm ' + (f.rating ?? ''))),
                  VLN.el(
                    'div',
                    { class: 'row' },
                    button('Đồng ý', () => act('POST', f.user_id), 'primary'),
                    button('Từ chối', () => act('DELETE', f.user_id), 'ghost'),
                  ),
                ),
              ),
            ),
          );
        }
        parts.push(VLN.el('h4', { class: 'list-label' }, 'Bạn bè (' + online + '/' + friends.length + ' trực tuyến)'));
        if (friends.length === 0) {
          parts.push(
            VLN.el(
              'p',
              { class: 'muted empty' },
              'Chưa có bạn nào. Tìm tên người chơi ở trên, hoặc bấm vào tên ai đó trong chat để kết bạn.',
            ),
          );
        } else {
          parts.push(
            VLN.el(
              'ul',
              { class: 'friend-rows friends' },
              friends.map((f) => {
                const n = unread.get(f.user_id) || 0;
                const presence = f.online ? (f.playing ? 'playing' : 'on') : 'off';
                return VLN.el(
                  'li',
                  {
                    class: 'friend-row' + (selected && selected.user_id === f.user_id ? ' active' : ''),
                    dataset: { friend: f.user_id },
                  },
                  VLN.el(
                    'span',
                    { class: 'avatar', 'aria-hidden': 'true' },
                    initialOf(f.name),
                    VLN.el('span', { class: 'presence-dot ' + presence }),
                  ),
                  VLN.el(
                    'div',
                    { class: 'friend-info' },
                    who(f.user_id, f.name || ''),
                    VLN.el('span', { class: 'place' }, placeText(f) + ' · ' + (f.rating ?? '')),
                  ),
                  n > 0
                    ? VLN.el('span', { class: 'badge unread', title: 'Tin chưa đọc' }, n > 99 ? '99+' : String(n))
                    : null,
                  VLN.el(
                    'div',
                    { class: 'row' },
                    button('Nhắn', () => openChat(f.user_id, f.name || ''), 'gold', 'Nhắn cho ' + (f.name || '')),
                    button('×', () => act('DELETE', f.user_id), 'ghost remove', 'Hủy kết bạn'),
                  ),
                );
              }),
            ),
          );
        }
        if (outgoing.length) {
          parts.push(
            VLN.el('h4', { class: 'list-label' }, 'Đã gửi lời mời'),
            VLN.el(
              'ul',
              { class: 'friend-rows outgoing' },
              outgoing.map((f) =>
                VLN.el(
                  'li',
                  { class: 'friend-row', dataset: { friend: f.user_id } },
                  VLN.el('span', { class: 'avatar', 'aria-hidden': 'true' }, initialOf(f.name)),
                  VLN.el('div', { class: 'friend-info' }, who(f.user_id, f.name || '')),
                  button('Hủy lời mời', () => act('DELETE', f.user_id), 'ghost'),
                ),
              ),
            ),
          );
        }
        // Keep the keyboard where it was when the list is rebuilt.
        const focused = document.activeElement;
        const focusKey =
          focused instanceof HTMLElement && listEl.contains(focused)
            ? [focused.closest('[data-friend]')?.getAttribute('data-friend'), focused.textContent]
            : null;
        listEl.replaceChildren(...parts);
        if (focusKey) {
          const row = listEl.querySelector(`[data-friend="${CSS.escape(String(focusKey[0]))}"]`);
          const again = row && [...row.querySelectorAll('button, [tabindex]')].find((n) => n.textContent === focusKey[1]);
          if (again instanceof HTMLElement) again.focus();
          else search.focus();
        }
      }

      // Search ----------------------------------------------------------

      async function runSearch() {
        const q = search.value.trim();
        const gen = ++searchGen;
        if ([...q].length < 2) {
          results.replaceChildren();
          return;
        }
        /** @type {{user_id: number, name?: string, rating?: number}[]} */
        let hits;
        try {
          hits = (await VLN.api('GET', '/users/search?q=' + encodeURIComponent(q))) || [];
        } catch (err) {
          if (gen === searchGen && alive) error.textContent = VLN.errText(err);
          return;
        }
        if (gen !== searchGen || !alive) return;
        hits = hits.filter((h) => h.user_id !== me());
        if (hits.length === 0) {
          results.replaceChildren(VLN.el('li', { class: 'muted empty' }, 'Không tìm thấy.'));
          return;
        }
        results.replaceChildren(
          ...hits.map((h) => {
            const f = entry(h.user_id);
            const rel =
              f && f.status === 'friend'
                ? 'Đã là bạn'
                : f && f.status === 'outgoing'
                  ? 'Đã mời'
                  : f && f.status === 'incoming'
                    ? 'Đang mời bạn'
                    : '';
            return VLN.el(
              'li',
              { class: 'search-hit', dataset: { hit: h.user_id } },
              VLN.el('span', null, who(h.user_id, h.name || ''), ' · ' + (h.rating ?? '')),
              rel
                ? VLN.el('span', { class: 'relation' }, rel)
                : button('Kết bạn', async () => {
                    await act('POST', h.user_id);
                    runSearch();
                  }, 'primary'),
            );
          }),
        );
      }

      search.addEventListener('input', () => {
        clearTimeout(searchTimer);
        searchTimer = window.setTimeout(runSearch, SEARCH_DELAY_MS);
      });

      // Private chat ----------------------------------------------------

      function closeChat() {
        selected = null;
        msgs = [];
        chatParts = null;
        chatGen++;
      }

      /**
       * @param {number} id
       * @param {string} name
       */
      async function openChat(id, name) {
        const f = entry(id);
        selected = { user_id: id, name: (f && f.name) || name };
        msgs = [];
        unread.delete(id);
        badge();
        drawList();
        drawChat(true);
        if (chatParts) chatParts.input.focus();
        const gen = ++chatGen;
        try {
          /** @type {{messages?: DirectMessage[] | null}} */
          const hist = (await VLN.api('GET', '/chat/dm/' + id + '?after=0')) || {};
          if (!alive || gen !== chatGen || !selected || selected.user_id !== id) return;
          msgs = hist.messages || [];
          drawChat(true);
        } catch (err) {
          if (alive && gen === chatGen && chatParts) chatParts.error.textContent = VLN.errText(err);
        }
      }

      /** @param {DirectMessage} m */
      function addMessage(m) {
        if (msgs.some((x) => x.id === m.id)) return;
        msgs.push(m);
        drawChat(true);
      }

      async function sendDM() {
        if (!selected || !chatParts) return;
        const parts = chatParts;
        const id = selected.user_id;
        const text = [...parts.input.value.trim()].slice(0, LIMIT).join('');
        if (!text) return;
        parts.error.textContent = '';
        parts.send.disabled = true;
        parts.input.value = '';
        try {
          /** @type {DirectMessage} */
          const m = await VLN.api('POST', '/chat/dm/' + id, { text });
          if (alive && selected && selected.user_id === id && m) addMessage(m);
        } catch (err) {
          parts.input.value = parts.input.value || text;
          parts.error.textContent = VLN.errText(err);
        }
        parts.send.disabled = false;
        if (chatParts === parts) parts.input.focus();
      }

      /** @param {boolean} scroll */
      function drawChat(scroll) {
        if (!selected) {
          chatParts = null;
          chat.replaceChildren(
            VLN.el('h3', null, 'Tin nhắn riêng'),
            VLN.el('p', { class: 'muted empty' }, 'Chọn một người bạn để nhắn tin. Chỉ bạn bè mới nhắn riêng được cho nhau.'),
          );
          return;
        }
        const name = selected.name;
        const f = entry(selected.user_id);
        if (!chatParts || chatParts.id !== selected.user_id) {
          const input = /** @type {HTMLInputElement} */ (
            VLN.el('input', { type: 'text', maxlength: LIMIT, autocomplete: 'off', placeholder: 'Nhắn cho ' + name + '…', 'aria-label': 'Nhắn cho ' + name })
          );
          const send = /** @type {HTMLButtonElement} */ (VLN.el('button', { type: 'submit', class: 'btn primary' }, 'Gửi'));
          const head = VLN.el('h3', { id: 'dm-title' }, name);
          const place = VLN.el('p', { class: 'place muted' });
          const log = VLN.el('ol', { class: 'msg-list dm-list', role: 'log', 'aria-live': 'polite', 'aria-labelledby': 'dm-title', tabindex: 0 });
          const err = VLN.el('p', { class: 'error-line', role: 'alert' });
          const form = VLN.el(
            'form',
            {
              class: 'chat-form',
              onsubmit: (/** @type {Event} */ e) => {
                e.preventDefault();
                sendDM();
              },
            },
            input,
            send,
          );
          chatParts = { id: selected.user_id, head, place, log, input, send, error: err };
          chat.replaceChildren(VLN.el('div', { class: 'dm-head' }, head, place), log, form, err);
        }
        const parts = chatParts;
        parts.head.textContent = name;
        parts.place.textContent = f ? placeText(f) : '';
        const mine = me();
        parts.log.replaceChildren(
          ...(msgs.length === 0
            ? [VLN.el('li', { class: 'muted empty' }, 'Chưa có tin nhắn. Hãy chào ' + name + '!')]
            : msgs.map((m) =>
                VLN.el(
                  'li',
                  { class: 'msg' + (m.user_id === mine ? ' me' : ''), dataset: { id: m.id } },
                  VLN.el('span', { class: 'msg-time' }, m.created_at ? VLN.time(m.created_at) : ''),
                  VLN.el('span', { class: 'msg-name' }, m.name || ''),
                  VLN.el('span', { class: 'msg-text' }, m.text || ''),
                ),
              )),
        );
        if (scroll) scrollToEnd(parts.log);
      }

      // Events ----------------------------------------------------------

      /** @param {DirectMessage} m */
      function onChat(m) {
        if (!m || typeof m.scope !== 'string' || !m.scope.startsWith('dm:')) return;
        const peer = peerOf(m.scope, me());
        if (!peer) return;
        if (selected && selected.user_id === peer) {
          addMessage(m);
          return;
        }
        if (m.user_id === me()) return; // written by us elsewhere: nothing unread
        unread.set(peer, (unread.get(peer) || 0) + 1);
        badge();
        drawList();
        const f = entry(peer);
        ctx.toast(((f && f.name) || 'Bạn bè') + ' nhắn: ' + (m.text || ''), 'info', NOTICE_MS);
      }

      /** @param {Event} e */
      const onDM = (e) => {
        const d = /** @type {CustomEvent} */ (e).detail || {};
        const id = Number(d.user_id) || 0;
        if (id > 0) openChat(id, String(d.name || ''));
      };
      const onFriends = () => load();

      const offs = [
        ctx.on('ws:friends', () => load()),
        ctx.on('chat', onChat),
        ctx.on('realtime', (up) => {
          if (up === true) load();
        }),
      ];
      window.addEventListener('vln:dm', onDM);
      window.addEventListener('vln:friends', onFriends);
      const timer = window.setInterval(() => {
        if (document.visibilityState !== 'hidden') load();
      }, REFRESH_MS);

      teardown = () => {
        alive = false;
        for (const off of offs) off();
        window.removeEventListener('vln:dm', onDM);
        window.removeEventListener('vln:friends', onFriends);
        clearInterval(timer);
        clearTimeout(searchTimer);
        VLN.badge('friends', 0);
      };

      drawList();
      drawChat(false);
      load();
    },
    unmount() {
      if (teardown) teardown();
      teardown = null;
    },
  });

  /** @param {string | undefined} name */
  function initialOf(name) {
    return VLN.initial ? VLN.initial(name || '') : '';
  }
})();
