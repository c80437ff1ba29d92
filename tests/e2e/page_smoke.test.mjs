// The program serves its page's files with the right types, and the page loads cleanly in
// Chromium with its number font in use, its hidden panes out of the keyboard's reach and its
// own scrollbars.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  api, assertNoProblems, launchBrowser, newContext, openPage, shownPane, startProgram, waitFor,
} from './support/index.mjs';

let program;
let browser;

before(async () => {
  program = await startProgram({ config: { nickname: 'alice', peers: ['tcp://127.0.0.1:9'] } });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

const files = [
  { path: '/', type: 'text/html; charset=utf-8', check: (b) => b.toString().includes('<title>Tavrin 星桥舱</title>') },
  { path: '/app.css', type: 'text/css; charset=utf-8', check: (b) => b.toString().includes('--violet') },
  { path: '/stage.js', type: 'text/javascript; charset=utf-8', check: (b) => b.toString().includes('Stage') },
  { path: '/app.js', type: 'text/javascript; charset=utf-8', check: (b) => b.toString().includes('/api/status') },
  { path: '/manifest.webmanifest', type: 'application/manifest+json',
    check: (b) => JSON.parse(b.toString()).short_name === 'Tavrin' },
  { path: '/favicon.ico', type: 'image/x-icon', check: (b) => b.readUInt16LE(0) === 0 && b.readUInt16LE(2) === 1 },
  { path: '/icons/256.png', type: 'image/png', check: (b) => pngSize(b).join('x') === '256x256' },
  { path: '/icons/512.png', type: 'image/png', check: (b) => pngSize(b).join('x') === '512x512' },
  { path: '/fonts/bsc-500.woff2', type: 'font/woff2', check: (b) => b.subarray(0, 4).toString() === 'wOF2' },
  { path: '/fonts/bsc-600.woff2', type: 'font/woff2', check: (b) => b.subarray(0, 4).toString() === 'wOF2' },
  { path: '/fonts/bsc-700.woff2', type: 'font/woff2', check: (b) => b.subarray(0, 4).toString() === 'wOF2' },
  { path: '/fonts/OFL.txt', type: 'text/plain; charset=utf-8', check: (b) => b.toString().includes('SIL Open Font License') },
];

test('every file of the page is served with its content type', async (t) => {
  for (const file of files) {
    await t.test(file.path, async () => {
      const response = await fetch(`http://127.0.0.1:47811${file.path}`);
      assert.equal(response.status, 200);
      assert.equal(response.headers.get('content-type'), file.type);
      const body = Buffer.from(await response.arrayBuffer());
      assert.ok(file.check(body), `unexpected content of ${file.path}`);
    });
  }
  assert.equal((await api('/no-such-file.js')).status, 404);
});

test('the page loads without errors and uses its number font', async () => {
  const context = await newContext(browser);
  try {
    const { page, problems } = await openPage(context);
    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        check: document.fonts.check('700 16px BSC'),
        loaded: [...document.fonts]
          .filter((face) => face.family.replace(/["']/g, '') === 'BSC' && face.status === 'loaded')
          .map((face) => face.weight),
      };
    });
    assert.equal(fonts.check, true);
    assert.ok(fonts.loaded.includes('700'), `BSC faces loaded: ${fonts.loaded}`);

    // The font the renderer really draws the lobby's code cells and the setup percentage with.
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#dlPct' });
    const { fonts: used } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    assert.ok(used.some((font) => font.isCustomFont && /Barlow/i.test(font.familyName)),
      `#dlPct is drawn with ${JSON.stringify(used)}`);

    // A few polls go by without a fault.
    let polls = 0;
    page.on('response', (response) => {
      if (response.url().endsWith('/api/status')) polls += 1;
    });
    await waitFor(() => polls >= 2, 10000, 'two more status polls');
    assertNoProblems(problems);
  } finally {
    await context.close();
  }
});

test('no pane takes the keyboard before the first status, and only the shown one after', async () => {
  const context = await newContext(browser);
  try {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const { page, problems } = await openPage(context, {
      waitForPane: false,
      beforeLoad: (p) => p.route('**/api/status', async (route) => {
        await held;
        await route.continue();
      }),
    });
    const inert = () => page.evaluate(() =>
      ['pSetup', 'pHome', 'pRoom'].map((id) => document.getElementById(id).inert));
    assert.deepEqual(await inert(), [true, true, true]);
    // Neither a script's focus nor the Tab key reaches a field of a hidden pane.
    const reached = await page.evaluate(() => {
      document.getElementById('nick').focus();
      return document.activeElement.id;
    });
    assert.notEqual(reached, 'nick');
    const tabbed = [];
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Tab');
      tabbed.push(await page.evaluate(() => document.activeElement.closest('.pane')?.id ?? ''));
    }
    assert.deepEqual(tabbed.filter(Boolean), [], 'Tab went into a pane');

    release();
    assert.equal(await shownPane(page), 'pHome');
    assert.deepEqual(await inert(), [true, false, true]);
    await page.locator('#nick').focus();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'nick');
    assertNoProblems(problems);
  } finally {
    await context.close();
  }
});

test('scrolling panels use the page\'s 8 px scrollbar', async () => {
  const context = await newContext(browser);
  try {
    const { page } = await openPage(context);
    await page.locator('#btnSettings').click();
    await page.locator('#dSettings.on').waitFor();
    const body = await page.locator('#dSettings .d-body').evaluate((el) => ({
      overflows: el.scrollHeight > el.clientHeight,
      scrollbar: el.offsetWidth - el.clientWidth,
    }));
    assert.ok(body.overflows, 'the settings body scrolls at 700 px');
    assert.equal(body.scrollbar, 8);
  } finally {
    await context.close();
  }
});
