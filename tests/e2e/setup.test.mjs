// First start without the core: the setup pane follows a real, throttled download from a loopback
// mirror, shows the refusal of a package that is not the published one, retries and switches
// mirrors; its polls come twice as often as the lobby's.

import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';

import {
  animationsSettled, assertNoProblems, launchBrowser, median, newContext, openPage, screenshot, shownPane,
  startMirror, startProgram, status, waitFor, watchPolls,
} from './support/index.mjs';

let mirror;
let program;
let browser;
let page;
let problems;
let polls;
let setupGaps;

const text = (selector) => page.locator(selector).textContent();

before(async () => {
  // Two MiB at 256 KiB/s per connection: the probe and the download take a few seconds each, so
  // the pane shows its progress for several polls.
  mirror = await startMirror({ content: randomBytes(2 << 20), rate: 256 * 1024 });
  program = await startProgram({
    core: 'empty',
    config: { nickname: 'alice', custom_mirrors: [mirror.prefix], peers: ['tcp://127.0.0.1:9'] },
  });
  browser = await launchBrowser();
  const context = await newContext(browser);
  ({ page, problems } = await openPage(context, {
    beforeLoad: (p) => {
      polls = watchPolls(p);
    },
  }));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await mirror?.stop();
});

test('the setup pane shows the download from the custom mirror as it runs', async () => {
  assert.equal(await shownPane(page), 'pSetup');

  // The custom mirror is the only one that answers; once it transfers it is the active row.
  const active = page.locator('#mirrorsSetup .mrow.active');
  await active.waitFor({ timeout: 20000 });
  assert.equal(await active.getAttribute('data-m'), 'custom-0');
  assert.match(await active.locator('.mname').textContent(), /^127\.0\.0\.1:\d+下载中自定义$/);

  await page.waitForFunction(() => Number(document.getElementById('dlPct').textContent) > 0 &&
    /MB \/ 2\.0 MB$/.test(document.getElementById('dlSize').textContent));
  const first = Number(await text('#dlPct'));
  assert.ok(first > 0 && first < 98, `percentage ${first}`);
  assert.match(await text('#dlSize'), /^\d+\.\d MB \/ 2\.0 MB$/);
  assert.match(await text('#dlSpeed'), /^(\d+ KB\/s|\d+\.\d MB\/s)$/);
  assert.ok(await page.locator('#dlBar').evaluate((bar) => bar.classList.contains('live')));
  assert.match(await text('#dlMsg'), /下载/);
  assert.ok(await page.locator('#btnRetry').isHidden());

  // The first row is the automatic choice, selected because no mirror was chosen yet.
  const rows = page.locator('#mirrorsSetup .mrow[data-m]');
  assert.equal(await rows.first().getAttribute('data-m'), 'auto');
  assert.equal(await rows.first().locator('.mname').textContent(), '自动选最快');
  assert.match(await rows.first().getAttribute('class'), /\bsel\b/);
  assert.ok(await rows.count() >= 3);

  // The picture shows the whole list: the pane scrolls below its foot block.
  await page.locator('#pSetup').evaluate((pane) => {
    pane.scrollTop = pane.scrollHeight;
  });
  await animationsSettled(page);
  if (await active.count()) await screenshot(page, 'setup-progress');

  // The percentage rises while the download runs.
  await page.waitForFunction((before) => Number(document.getElementById('dlPct').textContent) > before,
    first, { timeout: 20000 });
});

test('a package that is not the published one ends the install with its message and a retry button',
  async () => {
    await page.waitForFunction(() => document.getElementById('dlMsg').textContent === '下载没成功',
      null, { timeout: 30000 });
    const { download } = await status();
    assert.equal(download.state, 'failed');
    // The test mirror serves bytes of its own, which never match the published digest.
    assert.equal(download.msg, '下载到的内核和官方发布的对不上（可能镜像出了问题），已经丢掉了。换个镜像重新下载试试');
    assert.equal(await text('#dlErr'), download.msg);
    assert.ok(await page.locator('#btnRetry').isVisible());
    assert.equal(await page.locator('#btnRetry').textContent(), '用选中的镜像重新下载');
    assert.ok(!(await page.locator('#dlBar').evaluate((bar) => bar.classList.contains('live'))));
    assert.equal(await page.locator('#mirrorsSetup .mrow.active').count(), 0);
    await animationsSettled(page);
    await screenshot(page, 'setup-failed');
  });

test('the setup pane polls about every 700 ms, one request at a time', () => {
  setupGaps = polls.gaps();
  assert.ok(setupGaps.length >= 5, `only ${setupGaps.length + 1} polls`);
  assert.equal(polls.maxInFlight(), 1);
  // A poll is scheduled 700 ms after the previous one ended; event delivery jitters a little.
  assert.ok(Math.min(...setupGaps) >= 600, `gaps ${setupGaps}`);
});

test('after a failed first poll the next comes 1500 ms later, then every 700 ms', async () => {
  const context = await newContext(browser);
  try {
    const starts = [];
    const { page: other } = await openPage(context, {
      waitForPane: false,
      beforeLoad: async (p) => {
        p.on('request', (request) => {
          if (request.url().endsWith('/api/status')) starts.push(Date.now());
        });
        await p.route('**/api/status', (route) => (starts.length === 1 ? route.abort() : route.continue()));
      },
    });
    await shownPane(other, 'pSetup');
    await waitFor(() => starts.length >= 5, 15000, 'five polls');
    const [first, ...gaps] = starts.slice(1).map((start, i) => start - starts[i]);
    assert.ok(first >= 1400, `the poll after the failed one came ${first} ms later`);
    assert.ok(Math.min(...gaps) >= 600, `gaps ${gaps}`);
    assert.ok(first > 1.5 * median(gaps), `${first} ms, then ${gaps}`);
  } finally {
    await context.close();
  }
});

test('retry starts a new download', async () => {
  const before = Number(await text('#dlPct'));
  await page.locator('#btnRetry').click();
  await page.locator('#btnRetry').waitFor({ state: 'hidden' });
  assert.notEqual(await text('#dlMsg'), '下载没成功');
  assert.equal(await text('#dlErr'), '');
  const { download } = await status();
  assert.equal(download.state, 'downloading');
  // The counters start again from zero.
  assert.ok(download.pct < before, `pct ${download.pct} after ${before}`);
});

test('choosing a mirror row selects it, saves it and restarts the download', async () => {
  const row = page.locator('#mirrorsSetup .mrow[data-m="custom-0"]');
  await row.click();
  await page.waitForFunction(() =>
    document.querySelector('#mirrorsSetup .mrow[data-m="custom-0"]')?.classList.contains('sel') &&
    !document.querySelector('#mirrorsSetup .mrow[data-m="auto"]').classList.contains('sel'));
  await page.locator('#toast.on').waitFor();
  assert.equal(await text('#toast span'), '已切换到新镜像重新下载');
  const reply = await status();
  assert.equal(reply.settings.mirror_mode, 'custom-0');
  assert.equal(reply.download.state, 'downloading');
});

test('a finished install turns the setup pane into the lobby, which polls less often', async () => {
  // The real program cannot finish an install here (it knows no test package), so the status is
  // scripted from here on: first unpacking, then done.
  let phase = 'extracting';
  await page.route('**/api/status', async (route) => {
    const response = await route.fetch();
    const json = await response.json();
    json.installed = true;
    json.download = { ...json.download, state: phase, msg: phase === 'done' ? '内核装好了' : '正在解压…',
      pct: phase === 'done' ? 100 : 98, active: null };
    await route.fulfill({ response, json });
  });
  await page.waitForFunction(() => document.getElementById('dlMsg').textContent === '正在解压…');
  assert.equal(await shownPane(page), 'pSetup');
  assert.equal(await text('#dlPct'), '98');

  phase = 'done';
  await shownPane(page, 'pHome');
  assert.equal(await page.locator('#nick').inputValue(), 'alice');

  polls.reset();
  await waitFor(() => polls.count() >= 6, 20000, 'six lobby polls');
  const lobbyGaps = polls.gaps();
  assert.equal(polls.maxInFlight(), 1);
  assert.ok(Math.min(...lobbyGaps) >= 1400, `lobby gaps ${lobbyGaps}`);
  assert.ok(median(lobbyGaps) > median(setupGaps) * 1.5,
    `lobby median ${median(lobbyGaps)} against setup median ${median(setupGaps)}`);
  await page.unrouteAll({ behavior: 'wait' });
});

test('the page logged no errors', () => {
  assertNoProblems(problems);
});
