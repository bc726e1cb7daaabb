// @ts-check
// The shell: boots the session, switches between the login and the main
// screen, draws the lobby (channels and status), hosts the feature modules,
// shows update offers, toasts and the settings page, and handles the
// program's events. Runs last, after every other script has registered.

(function () {
  const { app, on } = bridge();

  const TEXT = {
    notElevated: 'Hãy chạy Zera Velmora bằng quyền Administrator để kết nối mạng LAN ảo.',
    unreachable: 'Không kết nối được máy chủ: ',
    sessionOver: 'Phiên đăng nhập đã kết thúc',
    joined: 'Đã vào kênh. Tạo phòng hoặc vào phòng để chơi.',
    noChannel: 'Chưa vào kênh',
    connected: 'Đã kết nối',
    reconnecting: 'Mất kết nối – đang thử lại…',
    noFingerprint: 'không tính được (chưa chọn thư mục game?)',
    waiting: 'Chưa kết nối được máy chủ. Bạn sẽ vào sảnh ngay khi máy chủ trở lại.',
    noUser: 'Hãy nhập tên đăng nhập.',
    noPass: 'Hãy nhập mật khẩu.',
    offlineDot: 'Mất kết nối máy chủ – đang kết nối lại…',
  };
  // Refresh errors with these words mean the session itself is gone.
  const SESSION_ENDED = /hết hạn|không hợp lệ|bị khóa/iu;

  /** @type {PageState} */
  const S = { init: {}, boot: null, joined: null, busy: false, mounted: [], page: 'lobby' };

  /** @param {string} id */
  function byId(id) {
    const node = document.getElementById(id);
    if (!node) throw new Error('page element #' + id + ' is missing');
    return node;
  }
  /** @param {string} id */
  function inputEl(id) {
    return /** @type {HTMLInputElement} */ (byId(id));
  }
  /** @param {string} id */
  function buttonEl(id) {
    return /** @type {HTMLButtonElement} */ (byId(id));
  }

  /**
   * @param {string} name
   * @param {unknown=} detail
   */
  function dispatch(name, detail) {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  }

  /**
   * Calls a bound method that an older program may lack.
   * @param {string} name
   * @param {...unknown} args
   */
  function call(name, ...args) {
    const fn = app[name];
    if (typeof fn !== 'function') return Promise.reject(new Error(name + ' is not available'));
    return fn(...args);
  }

  // The realtime connection went down while logged in and has not come
  // back: the lobby says so and keeps its server actions locked.
  let offline = false;
  // A saved session the server could not take yet: the program keeps trying
  // it, and its connection coming up brings the player into the lobby.
  let waiting = false;
  // The player put the game folder off for now: the gate stays closed until
  // asked for again, and the status card keeps a reminder.
  let gateLater = false;
  // The last failed channel join: shown under that channel's row until the
  // next attempt.
  /** @type {{id: number, text: string} | null} */
  let joinError = null;

  // Every boot, login and logout starts a new epoch; answers that arrive
  // after the epoch changed belong to a session that is gone.
  let epoch = 0;

  // Toast ---------------------------------------------------------------

  let toastTimer = 0;
  VLN.toast = function (text, level, ms) {
    const toast = byId('toast');
    toast.textContent = String(text);
    toast.className = 'toast ' + (level || 'info');
    toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = window.setTimeout(() => {
      toast.hidden = true;
    }, ms && ms > 0 ? ms : 6000);
  };

  // Status card lines -----------------------------------------------------

  /** @param {string} text */
  function setProgress(text) {
    byId('st-progress').textContent = text;
  }
  /** @param {string} text */
  function setError(text) {
    byId('st-error').textContent = text;
  }
  /**
   * @param {string} text
   * @param {string=} state
   */
  function setConn(text, state) {
    const row = byId('st-conn');
    row.textContent = text;
    row.className = state || '';
  }

  // Screens ---------------------------------------------------------------

  /**
   * @param {string=} message
   * @param {boolean=} wait the saved session is being tried again
   */
  function showLogin(message, wait) {
    epoch++;
    waiting = Boolean(wait);
    gateLater = false;
    joinError = null;
    setOffline(false);
    unmountModules();
    S.joined = null;
    S.busy = false;
    VLN._me = null;
    stopPolling();
    VLN.ui.setChannel('');
    setConn('-');
    setProgress('');
    setError('');
    byId('main').hidden = true;
    byId('gate').hidden = true;
    byId('login').hidden = false;
    const user = inputEl('login-user');
    user.value = S.init.username || '';
    byId('login-error').textContent = message || '';
    const waitLine = byId('login-wait');
    waitLine.textContent = waiting ? TEXT.waiting : '';
    waitLine.hidden = !waiting;
    byId('ch-error').textContent = '';
    (user.value ? inputEl('login-pass') : user).focus();
  }

  /** The program's connection is back with the saved session: the lobby. */
  async function resumeAfterWait() {
    waiting = false;
    const at = epoch;
    try {
      const boot = await call('Refresh');
      if (at !== epoch || S.boot) return;
      S.boot = boot;
      showMain();
    } catch {
      if (at === epoch) waiting = true;
    }
  }

  /** @param {boolean} down */
  function setOffline(down) {
    offline = down;
    byId('offline').hidden = !down;
    byId('main').classList.toggle('offline', down);
    byId('rt-dot').title = down ? TEXT.offlineDot : 'Kết nối máy chủ';
    buttonEl('btn-refresh').disabled = down;
    // Module cards need the server for nearly everything they offer.
    for (const { host } of S.mounted) host.inert = down;
    if (S.boot) render();
  }

  let popupTimer = 0;
  /** @type {Promise<void>} */
  let uiLoaded = Promise.resolve();

  function showMain() {
    const boot = S.boot;
    if (!boot) return;
    waiting = false;
    byId('login-wait').hidden = true;
    byId('login').hidden = true;
    byId('main').hidden = false;
    evalGate();
    const user = boot.user || { id: 0 };
    VLN._me = { id: user.id, name: user.display_name || user.username || '', role: user.role || '' };
    byId('user-chip').dataset.user = String(user.id);
    render();
    mountModules();
    refreshRating();
    setPage(S.page);
    schedulePopup();
  }

  function schedulePopup() {
    uiLoaded.then(() => {
      clearTimeout(popupTimer);
      const raw = String((VLN.ui.cfg && VLN.ui.cfg.config && VLN.ui.cfg.config.popup_delay_sec) ?? '').trim();
      const sec = /^\d+$/.test(raw) ? parseInt(raw, 10) : 3;
      popupTimer = window.setTimeout(() => {
        if (!byId('main').hidden && byId('gate').hidden && byId('update').hidden) VLN.ui.popup();
      }, sec * 1000);
    });
  }

  // Game folder gate ------------------------------------------------------

  function evalGate() {
    const gate = byId('gate');
    byId('st-gamedir').hidden = Boolean(S.init.game_dir_ok);
    if (S.init.game_dir_ok || gateLater) {
      gate.hidden = true;
      return;
    }
    const dir = S.init.game_dir || '';
    const current = byId('gate-current');
    current.hidden = !dir;
    current.textContent = dir ? 'Thư mục hiện tại: ' + dir : '';
    byId('gate-error').textContent = dir ? S.init.game_dir_err || '' : '';
    gate.hidden = false;
    buttonEl('gate-choose').focus();
  }

  /** @param {string} dir */
  function gameDirChosen(dir) {
    S.init.game_dir = dir;
    S.init.game_dir_ok = true;
    S.init.game_dir_err = '';
    byId('st-gamedir').hidden = true;
  }

  /** "Để sau" or Escape: into the lobby, whose next step is a channel. */
  function gateLaterClicked() {
    gateLater = true;
    byId('gate').hidden = true;
    const next = document.querySelector('#channel-list button:not([disabled])') || document.getElementById('btn-gate');
    if (next instanceof HTMLElement) next.focus();
  }

  function reopenGate() {
    gateLater = false;
    evalGate();
  }

  async function chooseFromGate() {
    const btn = buttonEl('gate-choose');
    btn.disabled = true;
    byId('gate-error').textContent = '';
    try {
      const dir = await call('ChooseGameDir');
      if (dir) {
        gameDirChosen(String(dir));
        byId('gate').hidden = true;
        renderSettings();
        VLN.toast('Đã chọn thư mục game: ' + dir);
      }
    } catch (err) {
      byId('gate-error').textContent = VLN.errText(err);
    }
    btn.disabled = false;
  }

  // Lobby -----------------------------------------------------------------

  function render() {
    const boot = S.boot;
    const fb = (boot && boot.settings && boot.settings.facebook_url) || '';
    byId('btn-facebook').hidden = !fb.startsWith('https://');
    if (boot) {
      byId('user-name').textContent = (boot.user && (boot.user.display_name || boot.user.username)) || '';
      const motd = byId('motd');
      motd.textContent = boot.motd || '';
      motd.hidden = !boot.motd;
    }

    const joinedId = S.joined && S.joined.channel ? S.joined.channel.id : null;
    const rows = ((boot && boot.channels) || []).map((ch) => {
      const online = ch.online || 0;
      const max = ch.max_players || 0;
      const here = ch.id === joinedId;
      const full = online >= max;
      // A program without the channel join offers no "Vào" that could only fail.
      const canJoin = typeof app.JoinChannel === 'function';
      const action = here
        ? VLN.el('button', { type: 'button', class: 'btn small here', disabled: true }, 'Đang ở đây')
        : !canJoin
          ? VLN.el('span', { class: 'muted ch-soon', title: 'Phiên bản này chưa vào được kênh' }, 'Sắp mở')
          : VLN.el(
            'button',
            { type: 'button', class: 'btn small primary', disabled: S.busy || full || offline, onclick: () => join(ch.id) },
            'Vào',
          );
      const failed = joinError && joinError.id === ch.id ? joinError.text : '';
      return VLN.el(
        'li',
        { class: 'channel' + (here ? ' joined' : '') + (full ? ' full' : ''), dataset: { channel: ch.id } },
        VLN.el(
          'div',
          { class: 'ch-info' },
          VLN.el('span', { class: 'ch-name' }, ch.name || ''),
          VLN.el('span', { class: 'ch-count', title: 'Người chơi' }, online + '/' + max),
        ),
        action,
        failed ? VLN.el('p', { class: 'error-line ch-row-error', role: 'alert' }, failed) : null,
      );
    });
    byId('channel-list').replaceChildren(...rows);

    byId('st-channel').textContent = S.joined && S.joined.channel ? S.joined.channel.name || '' : TEXT.noChannel;
    byId('st-ip').textContent = (S.joined && S.joined.vpn && S.joined.vpn.ip) || '-';
    buttonEl('btn-leave').disabled = !S.joined || S.busy;
  }

  async function refresh() {
    const at = epoch;
    try {
      const boot = await call('Refresh');
      if (at !== epoch) return;
      S.boot = boot;
      byId('ch-error').textContent = '';
      render();
    } catch (err) {
      if (at !== epoch) return;
      const msg = VLN.errText(err);
      if (SESSION_ENDED.test(msg)) {
        S.boot = null;
        showLogin(msg);
      } else if (!offline) {
        // Beside "Làm mới"; while offline the lobby's banner says it all.
        byId('ch-error').textContent = msg;
      }
    }
  }

  /** @param {number} id */
  async function join(id) {
    if (S.busy) return;
    const at = epoch;
    S.busy = true;
    joinError = null;
    render();
    setError('');
    setProgress('');
    try {
      const joined = await call('JoinChannel', id);
      if (at !== epoch) return;
      S.joined = joined;
      VLN.ui.setChannel((joined && joined.channel && joined.channel.code) || '');
      dispatch('vln:channel', joined);
      setProgress(TEXT.joined);
      startPolling();
      refresh();
    } catch (err) {
      if (at !== epoch) return;
      // Beside the channel's own button, where the player is looking.
      joinError = { id, text: VLN.errText(err) };
      setProgress('');
    }
    S.busy = false;
    render();
  }

  async function leave() {
    if (S.busy || !S.joined) return;
    const at = epoch;
    S.busy = true;
    render();
    try {
      await call('LeaveChannel');
    } catch {
      // Leaving never fails for the user: the program drops the channel anyway.
    }
    if (at !== epoch) return;
    channelGone();
    S.busy = false;
    setProgress('');
    render();
    refresh();
  }

  /** Forgets the joined channel (left by the user or ended by the program). */
  function channelGone() {
    S.joined = null;
    stopPolling();
    setConn('-');
    VLN.ui.setChannel('');
    dispatch('vln:channel', null);
  }

  // Status polling ----------------------------------------------------------

  let pollTimer = 0;

  function pollPeriodMs() {
    const raw = VLN.ui.cfg && VLN.ui.cfg.config ? VLN.ui.cfg.config.net_poll_sec : undefined;
    const sec = parseInt(String(raw ?? ''), 10);
    if (!Number.isFinite(sec) || sec <= 0) return 10000;
    return Math.max(3, sec) * 1000;
  }

  function startPolling() {
    stopPolling();
    pollTimer = window.setInterval(pollTick, pollPeriodMs());
    pollTick();
  }

  function stopPolling() {
    clearInterval(pollTimer);
    pollTimer = 0;
  }

  async function pollTick() {
    if (!S.joined) {
      stopPolling();
      return;
    }
    if (document.visibilityState === 'hidden') return;
    /** @type {{connected?: boolean, provider?: string, detail?: string} | null} */
    let st;
    try {
      st = await call('NetworkStatus');
    } catch {
      return;
    }
    if (!S.joined || !st) return;
    if (st.connected) setConn(st.provider === 'nebula' && st.detail ? st.detail : TEXT.connected, 'ok');
    else setConn(st.detail || TEXT.reconnecting, 'bad');
  }

  // Modules -----------------------------------------------------------------

  /** @param {string} slot */
  function slotEl(slot) {
    return document.querySelector(`[data-slot="${CSS.escape(slot)}"]`);
  }

  function mountModules() {
    unmountModules();
    const boot = S.boot;
    if (!boot) return;
    const features = boot.features || {};
    for (const mod of VLN.modules) {
      if (features[mod.feature] !== true) continue;
      const slot = slotEl(mod.slot);
      if (!slot) continue;
      const host = VLN.el('section', { class: 'card module', dataset: { module: mod.id, block: mod.id } });
      host.inert = offline;
      slot.append(host);
      const entry = { mod, host };
      S.mounted.push(entry);
      /** @param {unknown} err */
      const failed = (err) => {
        console.error('module ' + mod.id + ' failed to mount:', err);
        host.remove();
        S.mounted = S.mounted.filter((m) => m !== entry);
      };
      try {
        const done = mod.mount(host, {
          boot,
          state: () => S,
          app,
          on,
          toast: (text, level, ms) => VLN.toast(text, level, ms),
        });
        if (done instanceof Promise) done.catch(failed);
      } catch (err) {
        failed(err);
      }
    }
    VLN.layout.apply();
    VLN.ui.refresh();
    for (const page of ['friends', 'ranking']) {
      const tab = document.querySelector(`.tabs [data-page="${page}"]`);
      if (tab instanceof HTMLElement) tab.hidden = !S.mounted.some((m) => m.mod.slot === page);
    }
    const active = document.querySelector(`.tabs [data-page="${CSS.escape(S.page)}"]`);
    if (!(active instanceof HTMLElement) || active.hidden || active.classList.contains('layout-hidden')) {
      setPage('lobby');
    }
  }

  function unmountModules() {
    const mounted = S.mounted;
    S.mounted = [];
    for (const { mod, host } of mounted) {
      try {
        if (mod.unmount) mod.unmount();
      } catch (err) {
        console.warn('module ' + mod.id + ' failed to unmount:', err);
      }
      host.remove();
    }
  }

  // Navigation ----------------------------------------------------------------

  let enterTimer = 0;

  /** @param {string} page */
  function setPage(page) {
    if (!document.getElementById('page-' + page)) page = 'lobby';
    S.page = page;
    byId('main').dataset.page = page;
    for (const tab of document.querySelectorAll('.tabs [data-page]')) {
      const active = tab instanceof HTMLElement && tab.dataset.page === page;
      tab.classList.toggle('active', active);
      tab.setAttribute('aria-selected', String(active));
    }
    for (const node of document.querySelectorAll('.pages > .page')) {
      if (!(node instanceof HTMLElement)) continue;
      node.hidden = node.id !== 'page-' + page;
      node.classList.remove('enter');
    }
    const current = byId('page-' + page);
    void current.offsetWidth; // restart the entrance animation on a revisit
    current.classList.add('enter');
    clearTimeout(enterTimer);
    enterTimer = window.setTimeout(() => current.classList.remove('enter'), 1600);
    dispatch('vln:page', page);
    if (page === 'settings') renderSettings();
  }
  VLN.nav = setPage;

  // Header rating -------------------------------------------------------------

  let ratingGen = 0;

  async function refreshRating() {
    const badge = byId('user-rating');
    const gen = ++ratingGen;
    const boot = S.boot;
    if (!boot || !boot.features || boot.features.ranking !== true) {
      badge.hidden = true;
      return;
    }
    try {
      const profile = await VLN.api('GET', '/users/' + boot.user.id);
      if (gen !== ratingGen) return;
      const rating = profile && profile.stats ? profile.stats.rating : undefined;
      badge.textContent = typeof rating === 'number' ? String(rating) : '';
      badge.hidden = typeof rating !== 'number';
    } catch {
      if (gen === ratingGen) badge.hidden = true;
    }
  }

  // Updates -------------------------------------------------------------------

  /** @type {UpdateInfo | null} */
  let updateInfo = null;
  let updateMandatory = false;
  let updating = false;
  /** @type {UpdateInfo | null} */
  let chipInfo = null;
  /** @type {Set<string>} versions offered during this page's life */
  const offered = new Set();

  /**
   * @param {UpdateInfo} info
   * @param {boolean} mandatory
   */
  function openUpdate(info, mandatory) {
    updateInfo = info;
    updateMandatory = mandatory;
    const version = info.latest_version || '';
    // An offer without a download address cannot be installed from here:
    // it says where to get it and its button opens the website.
    const here = Boolean(info.url);
    byId('update-title').textContent = mandatory ? 'Cần cập nhật phần mềm' : 'Có phiên bản mới';
    byId('update-text').textContent =
      (mandatory
        ? 'Phiên bản bạn đang dùng không còn được hỗ trợ. Vui lòng cập nhật lên ' + version + ' để tiếp tục chơi.'
        : here
          ? 'Phiên bản ' + version + ' đã sẵn sàng.'
          : 'Đã có phiên bản ' + version + '.') + (here ? '' : ' Hãy tải bản mới tại trang chủ.');
    buttonEl('update-now').textContent = here ? 'Cập nhật ngay' : 'Mở trang chủ';
    const notes = byId('update-notes');
    notes.textContent = info.notes || '';
    notes.hidden = !info.notes;
    buttonEl('update-later').hidden = mandatory;
    buttonEl('update-now').disabled = updating;
    byId('update-bar').hidden = !updating;
    byId('update-error').textContent = '';
    byId('update').hidden = false;
    buttonEl('update-now').focus();
  }

  /** @param {UpdateInfo} info */
  function offerUpdate(info) {
    if (!info || !info.latest_version) return;
    const chip = byId('update-chip');
    chip.textContent = 'Có bản mới ' + info.latest_version;
    chip.hidden = false;
    chipInfo = info;
    if (offered.has(info.latest_version)) return;
    offered.add(info.latest_version);
    // A mandatory prompt on screen is not replaced by a mere offer.
    if (!byId('update').hidden && updateMandatory) return;
    openUpdate(info, false);
  }

  /** @param {number} pct */
  function setUpdateBar(pct) {
    const bar = byId('update-bar');
    const value = Math.max(0, Math.min(100, pct));
    bar.setAttribute('aria-valuenow', String(value));
    bar.style.setProperty('--pct', value + '%');
    const text = bar.querySelector('.progress-text');
    if (text) text.textContent = value + '%';
  }

  async function applyUpdate() {
    const info = updateInfo;
    if (!info || !info.url) {
      call('OpenWebsite').catch(() => {});
      return;
    }
    const btn = buttonEl('update-now');
    btn.disabled = true;
    updating = true;
    setUpdateBar(0);
    byId('update-bar').hidden = false;
    byId('update-error').textContent = '';
    try {
      await call('ApplyUpdate'); // the program restarts itself on success
    } catch (err) {
      byId('update-error').textContent = VLN.errText(err);
      byId('update-bar').hidden = true;
    }
    updating = false;
    btn.disabled = false;
  }

  function hideUpdate() {
    byId('update').hidden = true;
  }

  // Settings ------------------------------------------------------------------

  function renderSettings() {
    const boot = S.boot;
    if (!boot) return;
    byId('set-gamedir').textContent = S.init.game_dir || 'chưa chọn';
    const user = boot.user || { id: 0 };
    byId('acc-name').textContent = user.display_name || user.username || '';
    byId('acc-role').textContent = user.role === 'admin' ? 'Quản trị viên' : 'Người chơi';
    const created = user.created_at ? new Date(user.created_at) : null;
    byId('acc-joined').textContent =
      created && !Number.isNaN(created.getTime())
        ? VLN.date(created).slice(0, 5) + '/' + created.getFullYear()
        : '';
    byId('version-line').textContent =
      'Zera Velmora ' +
      (S.init.version || '') +
      (S.init.ui_version ? ' · giao diện ' + S.init.ui_version : '') +
      ' · ' +
      (S.init.server || '');
    loadPingBox('PingOverlay', 'ping-overlay', 'lbl-ping-overlay');
    loadPingBox('PingChat', 'ping-chat', 'lbl-ping-chat');
  }

  /**
   * @param {string} getter
   * @param {string} boxId
   * @param {string} labelId
   */
  async function loadPingBox(getter, boxId, labelId) {
    const label = byId(labelId);
    if (typeof app[getter] !== 'function') {
      label.hidden = true; // an older program without this setting
      return;
    }
    try {
      inputEl(boxId).checked = Boolean(await call(getter));
      label.hidden = false;
    } catch {
      // A bridge that forwards every name answers an unknown method with an
      // error: an older program, so the setting is not offered either.
      label.hidden = true;
    }
  }

  /**
   * @param {string} setter
   * @param {string} boxId
   * @param {string} onText
   * @param {string} offText
   */
  function wirePingBox(setter, boxId, onText, offText) {
    const box = inputEl(boxId);
    box.addEventListener('change', async () => {
      const want = box.checked;
      try {
        await call(setter, want);
        VLN.toast(want ? onText : offText);
      } catch (err) {
        box.checked = !want;
        VLN.toast(VLN.errText(err), 'error');
      }
    });
  }

  async function runCheck() {
    const list = byId('check-list');
    const btn = buttonEl('btn-check');
    btn.disabled = true;
    list.replaceChildren(VLN.el('li', { class: 'check-row' }, 'Đang kiểm tra…'));
    try {
      /** @type {{id?: string, label?: string, ok?: boolean, detail?: string}[] | null} */
      const rows = await call('SystemCheck');
      list.replaceChildren(
        ...(rows || []).map((c) =>
          VLN.el(
            'li',
            { class: 'check-row', dataset: { check: c.id } },
            VLN.el('span', { class: c.ok ? 'ok' : 'bad' }, c.ok ? '✓' : '✗'),
            ' ',
            c.label || '',
            c.detail ? ' – ' + c.detail : '',
          ),
        ),
      );
    } catch (err) {
      list.replaceChildren(VLN.el('li', { class: 'check-row bad' }, 'Không kiểm tra được: ' + VLN.errText(err)));
    }
    btn.disabled = false;
  }

  async function fixSystem() {
    const btn = buttonEl('btn-fix');
    btn.disabled = true;
    byId('machine-error').textContent = '';
    try {
      await call('FixSystem');
    } catch (err) {
      VLN.toast(VLN.errText(err), 'error');
    }
    btn.disabled = false;
    runCheck();
  }

  async function chooseFromSettings() {
    try {
      const dir = await call('ChooseGameDir');
      if (dir) {
        gameDirChosen(String(dir));
        renderSettings();
      }
    } catch (err) {
      VLN.toast(VLN.errText(err), 'error');
    }
  }

  async function fingerprint() {
    const out = byId('set-fingerprint');
    out.textContent = 'đang tính…';
    try {
      const hash = await call('GameFingerprint');
      out.textContent = hash ? String(hash) : TEXT.noFingerprint;
    } catch {
      out.textContent = TEXT.noFingerprint;
    }
  }

  // Session actions -------------------------------------------------------

  async function submitLogin() {
    const btn = buttonEl('login-submit');
    if (btn.disabled) return;
    const user = inputEl('login-user');
    const pass = inputEl('login-pass');
    // Empty fields never reach the server, whose answer would only be
    // "wrong name or password".
    const missing = !user.value.trim() ? user : !pass.value ? pass : null;
    if (missing) {
      byId('login-error').textContent = missing === user ? TEXT.noUser : TEXT.noPass;
      missing.focus();
      return;
    }
    btn.disabled = true;
    byId('login-error').textContent = '';
    const at = ++epoch;
    try {
      const boot = await call('Login', user.value, pass.value, inputEl('login-remember').checked);
      if (at === epoch) {
        S.boot = boot;
        S.init.username = user.value.trim();
        pass.value = '';
        showMain();
      }
    } catch (err) {
      if (at === epoch) byId('login-error').textContent = VLN.errText(err);
    }
    btn.disabled = false;
  }

  async function logout() {
    const btn = buttonEl('logout');
    btn.disabled = true;
    try {
      await call('Logout');
    } catch {
      // Logging out always ends the session on this side.
    }
    btn.disabled = false;
    S.boot = null;
    showLogin('');
  }

  /** @param {string} key */
  function openCommunity(key) {
    call('OpenCommunity', key).catch((err) => VLN.toast(VLN.errText(err), 'error'));
  }

  // Keyboard: Escape closes the top dialog that may be closed; Tab stays
  // inside a modal dialog.
  function topOverlay() {
    for (const id of ['gate', 'update', 'modal']) {
      const node = document.getElementById(id);
      if (node && !node.hidden) return node;
    }
    return null;
  }

  /** @param {KeyboardEvent} e */
  function onKey(e) {
    const top = topOverlay();
    if (!top) return;
    if (e.key === 'Escape') {
      if (top.id === 'modal') VLN.closeModal();
      else if (top.id === 'update' && !updateMandatory) hideUpdate();
      else if (top.id === 'gate') gateLaterClicked();
      return;
    }
    if (e.key !== 'Tab') return;
    const focusable = [
      ...top.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'),
    ].filter((n) => n instanceof HTMLElement && !n.hasAttribute('disabled') && n.getClientRects().length > 0);
    if (focusable.length === 0) return;
    const first = /** @type {HTMLElement} */ (focusable[0]);
    const last = /** @type {HTMLElement} */ (focusable[focusable.length - 1]);
    if (!top.contains(document.activeElement)) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  }

  function wire() {
    byId('login-form').addEventListener('submit', (e) => {
      e.preventDefault();
      submitLogin();
    });
    byId('signup').addEventListener('click', (e) => {
      e.preventDefault();
      call('OpenWebsite').catch(() => {});
    });
    byId('logout').addEventListener('click', logout);
    byId('btn-refresh').addEventListener('click', () => refresh());
    byId('btn-leave').addEventListener('click', leave);
    byId('btn-facebook').addEventListener('click', () => openCommunity('facebook'));
    byId('btn-support').addEventListener('click', () => openCommunity('support'));
    byId('gate-choose').addEventListener('click', chooseFromGate);
    byId('gate-later').addEventListener('click', gateLaterClicked);
    byId('btn-gate').addEventListener('click', reopenGate);
    byId('update-now').addEventListener('click', applyUpdate);
    byId('update-later').addEventListener('click', hideUpdate);
    byId('update-chip').addEventListener('click', () => {
      if (chipInfo) openUpdate(chipInfo, false);
    });
    byId('btn-check').addEventListener('click', runCheck);
    byId('btn-fix').addEventListener('click', fixSystem);
    byId('btn-choose').addEventListener('click', chooseFromSettings);
    byId('btn-fingerprint').addEventListener('click', fingerprint);
    byId('toast').addEventListener('click', () => {
      byId('toast').hidden = true;
    });
    wirePingBox('SetPingOverlay', 'ping-overlay', 'Sẽ hiện ô ping khi đang chơi', 'Đã tắt ô ping trên game');
    wirePingBox('SetPingChat', 'ping-chat', 'Sẽ nhắn ping vào chat màn chọn quân', 'Đã tắt nhắn ping vào chat game');

    const tabs = document.querySelector('.tabs');
    if (tabs) {
      tabs.addEventListener('click', (e) => {
        const tab = e.target instanceof Element ? e.target.closest('[data-page]') : null;
        if (tab instanceof HTMLElement && tab.dataset.page) setPage(tab.dataset.page);
      });
    }
    // Any player name or chip with data-user opens that player's profile.
    document.addEventListener('click', (e) => {
      const who = e.target instanceof Element ? e.target.closest('[data-user]') : null;
      if (!(who instanceof HTMLElement) || !VLN.profile) return;
      const id = parseInt(who.dataset.user || '', 10);
      if (id > 0) VLN.profile(id);
    });
    document.addEventListener('keydown', onKey);
    window.addEventListener('vln:rating-changed', () => refreshRating());
  }

  function subscribe() {
    on('progress', (text) => setProgress(String(text ?? '')));
    on('update:required', (info) => openUpdate(info || {}, true));
    on('update:available', (info) => offerUpdate(info));
    on('update:progress', (p) => {
      const done = Number(p && p.done) || 0;
      const total = Number(p && p.total) || 0;
      setUpdateBar(total > 0 ? Math.floor((done * 100) / total) : 50);
    });
    on('update:staged', (version) =>
      VLN.toast('Đã tải bản ' + version + '. Bản mới sẽ được cài khi bạn mở lại Zera Velmora.', 'info', 9000),
    );
    on('ui:staged', () => VLN.toast('Đã tải giao diện mới, sẽ áp dụng khi bạn mở lại Zera Velmora.', 'info', 8000));
    on('notice', (notice) => {
      if (notice && notice.message) VLN.toast(notice.message, notice.level || 'info');
    });
    on('kicked', (notice) => {
      S.boot = null;
      S.joined = null;
      showLogin((notice && notice.message) || TEXT.sessionOver);
    });
    on('features', (features) => {
      if (!S.boot) return;
      S.boot.features = features && typeof features === 'object' ? features : {};
      mountModules();
      refreshRating();
    });
    on('game:update', (manifest) =>
      VLN.toast(
        'Có bản vá game mới (v' + (manifest && manifest.version) + '). Bản vá sẽ được cài khi bạn vào kênh.',
        'warn',
      ),
    );
    on('realtime', (up) => {
      byId('rt-dot').classList.toggle('on', up === true);
      if (!S.boot) {
        if (up === true && waiting) resumeAfterWait();
        return;
      }
      // Back after a loss: the lobby unlocks and brings itself up to date.
      if (up !== true) setOffline(true);
      else if (offline) {
        setOffline(false);
        refresh();
      }
    });
    on('game:exited', (text) => setProgress(String(text ?? '')));
    on('channel:left', (why) => {
      channelGone();
      // The program names why the channel ended; the status card is where
      // the channel's state is read.
      if (why) setError(VLN.errText(why));
      render();
    });
    on('ws:channels', (data) => {
      if (!S.boot || !data || typeof data !== 'object' || !data.online || typeof data.online !== 'object') return;
      for (const ch of S.boot.channels || []) ch.online = Number(data.online[String(ch.id)]) || 0;
      render();
    });
  }

  async function start() {
    subscribe();
    wire();
    if (typeof app.UIReady === 'function') {
      try {
        await app.UIReady();
      } catch {
        // Only a freshly installed interface needs the confirmation.
      }
    }
    /** @type {InitInfo} */
    let init;
    try {
      init = (await call('Init')) || {};
    } catch (err) {
      init = { update_err: VLN.errText(err) };
    }
    S.init = init;
    VLN._server = init.server || '';
    uiLoaded = VLN.ui.load();
    byId('login-version').textContent = 'Phiên bản ' + (init.version || '') + ' · ' + (init.server || '');
    if (!init.elevated) VLN.toast(TEXT.notElevated, 'warn', 12000);
    if (init.staged) VLN.toast('Bản ' + init.staged + ' sẽ được cài khi bạn mở lại Zera Velmora.', 'info', 8000);

    const at = epoch;
    if (init.session) {
      try {
        S.boot = await call('Refresh');
        if (at !== epoch) return;
        showMain();
        const joined = init.session.joined;
        if (joined) {
          S.joined = joined;
          VLN.ui.setChannel((joined.channel && joined.channel.code) || '');
          dispatch('vln:channel', joined);
          startPolling();
          render();
        }
        return;
      } catch {
        S.boot = null;
      }
    }
    if (init.has_token) {
      try {
        S.boot = await call('ResumeSession');
        if (at !== epoch) return;
        showMain();
        return;
      } catch (err) {
        S.boot = null;
        if (at !== epoch) return;
        // A session the server refused is over; any other failure leaves
        // it saved, and the program tries it again in the background.
        const msg = VLN.errText(err);
        if (!SESSION_ENDED.test(msg) && !/no saved session/.test(String(err && /** @type {any} */ (err).message))) {
          showLogin('', true);
          return;
        }
      }
    }
    showLogin(init.update_err ? VLN.errText(TEXT.unreachable + init.update_err) : '');
  }

  start();
})();
