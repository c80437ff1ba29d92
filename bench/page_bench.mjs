// What the page costs in the browser: the stage's script time per frame, the browser's CPU while
// a room just sits there, how soon the first pane shows, and how much of the document a status poll
// with nothing new touches. It drives the real release program with the tests' fake core through
// the browser tests' support module (Debian's Chromium, headless, software rendering).
//
//   node bench/page_bench.mjs [BUILD_DIR]      (default build/release; run by make bench)
//
// The room is scripted: every /api/status reply of the real program is passed through with eight
// members added, so the figures need no real cores. The program itself is left as it ships.

import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { cpus } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(process.argv[2] || path.join(root, 'build', 'release'));
process.env.TAVRIN_BINARY = path.join(buildDir, 'tavrin');
process.env.TAVRIN_FAKES_DIR = path.join(buildDir, 'tests', 'fakes');

const {
  api, keyedPageUrl, launchBrowser, median, newContext, shownPane, startProgram, status, waitFor,
} = await import(path.join(root, 'tests', 'e2e', 'support', 'index.mjs'));

const STAGE_FRAMES = 300;
const IDLE_SECONDS = 10;
const LOADS = 10;
const POLLS = 20;
// The window both window kinds open with; motion on, as a user without the reduced-motion
// setting sees it.
const contextOptions = { reducedMotion: 'no-preference', viewport: { width: 1080, height: 700 } };

// ---- the scripted room ---------------------------------------------------------------------------

const MY_IP = '10.126.126.1';
const MEMBERS = [
  ['阿狸', '直连', '3.45 ms'],
  ['Bob', '中转', '92.10 ms'],
  ['cat', '直连', '<1 ms'],
  ['丹尼', '中转', '210.5 ms'],
  ['Eve', '直连', '-'],
  ['风', '直连', '48 ms'],
  ['Gus', '中转', '130 ms'],
  ['豪', '直连', '12 ms'],
].map(([name, route, latency], i) => ({ name, ip: `10.126.126.${i + 2}`, route, latency, self: false }));

// Passes the program's own status through as a running room with eight members; only the uptime
// changes from poll to poll, as it does in a real room with a steady member table.
async function scriptRoom(page) {
  const started = Date.now();
  // `changed` makes one member's latency differ, to show the mutation count sees a change.
  const room = { replies: 0, changed: false };
  await page.route('**/api/status', async (route) => {
    const response = await route.fetch();
    const real = await response.json();
    const json = {
      ...real,
      running: true,
      code: 'HJKMNP',
      host: true,
      my_ip: MY_IP,
      error: '',
      uptime: Math.floor((Date.now() - started) / 1000),
      peers: [{ name: real.settings?.nickname || '', ip: MY_IP, route: '', latency: '', self: true },
        ...MEMBERS.map((m, i) => (room.changed && i === 0 ? { ...m, latency: '4.10 ms' } : m))],
    };
    await route.fulfill({ response, json });
    room.replies += 1;
  });
  return room;
}

// ---- measuring inside the page ---------------------------------------------------------------------

// Times every animation-frame callback (the stage's frame is the page's only one) before any of
// the page's scripts runs.
const FRAME_TIMER = `
  window.__frameMs = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => raf((now) => {
    const start = performance.now();
    try {
      callback(now);
    } finally {
      window.__frameMs.push(performance.now() - start);
    }
  });
`;

// Notes the moment the first pane loses the class "out", and when the main thread is done with the
// frame that shows it (a message posted from that frame's animation callback runs after its style,
// layout and paint); the page's clock starts at navigation. The result comes out as a console
// message: asking the page for it while it loads would run the driver's own scripts in between.
const FIRST_PANE_MARK = 'tavrin-bench-first-pane ';
const FIRST_PANE = `
  new MutationObserver((records, observer) => {
    for (const id of ['pSetup', 'pHome', 'pRoom']) {
      const pane = document.getElementById(id);
      if (pane && !pane.classList.contains('out')) {
        const shown = { id, at: performance.now(), painted: 0 };
        observer.disconnect();
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            shown.painted = performance.now();
            console.debug('${FIRST_PANE_MARK}' + JSON.stringify(shown));
          };
          channel.port2.postMessage(0);
        });
        return;
      }
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
`;

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
}

const frameCount = (page) => page.evaluate(() => window.__frameMs.length);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function openRoom(browser) {
  const context = await newContext(browser, contextOptions);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.addInitScript(FRAME_TIMER);
  const room = await scriptRoom(page);
  await page.goto(keyedPageUrl());
  await shownPane(page, 'pRoom');
  await page.waitForFunction((n) => document.querySelectorAll('#members .member').length === n,
    MEMBERS.length + 1);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  // Members pop in with their ripples for 1.4 s and the code tiles settle within 1 s; the figures
  // are those of the room after that, with the script compiled by then.
  await page.waitForTimeout(2500);
  return { context, page, cdp, room, errors };
}

// ---- 1. stage frame cost ---------------------------------------------------------------------------

async function stageFrames({ page, cdp }) {
  const others = loadWatch();
  const start = await frameCount(page);
  const before = await metrics(cdp);
  const startedAt = Date.now();
  // Looking into the page runs script there too: once after the time 60 fps would take, then
  // seldom.
  await sleep((STAGE_FRAMES / 60) * 1000);
  for (let tries = 0; (await frameCount(page)) < start + STAGE_FRAMES; tries += 1) {
    if (tries === 240) throw new Error(`fewer than ${STAGE_FRAMES} animation frames in a minute`);
    await sleep(250);
  }
  const after = await metrics(cdp);
  const seconds = (Date.now() - startedAt) / 1000;
  const all = await page.evaluate(() => window.__frameMs);
  const frames = all.length - start;
  const sample = all.slice(start, start + STAGE_FRAMES).sort((a, b) => a - b);
  const mean = sample.reduce((sum, v) => sum + v, 0) / sample.length;
  return {
    mean,
    p95: sample[Math.floor(0.95 * (sample.length - 1))],
    max: sample[sample.length - 1],
    fps: frames / seconds,
    scriptPerFrame: ((after.ScriptDuration - before.ScriptDuration) * 1000) / frames,
    taskPerFrame: ((after.TaskDuration - before.TaskDuration) * 1000) / frames,
    others: others(),
  };
}

// ---- 2. CPU of a room left alone ---------------------------------------------------------------------

const clockTicks = (() => {
  try {
    return Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
  } catch {
    return 100;
  }
})();

// This process and every process below it, with its kind (Chromium's --type, "browser" for
// Chromium's main process, "" for anything else), its CPU time so far in seconds (user + system)
// and that plus the time of its children that have ended (`withEnded`).
function ownProcesses() {
  const parent = new Map();
  const cpu = new Map();
  const ended = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name in parentheses may hold spaces; the fields after it are fixed.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(entry), Number(fields[1]));
      cpu.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / clockTicks);
      ended.set(Number(entry), (Number(fields[13]) + Number(fields[14])) / clockTicks);
    } catch {
      // ended meanwhile
    }
  }
  const own = (pid) => {
    for (let p = pid; p; p = parent.get(p)) if (p === process.pid) return true;
    return false;
  };
  const found = [];
  for (const [pid, seconds] of cpu) {
    if (!own(pid)) continue;
    let cmdline = '';
    try {
      // Chromium rewrites its helpers' command lines into one string joined by spaces.
      cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    } catch {
      // ended meanwhile; its time still counts
    }
    const chromium = /chrom/i.test(path.basename(cmdline.split(' ')[0]));
    const type = chromium ? / --type=(\S+)/.exec(cmdline)?.[1] || 'browser' : '';
    found.push({ pid, type, seconds, withEnded: seconds + ended.get(pid) });
  }
  return found;
}

// The machine's busy and total CPU time so far, in seconds summed over all cores.
function machineTime() {
  const fields = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1, 9).map(Number);
  const total = fields.reduce((sum, v) => sum + v, 0) / clockTicks;
  return { total, busy: total - (fields[3] + fields[4]) / clockTicks };
}

// What the rest of the machine was doing meanwhile (other engineers' builds and tests share it):
// the share of all its cores used by processes outside this benchmark.
function loadWatch() {
  const ownSeconds = () => ownProcesses().reduce((sum, p) => sum + p.withEnded, 0);
  const m0 = machineTime();
  const own0 = ownSeconds();
  return () => {
    const m1 = machineTime();
    return Math.max(0, (m1.busy - m0.busy - (ownSeconds() - own0)) / (m1.total - m0.total));
  };
}

// The share of one core each kind of Chromium process used over the interval.
function cpuShares(before, after, seconds) {
  const start = new Map(before.map((p) => [p.pid, p.seconds]));
  const shares = {};
  for (const p of after) {
    if (!p.type) continue;
    const kind = p.type === 'renderer' || p.type === 'gpu-process' || p.type === 'browser' ? p.type : 'other';
    shares[kind] = (shares[kind] || 0) + (p.seconds - (start.get(p.pid) ?? 0)) / seconds;
  }
  return shares;
}

async function idleCpu({ page, cdp }) {
  const others = loadWatch();
  const before = ownProcesses();
  const m0 = await metrics(cdp);
  const f0 = await frameCount(page);
  const startedAt = process.hrtime.bigint();
  await sleep(IDLE_SECONDS * 1000);
  const seconds = Number(process.hrtime.bigint() - startedAt) / 1e9;
  const m1 = await metrics(cdp);
  const after = ownProcesses();
  const frames = (await frameCount(page)) - f0;
  return {
    seconds,
    fps: frames / seconds,
    mainThread: (m1.TaskDuration - m0.TaskDuration) / seconds,
    script: (m1.ScriptDuration - m0.ScriptDuration) / seconds,
    shares: cpuShares(before, after, seconds),
    others: others(),
  };
}

// ---- 3. navigation to the first pane --------------------------------------------------------------

async function firstPane(browser) {
  const others = loadWatch();
  const loads = [];
  const context = await newContext(browser, contextOptions);
  try {
    for (let i = 0; i < LOADS; i += 1) {
      const page = await context.newPage();
      // A new tab keeps Chromium's own processes busy for a second or so (on two cores that
      // doubles the figure); the page is loaded once they are done, so the figure is the page's.
      await page.goto('about:blank');
      await page.waitForTimeout(1500);
      await page.addInitScript(FIRST_PANE);
      const message = page.waitForEvent('console', {
        predicate: (m) => m.text().startsWith(FIRST_PANE_MARK), timeout: 15000,
      });
      await page.goto(keyedPageUrl());
      const shown = JSON.parse((await message).text().slice(FIRST_PANE_MARK.length));
      loads.push(await page.evaluate((pane) => {
        const nav = performance.getEntriesByType('navigation')[0];
        const poll = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/api/status'));
        return {
          ...pane,
          html: nav.responseEnd,
          dcl: nav.domContentLoadedEventEnd,
          statusSent: poll ? poll.startTime : NaN,
          statusDone: poll ? poll.responseEnd : NaN,
        };
      }, shown));
      await page.close();
    }
  } finally {
    await context.close();
  }
  const panes = [...new Set(loads.map((l) => l.id))];
  const at = loads.map((l) => l.at);
  return {
    panes,
    median: median(at),
    min: Math.min(...at),
    max: Math.max(...at),
    painted: median(loads.map((l) => l.painted)),
    others: others(),
    html: median(loads.map((l) => l.html)),
    dcl: median(loads.map((l) => l.dcl)),
    statusSent: median(loads.map((l) => l.statusSent)),
    statusDone: median(loads.map((l) => l.statusDone)),
  };
}

// ---- 4. what an unchanged poll touches ---------------------------------------------------------------

async function pollMutations({ page, room }) {
  const others = loadWatch();
  await page.evaluate(() => {
    const count = (into) => (records) => {
      for (const r of records) {
        into[r.type] = (into[r.type] || 0) + 1;
        const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
        const where = (el?.id ? '#' + el.id : el?.className ? '.' + String(el.className).split(' ')[0] : el?.tagName) +
          (r.attributeName ? '@' + r.attributeName : '') + ' ' + r.type;
        into.where[where] = (into.where[where] || 0) + 1;
      }
    };
    const options = { childList: true, subtree: true, characterData: true, attributes: true };
    window.__members = { where: {} };
    window.__body = { where: {} };
    new MutationObserver(count(window.__members)).observe(document.getElementById('members'), options);
    new MutationObserver(count(window.__body)).observe(document.body, options);
  });
  const first = room.replies;
  await waitFor(() => room.replies >= first + POLLS, (POLLS + 5) * 2000, `${POLLS} status polls`);
  // The last reply's render runs right after it arrives, long before the next poll.
  await page.waitForTimeout(300);
  const { members, body } = await page.evaluate(() => ({ members: window.__members, body: window.__body }));
  const total = (c) => (c.childList || 0) + (c.attributes || 0) + (c.characterData || 0);
  const polls = room.replies - first;

  // The method's own check: one poll in which a member's latency changed must be seen.
  room.changed = true;
  const before = room.replies;
  await waitFor(() => room.replies > before, 10000, 'one more status poll');
  await page.waitForTimeout(300);
  const changed = await page.evaluate((n) => {
    const m = window.__members;
    return (m.childList || 0) + (m.attributes || 0) + (m.characterData || 0) - n;
  }, total(members));
  return {
    others: others(),
    polls,
    changed,
    membersChildList: members.childList || 0,
    membersTotal: total(members),
    bodyTotal: total(body),
    bodyWhere: body.where,
  };
}

// ---- the run --------------------------------------------------------------------------------------

function row(what, figure, goal = '', ok = undefined) {
  const mark = ok === undefined ? '' : ok ? 'ok' : 'MISSED';
  console.log(`  ${what.padEnd(46)} ${figure.padEnd(40)} ${goal.padEnd(9)} ${mark}`.trimEnd());
}
const pct = (share) => `${(100 * share).toFixed(1)} %`;
const ms = (value, digits = 0) => `${value.toFixed(digits)} ms`;

let program;
let browser;
let failed = false;
try {
  program = await startProgram({ config: { nickname: '星桥' } });
  const initial = await status();
  if (!initial.installed) throw new Error('the fake core was not taken as installed');
  browser = await launchBrowser();

  const room = await openRoom(browser);
  const stage = await stageFrames(room);
  const idle = await idleCpu(room);
  const polls = await pollMutations(room);
  if (room.errors.length) throw new Error(`the page had errors:\n${room.errors.join('\n')}`);
  await room.context.close();
  const load = await firstPane(browser);

  console.log(`page: ${path.relative(root, buildDir) || '.'} in headless Chromium (software rendering), ` +
    `1080 × 700, a room of ${MEMBERS.length} scripted members`);
  row('1. stage script per frame, rAF wrap', `mean ${ms(stage.mean, 2)}, p95 ${stage.p95.toFixed(2)}, ` +
    `max ${stage.max.toFixed(1)}`, '< 4 ms', stage.mean < 4);
  row(`   CDP per frame (${STAGE_FRAMES}): script / main thread`,
    `${ms(stage.scriptPerFrame, 2)} / ${ms(stage.taskPerFrame, 2)} at ${stage.fps.toFixed(0)} fps`);
  const renderer = idle.shares.renderer || 0;
  row(`2. idle room ${IDLE_SECONDS} s: renderer CPU (/proc)`, `${pct(renderer)} of one core`, '< 5 %', renderer < 0.05);
  row('   renderer main thread busy (CDP, wall time)', `${pct(idle.mainThread)} (script ${pct(idle.script)}) ` +
    `at ${idle.fps.toFixed(0)} fps`);
  row('   GPU process / browser / other (/proc)', [idle.shares['gpu-process'], idle.shares.browser,
    idle.shares.other].map((v) => pct(v || 0)).join(' / '));
  row(`3. navigation to first pane, median of ${LOADS}`, `${ms(load.median)} (${load.min.toFixed(0)}–` +
    `${load.max.toFixed(0)}), ${load.panes.join(', ')}`, '< 150 ms', load.median < 150);
  row('   its frame done / html / DCL / status sent, back', `${ms(load.painted)} / ${ms(load.html)} / ` +
    `${ms(load.dcl)} / ${load.statusSent.toFixed(0)}, ${ms(load.statusDone)}`);
  row(`4. ${polls.polls} unchanged polls: #members childList`, String(polls.membersChildList), '0',
    polls.membersChildList === 0);
  row('   all mutations: #members / document body', `${polls.membersTotal} / ${polls.bodyTotal} ` +
    `(one changed latency: ${polls.changed})`);
  if (polls.bodyTotal) {
    const where = Object.entries(polls.bodyWhere).sort((a, b) => b[1] - a[1]).slice(0, 5)
      .map(([w, n]) => `${w} ×${n}`).join(', ');
    console.log(`     body mutations: ${where}`);
  }
  console.log(`  other processes on the machine used ${[stage, idle, load, polls].map((f) => pct(f.others))
    .join(' / ')} of its ${cpus().length} cores during 1 / 2 / 3 / 4`);
  if (polls.changed === 0) throw new Error('a changed member latency caused no mutation: the count is broken');
} catch (error) {
  failed = true;
  console.error(`page_bench failed: ${error.stack || error}`);
  if (program) console.error(`--- program output ---\n${program.output().slice(-4000)}`);
} finally {
  await browser?.close().catch(() => {});
  if (program) {
    // Ask the program to quit as the page would; stop() interrupts or kills it if it is still there.
    await api('/api/quit', {});
    await program.stop();
  }
}
process.exitCode = failed ? 1 : 0;
