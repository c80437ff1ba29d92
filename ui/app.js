// Tavrin 星桥舱: the page's controller. It learns everything by polling /api/status, picks one of
// the three panes, fills it, feeds the stage (stage.js), and turns every user action into one
// request to the local API. It keeps no state of its own beyond what the user is typing; the next
// poll corrects anything a late reply got wrong.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

  let S = null;            // last status received
  let view = '';           // pane shown: 'pSetup', 'pHome', 'pRoom'
  let nickTouched = false; // typed in the nickname field since the last create or join
  let guideTab = 'mc';
  let seenPeers = new Set(); // member keys already shown in this room (entry animation plays once)
  let lastCode = '';       // code the flap display shows
  let nativeOn = false;    // inside the program's own window

  // ---- small helpers ----------------------------------------------------------------------------

  function esc(value) {
    return String(value ?? '').replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
  }

  // First character of a trimmed name, upper-cased; whole code points so emoji stay intact.
  function initial(name, fallback) {
    const first = Array.from(String(name ?? '').trim())[0];
    return first ? first.toUpperCase() : fallback;
  }

  // Writes only on change, so an unchanged poll touches nothing in the document.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }
  function setHTML(el, html) {
    if (el.dataset.html === html) return false;
    el.innerHTML = html;
    el.dataset.html = html;
    return true;
  }
  function setErr(id, text) {
    setText($(id), text || '');
    if (id === 'homeErr') offerRoomLog();
  }

  function mb(bytes) {
    return (bytes / 1048576).toFixed(1) + ' MB';
  }
  function speedText(bytesPerSec) {
    if (bytesPerSec > 1048576) return (bytesPerSec / 1048576).toFixed(1) + ' MB/s';
    return Math.round(bytesPerSec / 1024) + ' KB/s';
  }

  // The stage is decoration: the controller works the same when it failed to load.
  function stageSet(mode, data) {
    if (window.Stage) window.Stage.set(mode, data);
  }

  // ---- the run's key -------------------------------------------------------------------------------

  // The program answers only requests that carry the key it drew at its start. Its own window
  // gets the key in the address's fragment (#k=…, never sent over the wire); a browser window,
  // whose address other accounts can read, gets a one-time ticket (#t=…) that is traded for the
  // key once. The key is kept for this tab only, so a reload keeps working, and the fragment
  // leaves the address bar at once.
  const KEY_SLOT = 'tavrin-key';
  let apiKey = '';
  let refused = false; // the program turned this page away: it does nothing more

  function storedKey() {
    try {
      return sessionStorage.getItem(KEY_SLOT) || '';
    } catch {
      return '';
    }
  }

  function keepKey(key) {
    apiKey = key;
    try {
      sessionStorage.setItem(KEY_SLOT, key);
    } catch {
      // Storage refused: this load works, a reload will not.
    }
  }

  // Reads #k= or #t= and takes the fragment out of the address bar (and the history) before
  // anything else happens.
  function takeFragment() {
    const params = new URLSearchParams(location.hash.slice(1));
    if (location.hash) history.replaceState(history.state, '', location.pathname + location.search);
    return { key: params.get('k') || '', ticket: params.get('t') || '' };
  }

  async function obtainKey() {
    const { key, ticket } = takeFragment();
    apiKey = storedKey();
    if (key) {
      keepKey(key);
      return;
    }
    if (!ticket) return;
    try {
      const res = await fetch('/api/ticket', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ ticket }),
      });
      if (!res.ok) return; // the first request with the old key (or none) is then refused
      const data = await res.json();
      if (data && typeof data.key === 'string') keepKey(data.key);
    } catch {
      // The program is gone or the reply was not JSON: the next request says which.
    }
  }

  // Without the key the program answers 403 to everything; the page says in one line where it
  // must be opened from and stops.
  function refuse() {
    if (refused) return;
    refused = true;
    closeDrawers();
    $('toast').classList.remove('on');
    document.body.classList.add('refused');
    $('refusal').classList.remove('hidden');
  }

  // ---- requests ---------------------------------------------------------------------------------

  function keyed(headers = {}) {
    return { ...headers, 'X-Tavrin-Key': apiKey };
  }

  // GET without a body, POST with JSON otherwise. Fails with the server's own message.
  async function api(path, body) {
    const init = body === undefined
      ? { cache: 'no-store', headers: keyed() }
      : { method: 'POST', headers: keyed({ 'Content-Type': 'application/json' }), body: JSON.stringify(body) };
    let res;
    try {
      res = await fetch(path, init);
    } catch {
      throw new Error('连不上 Tavrin，它可能已经退出了');
    }
    if (res.status === 403) {
      refuse();
      throw new Error('请从 Tavrin 自己的窗口打开这个页面。');
    }
    let data = {};
    try {
      data = await res.json();
    } catch {
      data = {};
    }
    if (data === null || typeof data !== 'object') data = {};
    if (!res.ok) throw new Error(data.error || `请求失败（${res.status}）`);
    return data;
  }

  // Window operations carry no body; a browser window answers 409, which changes nothing here.
  function winOp(op) {
    fetch('/api/win?op=' + op, { method: 'POST', headers: keyed() }).catch(() => {});
  }

  // The goodbye must carry the key, which a beacon cannot: a keep-alive fetch outlives the page
  // just the same.
  function sayBye() {
    if (refused) return;
    fetch('/api/bye', { method: 'POST', headers: keyed(), keepalive: true }).catch(() => {});
  }

  // A fresh status for an action's outcome; the poll chain goes on untouched.
  async function refresh(renderFn = render) {
    try {
      S = await api('/api/status');
    } catch {
      return;
    }
    applyNative();
    renderFn();
  }

  // ---- polling ------------------------------------------------------------------------------------

  async function poll() {
    try {
      S = await api('/api/status');
      applyNative();
      render();
    } catch {
      // The last state stays on screen; when the program has exited the page simply stops changing.
    }
    if (refused) return;
    setTimeout(poll, view === 'pSetup' ? 700 : 1500);
  }

  // ---- panes --------------------------------------------------------------------------------------

  function render() {
    if (!S) return;
    const download = S.download || {};
    if (!S.installed || download.state === 'extracting') {
      renderSetup();
      show('pSetup');
    } else if (S.running) {
      renderRoom();
      show('pRoom');
    } else {
      renderHome();
      show('pHome');
    }
    // After a room has ended its log is still there, and that is when a player wants to read
    // why it ended: the lobby offers it too.
    $('btnLog').classList.toggle('hidden', !(view === 'pRoom' || (view === 'pHome' && hasLog())));
    if ($('dLog').classList.contains('on')) renderLog();
  }

  function hasLog() {
    return (S.notes || []).length > 0 || (S.logs || []).length > 0;
  }

  // The room's own error, shown in the lobby, points to the log: the way there sits right under it.
  function offerRoomLog() {
    const shown = $('homeErr').textContent;
    $('btnHomeLog').classList.toggle('hidden', !(S && S.error && shown === S.error && hasLog()));
  }

  function show(id) {
    if (view === id) return;
    view = id;
    for (const pane of ['pSetup', 'pHome', 'pRoom']) {
      const out = pane !== id;
      $(pane).classList.toggle('out', out);
      $(pane).inert = out; // a hidden pane must not take keyboard focus either
    }
    const inRoom = id === 'pRoom';
    for (const el of ['ovRoom', 'legend']) $(el).classList.toggle('hidden', !inRoom);
    if (id === 'pHome') {
      setTimeout(() => {
        if (view !== 'pHome' || drawerOpen()) return;
        ($('nick').value ? $('codeIn') : $('nick')).focus();
      }, 350);
    }
  }

  // ---- setup pane ---------------------------------------------------------------------------------

  function renderSetup() {
    const d = S.download || {};
    const pct = Number(d.pct) || 0;
    setText($('dlPct'), String(Math.floor(pct)));
    const width = Math.max(0, Math.min(100, pct)) + '%';
    const inner = $('dlBar').firstElementChild;
    if (inner.style.width !== width) inner.style.width = width;
    $('dlBar').classList.toggle('live', d.state === 'downloading' || d.state === 'extracting');

    const failed = d.state === 'failed';
    setText($('dlMsg'), failed ? '下载没成功' : d.msg || '正在准备…');
    setErr('dlErr', failed ? d.msg : '');
    $('btnRetry').classList.toggle('hidden', !failed);

    setText($('dlSpeed'), d.speed > 0 ? speedText(d.speed) : '—');
    let size = '—';
    if (d.got > 0) size = d.total > 0 ? `${mb(d.got)} / ${mb(d.total)}` : mb(d.got);
    setText($('dlSize'), size);

    renderMirrors($('mirrorsSetup'));
    stageSet('setup', {
      mirrors: S.mirrors || [],
      pct: d.pct,
      speed: d.speed,
      state: d.state,
      version: d.version,
      activeNames: d.active || [],
    });
  }

  // One builder for both mirror lists: the automatic choice first, then the server's mirrors.
  function renderMirrors(list) {
    const mirrors = S.mirrors || [];
    const d = S.download || {};
    const mode = (S.settings && S.settings.mirror_mode) || 'auto';
    const active = new Set(d.state === 'downloading' ? d.active || [] : []);
    let fastest = 1;
    for (const m of mirrors) {
      if (m.probe && m.probe.state === 'ok') fastest = Math.max(fastest, Number(m.probe.kbps) || 0);
    }

    const rows = [{ id: 'auto', name: '自动选最快', auto: true }].concat(mirrors);
    const html = rows.map((m) => {
      const isActive = !m.auto && active.has(m.name);
      const cls = 'mrow' + (m.id === mode ? ' sel' : '') + (isActive ? ' active' : '');
      let name = `<span class="mtext">${esc(m.name)}</span>`;
      if (isActive) name += '<small>下载中</small>';
      if (m.custom) name += '<small>自定义</small>';
      let bar = '';
      let speed = '';
      const probe = !m.auto && m.probe;
      if (probe && probe.state === 'testing') {
        bar = '<span class="testing"></span>';
      } else if (probe && probe.state === 'ok') {
        const share = Math.max(6, Math.round((100 * (Number(probe.kbps) || 0)) / fastest));
        bar = `<i style="width:${Math.min(100, share)}%"></i>`;
        speed = `<span class="mspeed num ok">${esc(probe.ms)} ms</span>`;
      } else if (probe && probe.state === 'fail') {
        speed = `<span class="mspeed fail" title="${esc(probe.err || '失败')}">${esc(probe.err || '失败')}</span>`;
      }
      const barCell = speed.includes('fail') ? '' : `<span class="mbar">${bar}</span>`;
      return `<div class="${cls}" data-m="${esc(m.id)}" role="radio" tabindex="0" aria-checked="${m.id === mode}"><span class="radio"></span>` +
        `<span class="mname">${name}</span>${barCell}${speed}</div>`;
    }).join('');
    setHTML(list, html);
  }

  async function chooseMirror(id) {
    const d = (S && S.download) || {};
    const restart = !!S && !S.installed && (d.state === 'failed' || d.state === 'downloading');
    try {
      await api('/api/mirror', { mode: id, restart });
    } catch (e) {
      toast(e.message, { bad: true });
      return;
    }
    await refresh();
    renderSettingsLists();
    if (restart) toast('已切换到新镜像重新下载');
  }

  async function probeMirrors() {
    try {
      await api('/api/mirrors/test', {});
    } catch {
      return;
    }
    toast('正在测速');
    setTimeout(() => refresh(renderSettingsLists), 300);
  }

  async function retryDownload() {
    try {
      await api('/api/download', {});
    } catch (e) {
      toast(e.message, { bad: true });
    }
  }

  // ---- lobby ---------------------------------------------------------------------------------------

  function renderHome() {
    const settings = S.settings || {};
    const nick = $('nick');
    if (!nickTouched && document.activeElement !== nick && nick.value !== (settings.nickname || '')) {
      nick.value = settings.nickname || '';
    }
    renderRecent(settings.recent_codes || []);
    if (S.error && !$('homeErr').textContent) setErr('homeErr', S.error);
    offerRoomLog();
    stageSet('home', { nick: nick.value || settings.nickname || '' });
    seenPeers = new Set();
    lastCode = '';
  }

  function renderRecent(codes) {
    const chips = codes.map((c) => `<button type="button" class="chip num" data-c="${esc(c)}">${esc(c)}</button>`).join('');
    setHTML($('recent'), chips && '<span class="chips-label">最近的房间</span>' + chips);
  }

  // Upper case, letters and digits only, without the look-alikes 0 1 O I L, at most six.
  function normalizeTyped(text) {
    return text.toUpperCase().replace(/[^A-Z0-9]/g, '').replace(/[01OIL]/g, '').slice(0, 6);
  }

  function formatCode() {
    const input = $('codeIn');
    const code = normalizeTyped(input.value);
    if (code !== input.value) input.value = code;
    const cells = $('codeEntry').querySelectorAll('.cell');
    cells.forEach((cell, i) => {
      setText(cell, code[i] || '');
      cell.classList.toggle('filled', i < code.length);
      cell.classList.toggle('cur', i === Math.min(code.length, 5));
    });
    const ready = code.length === 6;
    const join = $('btnJoin');
    if (!join.classList.contains('busy')) join.disabled = !ready;
    join.classList.toggle('primary', ready);
    join.classList.toggle('ghost', !ready);
  }

  // A separator in a pasted code must not eat into the six characters the field holds.
  function pasteCode(event) {
    const text = event.clipboardData && event.clipboardData.getData('text');
    if (!text) return;
    event.preventDefault();
    const input = $('codeIn');
    const start = input.selectionStart ?? input.value.length;
    const end = input.selectionEnd ?? input.value.length;
    input.value = normalizeTyped(input.value.slice(0, start) + normalizeTyped(text) + input.value.slice(end));
    formatCode();
  }

  // Runs an action with its button disabled and showing a spinner and the busy text.
  async function busy(button, text, action) {
    const content = button.innerHTML;
    button.classList.add('busy');
    button.disabled = true;
    button.innerHTML = `<span class="spin"></span>${esc(text)}`;
    try {
      await action();
    } finally {
      button.innerHTML = content;
      button.classList.remove('busy');
      button.disabled = false;
      formatCode();
    }
  }

  function createRoom() {
    setErr('homeErr', '');
    return busy($('btnCreate'), '正在开房间', async () => {
      try {
        await api('/api/create', { nickname: $('nick').value });
      } catch (e) {
        setErr('homeErr', e.message);
        return;
      }
      nickTouched = false;
      await refresh();
    });
  }

  function joinRoom(chipCode) {
    const join = $('btnJoin');
    if (join.classList.contains('busy')) return;
    setErr('homeErr', '');
    return busy(join, '正在加入', async () => {
      try {
        await api('/api/join', { code: chipCode || $('codeIn').value, nickname: $('nick').value });
      } catch (e) {
        setErr('homeErr', e.message);
        shake();
        return;
      }
      nickTouched = false;
      $('codeIn').value = '';
      await refresh();
    });
  }

  function shake() {
    const entry = $('codeEntry');
    entry.classList.remove('shake');
    void entry.offsetWidth; // restarts the animation even when it ran before
    entry.classList.add('shake');
  }

  // ---- room pane ------------------------------------------------------------------------------------

  function renderRoom() {
    const others = (S.peers || []).filter((p) => !p.self);
    if (S.code !== lastCode) {
      setText(document.querySelector('.room-code'), S.code || '');
      buildFlap(S.code || '');
      lastCode = S.code;
      seenPeers = new Set();
    }

    const status = $('status');
    let pill = '';
    let text;
    if (S.error) {
      pill = 'bad';
      text = '出问题了';
    } else if (S.my_ip) {
      pill = 'ok';
      text = others.length ? `已连接 ${others.length} 人` : '已连接，等人进来';
    } else {
      text = S.uptime > 40 ? '连接有点慢' : '连接中';
    }
    status.classList.toggle('ok', pill === 'ok');
    status.classList.toggle('bad', pill === 'bad');
    setText($('statusTxt'), text);

    const ip = $('myIP');
    setText(ip, S.my_ip || '分配中…');
    ip.classList.toggle('wait', !S.my_ip);
    ip.classList.toggle('num', !!S.my_ip);
    setErr('roomErr', S.error);

    renderMembers(others);
    setText($('count'), `${others.length + 1} 人`);
    renderGuide(others);

    const nick = (S.settings && S.settings.nickname) || '我';
    stageSet('room', {
      nick,
      myIP: S.my_ip || '',
      peers: others.map((p) => Object.assign({}, p, { key: memberKey(p) })),
    });
  }

  const isEntry = (animation) => animation.animationName === 'enter';

  function endEntry(event) {
    if (event.animationName === 'enter' && event.target.parentElement === $('members')) {
      event.target.classList.remove('enter');
    }
  }

  function memberKey(p) {
    return (p.name || '') + '|' + (p.ip || '');
  }

  function latencyClass(text) {
    if (text.startsWith('<')) return 'good';
    const ms = parseFloat(text);
    if (!(ms > 0)) return '';
    if (ms < 60) return 'good';
    return ms < 150 ? 'mid' : 'bad';
  }

  function routeTag(route) {
    if (!route) return '';
    const cls = route === '直连' ? ' p2p' : route === '中转' ? ' relay' : '';
    return `<span class="tag${cls}">${esc(route)}</span>`;
  }

  function memberInner(row) {
    const latency = row.latency && row.latency !== '-'
      ? `<span class="lat num ${latencyClass(row.latency)}">${esc(row.latency)}</span>` : '';
    return `<span class="av${row.me ? ' me' : ''}">${esc(row.letter)}</span>` +
      `<div class="who"><div class="name">${esc(row.name)}</div><div class="addr num">${esc(row.ip)}</div></div>` +
      routeTag(row.route) + latency;
  }

  // Rows are keyed by member: an unchanged row is left alone, a changed one gets new contents in
  // place, and only a member not seen before in this room is inserted with its entry animation.
  // The mark `enter` goes once that animation is over, as moving a row (someone above it left,
  // the core listed the members in another order) restarts the animation of a row that still
  // carries it.
  function renderMembers(others) {
    const nickname = (S.settings && S.settings.nickname) || '';
    const rows = [{
      key: '\u0000self', me: true, letter: initial(nickname, '我'),
      name: (nickname || '我') + '（我）', ip: S.my_ip || '—',
    }];
    const used = new Set();
    for (const p of others) {
      let key = memberKey(p);
      while (used.has(key)) key += '\u0000';
      used.add(key);
      rows.push({ key, letter: initial(p.name, '?'), name: p.name || '未命名', ip: p.ip || '', route: p.route, latency: p.latency || '' });
    }

    const list = $('members');
    const entering = [];
    const existing = new Map();
    for (const el of list.children) if (el.dataset.key !== undefined) existing.set(el.dataset.key, el);
    let cursor = list.firstElementChild;
    for (const row of rows) {
      let el = existing.get(row.key);
      const inner = memberInner(row);
      if (el) {
        existing.delete(row.key);
        if (el.dataset.html !== inner) {
          el.innerHTML = inner;
          el.dataset.html = inner;
        }
      } else {
        el = document.createElement('div');
        el.className = 'member';
        el.dataset.key = row.key;
        el.innerHTML = inner;
        el.dataset.html = inner;
        if (!row.me && !seenPeers.has(row.key)) {
          el.classList.add('enter');
          entering.push(el);
        }
      }
      if (!row.me) seenPeers.add(row.key);
      if (el !== cursor) list.insertBefore(el, cursor);
      else cursor = cursor.nextElementSibling;
    }
    for (const el of existing.values()) el.remove();
    // A row whose style starts no entry animation (a rule that turns motion off altogether) would
    // never hear an animationend: it loses the mark at once.
    for (const el of entering) {
      if (!el.getAnimations().some(isEntry)) el.classList.remove('enter');
    }

    let empty = list.querySelector('.member.empty');
    if (others.length === 0 && !empty) {
      empty = document.createElement('div');
      empty.className = 'member empty';
      empty.textContent = '还没人进来。把房间码发给朋友吧。';
      list.appendChild(empty);
    } else if (others.length > 0 && empty) {
      empty.remove();
    } else if (empty && empty !== list.lastElementChild) {
      list.appendChild(empty);
    }
  }

  // The room code as split-flap tiles: each tile flips in 70 ms after the one before and runs
  // through random characters every 45 ms before it settles.
  const FLAP_ALPHABET = 'ABCDEFGHJKMNPQRSTUVWXYZ23456789';
  let flapTimer = 0;

  function buildFlap(code) {
    clearInterval(flapTimer);
    const flap = $('flap');
    const chars = Array.from(code);
    flap.textContent = '';
    const tiles = chars.map((ch, i) => {
      const tile = document.createElement('span');
      tile.className = 'tile';
      tile.style.animationDelay = i * 70 + 'ms';
      tile.textContent = reducedMotion.matches ? ch : '';
      flap.appendChild(tile);
      return tile;
    });
    flap.classList.remove('go');
    void flap.offsetWidth; // restarts the flip-in
    flap.classList.add('go');
    if (reducedMotion.matches) return;

    let step = 0;
    flapTimer = setInterval(() => {
      step += 1;
      let settled = 0;
      tiles.forEach((tile, i) => {
        if (step < 8 + 2 * i) {
          tile.textContent = FLAP_ALPHABET[Math.floor(Math.random() * FLAP_ALPHABET.length)];
        } else {
          tile.textContent = chars[i];
          settled += 1;
        }
      });
      if (settled === tiles.length) clearInterval(flapTimer);
    }, 45);
  }

  // ---- game guide -------------------------------------------------------------------------------------

  function chip(text) {
    return `<code>${esc(text)}</code>`;
  }

  function guideHTML(tab, isHost, myIP, hostIP) {
    const host = hostIP || '房主虚拟IP';
    const steps = (items) => '<ol class="steps">' + items.map((s) => `<li>${s}</li>`).join('') + '</ol>';
    const note = (text) => `<p class="note">${text}</p>`;
    if (tab === 'mc' && isHost) {
      return steps([
        '打开一个单人世界，按 Esc，选「对局域网开放」。',
        '朋友打开「多人游戏」，你的世界会出现在列表最下面。',
        `没出现的话，把聊天栏里显示的端口号（比如 ${chip('51234')}）发给朋友，让他在「直接连接」里输入 ${chip((myIP || '你的虚拟IP') + ':端口号')}。`,
      ]) + note('Java 版：正版账号和离线账号玩不到一起，房间里的人要用同一种账号。');
    }
    if (tab === 'mc') {
      return steps([
        '等房主在游戏里点「对局域网开放」。',
        '打开「多人游戏」，房主的世界会出现在列表最下面。',
        `没出现的话，问房主要端口号，在「直接连接」里输入 ${chip(host + ':端口号')}；房主开的是服务器的话，端口一般是 ${chip(':25565')}。`,
      ]) + note(`基岩版：好友 → 添加服务器，地址填房主的虚拟 IP ${chip(host)}，端口默认 ${chip('19132')}。`);
    }
    if (tab === 'civ') {
      return steps([
        '先确认左边的人都已经连上。',
        '游戏里选「多人游戏」→「局域网」，不要选「互联网」。',
        '房主创建游戏，其他人刷新局域网列表。',
      ]) + note('列表里看不到游戏？先关掉其他加速器或 VPN，它们会吞掉局域网广播；大家的游戏版本和 DLC 要一致；Steam 版和 Epic 版可以一起局域网联机。');
    }
    return steps([
      '有局域网联机的游戏：房主开一局局域网游戏，其他人刷新列表。',
      `要填地址的游戏：输入房主的地址 ${chip(host)}。`,
    ]) + note('泰拉瑞亚、星露谷物语、饥荒、帝国时代 2 这类支持局域网或直连地址的游戏，一般都是这么玩。');
  }

  let guideKey = '';
  function renderGuide(others) {
    const isHost = !!S.host;
    const firstWithIP = others.find((p) => p.ip);
    const hostIP = isHost ? S.my_ip : firstWithIP ? firstWithIP.ip : '';
    const key = [guideTab, S.my_ip, hostIP, isHost].join('\u0000');
    if (key === guideKey) return;
    guideKey = key;
    $('guide').innerHTML = guideHTML(guideTab, isHost, S.my_ip, hostIP);
  }

  function selectGuideTab(button) {
    guideTab = button.dataset.g;
    for (const b of $('seg').querySelectorAll('button')) b.classList.toggle('on', b === button);
    placeThumb();
    if (S) renderGuide((S.peers || []).filter((p) => !p.self));
  }

  function placeThumb() {
    const on = $('seg').querySelector('button.on');
    if (!on) return;
    const thumb = $('seg').querySelector('.thumb');
    thumb.style.width = on.offsetWidth + 'px';
    thumb.style.transform = `translateX(${on.offsetLeft}px)`;
  }

  // ---- log drawer -----------------------------------------------------------------------------------------

  function logLine(line) {
    const m = /^(\d\d:\d\d:\d\d) ([\s\S]*)$/.exec(line ?? '');
    return m ? `<span class="t">${m[1]}</span>  ${esc(m[2])}` : esc(line);
  }

  function renderLog() {
    if (!S) return;
    const notes = S.notes || [];
    const logs = S.logs || [];
    let html = '';
    if (notes.length) html += '<span class="sec">Tavrin 检测</span>\n' + notes.map(logLine).join('\n') + '\n\n';
    if (logs.length) html += '<span class="sec">内核日志（最近 80 行）</span>\n' + logs.map(logLine).join('\n');
    if (!html) html = '<span class="t">还没有日志</span>';
    const log = $('log');
    const pinned = log.scrollHeight - log.scrollTop - log.clientHeight <= 20;
    if (setHTML(log, html) && pinned) log.scrollTop = log.scrollHeight;
  }

  // ---- settings drawer ------------------------------------------------------------------------------------

  let settingsTimer = 0;

  function openSettings() {
    if (!S) return;
    const settings = S.settings || {};
    const d = S.download || {};
    $('sPeers').value = (settings.peers || []).join('\n');
    $('sMirrors').value = (settings.custom_mirrors || []).join('\n');
    $('sFw').checked = !!settings.fix_firewall;
    $('sExtra').value = settings.extra_args || '';
    setText($('sVer'), 'v' + S.version + (d.version ? '，内核 ' + d.version : ''));
    setErr('sErr', '');
    renderSettingsLists();
    openDrawer('dSettings');
    clearInterval(settingsTimer);
    settingsTimer = setInterval(renderSettingsLists, 800);
  }

  function renderSettingsLists() {
    if (!S) return;
    renderMirrors($('mirrorsSettings'));
    renderNodes();
  }

  async function saveSettings() {
    const settings = S.settings || {};
    const body = {
      nickname: $('nick').value || settings.nickname || '',
      peers: $('sPeers').value.split('\n'),
      custom_mirrors: $('sMirrors').value.split('\n'),
      fix_firewall: $('sFw').checked,
      extra_args: $('sExtra').value,
    };
    try {
      await api('/api/settings', body);
    } catch (e) {
      setErr('sErr', e.message);
      return;
    }
    closeDrawers();
    toast(S.running ? '已保存，下次进房间生效' : '已保存');
    refresh();
  }

  async function reinstall() {
    try {
      await api('/api/download', {});
    } catch (e) {
      setErr('sErr', e.message);
      return;
    }
    toast('开始重新下载内核');
    closeDrawers();
  }

  // ---- node check --------------------------------------------------------------------------------------------

  const NODE_HINT = $('nodeHint').textContent;
  const nodeGroup = (r) => (r.state === 'ok' ? 0 : r.state === 'fail' ? 2 : 1);

  function renderNodes() {
    const nodes = S.nodes || {};
    const results = nodes.results || [];
    const running = !!nodes.running;
    const done = results.filter((r) => r.state === 'ok' || r.state === 'fail').length;
    const ok = results.filter((r) => r.state === 'ok').length;

    const button = $('btnNodeCheck');
    button.disabled = running;
    setText(button, running ? '体检中…' : results.length ? '重新体检' : '开始体检');
    let hint = NODE_HINT;
    if (results.length) {
      hint = running ? `正在测：${done} / ${results.length}` : `体检完了：${results.length} 个里有 ${ok} 个能用`;
    }
    setText($('nodeHint'), hint);
    $('btnNodeUse').classList.toggle('hidden', running || ok === 0);

    const rows = running ? results : results.slice().sort((a, b) =>
      nodeGroup(a) - nodeGroup(b) || (Number(a.ms) || 0) - (Number(b.ms) || 0));
    setHTML($('nodeList'), rows.map(nodeRow).join(''));
  }

  function nodeRow(r) {
    const tag = r.relay === '能中转' ? ' relay' : r.relay === '只碰头' ? ' meet' : '';
    let result;
    if (r.state === 'ok') result = `<div class="nres ok">${esc(r.lat || `${r.ms} ms`)}</div>`;
    else if (r.state === 'fail') result = `<div class="nres fail">${esc(r.detail)}</div>`;
    else if (r.state === 'testing') result = '<div class="nres"><span class="testing"></span></div>';
    else result = '<div class="nres wait">排队</div>';
    return `<div class="nrow"><div class="nname">${esc(r.name)} <span class="ntag${tag}">${esc(r.relay)}</span></div>` +
      `${result}<div class="nuri num">${esc(r.uri)}</div></div>`;
  }

  async function checkNodes() {
    try {
      await api('/api/nodes/check', {});
    } catch (e) {
      toast(e.message, { bad: true });
      return;
    }
    refresh(renderSettingsLists);
  }

  async function useNodes() {
    let reply;
    try {
      reply = await api('/api/nodes/use', {});
    } catch (e) {
      toast(e.message, { bad: true });
      return;
    }
    const peers = reply.peers || [];
    $('sPeers').value = peers.join('\n');
    toast(`已改成 ${peers.length} 个能用的节点`);
  }

  // ---- drawers, toast, copying -------------------------------------------------------------------------------

  function drawerOpen() {
    return $('scrim').classList.contains('on');
  }

  function openDrawer(id) {
    $('scrim').classList.add('on');
    $(id).classList.add('on');
  }

  function closeDrawers() {
    for (const id of ['scrim', 'dSettings', 'dLog']) $(id).classList.remove('on');
    clearInterval(settingsTimer);
  }

  // `bad`: the notice tells of a failure, with a cross instead of the tick.
  let toastTimer = 0;
  function toast(message, { bad = false } = {}) {
    setText($('toast').querySelector('span'), message);
    $('toast').classList.toggle('bad', bad);
    $('toast').querySelector('use').setAttribute('href', bad ? '#i-x' : '#i-check');
    $('toast').classList.add('on');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => $('toast').classList.remove('on'), 1600);
  }

  async function copyText(text, trigger, message) {
    let copied = false;
    try {
      await navigator.clipboard.writeText(text);
      copied = true;
    } catch {
      // The clipboard API needs permission; the old copy command does not.
    }
    if (!copied) {
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
      const focused = document.activeElement;
      document.body.appendChild(area);
      area.select();
      try {
        copied = document.execCommand('copy') === true;
      } catch {
        // Nothing left to try.
      }
      area.remove();
      if (focused && focused !== document.body) focused.focus({ preventScroll: true });
    }
    // A copy that did not happen must not say it did: the player would paste something else.
    if (!copied) toast('复制失败，请手动复制', { bad: true });
    else if (trigger && trigger.classList.contains('ibtn')) tick(trigger);
    else toast(message || '已复制');
  }

  function tick(button) {
    const use = button.querySelector('use');
    use.setAttribute('href', '#i-check');
    button.classList.add('done');
    clearTimeout(button.tickTimer);
    button.tickTimer = setTimeout(() => {
      use.setAttribute('href', '#i-copy');
      button.classList.remove('done');
    }, 1300);
  }

  // ---- native window ---------------------------------------------------------------------------------------------

  function applyNative() {
    const on = !!S.native;
    if (on === nativeOn) return;
    nativeOn = on;
    document.body.classList.toggle('native', on);
    $('winctl').classList.toggle('hidden', !on);
  }

  // ---- wiring ----------------------------------------------------------------------------------------------------

  function bind(id, event, handler) {
    $(id).addEventListener(event, handler);
  }

  bind('btnCreate', 'click', createRoom);
  bind('btnJoin', 'click', () => joinRoom());
  bind('recent', 'click', (e) => {
    const c = e.target.closest('[data-c]');
    if (c) joinRoom(c.dataset.c);
  });
  bind('nick', 'input', () => {
    nickTouched = true;
    if (view === 'pHome') stageSet('home', { nick: $('nick').value || '我' });
  });
  bind('codeIn', 'input', formatCode);
  bind('codeIn', 'paste', pasteCode);
  bind('codeIn', 'keydown', (e) => {
    if (e.key === 'Enter' && !$('btnJoin').disabled) joinRoom();
  });
  bind('codeIn', 'focus', () => $('codeEntry').classList.add('focus'));
  bind('codeIn', 'blur', () => $('codeEntry').classList.remove('focus'));
  bind('codeEntry', 'click', () => $('codeIn').focus());
  bind('members', 'animationend', endEntry);
  bind('members', 'animationcancel', endEntry);
  bind('codeEntry', 'animationend', (e) => {
    if (e.animationName === 'shake') $('codeEntry').classList.remove('shake');
  });

  for (const id of ['mirrorsSetup', 'mirrorsSettings']) {
    bind(id, 'click', (e) => {
      const row = e.target.closest('[data-m]');
      if (row) chooseMirror(row.dataset.m);
    });
    bind(id, 'keydown', (e) => {
      const row = e.target.closest('[data-m]');
      if (row && (e.key === 'Enter' || e.key === ' ')) {
        e.preventDefault();
        chooseMirror(row.dataset.m);
      }
    });
  }
  bind('btnProbe', 'click', probeMirrors);
  bind('btnProbe2', 'click', probeMirrors);
  bind('btnRetry', 'click', retryDownload);
  bind('btnReinstall', 'click', reinstall);

  async function leaveRoom() {
    try {
      await api('/api/leave', {});
    } catch {
      return;
    }
    setErr('homeErr', '');
    await refresh();
    toast('已退出房间');
  }
  const copyCode = (e) => copyText(S ? S.code : '', e.currentTarget, '房间码已复制');
  bind('btnLeave', 'click', leaveRoom);
  bind('btnCopyCode', 'click', copyCode);
  document.querySelector('.room-bar [data-act="leave"]').addEventListener('click', leaveRoom);
  document.querySelector('.room-bar [data-act="copy-code"]').addEventListener('click', copyCode);
  bind('btnInvite', 'click', (e) =>
    copyText(`来联机！打开 Tavrin 星桥舱，输入房间码 ${S ? S.code : ''}`, e.currentTarget, '邀请已复制，发给朋友吧'));
  bind('btnCopyIP', 'click', (e) => {
    if (S && S.my_ip) copyText(S.my_ip, e.currentTarget);
  });
  bind('seg', 'click', (e) => {
    const b = e.target.closest('button[data-g]');
    if (b) selectGuideTab(b);
  });
  new ResizeObserver(placeThumb).observe($('seg'));

  bind('btnSettings', 'click', openSettings);
  function openLog() {
    renderLog();
    openDrawer('dLog');
  }
  bind('btnLog', 'click', openLog);
  bind('btnHomeLog', 'click', openLog);
  bind('btnCopyLog', 'click', (e) => {
    const notes = (S && S.notes) || [];
    const logs = (S && S.logs) || [];
    copyText(notes.concat([''], logs).join('\n'), e.currentTarget);
  });
  bind('sSave', 'click', saveSettings);
  bind('btnNodeCheck', 'click', checkNodes);
  bind('btnNodeUse', 'click', useNodes);
  bind('scrim', 'click', closeDrawers);
  for (const el of document.querySelectorAll('[data-close]')) el.addEventListener('click', closeDrawers);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeDrawers();
  });

  bind('wcMin', 'click', () => winOp('min'));
  bind('wcClose', 'click', () => winOp('close'));
  document.querySelector('.topbar').addEventListener('mousedown', (e) => {
    if (!nativeOn || e.button !== 0 || e.target.closest('button, a, input, textarea, select, label')) return;
    e.preventDefault();
    winOp('drag');
  });
  document.addEventListener('contextmenu', (e) => {
    if (nativeOn && !e.target.closest('input, textarea, #log')) e.preventDefault();
  });
  // Hidden for good (closed or unloaded, not merely minimised): the program may end soon.
  window.addEventListener('pagehide', sayBye);

  formatCode();
  obtainKey().then(poll);
})();
