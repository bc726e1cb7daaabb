// @ts-check
// The lobby's rooms card: the rooms of the joined channel, creating one (the
// game then opens for the host in its setup screen), joining one (the game
// joins the host's game), and the panel of the room the player is in, with
// its members, their network and game codes, the launch progress and the
// host's start button.
//
// A program that does not offer the room calls yet gets no rooms card at
// all: when the bridge lacks them, mount refuses and the shell drops the
// card; when the bridge forwards every name (the program's own bridge), the
// card stays hidden until CurrentRoom answers, which it always does in a
// program that has rooms, and goes away when it fails.

/**
 * @typedef {{user_id: number, name?: string, ip?: string, is_host?: boolean, game_hash?: string, rating?: number,
 *   net?: string, ping_ms?: number}} RoomMember
 * @typedef {{id: number, channel_id?: number, name?: string, game?: string, host_id?: number, host_name?: string,
 *   host_ip?: string, max_players?: number, has_password?: boolean, status?: string, members?: RoomMember[] | null,
 *   created_at?: string, match_id?: number}} Room
 * @typedef {{mode?: string, room: Room, session_name?: string, host_ip?: string, player_name?: string,
 *   max_players?: number}} RoomLaunch
 * @typedef {{user_id: number, ping_ms?: number, loss?: number, relayed?: boolean, level?: string}} PeerNet
 */

(function () {
  const CALLS = ['ListRooms', 'CurrentRoom', 'CreateRoom', 'JoinRoom', 'LeaveRoom', 'MarkRoomPlaying'];
  const LEVELS = { good: 'Mạng tốt', fair: 'Mạng trung bình', weak: 'Mạng yếu', lost: 'Mất kết nối' };

  /** @param {string | undefined} level */
  function levelName(level) {
    return level && Object.prototype.hasOwnProperty.call(LEVELS, level)
      ? LEVELS[/** @type {keyof typeof LEVELS} */ (level)]
      : '';
  }

  /** A game code short enough to compare by eye. */
  function shortHash(/** @type {string} */ hash) {
    return hash.length > 10 ? hash.slice(0, 8) : hash;
  }

  /** @type {(() => void) | null} */
  let teardown = null;

  VLN.register({
    id: 'rooms',
    feature: 'rooms',
    slot: 'lobby-main',
    mount(host, ctx) {
      const app = ctx.app;
      const missing = CALLS.filter((name) => typeof app[name] !== 'function');
      if (missing.length) throw new Error('rooms are not offered by this program (no ' + missing.join(', ') + ')');

      /** @type {Room[]} */
      let rooms = [];
      /** @type {RoomLaunch | null} */
      let current = null;
      let status = '';
      /** @type {number | null} */
      let pwFor = null;
      let ownHash = '';
      /** @type {Map<number, PeerNet>} the network loop's view of each member */
      let peers = new Map();
      let alive = true;
      let ready = false;
      let loadGen = 0;

      /**
       * @param {string} name
       * @param {...unknown} args
       */
      const call = (name, ...args) => /** @type {(...a: unknown[]) => Promise<any>} */ (app[name])(...args);
      const joined = () => {
        const j = ctx.state().joined;
        return j && j.channel ? j : null;
      };
      const ranked = () => {
        const boot = ctx.state().boot || ctx.boot;
        return Boolean(boot && boot.features && boot.features.ranking === true);
      };
      const roomChanged = () => window.dispatchEvent(new CustomEvent('vln:room'));

      host.classList.add('rooms-module');
      const newBtn = /** @type {HTMLButtonElement} */ (
        VLN.el(
          'button',
          { type: 'button', class: 'btn primary small', dataset: { action: 'new' }, 'aria-expanded': 'false', 'aria-controls': 'room-form' },
          '+ Tạo phòng',
        )
      );
      const nameField = /** @type {HTMLInputElement} */ (
        VLN.el('input', { type: 'text', name: 'name', maxlength: 40, placeholder: 'Tên phòng (vd: Solo 1vs1, Team 4vs4)', 'aria-label': 'Tên phòng', autocomplete: 'off' })
      );
      const maxField = /** @type {HTMLSelectElement} */ (
        VLN.el(
          'select',
          { name: 'max', 'aria-label': 'Số người tối đa' },
          [2, 3, 4, 5, 6, 7, 8].map((n) => VLN.el('option', { value: n, selected: n === 8 }, n + ' người')),
        )
      );
      const pwField = /** @type {HTMLInputElement} */ (
        VLN.el('input', { type: 'password', name: 'password', maxlength: 32, placeholder: 'Mật khẩu (không bắt buộc)', 'aria-label': 'Mật khẩu phòng', autocomplete: 'new-password' })
      );
      const createBtn = /** @type {HTMLButtonElement} */ (VLN.el('button', { type: 'submit', class: 'btn primary' }, 'Tạo và mở game'));
      const form = /** @type {HTMLFormElement} */ (
        VLN.el(
          'form',
          { id: 'room-form', class: 'room-form', hidden: true, 'aria-label': 'Tạo phòng' },
          nameField,
          VLN.el('div', { class: 'room-form-row' }, maxField, pwField),
          VLN.el(
            'div',
            { class: 'row' },
            createBtn,
            VLN.el('button', { type: 'button', class: 'btn ghost', dataset: { action: 'cancel' } }, 'Hủy'),
          ),
        )
      );
      const panel = VLN.el('div', { class: 'room-panel', hidden: true, role: 'region', 'aria-label': 'Phòng của bạn' });
      const error = VLN.el('p', { class: 'error-line', role: 'alert' });
      const list = VLN.el('ul', { class: 'room-list', 'aria-label': 'Danh sách phòng' });
      const hint = VLN.el('p', { class: 'hint' });
      host.append(
        VLN.el('div', { class: 'card-head' }, VLN.el('h3', { id: 'rooms-title' }, 'Phòng chơi'), newBtn),
        form,
        panel,
        error,
        list,
        hint,
      );
      host.setAttribute('aria-labelledby', 'rooms-title');

      const adHost = VLN.el('div', { class: 'ad-slot room-ad', hidden: true, dataset: { ad: 'room' } });
      if (VLN.ui) VLN.ui.fill(adHost, 'room', { keep: true });

      /** @param {unknown} err */
      const showError = (err) => {
        error.textContent = VLN.errText(err);
      };

      // Drawing ---------------------------------------------------------

      /**
       * A member chip of the room panel.
       * @param {RoomMember} m
       */
      function chip(m) {
        const peer = peers.get(m.user_id);
        const level = m.net || (peer && peer.level) || '';
        const ping = Number(m.ping_ms) || Number(peer && peer.ping_ms) || 0;
        /** @type {string[]} */
        const tip = [];
        if (level) tip.push(levelName(level) + (ping ? ' · ping ' + ping + ' ms' : ''));
        // The program leaves "relayed" out of a peer reached directly, so
        // any peer of the report without it is on the direct path.
        if (peer) tip.push(peer.relayed ? 'Đường truyền: qua relay' : 'Đường truyền: trực tiếp');
        if (m.game_hash) tip.push('Mã bộ game: ' + m.game_hash);
        const text =
          (m.is_host ? '♜ ' : '') +
          (m.name || '') +
          (m.rating ? ' · ' + m.rating : '') +
          (ping && level !== 'lost' ? ' · ' + ping + ' ms' : '');
        return VLN.el(
          'span',
          {
            class: 'member' + (m.is_host ? ' host' : '') + (peer && peer.relayed ? ' relayed' : ''),
            dataset: { user: m.user_id },
            title: tip.join(' · ') || undefined,
            tabindex: 0,
            role: 'button',
          },
          level ? VLN.el('span', { class: 'net ' + level, 'aria-label': levelName(level) }) : null,
          text,
        );
      }

      /**
       * The game codes of a room's members next to the player's own; a
       * member whose code differs is marked before anyone joins.
       * @param {Room} r
       */
      function codes(r) {
        const members = (r.members || []).filter((m) => m.game_hash);
        if (members.length === 0) return null;
        const differ = ownHash ? members.filter((m) => m.game_hash !== ownHash) : [];
        return VLN.el(
          'div',
          { class: 'room-codes' + (differ.length ? ' mismatch' : ''), dataset: { mismatch: differ.length ? 'true' : undefined } },
          differ.length ? VLN.el('strong', { class: 'code-warn' }, '⚠ Khác mã bộ game, trận sẽ bị lệch') : null,
          ownHash ? VLN.el('span', { class: 'code own', title: 'Mã bộ game của bạn: ' + ownHash }, 'Bạn: ' + shortHash(ownHash)) : null,
          members.map((m) =>
            VLN.el(
              'span',
              {
                class: 'code' + (ownHash ? (m.game_hash === ownHash ? ' same' : ' differ') : ''),
                title: 'Mã bộ game của ' + (m.name || '') + ': ' + m.game_hash,
              },
              (m.name || '') + ': ' + shortHash(String(m.game_hash)) + (ownHash ? (m.game_hash === ownHash ? ' ✓' : ' ✗') : ''),
            ),
          ),
        );
      }

      function drawPanel() {
        if (!current) {
          panel.hidden = true;
          panel.replaceChildren();
          return;
        }
        const launch = current;
        const room = rooms.find((r) => r.id === launch.room.id) || launch.room;
        const isHost = launch.mode === 'host';
        /** @type {HTMLElement[]} */
        const actions = [];
        if (isHost) {
          if (room.status === 'playing') {
            actions.push(VLN.el('button', { type: 'button', class: 'btn', dataset: { action: 'waiting' } }, 'Mở lại cho người vào'));
          } else {
            actions.push(
              VLN.el(
                'button',
                { type: 'button', class: 'btn primary', dataset: { action: 'playing' } },
                ranked() ? '⚔ Bắt đầu trận (tính điểm)' : 'Đã bắt đầu trận (ẩn phòng)',
              ),
            );
          }
        }
        actions.push(
          VLN.el('button', { type: 'button', class: 'btn danger', dataset: { action: 'leave' } }, isHost ? 'Đóng phòng' : 'Rời phòng'),
        );
        const parts = [
          VLN.el(
            'div',
            { class: 'room-panel-head' },
            VLN.el('strong', { class: 'room-panel-name' }, room.name || ''),
            VLN.el('span', { class: 'badge ' + (room.status || '') }, isHost ? 'Chủ phòng' : 'Thành viên'),
          ),
          VLN.el('div', { class: 'members' }, (room.members || []).map(chip)),
          room.match_id
            ? VLN.el('p', { class: 'match-warn' }, 'Trận xếp hạng #' + room.match_id + ' đang diễn ra — thoát game xong hãy báo kết quả.')
            : null,
          VLN.el('p', { class: 'room-status', role: 'status' }, status),
          VLN.el('div', { class: 'row room-actions' }, actions),
          adHost,
        ];
        panel.replaceChildren(...parts.filter((n) => n !== null));
        panel.hidden = false;
      }

      function drawList() {
        const inChannel = joined() !== null;
        if (inChannel && rooms.length === 0) {
          list.replaceChildren(VLN.el('li', { class: 'muted empty' }, 'Chưa có phòng nào. Hãy tạo phòng mới!'));
          return;
        }
        list.replaceChildren(
          ...rooms.map((r) => {
            const members = r.members || [];
            const max = Number(r.max_players) || 0;
            const mine = current !== null && current.room.id === r.id;
            const playing = r.status === 'playing';
            const full = members.length >= max;
            /** @type {HTMLElement[]} */
            let action;
            if (pwFor === r.id) {
              const field = /** @type {HTMLInputElement} */ (
                VLN.el('input', { type: 'password', class: 'room-pw', placeholder: 'Mật khẩu phòng', 'aria-label': 'Mật khẩu phòng ' + (r.name || ''), dataset: { id: r.id }, autocomplete: 'off' })
              );
              action = [
                field,
                VLN.el('button', { type: 'button', class: 'btn primary small', dataset: { action: 'join-pw', id: r.id } }, 'Vào'),
              ];
            } else {
              action = [
                VLN.el(
                  'button',
                  {
                    type: 'button',
                    class: 'btn primary small',
                    dataset: { action: 'join', id: r.id },
                    disabled: current !== null || playing || full,
                    'aria-label': 'Vào phòng ' + (r.name || ''),
                  },
                  'Vào phòng',
                ),
              ];
            }
            const hostName = VLN.user(Number(r.host_id) || 0, r.host_name || '');
            hostName.tabIndex = 0;
            hostName.setAttribute('role', 'button');
            return VLN.el(
              'li',
              { class: 'room' + (mine ? ' active' : '') + (playing ? ' playing' : ''), dataset: { room: r.id } },
              VLN.el(
                'div',
                { class: 'room-info' },
                VLN.el('span', { class: 'room-name' }, (r.has_password ? '🔒 ' : '') + (r.name || '')),
                VLN.el(
                  'span',
                  { class: 'room-sub small muted' },
                  'Chủ: ',
                  hostName,
                  ' · ' + members.map((m) => m.name || '').join(', '),
                ),
                codes(r),
              ),
              VLN.el('span', { class: 'badge ' + (playing ? 'playing' : 'waiting') }, playing ? 'Đang chơi' : 'Đang chờ'),
              VLN.el('span', { class: 'room-count', title: 'Người chơi' }, members.length + '/' + max),
              VLN.el('div', { class: 'room-join' }, action),
            );
          }),
        );
      }

      function redraw() {
        if (!alive) return;
        // The keyboard stays on the same control when the card is rebuilt.
        const active = document.activeElement;
        const key =
          active instanceof HTMLElement && host.contains(active) && active.dataset.action
            ? active.dataset.action + ':' + (active.dataset.id || '')
            : null;
        const inChannel = joined() !== null;
        newBtn.disabled = !inChannel || current !== null;
        hint.textContent = inChannel
          ? 'Tạo phòng: game mở ở màn hình chọn quân, chờ người vào rồi bấm Start trong game' +
            (ranked() ? ' và bấm “Bắt đầu trận” ở đây để tính điểm.' : '.') +
            ' Vào phòng: game tự vào trận của chủ phòng.'
          : 'Hãy vào một kênh để xem các phòng đang mở.';
        drawPanel();
        drawList();
        if (key && !host.contains(document.activeElement)) {
          const [action, id] = key.split(':');
          const again = [...host.querySelectorAll('[data-action]')].find(
            (n) => n instanceof HTMLElement && n.dataset.action === action && (n.dataset.id || '') === id,
          );
          if (again instanceof HTMLElement && !(again instanceof HTMLButtonElement && again.disabled)) again.focus();
          else if (current && panel.querySelector('[data-action="leave"]')) {
            /** @type {HTMLElement} */ (panel.querySelector('[data-action="leave"]')).focus();
          } else if (!newBtn.disabled) newBtn.focus();
        }
      }

      // Calls -------------------------------------------------------------

      async function afterGame() {
        try {
          const cur = await call('CurrentRoom');
          if (!alive) return;
          if (current && !(cur && cur.room)) {
            current = null;
            status = '';
            roomChanged();
          }
          /** @type {{rooms?: Room[] | null} | null} */
          const update = await call('ListRooms');
          if (!alive) return;
          rooms = (update && update.rooms) || [];
        } catch (err) {
          if (alive) showError(err);
        }
        redraw();
      }

      async function reload() {
        if (!ready) return;
        const gen = ++loadGen;
        error.textContent = '';
        try {
          const cur = await call('CurrentRoom');
          if (!alive || gen !== loadGen) return;
          current = cur && cur.room ? cur : null;
        } catch (err) {
          if (!alive || gen !== loadGen) return;
          showError(err);
        }
        try {
          /** @type {{rooms?: Room[] | null} | null} */
          const update = await call('ListRooms');
          if (!alive || gen !== loadGen) return;
          rooms = (update && update.rooms) || [];
        } catch (err) {
          if (!alive || gen !== loadGen) return;
          showError(err);
        }
        redraw();
      }

      async function fingerprint() {
        if (typeof app.GameFingerprint !== 'function' || !joined()) return;
        try {
          const hash = await app.GameFingerprint();
          if (!alive) return;
          ownHash = hash ? String(hash) : '';
          redraw();
        } catch {
          // Without the own code the members' codes still show, unmarked.
        }
      }

      async function create() {
        error.textContent = '';
        createBtn.disabled = true;
        try {
          const launch = await call('CreateRoom', nameField.value.trim(), parseInt(maxField.value, 10), pwField.value);
          if (!alive) return;
          current = launch;
          status = 'Đang mở game…';
          form.reset();
          form.hidden = true;
          newBtn.setAttribute('aria-expanded', 'false');
          roomChanged();
        } catch (err) {
          if (!alive) return;
          showError(err);
        }
        createBtn.disabled = false;
        redraw();
      }

      /**
       * @param {number} id
       * @param {string} password
       */
      async function join(id, password) {
        error.textContent = '';
        try {
          const launch = await call('JoinRoom', id, password || '');
          if (!alive) return;
          current = launch;
          status = 'Đang tìm trận của chủ phòng…';
          pwFor = null;
          roomChanged();
        } catch (err) {
          if (!alive) return;
          showError(err);
        }
        redraw();
      }

      async function leave() {
        try {
          await call('LeaveRoom');
        } catch (err) {
          if (alive) showError(err);
          return;
        }
        if (!alive) return;
        current = null;
        status = '';
        roomChanged();
        reload();
      }

      /** @param {boolean} playing */
      async function mark(playing) {
        try {
          await call('MarkRoomPlaying', playing);
        } catch (err) {
          if (alive) showError(err);
        }
      }

      /**
       * @param {string} action
       * @param {number} id
       */
      function onAction(action, id) {
        switch (action) {
          case 'new': {
            form.hidden = !form.hidden;
            newBtn.setAttribute('aria-expanded', String(!form.hidden));
            if (!form.hidden) nameField.focus();
            break;
          }
          case 'cancel':
            form.hidden = true;
            newBtn.setAttribute('aria-expanded', 'false');
            newBtn.focus();
            break;
          case 'join': {
            const room = rooms.find((r) => r.id === id);
            if (room && room.has_password) {
              pwFor = id;
              redraw();
              const field = list.querySelector('.room-pw');
              if (field instanceof HTMLElement) field.focus();
            } else {
              join(id, '');
            }
            break;
          }
          case 'join-pw': {
            const field = list.querySelector('.room-pw');
            join(id, field instanceof HTMLInputElement ? field.value : '');
            break;
          }
          case 'leave':
            leave();
            break;
          case 'playing':
          case 'waiting':
            mark(action === 'playing');
            break;
        }
      }

      host.addEventListener('click', (e) => {
        const target = e.target instanceof Element ? e.target.closest('[data-action]') : null;
        if (!(target instanceof HTMLElement) || !host.contains(target)) return;
        if (target instanceof HTMLButtonElement && target.disabled) return;
        onAction(target.dataset.action || '', parseInt(target.dataset.id || '', 10) || 0);
      });
      host.addEventListener('keydown', (e) => {
        const target = e.target;
        if (target instanceof HTMLInputElement && target.classList.contains('room-pw')) {
          if (e.key === 'Enter') {
            e.preventDefault();
            join(parseInt(target.dataset.id || '', 10) || 0, target.value);
          } else if (e.key === 'Escape') {
            // Escape gives up the password and goes back to the room's button.
            e.preventDefault();
            const id = pwFor;
            pwFor = null;
            drawList();
            const btn = list.querySelector(`[data-action="join"][data-id="${id}"]`);
            if (btn instanceof HTMLElement) btn.focus();
          }
        } else if (e.key === 'Escape' && form.contains(/** @type {Node} */ (target)) && !form.hidden) {
          e.preventDefault();
          onAction('cancel', 0);
        }
      });
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        create();
      });

      const offs = [
        ctx.on('rooms', (update) => {
          const j = joined();
          if (!j || !update || update.channel_id !== j.channel.id) return;
          rooms = update.rooms || [];
          redraw();
        }),
        ctx.on('room:state', (st) => {
          status = (st && st.message) || '';
          if (st && st.status === 'error') error.textContent = status;
          redraw();
        }),
        // The game's end takes the player out of the room (the program
        // leaves it when it was still the current one): the panel closes,
        // and the outcome line of a failed game stays readable.
        ctx.on('game:exited', () => {
          afterGame();
        }),
        ctx.on('room:closed', (closed) => {
          current = null;
          status = '';
          ctx.toast((closed && closed.reason) || 'Phòng đã đóng', 'warn');
          redraw();
        }),
        ctx.on('net:stats', (stats) => {
          if (!stats || !current || stats.room_id !== current.room.id) return;
          const report = stats.report || {};
          peers = new Map((report.peers || []).map((/** @type {PeerNet} */ p) => [p.user_id, p]));
          drawPanel();
        }),
      ];
      const onChannel = () => {
        pwFor = null;
        peers = new Map();
        reload();
        fingerprint();
      };
      window.addEventListener('vln:channel', onChannel);

      teardown = () => {
        alive = false;
        for (const off of offs) off();
        window.removeEventListener('vln:channel', onChannel);
        if (VLN.ui) VLN.ui.unfill(adHost);
      };

      // VLN.toast stays the shell's own: the context's toast calls it, so
      // putting the context's in its place would make it call itself.
      host.hidden = true;
      call('CurrentRoom').then(
        () => {
          if (!alive) return;
          ready = true;
          host.hidden = false;
          redraw();
          reload();
          fingerprint();
        },
        () => {
          if (!alive || !teardown) return;
          teardown();
          teardown = null;
          host.remove();
        },
      );
    },
    unmount() {
      if (teardown) teardown();
      teardown = null;
    },
  });
})();
