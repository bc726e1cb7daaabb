// @ts-check
// The ranking page: the player's own record, the matches that wait for the
// player (report the teams and the winner, or confirm or dispute another
// player's report), the match history and the leaderboard. Matches come
// from the server; "ws:match" brings each change live.

(function () {
  const GAME_EXIT_DELAY_MS = 1500;
  const MARKS = ['♛', '♜', '♞'];
  const TEAMS = [1, 2, 3, 4, 5, 6, 7, 8];

  /** @typedef {{rank: number, user_id: number, name?: string, rating?: number, wins?: number, losses?: number, games?: number}} BoardRow */

  /** @param {number} n */
  const signed = (n) => (n > 0 ? '+' + n : String(n));

  /** Minutes after which a report counts as confirmed (15 unless the server says otherwise). */
  function autoConfirmMinutes() {
    const cfg = VLN.ui && VLN.ui.cfg && VLN.ui.cfg.config;
    const raw = String((cfg && cfg.match_auto_confirm_min) ?? '').trim();
    const n = /^\d+$/.test(raw) ? parseInt(raw, 10) : 0;
    return n > 0 ? n : 15;
  }

  /** @param {MatchPlayer} p */
  const rated = (p) => Number(p.rating_after) > 0;

  /**
   * Players grouped by team, teams in ascending number.
   * @param {Match} m
   * @returns {[number, MatchPlayer[]][]}
   */
  function byTeam(m) {
    /** @type {Map<number, MatchPlayer[]>} */
    const teams = new Map();
    for (const p of m.players || []) {
      const t = Number(p.team) || 0;
      if (!teams.has(t)) teams.set(t, []);
      /** @type {MatchPlayer[]} */ (teams.get(t)).push(p);
    }
    return [...teams.entries()].sort((a, b) => a[0] - b[0]);
  }

  /** @param {string} text */
  const crest = (text) => VLN.el('div', { class: 'crest', 'aria-hidden': 'true' }, text);

  /** @type {(() => void) | null} */
  let teardown = null;

  VLN.register({
    id: 'ranking',
    feature: 'ranking',
    slot: 'ranking',
    mount(host, ctx) {
      /** @type {Match[]} */
      let matches = [];
      /** @type {BoardRow[]} */
      let board = [];
      /** @type {Profile | null} */
      let mine = null;
      let loadError = '';
      /** Matches asked about during this mount, so a repeated event opens nothing. */
      const askedReport = new Set();
      const askedConfirm = new Set();
      let alive = true;
      let loadGen = 0;
      let exitTimer = 0;
      const me = () => VLN.me().id;

      host.classList.add('ranking-module');
      const stats = VLN.el('section', { class: 'card stats-card', 'aria-labelledby': 'my-stats-title' });
      const pending = VLN.el('section', { class: 'card pending-card', 'aria-labelledby': 'pending-title' });
      const history = VLN.el('section', { class: 'card history-card', 'aria-labelledby': 'history-title' });
      const boardCard = VLN.el('section', { class: 'card board-card', 'aria-labelledby': 'board-title' });
      host.append(VLN.el('div', { class: 'ranking-left' }, stats, pending, history), boardCard);

      async function load() {
        const gen = ++loadGen;
        try {
          const [m, b, p] = await Promise.all([
            VLN.api('GET', '/matches/mine'),
            VLN.api('GET', '/leaderboard?limit=100'),
            VLN.api('GET', '/users/' + me()),
          ]);
          if (!alive || gen !== loadGen) return;
          matches = Array.isArray(m) ? m : [];
          board = Array.isArray(b) ? b : [];
          mine = p || null;
          loadError = '';
        } catch (err) {
          if (!alive || gen !== loadGen) return;
          loadError = VLN.errText(err);
        }
        draw();
      }

      // Dialogs -------------------------------------------------------------

      /** @param {Match} m */
      function reportDialog(m) {
        const players = m.players || [];
        const viewer = me();
        /** @type {Map<number, HTMLSelectElement>} */
        const choices = new Map();
        const half = Math.ceil(players.length / 2);
        players.forEach((p, i) => {
          let team = i < half ? 1 : 2;
          if (players.length === 2 && players.some((x) => x.user_id === viewer)) team = p.user_id === viewer ? 1 : 2;
          const select = /** @type {HTMLSelectElement} */ (
            VLN.el(
              'select',
              { 'aria-label': 'Đội của ' + (p.name || ''), dataset: { player: p.user_id } },
              TEAMS.map((t) => VLN.el('option', { value: t, selected: t === team }, 'Đội ' + t)),
              VLN.el('option', { value: 0 }, 'Không chơi'),
            )
          );
          select.addEventListener('change', winnerOptions);
          choices.set(p.user_id, select);
        });
        const winner = /** @type {HTMLSelectElement} */ (VLN.el('select', { id: 'winner-team' }));
        function winnerOptions() {
          const keep = winner.value;
          const used = [...new Set([...choices.values()].map((s) => s.value).filter((v) => v !== '0'))].sort();
          winner.replaceChildren(
            VLN.el('option', { value: '' }, 'Chọn đội thắng'),
            ...used.map((v) => VLN.el('option', { value: v }, 'Đội ' + v)),
          );
          winner.value = used.includes(keep) ? keep : '';
        }
        winnerOptions();
        const error = VLN.el('p', { class: 'error-line', role: 'alert' });

        /**
         * @param {HTMLButtonElement} btn
         * @param {() => Promise<unknown>} run
         * @param {string} done
         */
        async function submit(btn, run, done) {
          error.textContent = '';
          btn.disabled = true;
          try {
            await run();
          } catch (err) {
            error.textContent = VLN.errText(err);
            btn.disabled = false;
            return;
          }
          close();
          ctx.toast(done);
          load();
        }

        const send = /** @type {HTMLButtonElement} */ (
          VLN.el(
            'button',
            {
              type: 'button',
              class: 'btn primary',
              onclick: () => {
                /** @type {Record<string, number>} */
                const teams = {};
                for (const [id, s] of choices) teams[String(id)] = parseInt(s.value, 10) || 0;
                const distinct = new Set(Object.values(teams).filter((t) => t !== 0));
                const win = parseInt(winner.value, 10) || 0;
                if (distinct.size < 2 || !distinct.has(win)) {
                  error.textContent = 'Cần ít nhất 2 đội có người chơi và chọn đội thắng.';
                  return;
                }
                submit(
                  send,
                  () => VLN.api('POST', '/matches/' + m.id + '/report', { teams, winner_team: win }),
                  'Đã báo kết quả. Chờ người chơi khác xác nhận.',
                );
              },
            },
            'Gửi kết quả',
          )
        );
        const voidBtn = /** @type {HTMLButtonElement} */ (
          VLN.el(
            'button',
            {
              type: 'button',
              class: 'btn ghost',
              onclick: () =>
                submit(
                  voidBtn,
                  () => VLN.api('POST', '/matches/' + m.id + '/void'),
                  'Đã ghi nhận. Trận sẽ được hủy khi mọi người cùng chọn “Trận không diễn ra”.',
                ),
            },
            'Trận không diễn ra',
          )
        );
        const close = VLN.modal(
          VLN.el(
            'div',
            { class: 'match-dialog report', dataset: { match: m.id } },
            crest('⚔'),
            VLN.el('h2', null, 'Trận đấu kết thúc'),
            VLN.el('p', { class: 'match-line' }, 'Trận #' + m.id + ' · phòng “' + (m.room_name || '') + '”'),
            VLN.el(
              'p',
              { class: 'muted guide' },
              'Chia đội đúng như trong game rồi chọn đội thắng. Ai vào phòng nhưng không chơi thì chọn “Không chơi”. Người chơi khác sẽ xác nhận, báo sai có thể bị khiếu nại.',
            ),
            VLN.el(
              'ul',
              { class: 'team-picks' },
              players.map((p) =>
                VLN.el(
                  'li',
                  { class: 'team-pick' },
                  VLN.el('span', { class: 'pick-name' }, (p.name || '') + (p.user_id === viewer ? ' (bạn)' : '')),
                  choices.get(p.user_id),
                ),
              ),
            ),
            VLN.el('label', { class: 'winner-pick' }, VLN.el('span', null, 'Đội thắng:'), winner),
            error,
            VLN.el(
              'div',
              { class: 'dialog-actions' },
              VLN.el('button', { type: 'button', class: 'btn ghost', onclick: () => close() }, 'Để sau'),
              voidBtn,
              send,
            ),
          ),
        );
      }
      VLN.reportMatch = reportDialog;

      /** @param {Match} m */
      function resultDialog(m) {
        const viewer = me();
        const confirmed = m.status === 'confirmed';
        const winTeam = Number(m.winner_team) || 0;
        const self = (m.players || []).find((p) => p.user_id === viewer);
        let title = 'Kết quả trận';
        let mark = '⚖';
        let tone = '';
        if (confirmed && self && (self.result === 'win' || self.result === 'loss')) {
          title = self.result === 'win' ? 'CHIẾN THẮNG!' : 'THẤT BẠI';
          mark = self.result === 'win' ? '♛' : '⚔';
          tone = self.result === 'win' ? ' victory' : ' defeat';
        }
        const reporter = (m.players || []).find((p) => p.user_id === m.reported_by);
        const teams = byTeam(m).map(([team, players]) =>
          VLN.el(
            'div',
            { class: 'result-team' + (team === 0 ? ' idle' : team === winTeam ? ' won' : ' lost') },
            VLN.el(
              'h4',
              null,
              team === 0 ? 'Không chơi' : (team === winTeam ? '♛ ' : '') + 'Đội ' + team,
              team === 0 ? null : VLN.el('span', { class: 'outcome' }, team === winTeam ? 'Chiến thắng' : 'Thất bại'),
            ),
            VLN.el(
              'ul',
              null,
              players.map((p) => {
                const change = Number(p.rating_after) - Number(p.rating_before || 0);
                return VLN.el(
                  'li',
                  { class: 'result-player' },
                  VLN.el('span', null, (p.name || '') + (p.user_id === viewer ? ' (bạn)' : '')),
                  confirmed && rated(p)
                    ? VLN.el(
                        'span',
                        { class: 'rating-move' },
                        p.rating_before + ' → ' + p.rating_after + ' ',
                        VLN.el('b', { class: 'delta ' + (change >= 0 ? 'up' : 'down') }, signed(change)),
                      )
                    : VLN.el('span', { class: 'muted' }, p.confirmed ? '✓ đã xác nhận' : '… chờ xác nhận'),
                );
              }),
            ),
          ),
        );
        /** @type {HTMLElement | null} */
        let sponsor = null;
        if (VLN.ui && VLN.ui.adsFor('result').length > 0) {
          sponsor = VLN.el('div', { class: 'ad-slot result-ad', dataset: { ad: 'result' } });
        }
        /**
         * @param {string} label
         * @param {string} action
         * @param {string} cls
         */
        const actionButton = (label, action, cls) =>
          VLN.el(
            'button',
            {
              type: 'button',
              class: 'btn ' + cls,
              onclick: () => {
                close();
                act(m, action);
              },
            },
            label,
          );
        const close = VLN.modal(
          VLN.el(
            'div',
            { class: 'match-dialog result' + tone, dataset: { match: m.id } },
            crest(mark),
            VLN.el('h2', null, title),
            VLN.el(
              'p',
              { class: 'match-line' },
              'Trận #' + m.id + ' · phòng “' + (m.room_name || '?') + '” · ' + (m.created_at ? VLN.date(m.created_at) : ''),
            ),
            VLN.el('div', { class: 'result-teams' }, teams),
            m.status === 'reported'
              ? VLN.el(
                  'p',
                  { class: 'muted guide' },
                  ((reporter && reporter.name) || 'Một người chơi') +
                    ' đã báo kết quả dưới đây. Đúng thì bấm “Xác nhận đúng”, sai thì “Khiếu nại” để quản trị viên phân xử. Sau ' +
                    autoConfirmMinutes() +
                    ' phút không ai khiếu nại, kết quả tự được tính.',
                )
              : null,
            m.status === 'disputed' ? VLN.el('p', { class: 'guide warn' }, 'Trận đang bị khiếu nại, quản trị viên sẽ phân xử.') : null,
            sponsor,
            VLN.el(
              'div',
              { class: 'dialog-actions' },
              m.action === 'confirm'
                ? [actionButton('Khiếu nại', 'dispute', 'danger'), actionButton('Xác nhận đúng', 'confirm', 'primary')]
                : VLN.el('button', { type: 'button', class: 'btn', onclick: () => close() }, 'Đóng'),
            ),
          ),
        );
        if (sponsor && VLN.ui) VLN.ui.fill(sponsor, 'result');
      }

      /**
       * @param {Match} m
       * @param {string} action "confirm" or "dispute"
       */
      async function act(m, action) {
        try {
          await VLN.api('POST', '/matches/' + m.id + '/' + action);
        } catch (err) {
          if (alive) ctx.toast(VLN.errText(err), 'error');
        }
        if (alive) load();
      }

      /** @param {Match} m */
      function reportPlayer(m) {
        const others = (m.players || []).filter((p) => p.user_id !== me());
        const close = VLN.modal(
          VLN.el('h2', null, 'Tố cáo người chơi trong trận #' + m.id),
          VLN.el(
            'div',
            { class: 'pick-player' },
            others.map((p) =>
              VLN.el(
                'button',
                {
                  type: 'button',
                  class: 'btn',
                  onclick: () => {
                    if (VLN.report) VLN.report(p.user_id, p.name || '', m.id);
                    else close();
                  },
                },
                p.name || '',
              ),
            ),
          ),
          VLN.el('div', { class: 'dialog-actions' }, VLN.el('button', { type: 'button', class: 'btn ghost', onclick: () => close() }, 'Hủy')),
        );
      }

      // Drawing ---------------------------------------------------------------

      /** @param {Match} m */
      function card(m) {
        const viewer = me();
        const winTeam = Number(m.winner_team) || 0;
        const others = (m.players || []).filter((p) => p.user_id !== viewer);
        /** @type {HTMLElement[]} */
        const buttons = [];
        /**
         * @param {string} label
         * @param {() => void} fn
         * @param {string} cls
         */
        const btn = (label, fn, cls) =>
          VLN.el('button', { type: 'button', class: 'btn small ' + cls, onclick: fn, 'aria-label': label + ' trận #' + m.id }, label);
        if (m.action === 'report') buttons.push(btn('Báo kết quả', () => reportDialog(m), 'primary'));
        if (m.status !== 'playing' && m.status !== 'cancelled') buttons.push(btn('Xem kết quả', () => resultDialog(m), 'ghost'));
        if (m.action === 'confirm') {
          buttons.push(btn('Xác nhận đúng', () => act(m, 'confirm'), 'primary'), btn('Khiếu nại', () => act(m, 'dispute'), 'danger'));
        }
        if (others.length && m.status !== 'cancelled') buttons.push(btn('Tố cáo', () => reportPlayer(m), 'ghost'));
        return VLN.el(
          'li',
          { class: 'match-card st-' + (m.status || ''), dataset: { match: m.id } },
          VLN.el(
            'div',
            { class: 'match-head' },
            VLN.el('strong', null, '#' + m.id + ' · ' + (m.room_name || 'Trận')),
            VLN.el('span', { class: 'muted small' }, m.created_at ? VLN.date(m.created_at) : ''),
            VLN.el('span', { class: 'badge status ' + (m.status || '') }, VLN.matchStatusText ? VLN.matchStatusText(m.status || '') : m.status),
          ),
          VLN.el(
            'div',
            { class: 'match-teams' },
            byTeam(m).map(([team, players]) =>
              VLN.el(
                'div',
                { class: 'match-team' + (team !== 0 && team === winTeam ? ' won' : '') },
                VLN.el('span', { class: 'team-name' }, team === 0 ? 'Người chơi' : 'Đội ' + team + (team === winTeam ? ' ✦ thắng' : '')),
                VLN.el(
                  'span',
                  { class: 'team-players' },
                  players
                    .map((p) => {
                      let s = (p.name || '') + (p.user_id === viewer ? ' (bạn)' : '');
                      if (rated(p)) s += ' ' + signed(Number(p.rating_after) - Number(p.rating_before || 0));
                      if (m.status === 'reported') s += p.confirmed ? ' ✓' : ' …';
                      return s;
                    })
                    .join(', '),
                ),
              ),
            ),
          ),
          buttons.length ? VLN.el('div', { class: 'row match-actions' }, buttons) : null,
        );
      }

      function drawBoard() {
        const viewer = me();
        /** @param {BoardRow} r */
        const rate = (r) => (Number(r.games) > 0 ? Math.round((Number(r.wins) / Number(r.games)) * 100) + '%' : '-');
        /** @param {BoardRow} r */
        const who = (r) => {
          const n = VLN.user(r.user_id, r.name || '');
          n.tabIndex = 0;
          n.setAttribute('role', 'button');
          return n;
        };
        if (board.length === 0) {
          boardCard.replaceChildren(
            VLN.el('h3', { id: 'board-title' }, 'Bảng xếp hạng'),
            VLN.el('p', { class: 'muted empty' }, 'Chưa ai có trận xếp hạng.'),
          );
          return;
        }
        const podium = [board[1], board[0], board[2]].filter(Boolean).map((r) =>
          VLN.el(
            'div',
            { class: 'podium-step p' + r.rank + (r.user_id === viewer ? ' me' : '') },
            VLN.el('span', { class: 'podium-mark', 'aria-hidden': 'true' }, MARKS[r.rank - 1] || ''),
            VLN.el('span', { class: 'avatar', 'aria-hidden': 'true' }, VLN.initial ? VLN.initial(r.name || '') : ''),
            who(r),
            VLN.el('span', { class: 'podium-rating' }, String(r.rating ?? '')),
            VLN.el('span', { class: 'podium-base' }, '#' + r.rank),
          ),
        );
        boardCard.replaceChildren(
          VLN.el('h3', { id: 'board-title' }, 'Bảng xếp hạng'),
          VLN.el('div', { class: 'podium' }, podium),
          VLN.el(
            'table',
            { class: 'board' },
            VLN.el(
              'thead',
              null,
              VLN.el('tr', null, ['Hạng', 'Người chơi', 'Điểm', 'T–B', 'Tỉ lệ'].map((h) => VLN.el('th', { scope: 'col' }, h))),
            ),
            VLN.el(
              'tbody',
              null,
              board.map((r) =>
                VLN.el(
                  'tr',
                  { class: r.user_id === viewer ? 'me' : '', dataset: { rank: r.rank } },
                  VLN.el('td', { class: 'rank' }, (r.rank <= 3 ? MARKS[r.rank - 1] + ' ' : '') + r.rank),
                  VLN.el('td', null, who(r)),
                  VLN.el('td', { class: 'num' }, String(r.rating ?? '')),
                  VLN.el('td', { class: 'num' }, (r.wins ?? 0) + '–' + (r.losses ?? 0)),
                  VLN.el('td', { class: 'num' }, rate(r)),
                ),
              ),
            ),
          ),
        );
      }

      function draw() {
        if (!alive) return;
        // The keyboard stays on the same button of the same match when the
        // cards are rebuilt (after a dialog closes, the list reloads).
        const active = document.activeElement;
        const focusCard = active instanceof HTMLElement && host.contains(active) ? active.closest('[data-match]') : null;
        const keep = focusCard instanceof HTMLElement ? [focusCard.dataset.match, active && active.textContent] : null;
        drawCards();
        if (keep && !host.contains(document.activeElement)) {
          const again = [...host.querySelectorAll(`[data-match="${keep[0]}"] button`)].find((b) => b.textContent === keep[1]);
          const first = host.querySelector(`[data-match="${keep[0]}"] button`) || host.querySelector('.match-card button');
          const target = again || first;
          if (target instanceof HTMLElement) target.focus();
        }
      }

      function drawCards() {
        const waiting = matches.filter((m) => m.action);
        const done = matches.filter((m) => !m.action);
        VLN.badge('ranking', waiting.length);
        const figures = VLN.statFigures;
        stats.replaceChildren(
          VLN.el('h3', { id: 'my-stats-title' }, 'Thành tích của tôi'),
          figures ? figures(mine ? mine.stats : undefined) : '',
          VLN.el('p', { class: 'error-line', role: 'alert' }, loadError),
        );
        pending.replaceChildren(
          VLN.el('h3', { id: 'pending-title' }, 'Cần xử lý (' + waiting.length + ')'),
          waiting.length
            ? VLN.el('ul', { class: 'match-list' }, waiting.map(card))
            : VLN.el('p', { class: 'muted empty' }, 'Không có trận nào chờ bạn báo kết quả hay xác nhận.'),
        );
        history.replaceChildren(
          VLN.el('h3', { id: 'history-title' }, 'Lịch sử trận'),
          done.length
            ? VLN.el('ul', { class: 'match-list' }, done.map(card))
            : VLN.el('p', { class: 'muted empty' }, 'Chưa có trận nào. Đánh xong một trận trong phòng, kết quả sẽ hiện ở đây.'),
        );
        drawBoard();
      }

      // Events ------------------------------------------------------------------

      /** @param {Match} m */
      function onMatch(m) {
        if (!m || typeof m !== 'object' || !m.id) return;
        const at = matches.findIndex((x) => x.id === m.id);
        if (at >= 0) matches[at] = m;
        else matches.unshift(m);
        const self = (m.players || []).find((p) => p.user_id === me());
        if (m.status === 'confirmed') {
          resultDialog(m);
          window.dispatchEvent(new CustomEvent('vln:rating-changed'));
          load();
        } else if (m.action === 'report' && self && self.result !== 'void' && !askedReport.has(m.id)) {
          askedReport.add(m.id);
          reportDialog(m);
        } else if (m.action === 'confirm' && !askedConfirm.has(m.id)) {
          askedConfirm.add(m.id);
          resultDialog(m);
        } else if (m.status === 'cancelled') {
          ctx.toast('Trận #' + m.id + ' đã được hủy vì không diễn ra.');
        } else if (m.status === 'disputed') {
          ctx.toast('Trận #' + m.id + ' bị khiếu nại, quản trị viên sẽ phân xử.', 'warn');
        }
        draw();
      }

      /** @param {Event} e */
      const onPage = (e) => {
        if (/** @type {CustomEvent} */ (e).detail === 'ranking') load();
      };
      const offs = [
        ctx.on('ws:match', onMatch),
        ctx.on('realtime', (up) => {
          if (up === true) load();
        }),
        ctx.on('game:exited', () => {
          clearTimeout(exitTimer);
          exitTimer = window.setTimeout(async () => {
            await load();
            if (!alive) return;
            const first = matches.find((m) => m.action === 'report' && !askedReport.has(m.id));
            if (first) {
              askedReport.add(first.id);
              reportDialog(first);
            }
          }, GAME_EXIT_DELAY_MS);
        }),
      ];
      window.addEventListener('vln:page', onPage);

      teardown = () => {
        alive = false;
        for (const off of offs) off();
        window.removeEventListener('vln:page', onPage);
        clearTimeout(exitTimer);
        if (VLN.reportMatch === reportDialog) VLN.reportMatch = undefined;
        VLN.badge('ranking', 0);
      };

      draw();
      load();
    },
    unmount() {
      if (teardown) teardown();
      teardown = null;
    },
  });
})();
