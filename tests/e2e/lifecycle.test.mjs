// The page keeps the program alive in browser-window mode: its goodbye on close ends the program,
// a reload does not. And the program's own window, whose flag only a native build can set, is
// played by a scripted status: window buttons, dragging and the context menu.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import {
  assertNoProblems, launchBrowser, newContext, openPage, shownPane, startProgram, waitFor,
} from './support/index.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const config = { nickname: 'alice', peers: ['tcp://127.0.0.1:9'] };

test('closing the page says goodbye, and the program ends on its own with status 0', async () => {
  const program = await startProgram({ config, window: true });
  const context = await newContext(browser);
  try {
    const { page } = await openPage(context);
    const closedAt = Date.now();
    await page.close();
    // Without the goodbye only the lost-page rule would end it, more than 20 s after the last poll.
    const exit = await program.waitForExit(15000);
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null },
      program.output());
    // The program waits three seconds for a poll that would cancel the goodbye.
    assert.ok(Date.now() - closedAt >= 2900, `ended ${Date.now() - closedAt} ms after the close`);
  } finally {
    await context.close();
    await program.stop();
  }
});

test('reloading the page does not end the program', async () => {
  const program = await startProgram({ config, window: true });
  const context = await newContext(browser);
  try {
    const { page } = await openPage(context);
    const polls = [];
    page.on('requestfinished', (request) => {
      if (new URL(request.url()).pathname === '/api/status') polls.push(Date.now());
    });
    // The unloading page says goodbye (as a close does, above); the new one polls at once.
    const reloadedAt = Date.now();
    await page.reload();
    await shownPane(page);
    // Well past the three seconds the program waits after a goodbye, it still answers the polls.
    await waitFor(() => polls.length > 0 && polls.at(-1) - reloadedAt > 5000, 20000,
      'polls five seconds after the reload');
    assert.equal(program.exited(), null, program.output());
    // The reloaded page still has the key, kept for its tab alone.
    const reply = await page.evaluate(() => fetch('/api/status', {
      headers: { 'X-Tavrin-Key': sessionStorage.getItem('tavrin-key') },
    }).then((r) => r.status));
    assert.equal(reply, 200);
  } finally {
    await context.close();
    await program.stop();
  }
});

test('inside the program\'s own window the page shows window buttons and moves the window',
  async () => {
    const program = await startProgram({ config });
    const context = await newContext(browser);
    try {
      const { page, problems } = await openPage(context);
      assert.ok(await page.locator('#winctl').isHidden());
      assert.ok(!(await page.locator('body').evaluate((b) => b.classList.contains('native'))));

      let native = true;
      await page.route('**/api/status', async (route) => {
        const response = await route.fetch();
        const json = await response.json();
        json.native = native;
        await route.fulfill({ response, json });
      });
      await page.locator('#winctl').waitFor();
      assert.ok(await page.locator('body').evaluate((b) => b.classList.contains('native')));
      assert.equal(await page.locator('#wcMin').getAttribute('aria-label'), '最小化');
      assert.equal(await page.locator('#wcClose').getAttribute('aria-label'), '关闭');

      // A press on the empty top bar asks the program to drag; the browser-mode program answers
      // 409, which the page ignores.
      const bar = await page.locator('.topbar').boundingBox();
      const drag = page.waitForRequest((r) => r.url().endsWith('/api/win?op=drag') && r.method() === 'POST');
      await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      const dragged = await (await drag).response();
      assert.equal(dragged.status(), 409);

      for (const [id, op] of [['wcMin', 'min'], ['wcClose', 'close']]) {
        const request = page.waitForRequest((r) => r.url().endsWith(`/api/win?op=${op}`));
        await page.locator(`#${id}`).click();
        await request;
      }

      // A press on a top-bar button is not a drag.
      const wins = [];
      page.on('request', (r) => {
        if (r.url().includes('/api/win')) wins.push(r.url());
      });
      await page.locator('#btnSettings').click();
      await page.locator('#dSettings.on').waitFor();
      // The open drawer leaves the top bar and its window buttons uncovered.
      const drawer = await page.locator('#dSettings').boundingBox();
      assert.ok(Math.abs(drawer.y - 52) < 1, `drawer starts at ${drawer.y}`);
      await page.locator('#wcMin').click();
      await waitFor(() => wins.length === 1, 5000, 'the minimise request');
      assert.ok(wins[0].endsWith('op=min'));
      await page.keyboard.press('Escape');

      const menuPrevented = (selector) => page.locator(selector).evaluate((el) => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(await menuPrevented('.panel'), true);
      assert.equal(await menuPrevented('#nick'), false);

      // Back in a browser window: no window buttons, no dragging, the browser's own menu.
      native = false;
      await page.locator('#winctl').waitFor({ state: 'hidden' });
      assert.ok(!(await page.locator('body').evaluate((b) => b.classList.contains('native'))));
      wins.length = 0;
      await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.locator('#btnSettings').click();
      await page.locator('#dSettings.on').waitFor();
      const full = await page.locator('#dSettings').boundingBox();
      assert.ok(Math.abs(full.y) < 1, `drawer starts at ${full.y}`);
      assert.deepEqual(wins, []);
      assert.equal(await menuPrevented('.panel'), false);
      await page.unrouteAll({ behavior: 'wait' });
      assertNoProblems(problems, { allow: [/\/api\/win\b/] });
    } finally {
      await context.close();
      await program.stop();
    }
  });
