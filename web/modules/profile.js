// @ts-check
// Player profiles and reports: VLN.profile opens a player's card (figures,
// recent matches, the actions that fit our relation), VLN.report the report
// form, and VLN.matchStatusText names a match status for every page. Not a
// feature module: any element with data-user opens a profile (the shell
// routes the clicks).

/**
 * @typedef {{user_id: number, name?: string, team?: number, result?: string, confirmed?: boolean,
 *   rating_before?: number, rating_after?: number}} MatchPlayer
 * @typedef {{id: number, room_name?: string, created_at?: string, status?: string, action?: string,
 *   winner_team?: number, reported_by?: number, players?: MatchPlayer[] | null}} Match
 * @typedef {{rating?: number, rank?: number, wins?: number, losses?: number, games?: number}} PlayerStats
 * @typedef {{user_id?: number, name?: string, online?: boolean, role?: string, created_at?: string, friend?: string,
 *   stats?: PlayerStats, recent?: Match[] | null}} Profile
 */

(function () {
  const STATUS = {
    playing: 'Đang đấu',
    reported: 'Chờ xác nhận',
    confirmed: 'Đã tính điểm',
    disputed: 'Tranh chấp',
    cancelled: 'Đã hủy',
  };
  const REASONS = [
    ['cheat', 'Gian lận / dùng hack'],
    ['abuse', 'Chửi bới, quấy rối'],
    ['afk', 'Bỏ trận, phá trận'],
    ['other', 'Khác'],
  ];

  /** @param {string} status */
  function statusText(/** @type {string} */ status) {
    return Object.prototype.hasOwnProperty.call(STATUS, status)
      ? STATUS[/** @type {keyof typeof STATUS} */ (status)]
      : String(status ?? '');
  }
  VLN.matchStatusText = statusText;

  /**
   * A rating change with its sign: "+12", "-8".
   * @param {number} n
   */
  function signed(n) {
    return n > 0 ? '+' + n : String(n);
  }

  /**
   * The four figures of a player's record (shared with the ranking page).
   * @param {PlayerStats | undefined} stats
   */
  function figures(stats) {
    const s = stats || {};
    const wins = Number(s.wins) || 0;
    const losses = Number(s.losses) || 0;
    const games = Number(s.games) || 0;
    const rank = Number(s.rank) || 0;
    /** @type {[string, string, string][]} */
    const list = [
      ['Điểm ELO', String(s.rating ?? 1200), 'rating'],
      ['Hạng', rank > 0 ? '#' + rank : '-', 'rank'],
      ['Thắng / Thua', wins + ' / ' + losses, 'wl'],
      ['Tỉ lệ thắng', games > 0 ? Math.round((wins / games) * 100) + '%' : '-', 'rate'],
    ];
    return VLN.el(
      'dl',
      { class: 'figures' },
      list.map(([label, value, key]) =>
        VLN.el('div', { class: 'figure', dataset: { fig: key } }, VLN.el('dt', null, label), VLN.el('dd', null, value)),
      ),
    );
  }
  VLN.statFigures = figures;

  /**
   * @param {string} name
   * @param {unknown=} detail
   */
  function send(name, detail) {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  }

  /**
   * One row of the recent matches, seen from the profiled player.
   * @param {Match} m
   * @param {number} id
   */
  function recentRow(m, id) {
    const players = m.players || [];
    const me = players.find((p) => p.user_id === id);
    const others = players.filter((p) => p.user_id !== id).map((p) => p.name || '');
    let result = statusText(m.status || '');
    if (me && me.result) result = me.result === 'win' ? 'Thắng' : 'Thua';
    const rated = me && Number(me.rating_after) > 0;
    const delta = rated && me ? Number(me.rating_after) - Number(me.rating_before || 0) : 0;
    return VLN.el(
      'li',
      { class: 'recent-row' + (me && me.result === 'win' ? ' win' : me && me.result ? ' loss' : '') },
      VLN.el('span', { class: 'recent-when' }, m.created_at ? VLN.date(m.created_at) : '-'),
      VLN.el('span', { class: 'recent-room' }, m.room_name || '-'),
      VLN.el('span', { class: 'recent-with' }, others.length ? 'với ' + others.join(', ') : '-'),
      VLN.el('span', { class: 'recent-result' }, result),
      rated ? VLN.el('span', { class: 'delta ' + (delta >= 0 ? 'up' : 'down') }, signed(delta)) : null,
    );
  }

  /** @param {number} id */
  async function profile(id) {
    /** @type {Profile} */
    let p;
    try {
      p = (await VLN.api('GET', '/users/' + id)) || {};
    } catch (err) {
      const close = VLN.modal(
        VLN.el('h2', null, 'Hồ sơ'),
        VLN.el('p', { class: 'error-line', role: 'alert' }, VLN.errText(err)),
        VLN.el('div', { class: 'dialog-actions' }, VLN.el('button', { type: 'button', class: 'btn', onclick: () => close() }, 'Đóng')),
      );
      return;
    }
    const name = p.name || '';
    const me = VLN.me();
    const self = id === me.id;
    const error = VLN.el('p', { class: 'error-line', role: 'alert' });

    /**
     * Runs a friend action, then tells the friends page and shows the
     * profile again with the new relation.
     * @param {HTMLButtonElement} btn
     * @param {string} method
     */
    async function friendAction(btn, method) {
      btn.disabled = true;
      error.textContent = '';
      try {
        await VLN.api(method, '/friends/' + id);
      } catch (err) {
        error.textContent = VLN.errText(err);
        btn.disabled = false;
        return;
      }
      send('vln:friends');
      profile(id);
    }

    /**
     * @param {string} label
     * @param {string} method
     * @param {string=} cls
     */
    const friendButton = (label, method, cls) => {
      const btn = /** @type {HTMLButtonElement} */ (
        VLN.el('button', { type: 'button', class: 'btn ' + (cls || ''), onclick: () => friendAction(btn, method) }, label)
      );
      return btn;
    };

    /** @type {(HTMLElement | null)[]} */
    const actions = [];
    if (!self) {
      const rel = p.friend || '';
      if (rel === 'friend') {
        actions.push(
          VLN.el(
            'button',
            {
              type: 'button',
              class: 'btn primary',
              onclick: () => {
                close();
                VLN.nav('friends');
                send('vln:dm', { user_id: id, name });
              },
            },
            'Nhắn tin',
          ),
          friendButton('Hủy kết bạn', 'DELETE', 'ghost'),
        );
      } else if (rel === 'incoming') {
        actions.push(friendButton('Chấp nhận kết bạn', 'POST', 'primary'));
      } else if (rel === 'outgoing') {
        actions.push(VLN.el('button', { type: 'button', class: 'btn', disabled: true }, 'Đã gửi lời mời'));
      } else {
        actions.push(friendButton('Kết bạn', 'POST', 'primary'));
      }
      actions.push(
        VLN.el(
          'button',
          {
            type: 'button',
            class: 'btn danger',
            onclick: () => {
              if (VLN.report) VLN.report(id, name);
            },
          },
          'Tố cáo',
        ),
      );
    }
    actions.push(VLN.el('button', { type: 'button', class: 'btn ghost', onclick: () => close() }, 'Đóng'));

    const when = p.created_at ? new Date(p.created_at) : null;
    const created = when && !Number.isNaN(when.getTime()) ? VLN.date(when).slice(0, 5) + '/' + when.getFullYear() : '';
    const recent = p.recent || [];
    const close = VLN.modal(
      VLN.el(
        'div',
        { class: 'profile-head' },
        VLN.el('span', { class: 'avatar big' + (p.online ? ' on' : ''), 'aria-hidden': 'true' }, initial(name)),
        VLN.el(
          'div',
          { class: 'profile-id' },
          VLN.el('h2', null, name),
          VLN.el(
            'p',
            { class: 'muted' },
            VLN.el('span', { class: 'presence' + (p.online ? ' on' : '') }, p.online ? 'Đang trực tuyến' : 'Ngoại tuyến'),
            p.role === 'admin' ? VLN.el('span', { class: 'role-badge' }, 'Admin') : null,
            created ? ' · tham gia ' + created : null,
          ),
        ),
      ),
      figures(p.stats),
      VLN.el('h3', { class: 'section-label' }, 'Trận gần đây'),
      recent.length
        ? VLN.el('ul', { class: 'recent-list' }, recent.map((m) => recentRow(m, id)))
        : VLN.el('p', { class: 'muted empty' }, 'Chưa có trận xếp hạng nào.'),
      error,
      VLN.el('div', { class: 'dialog-actions profile-actions' }, actions),
    );
    const box = document.getElementById('modal-box');
    if (box) box.dataset.dialog = 'profile';
  }

  /** @param {string} name */
  function initial(name) {
    return ([...String(name || '?').trim()][0] || '?').toLocaleUpperCase('vi');
  }
  VLN.initial = initial;

  VLN.profile = profile;

  // Player names that take the keyboard (role "button") open the profile
  // with Enter or Space, as a click does.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const who = e.target instanceof HTMLElement ? e.target : null;
    if (!who || who.getAttribute('role') !== 'button' || !who.dataset.user) return;
    const id = parseInt(who.dataset.user, 10);
    if (!(id > 0)) return;
    e.preventDefault();
    profile(id);
  });

  VLN.report = function (id, name, matchId) {
    const reason = /** @type {HTMLSelectElement} */ (
      VLN.el('select', { id: 'report-reason' }, REASONS.map(([v, label]) => VLN.el('option', { value: v }, label)))
    );
    const detail = /** @type {HTMLTextAreaElement} */ (
      VLN.el('textarea', {
        id: 'report-detail',
        maxlength: 300,
        rows: 3,
        placeholder: 'Mô tả ngắn: chuyện gì đã xảy ra, ở trận nào…',
      })
    );
    const error = VLN.el('p', { class: 'error-line', role: 'alert' });
    const submit = /** @type {HTMLButtonElement} */ (
      VLN.el('button', { type: 'submit', class: 'btn danger' }, 'Gửi tố cáo')
    );
    const form = VLN.el(
      'form',
      {
        class: 'report-form',
        onsubmit: async (/** @type {Event} */ e) => {
          e.preventDefault();
          submit.disabled = true;
          error.textContent = '';
          try {
            await VLN.api('POST', '/reports', {
              user_id: id,
              reason: reason.value,
              detail: [...detail.value.trim()].slice(0, 300).join(''),
              match_id: matchId || 0,
            });
          } catch (err) {
            error.textContent = VLN.errText(err);
            submit.disabled = false;
            return;
          }
          close();
          VLN.toast('Đã gửi tố cáo. Quản trị viên sẽ xem xét.');
        },
      },
      VLN.el('h2', null, 'Tố cáo ' + name),
      VLN.el('label', { class: 'field' }, VLN.el('span', null, 'Lý do'), reason),
      VLN.el('label', { class: 'field' }, VLN.el('span', null, 'Chi tiết'), detail),
      error,
      VLN.el(
        'div',
        { class: 'dialog-actions' },
        VLN.el('button', { type: 'button', class: 'btn ghost', onclick: () => close() }, 'Hủy'),
        submit,
      ),
    );
    const close = VLN.modal(form);
  };
})();
