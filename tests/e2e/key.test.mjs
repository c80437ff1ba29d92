// Only the player steers the program: the API wants the run's key, which the program's own
// window gets in the address's fragment and a browser window gets as a one-time ticket. A page
// opened by hand says where it must be opened from and does nothing else.

import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  api, apiKey, assertNoProblems, keyedPageUrl, launchBrowser, newContext, openPage, pageUrl,
  screenshot, shownPane, startProgram, waitFor,
} from './support/index.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const config = { nickname: 'alice', peers: ['tcp://127.0.0.1:9'] };

test('the key is printed, written for local tools only, and wanted by every API request', async () => {
  const program = await startProgram({ config });
  try {
    const key = apiKey();
    assert.match(key, /^[0-9a-f]{64}$/);
    assert.ok(program.output().includes(`${pageUrl}#k=${key}\n`), program.output());
    assert.equal(statSync(path.join(program.dir, 'api.key')).mode & 0o777, 0o600);

    assert.equal((await api('/api/status', undefined, { key: '' })).status, 403);
    assert.equal((await api('/api/status', undefined, { key: '0'.repeat(64) })).status, 403);
    assert.equal((await api('/api/settings', { nickname: 'mallory' }, { key: '' })).status, 403);
    assert.equal((await api('/api/status')).status, 200);
    // The page's files hold no secret.
    assert.equal((await api('/', undefined, { key: '' })).status, 200);

    const saved = await api('/api/settings', { nickname: 'bob' });
    assert.equal(saved.status, 200, saved.text);
    assert.equal(statSync(path.join(program.dir, 'config.json')).mode & 0o777, 0o600);
  } finally {
    await program.stop();
  }
});

test('a page opened by hand says in one line where to open it, and polls no more', async () => {
  const program = await startProgram({ config });
  const context = await newContext(browser);
  try {
    const { page, problems } = await openPage(context, { url: pageUrl, waitForPane: false });
    await page.locator('#refusal').waitFor();
    const statuses = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/api/')) statuses.push(request.url());
    });
    assert.equal((await page.locator('#refusal').innerText()).trim(), '请从 Tavrin 自己的窗口打开这个页面。');
    assert.ok(await page.locator('.main').isHidden());
    assert.ok(await page.locator('#btnSettings').isHidden());
    await screenshot(page, 'refused');
    // Two poll intervals go by without a request.
    await page.waitForTimeout(3200);
    assert.deepEqual(statuses, []);
    assertNoProblems(problems, { allow: [/\/api\/status: 403/, /403 \(Forbidden\)/] });
  } finally {
    await context.close();
    await program.stop();
  }
});

test('a page opened with the key works, keeps it over a reload and hides it from the address bar',
  async () => {
    const program = await startProgram({ config });
    const context = await newContext(browser);
    try {
      const { page, problems } = await openPage(context);
      assert.equal(page.url(), pageUrl);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('tavrin-key')), apiKey());
      await page.reload();
      await shownPane(page, 'pHome');
      assert.equal(page.url(), pageUrl);
      assert.ok(await page.locator('#refusal').isHidden());
      // The goodbye carries the key too, and the program takes it: the page as it is being hidden
      // for good (a real unload would leave no page to watch the reply from).
      const bye = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/bye');
      await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
      const sent = await bye;
      assert.equal(sent.headers()['x-tavrin-key'], apiKey());
      assert.equal((await sent.response()).status(), 204);
      await shownPane(page, 'pHome');
      assertNoProblems(problems);

      // Another tab of the same browser has no key of its own.
      const { page: other } = await openPage(context, { url: pageUrl, waitForPane: false });
      await other.locator('#refusal').waitFor();
    } finally {
      await context.close();
      await program.stop();
    }
  });

test('a browser window gets a ticket that works once, also when a second start hands off',
  async () => {
    const program = await startProgram({ config, browser: true });
    const context = await newContext(browser);
    try {
      await waitFor(() => program.browserUrls().length === 1, 15000, 'the first browser window');
      const [first] = program.browserUrls();
      assert.match(first, /^http:\/\/127\.0\.0\.1:47811\/#t=[0-9a-f]{64}$/);
      assert.ok(!first.includes(apiKey()));

      const { page, problems } = await openPage(context, { url: first });
      assert.equal(page.url(), pageUrl);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('tavrin-key')), apiKey());
      assertNoProblems(problems);

      // The same address a second time (seen in a process list, say) gives nothing.
      const stranger = await newContext(browser);
      try {
        const { page: again } = await openPage(stranger, { url: first, waitForPane: false });
        await again.locator('#refusal').waitFor();
      } finally {
        await stranger.close();
      }

      // A second start's hand-off needs no key: this program opens the new window itself.
      const handOff = await api('/api/win?op=show', {}, { key: '' });
      assert.equal(handOff.status, 200, handOff.text);
      assert.equal((await api('/api/win?op=min', {}, { key: '' })).status, 403);
      await waitFor(() => program.browserUrls().length === 2, 15000, 'the second browser window');
      const second = program.browserUrls()[1];
      assert.notEqual(second, first);
      const { page: handed } = await openPage(context, { url: second });
      assert.equal(handed.url(), pageUrl);
    } finally {
      await context.close();
      await program.stop();
    }
  });
