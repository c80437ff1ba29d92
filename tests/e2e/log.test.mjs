// The log drawer in a room: the program's own notes under their heading, the core's lines with
// faint times, copying everything; the last room's log read from the lobby; and a name full of
// markup stays text everywhere.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  animationsSettled, assertNoProblems, launchBrowser, newContext, openPage, screenshot, setFakeMode,
  shownPane, startNode, startProgram, status,
} from './support/index.mjs';

const nickname = '<b>阿丽</b>&"';

let node;
let program;
let browser;
let page;
let problems;

before(async () => {
  node = await startNode();
  program = await startProgram({ config: { nickname, peers: [node.uri] } });
  browser = await launchBrowser();
  const context = await newContext(browser, { permissions: ['clipboard-read', 'clipboard-write'] });
  ({ page, problems } = await openPage(context));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await node?.stop();
});

test('a lobby with no room behind it has no log to open; a room has', async () => {
  assert.equal(await shownPane(page), 'pHome');
  const { notes, logs } = await status();
  assert.ok(!notes?.length && !logs?.length, 'nothing logged before the first room');
  assert.ok(await page.locator('#btnLog').isHidden());
  await page.locator('#btnCreate').click();
  await shownPane(page, 'pRoom');
  await page.waitForFunction(() => document.getElementById('status').classList.contains('ok'));
});

test('the log drawer shows the notes first, then the core\'s lines, times faint', async () => {
  assert.ok(await page.locator('#btnLog').isVisible());
  await page.locator('#btnLog').click();
  await page.locator('#dLog.on').waitFor();
  const { notes, logs } = await status();
  assert.ok(notes?.length > 0 && logs?.length > 0, 'a running room has notes and core lines');

  const sections = await page.locator('#log .sec').allTextContents();
  assert.deepEqual(sections, ['Tavrin 检测', '内核日志（最近 80 行）']);
  const shown = await page.locator('#log').textContent();
  assert.ok(shown.startsWith('Tavrin 检测\n'), shown.slice(0, 80));
  // A note "12:34:56 text" shows its time in a faint span, two spaces, then the text.
  const firstNote = /^(\d\d:\d\d:\d\d) ([\s\S]*)$/.exec(notes[0]);
  assert.ok(firstNote, notes[0]);
  assert.ok(shown.includes(`${firstNote[1]}  ${firstNote[2]}`));
  const times = await page.locator('#log .t').allTextContents();
  assert.ok(times.includes(firstNote[1]));
  for (const time of times) assert.match(time, /^\d\d:\d\d:\d\d$/);
  const colours = await page.locator('#log').evaluate((log) => ({
    time: getComputedStyle(log.querySelector('.t')).color,
    text: getComputedStyle(log).color,
  }));
  assert.notEqual(colours.time, colours.text);
  // The notes end with an empty line before the core's heading.
  assert.ok(shown.includes('\n\n内核日志（最近 80 行）\n'));

  // The block keeps to its bottom as lines come in; the picture shows its start.
  await page.locator('#log').evaluate((log) => {
    log.scrollTop = 0;
  });
  await animationsSettled(page);
  await screenshot(page, 'log');
});

test('copying the log puts the notes, an empty line and the core lines on the clipboard', async () => {
  await page.locator('#btnCopyLog').click();
  await page.waitForFunction(() => document.getElementById('btnCopyLog').classList.contains('done'));
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  const { notes } = await status();
  assert.ok(copied.startsWith(`${notes.join('\n')}\n\n`), copied.slice(0, 200));
  const coreLines = copied.slice(notes.join('\n').length + 2).split('\n');
  assert.ok(coreLines.length > 0 && coreLines[0] !== '');
  assert.ok(!copied.includes('<span'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('dLog').classList.contains('on'));
});

test('a nickname made of markup is shown as text', async () => {
  assert.equal(await page.locator('#members .member .name').first().textContent(), `${nickname}（我）`);
  assert.equal(await page.locator('#members .member .name').first().locator('b').count(), 0);
  assert.equal(await page.locator('#members .av.me').textContent(), '<');
});

test('a room that ends by itself: the drawer follows it, and its log opens from the lobby', async () => {
  // Open in the room, the drawer keeps showing the log when the core ends under it.
  await page.locator('#btnLog').click();
  await page.locator('#dLog.on').waitFor();
  setFakeMode(program.coreDir, { exit_after_ms: 1, exit_code: 1 });
  try {
    await shownPane(page, 'pHome');
    const { running, error, logs } = await status();
    assert.equal(running, false);
    assert.match(error, /看看下面的日志/);
    await page.waitForFunction(() => document.getElementById('log').textContent.includes('内核已退出'));
    assert.ok(logs.some((line) => line.endsWith('内核已退出')), 'the end is in the status\'s log');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('dLog').classList.contains('on'));
  } finally {
    setFakeMode(program.coreDir, {});
  }

  // The lobby says what went wrong and offers the log it points to: under the error and in the
  // top bar.
  assert.match(await page.locator('#homeErr').textContent(), /看看下面的日志/);
  assert.equal(await page.locator('#nick').inputValue(), nickname);
  await animationsSettled(page);
  await screenshot(page, 'lobby-after-room');
  for (const opener of ['#btnHomeLog', '#btnLog']) {
    assert.ok(await page.locator(opener).isVisible(), opener);
    await page.locator(opener).click();
    await page.locator('#dLog.on').waitFor();
    assert.deepEqual(await page.locator('#log .sec').allTextContents(),
      ['Tavrin 检测', '内核日志（最近 80 行）']);
    assert.ok((await page.locator('#log').textContent()).includes('内核已退出'), opener);
    if (opener === '#btnHomeLog') {
      await animationsSettled(page);
      await screenshot(page, 'log-lobby');
    }
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('dLog').classList.contains('on'));
  }

  // A new attempt clears the error and the way to the log under it; the top bar keeps its button.
  await page.locator('#btnCreate').click();
  await shownPane(page, 'pRoom');
  await page.locator('#btnLeave').click();
  await shownPane(page, 'pHome');
  assert.equal(await page.locator('#homeErr').textContent(), '');
  assert.ok(await page.locator('#btnHomeLog').isHidden());
  assert.ok(await page.locator('#btnLog').isVisible());
});

test('the page logged no errors', () => {
  assertNoProblems(problems);
});
