// @ts-check
// The lobby's chat card: "Cộng đồng" for everyone, "Phòng" for the members
// of the room the player is in. Messages arrive live as "chat" events;
// while the live connection is down, and once more when it comes back, the
// card asks for what came after the last message it has.

(function () {
  const MAX = 200;
  const CATCH_UP_MS = 20000;
  const LIMIT = 300;
  const NEAR_END_PX = 40;

  /**
   * @typedef {{id: number, scope?: string, user_id?: number, name?: string, role?: string, text?: string,
   *   created_at?: string}} ChatMsg
   * @typedef {'global' | 'room'} TabName
   */

  /** @type {(() => void) | null} */
  let teardown = null;

  VLN.register({
    id: 'chat',
    feature: 'chat',
    slot: 'lobby-side',
    mount(host, ctx) {
      const app = ctx.app;
      /** @type {TabName} */
      let tab = 'global';
      /** @type {Record<TabName, ChatMsg[]>} */
      const msgs = { global: [], room: [] };
      /** @type {Record<TabName, number>} */
      const unread = { global: 0, room: 0 };
      /** @type {string | null} */
      let roomScope = null;
      let roomName = '';
      let me = 0;
      const isAdmin = Boolean(ctx.boot && ctx.boot.user && ctx.boot.user.role === 'admin');
      let rtUp = true;
      let alive = true;
      let roomCheckGen = 0;

      /**
       * A bound method that an older program may lack.
       * @param {string} name
       * @param {...unknown} args
       */
      function call(name, ...args) {
        const fn = app[name];
        if (typeof fn !== 'function') return Promise.reject(new Error(name + ' is not available'));
        return fn(...args);
      }

      host.classList.add('chat-module');
      /**
       * @param {TabName} name
       * @param {string} label
       */
      const tabButton = (name, label) =>
        VLN.el(
          'button',
          { type: 'button', class: 'chat-tab', role: 'tab', dataset: { tab: name }, 'aria-controls': 'chat-list' },
          VLN.el('span', { class: 'tab-label' }, label),
          VLN.el('span', { class: 'badge', hidden: true }),
        );
      const tabGlobal = tabButton('global', 'Cộng đồng');
      const tabRoom = tabButton('room', 'Phòng');
      const list = VLN.el('ol', {
        id: 'chat-list',
        class: 'msg-list chat-list',
        role: 'log',
        'aria-live': 'polite',
        'aria-labelledby': 'chat-title',
        tabindex: 0,
      });
      const input = /** @type {HTMLInputElement} */ (
        VLN.el('input', {
          type: 'text',
          class: 'chat-input',
          maxlength: LIMIT,
          autocomplete: 'off',
          placeholder: 'Nhập tin nhắn…',
          'aria-label': 'Tin nhắn',
        })
      );
      const send = /** @type {HTMLButtonElement} */ (VLN.el('button', { type: 'submit', class: 'btn primary small' }, 'Gửi'));
      const error = VLN.el('p', { class: 'error-line', role: 'alert' });
      const form = VLN.el('form', { class: 'chat-form' }, input, send);
      host.append(
        VLN.el(
          'div',
          { class: 'card-head' },
          VLN.el('h3', { id: 'chat-title' }, 'Chat'),
          VLN.el('div', { class: 'chat-tabs', role: 'tablist', 'aria-label': 'Kênh chat' }, tabGlobal, tabRoom),
        ),
        list,
        form,
        error,
      );

      /**
       * The tab a message belongs to, or null for other scopes (private
       * messages, rooms we are not in).
       * @param {string | undefined} scope
       * @returns {TabName | null}
       */
      function tabOf(scope) {
        if (scope === 'global') return 'global';
        if (roomScope !== null && scope === roomScope) return 'room';
        return null;
      }

      function drawTabs() {
        for (const [name, btn] of /** @type {[TabName, HTMLElement][]} */ ([
          ['global', tabGlobal],
          ['room', tabRoom],
        ])) {
          btn.classList.toggle('on', tab === name);
          btn.setAttribute('aria-selected', String(tab === name));
          const counter = /** @type {HTMLElement} */ (btn.querySelector('.badge'));
          const n = unread[name];
          counter.hidden = n === 0;
          counter.textContent = n > 99 ? '99+' : String(n);
        }
        const inRoom = roomScope !== null;
        /** @type {HTMLButtonElement} */ (tabRoom).disabled = !inRoom;
        tabRoom.title = inRoom
          ? 'Chat với người trong phòng “' + roomName + '”'
          : 'Vào một phòng để chat với người trong phòng';
      }

      /** @param {boolean} scroll */
      function draw(scroll) {
        const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_END_PX;
        drawTabs();
        const shown = msgs[tab];
        const rows = shown.map((m) => {
          const cls = m.role === 'system' ? ' sys' : m.user_id === me && me !== 0 ? ' me' : '';
          const name = m.user_id
            ? VLN.el('span', { class: 'msg-name who', dataset: { user: m.user_id } }, m.name || '')
            : VLN.el('span', { class: 'msg-name' }, m.name || '');
          return VLN.el(
            'li',
            { class: 'msg' + cls, dataset: { id: m.id } },
            VLN.el('span', { class: 'msg-time' }, m.created_at ? VLN.time(m.created_at) : ''),
            name,
            m.role === 'admin' ? VLN.el('span', { class: 'role-badge' }, 'Admin') : null,
            VLN.el('span', { class: 'msg-text' }, m.text || ''),
            isAdmin && tab === 'global'
              ? VLN.el(
                  'button',
                  { type: 'button', class: 'msg-del', title: 'Xóa tin nhắn', 'aria-label': 'Xóa tin nhắn', dataset: { del: m.id } },
                  '×',
                )
              : null,
          );
        });
        if (rows.length === 0) {
          rows.push(
            VLN.el(
              'li',
              { class: 'muted empty' },
              tab === 'global' ? 'Chưa có tin nhắn. Hãy chào mọi người!' : 'Chưa có tin nhắn trong phòng.',
            ),
          );
        }
        list.replaceChildren(...rows);
        if (scroll || atEnd) list.scrollTop = list.scrollHeight;
        input.disabled = tab === 'room' && roomScope === null;
        input.placeholder = tab === 'global' ? 'Nhắn cho cộng đồng…' : 'Nhắn cho người trong phòng…';
      }

      /** @param {TabName} name */
      async function load(name) {
        try {
          /** @type {{messages?: ChatMsg[] | null}} */
          const hist = (await call('ChatHistory', name, 0)) || {};
          if (!alive) return;
          msgs[name] = (hist.messages || []).slice(-MAX);
          draw(true);
        } catch (err) {
          if (alive) error.textContent = VLN.errText(err);
        }
      }

      /** @param {ChatMsg} m */
      function receive(m) {
        if (!m || typeof m !== 'object') return;
        const name = tabOf(m.scope);
        if (!name) return;
        const into = msgs[name];
        if (into.some((x) => x.id === m.id)) return;
        into.push(m);
        if (into.length > MAX) into.splice(0, into.length - MAX);
        if (name !== tab && m.user_id !== me) unread[name]++;
        draw(name === tab);
      }

      /** @param {{scope?: string, id?: number}} d */
      function remove(d) {
        if (!d) return;
        const name = tabOf(d.scope);
        if (!name) return;
        msgs[name] = msgs[name].filter((m) => m.id !== d.id);
        draw(false);
      }

      async function catchUp() {
        /** @type {TabName[]} */
        const tabs = roomScope !== null ? ['global', 'room'] : ['global'];
        for (const name of tabs) {
          const own = msgs[name];
          const after = own.length ? own[own.length - 1].id : 0;
          try {
            /** @type {{messages?: ChatMsg[] | null}} */
            const hist = (await call('ChatHistory', name, after)) || {};
            if (!alive) return;
            for (const m of hist.messages || []) receive(m);
          } catch {
            // The next catch-up tries again.
          }
        }
      }

      async function roomCheck() {
        const gen = ++roomCheckGen;
        // No rooms in this program, or no answer: no room.
        /** @type {{room?: {id?: number, name?: string}} | null} */
        const current = await call('CurrentRoom').catch(() => null);
        if (!alive || gen !== roomCheckGen) return;
        const room = current && current.room && current.room.id ? current.room : null;
        const scope = room ? 'room:' + room.id : null;
        roomName = room ? room.name || '' : '';
        if (scope === roomScope) {
          drawTabs();
          return;
        }
        roomScope = scope;
        msgs.room = [];
        unread.room = 0;
        if (room) load('room');
        else if (tab === 'room') tab = 'global';
        draw(true);
      }

      async function submit() {
        const text = [...input.value.trim()].slice(0, LIMIT).join('');
        if (!text) return;
        error.textContent = '';
        send.disabled = true;
        try {
          /** @type {ChatMsg} */
          const m = await call('SendChat', tab, text);
          input.value = '';
          receive(m);
        } catch (err) {
          error.textContent = VLN.errText(err);
        }
        send.disabled = false;
        input.focus();
      }

      form.addEventListener('submit', (e) => {
        e.preventDefault();
        submit();
      });
      host.addEventListener('click', (e) => {
        const target = e.target instanceof Element ? e.target : null;
        const tabBtn = target && target.closest('[data-tab]');
        if (tabBtn instanceof HTMLButtonElement && host.contains(tabBtn)) {
          if (tabBtn.disabled) return;
          tab = tabBtn.dataset.tab === 'room' ? 'room' : 'global';
          unread[tab] = 0;
          error.textContent = '';
          draw(true);
          input.focus();
          return;
        }
        const del = target && target.closest('[data-del]');
        if (del instanceof HTMLElement) {
          call('DeleteChat', Number(del.dataset.del)).catch((err) => {
            if (alive) error.textContent = VLN.errText(err);
          });
        }
      });
      // Arrow keys move between the two tabs, as in any tab list.
      host.querySelector('.chat-tabs')?.addEventListener('keydown', (e) => {
        const key = /** @type {KeyboardEvent} */ (e).key;
        if (key !== 'ArrowLeft' && key !== 'ArrowRight') return;
        const other = document.activeElement === tabGlobal ? tabRoom : tabGlobal;
        if (!(/** @type {HTMLButtonElement} */ (other).disabled)) other.focus();
      });

      const onRoom = () => roomCheck();
      const offs = [
        ctx.on('chat', receive),
        ctx.on('chat:deleted', remove),
        ctx.on('realtime', (up) => {
          const was = rtUp;
          rtUp = up === true;
          if (rtUp && !was) catchUp();
        }),
        ctx.on('room:state', onRoom),
        ctx.on('room:closed', onRoom),
        ctx.on('rooms', onRoom),
      ];
      window.addEventListener('vln:room', onRoom);
      window.addEventListener('vln:channel', onRoom);
      const timer = window.setInterval(() => {
        if (!rtUp && document.visibilityState !== 'hidden') catchUp();
      }, CATCH_UP_MS);

      teardown = () => {
        alive = false;
        for (const off of offs) off();
        window.removeEventListener('vln:room', onRoom);
        window.removeEventListener('vln:channel', onRoom);
        clearInterval(timer);
      };

      // The list and the field's own placeholder wait for the first drawing.
      drawTabs();
      call('MyUserID')
        .then((id) => {
          if (!alive) return;
          me = Number(id) || 0;
          draw(false);
        })
        .catch(() => {});
      load('global');
      roomCheck();
    },
    unmount() {
      if (teardown) teardown();
      teardown = null;
    },
  });
})();
