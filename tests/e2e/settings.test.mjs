// The settings drawer against the real program: filled from the status, saved, refused, the node
// check with the fake node among the offline candidates, and reinstalling.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';

import {
  animationsSettled, assertNoProblems, launchBrowser, newContext, openPage, screenshot, shownPane,
  startNode, startProgram, status,
} from './support/index.mjs';

let node;
let program;
let browser;
let page;
let problems;

const text = (selector) => page.locator(selector).textContent();
const isOpen = () => page.locator('#dSettings').evaluate((d) => d.classList.contains('on'));

async function openSettings() {
  // Keys reach the page through its input queue, after scripts that run at once: wait until an
  // Escape pressed before has closed the drawer, or the `on` seen next may still be the old one.
  await page.waitForFunction(() => !document.getElementById('dSettings').classList.contains('on'));
  await page.locator('#btnSettings').click();
  await page.locator('#dSettings.on').waitFor();
  await page.locator('#scrim.on').waitFor();
}

async function save() {
  const reply = page.waitForResponse('**/api/settings');
  await page.locator('#sSave').click();
  return reply;
}

before(async () => {
  node = await startNode();
  program = await startProgram({
    config: {
      nickname: 'alice', peers: [node.uri], custom_mirrors: ['https://mirror.example/'],
      fix_firewall: true, extra_args: '--mtu 1300',
    },
  });
  browser = await launchBrowser();
  const context = await newContext(browser);
  ({ page, problems } = await openPage(context));
  assert.equal(await shownPane(page), 'pHome');
});

// A test that fails with a drawer open must not leave it over the next test's buttons.
afterEach(async () => {
  await page?.keyboard.press('Escape');
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await node?.stop();
});

test('the drawer opens filled from the status and closes every way', async () => {
  await openSettings();
  assert.equal(await page.locator('#sPeers').inputValue(), node.uri);
  assert.equal(await page.locator('#sMirrors').inputValue(), 'https://mirror.example/');
  assert.equal(await page.locator('#sFw').isChecked(), true);
  assert.equal(await page.locator('#sExtra').inputValue(), '--mtu 1300');
  assert.equal(await text('#sVer'), 'v0.6.1');
  assert.equal(await text('#sErr'), '');
  assert.equal(await text('#btnNodeCheck'), '开始体检');
  assert.equal(await text('#nodeHint'), '用你现在的网络，逐个和公共节点真正握手一次，看哪些能用。大概 30 秒。');
  assert.ok(await page.locator('#btnNodeUse').isHidden());

  const rows = page.locator('#mirrorsSettings .mrow[data-m]');
  assert.equal(await rows.first().getAttribute('data-m'), 'auto');
  assert.match(await rows.first().getAttribute('class'), /\bsel\b/);
  const custom = page.locator('#mirrorsSettings .mrow[data-m="custom-0"]');
  assert.equal(await custom.locator('.mname').textContent(), 'mirror.example自定义');

  await page.locator('#dSettings .d-foot [data-close]').click();
  await page.waitForFunction(() => !document.getElementById('dSettings').classList.contains('on') &&
    !document.getElementById('scrim').classList.contains('on'));

  await openSettings();
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('dSettings').classList.contains('on'));

  await openSettings();
  await page.locator('#scrim').click({ position: { x: 100, y: 300 } });
  await page.waitForFunction(() => !document.getElementById('dSettings').classList.contains('on'));

  await openSettings();
  await page.locator('#dSettings .d-head [data-close]').click();
  await page.waitForFunction(() => !document.getElementById('dSettings').classList.contains('on'));
});

test('the mirror speed test reports every mirror', async () => {
  await openSettings();
  await page.locator('#btnProbe2').click();
  await page.waitForFunction(() => document.querySelector('#toast span').textContent === '正在测速');
  // Offline every probe fails; the drawer's lists refresh on their own while it is open.
  await page.waitForFunction(() => {
    const rows = [...document.querySelectorAll('#mirrorsSettings .mrow[data-m]:not([data-m="auto"])')];
    return rows.length === 7 && rows.every((row) => row.querySelector('.mspeed.fail'));
  }, null, { timeout: 30000 });
  const reply = await status();
  for (const mirror of reply.mirrors) {
    const shown = await page.locator(`#mirrorsSettings .mrow[data-m="${mirror.id}"] .mspeed`).textContent();
    assert.equal(shown, mirror.probe.err || '失败');
  }
  await page.keyboard.press('Escape');
});

test('saving refuses a peer without a scheme and a mirror that is not http(s)', async () => {
  await openSettings();
  // Typed and saved in one step inside the page: a click still queued in the page's input could
  // otherwise refill the drawer between the two.
  const typeAndSave = async (id, value) => {
    const reply = page.waitForResponse('**/api/settings');
    await page.evaluate(([field, text]) => {
      document.getElementById(field).value = text;
      document.getElementById('sSave').click();
    }, [id, value]);
    return reply;
  };
  let reply = await typeAndSave('sPeers', '1.2.3.4:11010');
  assert.equal(reply.status(), 400, `sent ${reply.request().postData()}`);
  await page.waitForFunction(() => document.getElementById('sErr').textContent !== '');
  assert.equal(await text('#sErr'), '节点地址要带协议，比如 tcp://1.2.3.4:11010');
  assert.ok(await isOpen());

  await page.locator('#sPeers').fill(node.uri);
  reply = await typeAndSave('sMirrors', 'ftp://x');
  assert.equal(reply.status(), 400);
  await page.waitForFunction(() => document.getElementById('sErr').textContent === '镜像地址要以 https:// 开头');
  assert.ok(await isOpen());
  assert.deepEqual((await status()).settings.custom_mirrors, ['https://mirror.example/']);

  // Opening again starts without the old error.
  await page.keyboard.press('Escape');
  await openSettings();
  assert.equal(await text('#sErr'), '');
  await page.keyboard.press('Escape');
});

test('saving stores the fields and says so', async () => {
  await openSettings();
  await page.locator('#sPeers').fill(`${node.uri}\n`);
  await page.locator('#sMirrors').fill('');
  await page.locator('#sExtra').fill('--mtu 1280');
  await page.locator('#sFw').uncheck();
  const reply = await save();
  assert.equal(reply.status(), 200);
  await page.waitForFunction(() => document.querySelector('#toast span').textContent === '已保存');
  assert.ok(!(await isOpen()));
  const { settings } = await status();
  assert.deepEqual(settings.peers, [node.uri]);
  assert.equal(settings.custom_mirrors, null);
  assert.equal(settings.extra_args, '--mtu 1280');
  assert.equal(settings.fix_firewall, false);
  assert.equal(settings.nickname, 'alice');
  const file = JSON.parse(readFileSync(path.join(program.dir, 'config.json'), 'utf8'));
  assert.equal(file.extra_args, '--mtu 1280');
});

test('the node check tests the candidates and the configured node, and keeps the working one',
  async () => {
    await openSettings();
    await page.locator('#btnNodeCheck').click();
    await page.waitForFunction(() => document.getElementById('btnNodeCheck').textContent === '体检中…');
    assert.ok(await page.locator('#btnNodeCheck').isDisabled());
    await page.locator('#nodeList .nrow').first().waitFor();
    assert.match(await text('#nodeHint'), /^(正在测：\d+ \/ \d+|体检完了：\d+ 个里有 \d+ 个能用)$/);

    await page.waitForFunction(() => document.getElementById('nodeHint').textContent.startsWith('体检完了'),
      null, { timeout: 60000 });
    const { nodes } = await status();
    const total = nodes.results.length;
    assert.equal(await text('#nodeHint'), `体检完了：${total} 个里有 1 个能用`);
    assert.equal(await page.locator('#nodeList .nrow').count(), total);
    assert.equal(await text('#btnNodeCheck'), '重新体检');
    assert.ok(await page.locator('#btnNodeCheck').isEnabled());

    // The working node comes first; the others show why they failed.
    const first = page.locator('#nodeList .nrow').first();
    assert.equal(await first.locator('.nuri').textContent(), node.uri);
    assert.match(await first.locator('.nres').getAttribute('class'), /\bok\b/);
    assert.match(await first.locator('.nres').textContent(), /^(<1 ms|\d+ ms)$/);
    const failed = nodes.results.filter((row) => row.state === 'fail');
    assert.equal(failed.length, total - 1);
    assert.equal(await page.locator('#nodeList .nres.fail').count(), total - 1);
    const shownDetails = await page.locator('#nodeList .nres.fail').allTextContents();
    assert.deepEqual(shownDetails.sort(), failed.map((row) => row.detail).sort());
    const tags = await page.locator('#nodeList .ntag').evaluateAll((all) =>
      all.map((tag) => `${tag.className}:${tag.textContent}`));
    // Table nodes say whether they relay; the configured node is not in the table, so its tag
    // is neither teal nor amber.
    for (const tag of tags) assert.match(tag, /^ntag( relay:能中转| meet:只碰头|:没说明)$/);
    assert.equal(await first.locator('.ntag').textContent(), '没说明');

    assert.ok(await page.locator('#btnNodeUse').isVisible());
    await animationsSettled(page);
    await screenshot(page, 'settings-nodes');

    await page.locator('#sPeers').fill(`${node.uri}\ntcp://192.0.2.1:11010`);
    await page.locator('#btnNodeUse').click();
    await page.waitForFunction(() => document.querySelector('#toast span').textContent === '已改成 1 个能用的节点');
    assert.equal(await page.locator('#sPeers').inputValue(), node.uri);
    assert.deepEqual((await status()).settings.peers, [node.uri]);
    await page.keyboard.press('Escape');
  });

test('in a room: saving applies next time, and reinstalling is refused', async () => {
  await page.locator('#btnCreate').click();
  await shownPane(page, 'pRoom');
  await openSettings();
  const reply = await save();
  assert.equal(reply.status(), 200);
  await page.waitForFunction(() => document.querySelector('#toast span').textContent === '已保存，下次进房间生效');

  await openSettings();
  await page.locator('#btnReinstall').click();
  await page.waitForFunction(() => document.getElementById('sErr').textContent === '先退出房间再重装内核');
  assert.ok(await isOpen());
  await page.keyboard.press('Escape');
  await page.locator('#btnLeave').click();
  await shownPane(page, 'pHome');
});

test('reinstalling starts a new download and closes the drawer', async () => {
  await openSettings();
  await page.locator('#btnReinstall').click();
  await page.waitForFunction(() => document.querySelector('#toast span').textContent === '开始重新下载内核');
  assert.ok(!(await isOpen()));
  const { download } = await status();
  assert.ok(['downloading', 'failed'].includes(download.state), download.state);
  assert.equal(download.version, 'v2.6.4');
});

test('the page logged no errors', () => {
  assertNoProblems(problems, { allow: [/\/api\/(settings|download)\b/] });
});
