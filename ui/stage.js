/* Stage: the animated network picture on the left of the page.
 *
 * The controller (app.js) calls Stage.set(mode, data) whenever the status
 * changes; everything else happens here, on every animation frame. Status
 * polls arrive every couple of seconds, so nodes never jump to new places:
 * each one eases towards the target its scene gives it, which turns the
 * discrete polls into one continuous picture.
 */
(function () {
  'use strict';

  /* ---------- Constants ---------- */

  // Same values as the page's design tokens in app.css.
  const INK = '#12101f';
  const TEXT = '#eceaf7';
  const MUTED = '#8e8aa8';
  const VIOLET = '#9a8cff';
  const TEAL = '#67e8c9';
  const AMBER = '#ffb86b';
  const ROSE = '#ff7a8a';

  const UI_FONT = '"Segoe UI Variable Text", "Microsoft YaHei UI", "PingFang SC", "Noto Sans CJK SC", sans-serif';
  const NUM_FONT = '"BSC", "Bahnschrift", sans-serif';
  const LABEL_FONT = '500 13px ' + UI_FONT;
  const SUB_FONT = '500 12.5px ' + NUM_FONT;
  const PILL_FONT = '600 12px ' + NUM_FONT;

  const RELAYED = '中转';
  const TAU = Math.PI * 2;
  const MIB = 1048576;

  const DASH_NONE = [];
  const DASH_FINE = [2, 6];
  const DASH_SEAT = [3, 4];
  const DASH_RELAY = [5, 5];

  // Later kinds are drawn on top: the user always stays in front.
  const KIND_ORDER = ['seat', 'hub', 'mirror', 'peer', 'core', 'me'];

  /* ---------- Canvas and scene state ---------- */

  const canvas = document.getElementById('net');
  const ctx = canvas.getContext('2d');
  const motionQuery = window.matchMedia('(prefers-reduced-motion: reduce)');

  let W = 0;
  let H = 0;
  let dpr = 1;
  let mode = 'home';
  let data = {};
  let T = 0;          // seconds of animation; advances by the capped step only
  let M = 0;          // like T, but stands still while reduced motion is asked for
  let reduced = motionQuery.matches;
  let cx = 0;         // scene centre and radius of the frame being drawn
  let cy = 0;
  let R = 0;
  let lastNow = 0;    // rAF timestamp of the previous frame, 0 after a (re)start
  let rafId = 0;

  /* ---------- Node bookkeeping ---------- */

  const nodes = new Map();

  // Returns the node with this id, alive for this frame and heading for
  // (tx, ty); a new node starts there, invisible and small, and grows in.
  function node(id, kind, tx, ty, r) {
    let n = nodes.get(id);
    if (!n) {
      n = {
        id, kind, x: tx, y: ty, tx, ty, a: 0, s: 0.4, born: T, alive: true, r,
        ring: TEXT, letter: '', label: '', sub: '', labelAlpha: 1,
        active: false, fail: false, p: 0, done: false,
      };
      nodes.set(id, n);
    }
    n.alive = true;
    n.tx = tx;
    n.ty = ty;
    n.r = r;
    return n;
  }

  function setTexts(n, name, sub) {
    if (n.label !== name) {
      n.label = name;
      n.letter = initial(name);
    }
    n.sub = sub;
  }

  // Frame-rate independent: the same share of the distance is covered per
  // second whatever the refresh rate.
  function easeNodes(dt) {
    const k = 1 - Math.pow(0.0015, dt);
    for (const n of nodes.values()) {
      n.x += (n.tx - n.x) * k;
      n.y += (n.ty - n.y) * k;
      n.a += ((n.alive ? 1 : 0) - n.a) * Math.min(1, 1.4 * k);
      n.s += ((n.alive ? 1 : 0.6) - n.s) * Math.min(1, 1.2 * k);
      if (!n.alive && n.a < 0.02) nodes.delete(n.id);
    }
  }

  /* ---------- Packet phases ---------- */

  // Link key -> phases in [0, 1), one per packet. Kept between frames so the
  // packets keep flowing smoothly while the status is re-sent.
  const flows = new Map();

  function flow(key, count, duration, dt) {
    let phases = flows.get(key);
    if (!phases || phases.length !== count) {
      phases = [];
      for (let i = 0; i < count; i++) phases.push(i / count);
      flows.set(key, phases);
    }
    if (!reduced) {
      const step = dt / duration;
      for (let i = 0; i < count; i++) phases[i] = (phases[i] + step) % 1;
    }
    return phases;
  }

  /* ---------- Easing curves and small helpers ---------- */

  // Ease-out with an overshoot of 1.7: new members pop in slightly too big.
  function backOut(t) {
    const s = 1.7, u = t - 1;
    return 1 + (s + 1) * u * u * u + s * u * u;
  }

  function cubicOut(t) {
    const u = 1 - t;
    return 1 - u * u * u;
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function initial(name) {
    const s = String(name || '').trim();
    return s ? String.fromCodePoint(s.codePointAt(0)).toUpperCase() : '?';
  }

  // "3.45 ms" -> 3.45, "<1 ms" -> 1; unknown latencies count as 60 ms.
  function latencyMs(text) {
    const m = /\d+(?:\.\d+)?/.exec(String(text || ''));
    return m ? parseFloat(m[0]) : 60;
  }

  // A link between two node centres with gaps at both ends, so lines stop
  // short of discs and labels. The start gap grows by `gapDown` the more the
  // link points downwards, because that is where the start node's label is.
  // Fills the shared `seg`; false when the nodes are too close for a line.
  const seg = { x1: 0, y1: 0, x2: 0, y2: 0 };

  function trimLink(ax, ay, bx, by, gap, gapDown, endGap) {
    const dx = bx - ax, dy = by - ay;
    const len = Math.hypot(dx, dy);
    if (len < 1) return false;
    const ux = dx / len, uy = dy / len;
    const start = gap + gapDown * Math.max(0, uy);
    if (len - start - endGap < 2) return false;
    seg.x1 = ax + ux * start;
    seg.y1 = ay + uy * start;
    seg.x2 = bx - ux * endGap;
    seg.y2 = by - uy * endGap;
    return true;
  }

  /* ---------- Drawing primitives ---------- */

  function circlePath(x, y, r) {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, TAU);
  }

  function linePath(x1, y1, x2, y2) {
    ctx.beginPath();
    ctx.moveTo(x1, y1);
    ctx.lineTo(x2, y2);
  }

  function fillPath(style, alpha) {
    ctx.fillStyle = style;
    ctx.globalAlpha = alpha;
    ctx.fill();
  }

  // Every stroke sets its own dash, so no dash leaks into the next stroke.
  // `speed` moves the dashes along the path, in px/s towards its end.
  function strokePath(style, width, alpha, dash, speed) {
    ctx.strokeStyle = style;
    ctx.lineWidth = width;
    ctx.globalAlpha = alpha;
    ctx.setLineDash(dash || DASH_NONE);
    ctx.lineDashOffset = dash && speed ? -((speed * M) % (dash[0] + dash[1])) : 0;
    ctx.stroke();
  }

  // A packet's glow looks the same every time for a colour and size, so it is
  // painted once into a small canvas of its own and stamped from there: a new
  // gradient for every packet in every frame took a quarter of the frame's
  // script, and more again to rasterise.
  const glows = new Map();

  function glowSprite(color, r) {
    const key = color + r + '@' + dpr;
    let sprite = glows.get(key);
    if (!sprite) {
      const reach = 4 * r * dpr;
      const half = Math.ceil(reach) + 1;
      const image = document.createElement('canvas');
      image.width = image.height = 2 * half;
      const g = image.getContext('2d');
      const grad = g.createRadialGradient(half, half, 0, half, half, reach);
      grad.addColorStop(0, color);
      grad.addColorStop(0.25, color + '88');
      grad.addColorStop(1, color + '00');
      g.fillStyle = grad;
      g.beginPath();
      g.arc(half, half, reach, 0, TAU);
      g.fill();
      sprite = { image, half: half / dpr };
      glows.set(key, sprite);
    }
    return sprite;
  }

  function glowDot(x, y, r, color, alpha) {
    if (!(alpha > 0)) return;
    const { image, half } = glowSprite(color, r);
    ctx.globalAlpha = alpha;
    ctx.drawImage(image, x - half, y - half, 2 * half, 2 * half);
    circlePath(x, y, 0.55 * r);
    fillPath('#fff', 0.9 * alpha);
  }

  function pill(x, y, text, color, alpha) {
    ctx.font = PILL_FONT;
    const w = ctx.measureText(text).width + 14;
    ctx.beginPath();
    ctx.roundRect(x - w / 2, y - 10, w, 20, 10);
    fillPath('#1a1730', alpha);
    strokePath(color + '55', 1, alpha);
    ctx.fillStyle = color;
    ctx.fillText(text, x, y + 0.5);
  }

  /* ---------- Background ---------- */

  // The background only changes with the canvas size, the scene centre and
  // the slow breathing of the glow, so it is painted into a canvas of its own
  // and copied onto the stage every frame: rasterising the full-size gradient
  // and the dot grid sixty times a second cost more than the rest of the
  // picture. The breathing moves the glow's radius in steps of GLOW_STEP px,
  // which changes no pixel by a whole level of its colour but repaints the
  // copy only a few times a second.
  const GLOW_STEP = 8;
  const back = document.createElement('canvas');
  const backCtx = back.getContext('2d');
  const painted = { W: 0, H: 0, dpr: 0, cx: 0, cy: 0, radius: 0 };

  function drawBackground() {
    const far = Math.max(W, H);
    const rest = 0.7 * far;
    const swell = reduced ? 0 : 0.06 * rest * Math.sin(0.6 * M);
    const radius = rest + Math.round(swell / GLOW_STEP) * GLOW_STEP;
    const p = painted;
    if (p.W !== W || p.H !== H || p.dpr !== dpr || p.cx !== cx || p.cy !== cy || p.radius !== radius) {
      paintBackground(backCtx, far, radius);
      Object.assign(p, { W, H, dpr, cx, cy, radius });
    }
    ctx.globalAlpha = 1;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(back, 0, 0);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }

  function paintBackground(g, far, radius) {
    if (back.width !== canvas.width || back.height !== canvas.height) {
      back.width = canvas.width;
      back.height = canvas.height;
    }
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.globalAlpha = 1;
    g.fillStyle = INK;
    g.fillRect(0, 0, W, H);

    const glow = g.createRadialGradient(cx, cy, 0, cx, cy, radius);
    glow.addColorStop(0, 'rgba(108,92,231,.20)');
    glow.addColorStop(0.45, 'rgba(108,92,231,.05)');
    glow.addColorStop(1, 'rgba(108,92,231,0)');
    g.fillStyle = glow;
    g.fillRect(0, 0, W, H);

    drawDotGrid(g, far);
  }

  // The grid fades out with the distance from the scene centre; dots too
  // faint to see are not drawn at all.
  function drawDotGrid(g, far) {
    g.fillStyle = '#fff';
    for (let y = 14; y < H; y += 28) {
      for (let x = 14; x < W; x += 28) {
        const o = 0.16 - 0.22 * Math.hypot(x - cx, y - cy) / far;
        if (o < 0.01) continue;
        g.globalAlpha = o;
        g.fillRect(x, y, 1.5, 1.5);
      }
    }
  }

  /* ---------- Home scene ---------- */

  function homeScene() {
    const me = node('me', 'me', cx, cy, 38);
    setTexts(me, String(data.nick || '').trim() || '我', '');

    circlePath(cx, cy, R);
    strokePath('#fff', 1, 0.07, DASH_FINE);

    const turn = 0.06 * M;
    for (let i = 0; i < 5; i++) {
      const ang = -Math.PI / 2 + TAU * i / 5 + turn;
      node('seat' + i, 'seat', cx + R * Math.cos(ang), cy + R * Math.sin(ang), 20);
    }

    if (!reduced) drawRadar(me);
  }

  // Two rings sweeping out from the user, half a period apart.
  function drawRadar(me) {
    for (let j = 0; j < 2; j++) {
      const q = (0.35 * M + j / 2) % 1;
      circlePath(me.x, me.y, 40 + (R - 40) * q);
      strokePath(VIOLET, 1.2, 0.25 * (1 - q) * me.a);
    }
  }

  /* ---------- Room scene ---------- */

  // Where the user meets the public node; relayed links start along it.
  const meet = { x1: 0, y1: 0, x2: 0, y2: 0 };

  function roomScene(dt) {
    const myIP = String(data.myIP || '');
    const me = node('me', 'me', cx, cy, 38);
    setTexts(me, String(data.nick || '').trim() || '我', myIP || '分配中…');

    const hub = node('hub', 'hub', cx + 0.7 * R, cy - 0.98 * R, 11);
    setTexts(hub, '公共节点', '');
    hub.labelAlpha = 0.7;

    // The meeting line: from just above the user's disc to below the hub.
    meet.x1 = me.x + 0.12 * (hub.x - me.x);
    meet.y1 = me.y - 38;
    meet.x2 = hub.x - 6;
    meet.y2 = hub.y + 12;
    linePath(meet.x1, meet.y1, meet.x2, meet.y2);
    strokePath('#fff', 1, 0.14 * hub.a, DASH_FINE, 10);

    if (!myIP && !reduced) drawWaitingRings(me);

    const peers = Array.isArray(data.peers) ? data.peers : [];
    const n = peers.length;
    const span = Math.min(1.55 * Math.PI, 0.95 * (n - 1));
    for (let i = 0; i < n; i++) {
      const p = peers[i] || {};
      const key = p.key != null ? String(p.key) : p.name + '|' + p.ip;
      const ang = Math.PI / 2 + (n === 1 ? 0 : -span / 2 + span * i / (n - 1));
      const peer = node('peer:' + key, 'peer', cx + 1.05 * R * Math.cos(ang), cy + 0.9 * R * Math.sin(ang), 28);
      const relayed = p.route === RELAYED;
      peer.ring = relayed ? AMBER : TEAL;
      setTexts(peer, String(p.name || '').trim() || '未命名', String(p.ip || ''));

      const la = Math.min(peer.a, me.a);
      const duration = Math.min(3.2, 0.7 + latencyMs(p.latency) / 70);
      const latency = String(p.latency || '').trim();
      const label = latency === '-' ? '' : latency;
      if (relayed) {
        let side = Math.sign(peer.tx - cx);
        if (Math.abs(peer.tx - cx) < 12) side = i % 2 ? -1 : 1;
        relayedLink(key, hub, peer, side, la, 2 * duration, label, dt);
      } else {
        directLink(key, me, peer, la, duration, label, dt);
      }
    }
  }

  // Amber rings pulsing out from the user while no address has arrived.
  function drawWaitingRings(me) {
    for (let j = 0; j < 3; j++) {
      const q = (M / 2 + j / 3) % 1;
      circlePath(me.x, me.y, 40 + 70 * q);
      strokePath(AMBER, 1.2, 0.35 * (1 - q) * me.a);
    }
  }

  function directLink(key, me, peer, la, duration, label, dt) {
    if (!trimLink(me.x, me.y, peer.x, peer.y, 42, 46, 32)) return;
    const { x1, y1, x2, y2 } = seg;
    linePath(x1, y1, x2, y2);
    strokePath(TEAL, 1.6, 0.45 * la);

    // Packets both ways, as a conversation; each fades at the line's ends.
    const phases = flow('p2p:' + key, 3, duration, dt);
    for (let i = 0; i < phases.length; i++) {
      const ph = phases[i];
      const t = i % 2 ? 1 - ph : ph;
      glowDot(x1 + (x2 - x1) * t, y1 + (y2 - y1) * t, 2.4, TEAL, la * Math.sin(Math.PI * ph));
    }
    if (label) pill((x1 + x2) / 2, (y1 + y2) / 2, label, TEAL, la);
  }

  // A relayed member talks through the public node: up the meeting line to
  // the hub, then along a wide curve down to the member on its side.
  function relayedLink(key, hub, peer, side, la, duration, label, dt) {
    const { x1: sx, y1: sy, x2: hx, y2: hy } = meet;
    linePath(sx, sy, hx, hy);
    strokePath(AMBER, 1.4, 0.35 * la, DASH_RELAY, -16);

    const x0 = hub.x + 14 * side, y0 = hub.y;
    const qx = cx + 1.6 * R * side, qy = (hub.y + peer.y) / 2 - 0.1 * R;
    const x2 = peer.x, y2 = peer.y - 32;
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    ctx.quadraticCurveTo(qx, qy, x2, y2);
    strokePath(AMBER, 1.4, 0.4 * la, DASH_RELAY, 16);

    // The share of each packet's trip spent on the straight part; the
    // control polygon stands in for the curve's length.
    const segLen = Math.hypot(hx - sx, hy - sy);
    const curveLen = Math.hypot(qx - x0, qy - y0) + Math.hypot(x2 - qx, y2 - qy);
    const share = segLen / (segLen + curveLen || 1);

    const phases = flow('relay:' + key, 3, duration, dt);
    for (let i = 0; i < phases.length; i++) {
      const ph = phases[i];
      if (ph < share) {
        const t = ph / share;
        glowDot(sx + (hx - sx) * t, sy + (hy - sy) * t, 2.2, AMBER, 0.9 * la);
      } else {
        const t = (ph - share) / (1 - share), u = 1 - t;
        glowDot(u * u * x0 + 2 * u * t * qx + t * t * x2,
          u * u * y0 + 2 * u * t * qy + t * t * y2, 2.2, AMBER, 0.9 * la);
      }
    }
    if (label) pill(0.25 * x0 + 0.5 * qx + 0.25 * x2, 0.25 * y0 + 0.5 * qy + 0.25 * y2, label, AMBER, la);
  }

  /* ---------- Setup scene ---------- */

  function setupScene(dt) {
    const core = node('core', 'core', cx, cy, 34);
    setTexts(core, '联机内核', String(data.version || ''));
    const pct = Number(data.pct);
    core.p = Number.isFinite(pct) ? clamp(pct / 100, 0, 1) : 0;
    core.done = data.state === 'done';

    const mirrors = Array.isArray(data.mirrors) ? data.mirrors : [];
    const activeNames = Array.isArray(data.activeNames) ? data.activeNames : [];
    const downloading = data.state === 'downloading';
    let activeCount = 0;
    for (const m of mirrors) if (downloading && m && activeNames.includes(m.name)) activeCount++;

    // Packets speed up and multiply with each active mirror's share of the speed.
    const mbps = (Number(data.speed) || 0) / MIB / Math.max(1, activeCount);
    const packets = clamp(Math.round(2 + mbps), 2, 7);
    const duration = Math.max(0.45, 1.6 - 0.15 * mbps);

    const count = mirrors.length;
    for (let i = 0; i < count; i++) {
      const m = mirrors[i] || {};
      const ang = -Math.PI / 2 + TAU * i / count;
      const mirror = node('m:' + m.id, 'mirror', cx + 1.1 * R * Math.cos(ang), cy + 0.9 * R * Math.sin(ang), 16);
      const probe = m.probe || null;
      const state = probe ? probe.state : '';
      mirror.active = downloading && activeNames.includes(m.name);
      mirror.fail = state === 'fail';
      mirror.ring = mirror.active ? VIOLET
        : mirror.fail ? 'rgba(255,122,138,.55)'
          : state === 'ok' ? TEAL : 'rgba(255,255,255,.22)';
      mirror.labelAlpha = mirror.fail ? 0.55 : 1;
      setTexts(mirror, String(m.name || ''), probeText(probe));
      mirrorLink(m.id, mirror, core, state, probe, packets, duration, dt);
    }
  }

  function probeText(probe) {
    if (!probe) return '';
    if (probe.state === 'ok') return (probe.ms || 0) + ' ms';
    if (probe.state === 'fail') return String(probe.err || '') || '失败';
    if (probe.state === 'testing') return '测速中';
    return '';
  }

  function mirrorLink(id, mirror, core, state, probe, packets, duration, dt) {
    if (!mirror.active && !probe) return;
    if (!trimLink(mirror.x, mirror.y, core.x, core.y, 20, 40, 48)) return;
    const { x1, y1, x2, y2 } = seg;
    const la = Math.min(mirror.a, core.a);
    linePath(x1, y1, x2, y2);
    if (mirror.active) {
      strokePath(VIOLET, 2, 0.55 * la);
      const phases = flow('dl:' + id, packets, duration, dt);
      for (let i = 0; i < phases.length; i++) {
        const t = phases[i];
        glowDot(x1 + (x2 - x1) * t, y1 + (y2 - y1) * t, 2.6, VIOLET, la);
      }
    } else if (state === 'testing') {
      strokePath('#fff', 1, 0.25 * la, DASH_FINE, 30);
    } else if (state === 'ok') {
      strokePath(TEAL, clamp((Number(probe.kbps) || 0) / 400, 1, 3), 0.3 * la);
    } else if (state === 'fail') {
      strokePath(ROSE, 1, 0.18 * la, DASH_FINE);
    }
  }

  /* ---------- Node shapes ---------- */

  function drawNode(n) {
    let r = Math.max(0.5, n.r * n.s);
    switch (n.kind) {
      case 'me': drawMe(n, r); break;
      case 'peer': r = drawPeer(n, r); break;
      case 'hub': drawHub(n, r); break;
      case 'seat': drawSeat(n, r); break;
      case 'mirror': drawMirror(n, r); break;
      case 'core': drawCore(n, r); break;
    }
    drawLabels(n, r);
  }

  // The letter is set at the node's base size and scaled while the node
  // grows in or pops: a new font size in every frame of that growth had the
  // browser resolve the font again each time, which made those frames
  // several times as expensive as the ones after.
  function drawLetter(n, r, color) {
    ctx.font = '600 ' + (0.62 * n.r).toFixed(1) + 'px ' + UI_FONT;
    ctx.fillStyle = color;
    ctx.globalAlpha = n.a;
    const k = r / n.r;
    if (k === 1) {
      ctx.fillText(n.letter, n.x, n.y + 0.04 * r);
      return;
    }
    ctx.translate(n.x, n.y);
    ctx.scale(k, k);
    ctx.fillText(n.letter, 0, 0.04 * n.r);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  }

  function drawMe(n, r) {
    const glow = ctx.createRadialGradient(n.x, n.y, 0, n.x, n.y, 2.6 * r);
    glow.addColorStop(0.2 / 2.6, 'rgba(154,140,255,.35)');
    glow.addColorStop(1, 'rgba(154,140,255,0)');
    circlePath(n.x, n.y, 2.6 * r);
    fillPath(glow, n.a);

    const body = ctx.createLinearGradient(0, n.y - r, 0, n.y + r);
    body.addColorStop(0, '#b3a8ff');
    body.addColorStop(1, '#7a69f0');
    circlePath(n.x, n.y, r);
    fillPath(body, n.a);
    strokePath('rgba(255,255,255,.35)', 1.5, n.a);
    drawLetter(n, r, '#16112e');
  }

  // Returns the radius actually drawn, which overshoots while popping in.
  function drawPeer(n, r) {
    const age = T - n.born;
    // backOut(0) is 0 up to rounding, which can dip below zero; arc() rejects that.
    if (age < 0.5) r = Math.max(0.5, r * backOut(age / 0.5));
    if (age < 1.4 && !reduced) {
      const q = age / 1.4;
      circlePath(n.x, n.y, r + 46 * cubicOut(q));
      strokePath(n.ring, 1.5, 0.7 * (1 - q) * n.a);
    }
    circlePath(n.x, n.y, r);
    fillPath('#211d3a', n.a);
    strokePath(n.ring, 1.6, n.a);
    drawLetter(n, r, TEXT);
    return r;
  }

  // A diamond: a rounded square turned by 45 degrees.
  function drawHub(n, r) {
    const half = 0.85 * r;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.translate(n.x, n.y);
    ctx.rotate(Math.PI / 4);
    ctx.beginPath();
    ctx.roundRect(-half, -half, 2 * half, 2 * half, 4);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    fillPath('#1e1a36', n.a);
    strokePath(AMBER, 1.4, 0.5 * n.a);
    circlePath(n.x, n.y, 3);
    fillPath(AMBER, n.a);
  }

  function drawSeat(n, r) {
    circlePath(n.x, n.y, r);
    strokePath('#fff', 1.2, 0.16 * n.a, DASH_SEAT);
  }

  function drawMirror(n, r) {
    circlePath(n.x, n.y, r);
    fillPath('#1c1934', n.a);
    strokePath(n.ring, n.active ? 2 : 1.5, n.a);
    if (n.fail) {
      const d = 0.3 * r;
      ctx.beginPath();
      ctx.moveTo(n.x - d, n.y - d);
      ctx.lineTo(n.x + d, n.y + d);
      ctx.moveTo(n.x + d, n.y - d);
      ctx.lineTo(n.x - d, n.y + d);
      strokePath(ROSE, 1.6, n.a);
    } else {
      circlePath(n.x, n.y, 0.19 * r);
      fillPath(n.ring, n.a);
    }
  }

  function drawCore(n, r) {
    circlePath(n.x, n.y, r);
    fillPath('#1c1934', n.a);

    const ringR = r + 8;
    circlePath(n.x, n.y, ringR);
    strokePath('#fff', 4, 0.08 * n.a);
    ctx.lineCap = 'round';
    if (n.p > 0) {
      ctx.beginPath();
      ctx.arc(n.x, n.y, ringR, -Math.PI / 2, -Math.PI / 2 + TAU * n.p);
      strokePath(n.done ? TEAL : VIOLET, 4, n.a);
    }
    if (n.done) drawTick(n, r);
    else drawArrow(n, r);
    ctx.lineCap = 'butt';
  }

  function drawArrow(n, r) {
    const y = n.y + (reduced ? 0 : 2.5 * Math.sin(3 * M));
    const s = r / 34;
    ctx.beginPath();
    ctx.moveTo(n.x, y - 11 * s);
    ctx.lineTo(n.x, y + 9 * s);
    ctx.moveTo(n.x - 8 * s, y + 1 * s);
    ctx.lineTo(n.x, y + 9 * s);
    ctx.lineTo(n.x + 8 * s, y + 1 * s);
    strokePath(VIOLET, 2.6, n.a);
  }

  function drawTick(n, r) {
    const s = r / 34;
    ctx.beginPath();
    ctx.moveTo(n.x - 11 * s, n.y + 1 * s);
    ctx.lineTo(n.x - 3 * s, n.y + 9 * s);
    ctx.lineTo(n.x + 12 * s, n.y - 8 * s);
    strokePath(TEAL, 2.8, n.a);
  }

  function drawLabels(n, r) {
    if (n.label) {
      ctx.font = LABEL_FONT;
      ctx.fillStyle = n.kind === 'mirror' ? MUTED : TEXT;
      ctx.globalAlpha = n.a * n.labelAlpha;
      ctx.fillText(n.label, n.x, n.y + r + 18);
    }
    if (n.sub) {
      ctx.font = SUB_FONT;
      ctx.fillStyle = MUTED;
      ctx.globalAlpha = n.a;
      ctx.fillText(n.sub, n.x, n.y + r + 36);
    }
  }

  /* ---------- Loop ---------- */

  function measure() {
    const w = canvas.clientWidth, h = canvas.clientHeight;
    const ratio = Math.min(2, window.devicePixelRatio || 1);
    if (w === W && h === H && ratio === dpr) return;
    W = w;
    H = h;
    dpr = ratio;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }

  function draw(dt) {
    // Reset the state a frame that failed half-way may have left behind.
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.lineCap = 'butt';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';

    const room = mode === 'room';
    cx = W * (room ? 0.54 : 0.5);
    cy = H * (room ? 0.53 : 0.5);
    R = Math.min(0.3 * W, 0.34 * H);

    drawBackground();
    for (const n of nodes.values()) n.alive = false;
    if (mode === 'home') homeScene();
    else if (room) roomScene(dt);
    else setupScene(dt);
    easeNodes(dt);
    for (const kind of KIND_ORDER) {
      for (const n of nodes.values()) if (n.kind === kind) drawNode(n);
    }
  }

  function frame(now) {
    rafId = 0;
    // A hidden page does no work at all; visibilitychange restarts the loop.
    if (document.hidden) return;
    rafId = requestAnimationFrame(frame);

    const dt = lastNow ? Math.min(0.05, (now - lastNow) / 1000) : 0;
    lastNow = now;
    T += dt;
    if (!reduced) M += dt;

    // Narrow windows hide the stage: keep re-reading the size, draw nothing.
    if (!W || !H || Math.min(2, window.devicePixelRatio || 1) !== dpr) measure();
    if (!W || !H) return;
    try {
      draw(dt);
    } catch (err) {
      console.error('stage frame failed', err);
    }
  }

  function start() {
    if (rafId || document.hidden) return;
    lastNow = 0;
    rafId = requestAnimationFrame(frame);
  }

  function set(newMode, newData) {
    const m = newMode === 'home' || newMode === 'room' ? newMode : 'setup';
    if (m !== mode) {
      for (const n of nodes.values()) {
        if (n.id === 'me') continue;
        // With the stage hidden there is nothing to watch drift away.
        if (!W || !H) {
          nodes.delete(n.id);
        } else {
          n.tx = W / 2;
          n.ty = H / 2;
        }
      }
      flows.clear();
      mode = m;
    }
    data = newData || {};
  }

  motionQuery.addEventListener('change', (e) => { reduced = e.matches; });
  document.addEventListener('visibilitychange', start);
  new ResizeObserver(measure).observe(canvas);
  // No size is read here: that would force the page's first layout while it
  // is still loading, before the controller has sent its first status poll.
  // The first frame reads it, as every frame does while the size is 0.
  start();

  window.Stage = { set };
})();
