// The lobby and a room with the fake core: code entry, errors of a core that cannot start,
// creating a room, friends joining directly and relayed, rows that move without replaying their
// entry, the guide, copying (also when it fails), leaving and joining again from a recent code.

import assert from 'node:assert/strict';
import { chmodSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  animationsSettled, assertNoProblems, keyedPageUrl, launchBrowser, newContext, openPage, screenshot, setFakeMode,
  shownPane, startFriend, startNode, startProgram, status, waitFor,
} from './support/index.mjs';

let node;
let program;
let browser;
let context;
let page;
let problems;
let code;
let myIP;
const friends = [];

const text = (selector) => page.locator(selector).textContent();
const hasClass = (selector, name) =>
  page.locator(selector).evaluate((el, cls) => el.classList.contains(cls), name);
const countIs = (target, shown) => target.waitForFunction((want) =>
  document.getElementById('count').textContent === want, shown, { timeout: 20000 });

// Runs in the page: records, by the name it shows, every member row that starts its entry
// animation, in window.entries.
function recordEntries() {
  window.entries = [];
  const watch = () => document.getElementById('members').addEventListener('animationstart', (event) => {
    if (event.animationName === 'enter') window.entries.push(event.target.querySelector('.name').textContent);
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watch);
  else watch();
}
const takeEntries = (target) => target.evaluate(() => window.entries.splice(0));

before(async () => {
  node = await startNode();
  program = await startProgram({ config: { nickname: 'alice', peers: [node.uri] } });
  browser = await launchBrowser();
  context = await newContext(browser, { permissions: ['clipboard-read', 'clipboard-write'] });
  ({ page, problems } = await openPage(context));
  await page.evaluate(recordEntries);
});

after(async () => {
  for (const friend of friends) await friend.stop();
  await browser?.close();
  await program?.stop();
  await node?.stop();
});

test('the lobby shows the stored nickname and formats a typed code', async () => {
  assert.equal(await shownPane(page), 'pHome');
  assert.equal(await page.locator('#nick').inputValue(), 'alice');
  // With a nickname present, the code field gets the focus.
  await page.waitForFunction(() => document.activeElement?.id === 'codeIn');
  assert.ok(await hasClass('#codeEntry', 'focus'));

  await page.locator('#codeIn').pressSequentially('abc-0il 12');
  assert.equal(await page.locator('#codeIn').inputValue(), 'ABC2');
  const cells = await page.locator('#codeEntry .cell').evaluateAll((all) =>
    all.map((cell) => ({ text: cell.textContent, filled: cell.classList.contains('filled'),
      cur: cell.classList.contains('cur') })));
  assert.deepEqual(cells.map((c) => c.text), ['A', 'B', 'C', '2', '', '']);
  assert.deepEqual(cells.map((c) => c.filled), [true, true, true, true, false, false]);
  assert.deepEqual(cells.map((c) => c.cur), [false, false, false, false, true, false]);
  assert.ok(await page.locator('#btnJoin').isDisabled());
  assert.ok(await hasClass('#btnJoin', 'ghost'));

  // Eight pasted characters: the first six stay and the join button turns primary.
  await page.locator('#codeIn').fill('');
  await page.evaluate(() => navigator.clipboard.writeText('HJKMNP23'));
  await page.locator('#codeIn').focus();
  await page.keyboard.press('Control+V');
  assert.equal(await page.locator('#codeIn').inputValue(), 'HJKMNP');
  assert.ok(await page.locator('#btnJoin').isEnabled());
  assert.ok(await hasClass('#btnJoin', 'primary'));
  const last = await page.locator('#codeEntry .cell').evaluateAll((all) =>
    all.map((cell) => cell.classList.contains('cur')));
  assert.deepEqual(last, [false, false, false, false, false, true]);

  await animationsSettled(page);
  await screenshot(page, 'lobby');
});

test('a core that cannot start: create and join show the server\'s error, join shakes', async () => {
  const core = path.join(program.coreDir, 'easytier-core');
  chmodSync(core, 0o644);
  try {
    // An empty error line takes no room.
    assert.equal((await page.locator('#homeErr').boundingBox())?.height ?? 0, 0);
    const createReply = page.waitForResponse('**/api/create');
    await page.locator('#btnCreate').click();
    const created = await createReply;
    assert.equal(created.status(), 400);
    const createError = (await created.json()).error;
    assert.ok(createError);
    await page.waitForFunction((wanted) => document.getElementById('homeErr').textContent === wanted,
      createError);
    assert.equal(await page.locator('#btnCreate').textContent(), '创建房间');
    assert.ok((await page.locator('#homeErr').boundingBox()).height > 0);

    // The shake is short (and cut to nothing with reduced motion): record that it was set.
    await page.evaluate(() => {
      window.shaken = false;
      new MutationObserver(() => {
        if (document.getElementById('codeEntry').classList.contains('shake')) window.shaken = true;
      }).observe(document.getElementById('codeEntry'), { attributes: true });
    });
    const joinReply = page.waitForResponse('**/api/join');
    await page.locator('#btnJoin').click();
    const joined = await joinReply;
    assert.equal(joined.status(), 400);
    const joinError = (await joined.json()).error;
    await page.waitForFunction((wanted) => document.getElementById('homeErr').textContent === wanted,
      joinError);
    assert.ok(await page.evaluate(() => window.shaken), 'the code entry shook');
    // A failed join keeps the code for another try.
    assert.equal(await page.locator('#codeIn').inputValue(), 'HJKMNP');
    assert.equal((await status()).running, false);
  } finally {
    chmodSync(core, 0o755);
  }
});

test('creating a room shows the code, the address and the empty member list', async () => {
  await page.locator('#codeIn').fill('');
  await page.locator('#btnCreate').click();
  await shownPane(page, 'pRoom');
  assert.equal(await text('#homeErr'), '', 'a new attempt clears the old error');
  ({ code } = await status());
  assert.match(code, /^[A-HJKMNP-Z2-9]{6}$/);

  const tiles = await page.locator('#flap .tile').allTextContents();
  assert.equal(tiles.join(''), code);
  assert.ok(await hasClass('#flap', 'go'));
  assert.ok(await page.locator('#ovRoom').isVisible());
  assert.ok(await page.locator('#legend').isVisible());
  assert.ok(await page.locator('#btnLog').isVisible());

  await page.waitForFunction(() => /^10\.126\.126\.\d+$/.test(document.getElementById('myIP').textContent));
  myIP = await text('#myIP');
  assert.ok(await hasClass('#myIP', 'num'));
  assert.ok(!(await hasClass('#myIP', 'wait')));
  await page.waitForFunction(() => document.getElementById('status').classList.contains('ok'));
  assert.equal(await text('#statusTxt'), '已连接，等人进来');

  const rows = page.locator('#members > .member');
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).locator('.name').textContent(), 'alice（我）');
  assert.equal(await rows.nth(0).locator('.addr').textContent(), myIP);
  assert.ok(await rows.nth(0).locator('.av').evaluate((av) => av.classList.contains('me')));
  assert.equal(await rows.nth(0).locator('.tag, .lat').count(), 0);
  assert.match(await rows.nth(1).getAttribute('class'), /\bempty\b/);
  assert.equal(await rows.nth(1).textContent(), '还没人进来。把房间码发给朋友吧。');
  assert.equal(await text('#count'), '1 人');

  // The host's guide names the own address.
  assert.ok((await text('#guide')).includes(`${myIP}:端口号`));
});

test('friends who join show as direct or relayed with their latency class', async () => {
  friends.push(await startFriend({ code, node, hostname: 'bob', latencyMs: 3 }));
  friends.push(await startFriend({ code, node, hostname: 'carol', relay: true, latencyMs: 90 }));
  friends.push(await startFriend({ code, node, hostname: 'dave', latencyMs: 200 }));
  await countIs(page, '4 人');
  assert.equal(await text('#statusTxt'), '已连接 3 人');
  // Each newcomer slid in once; the mark goes when its entry is over.
  await page.waitForFunction(() => !document.querySelector('#members .member.enter'));
  assert.deepEqual((await takeEntries(page)).sort(), ['bob', 'carol', 'dave']);

  const rows = await page.locator('#members > .member').evaluateAll((all) => all.map((row) => ({
    name: row.querySelector('.name')?.textContent,
    addr: row.querySelector('.addr')?.textContent,
    tag: row.querySelector('.tag')?.textContent ?? null,
    tagClass: row.querySelector('.tag')?.className ?? null,
    lat: row.querySelector('.lat')?.textContent ?? null,
    latClass: row.querySelector('.lat')?.className ?? null,
  })));
  assert.equal(rows.length, 4, JSON.stringify(rows));
  assert.equal(rows[0].name, 'alice（我）');
  const byName = Object.fromEntries(rows.slice(1).map((row) => [row.name, row]));
  assert.deepEqual(Object.keys(byName).sort(), ['bob', 'carol', 'dave']);
  for (const row of rows.slice(1)) assert.match(row.addr, /^10\.126\.126\.\d+$/);
  assert.deepEqual([byName.bob.tag, byName.bob.tagClass], ['直连', 'tag p2p']);
  assert.deepEqual([byName.bob.lat, byName.bob.latClass], ['3 ms', 'lat num good']);
  assert.deepEqual([byName.carol.tag, byName.carol.tagClass], ['中转', 'tag relay']);
  assert.deepEqual([byName.carol.lat, byName.carol.latClass], ['90 ms', 'lat num mid']);
  assert.deepEqual([byName.dave.tag, byName.dave.tagClass], ['直连', 'tag p2p']);
  assert.deepEqual([byName.dave.lat, byName.dave.latClass], ['200 ms', 'lat num bad']);
  assert.equal(await page.locator('#members .member.empty').count(), 0);
});

test('rows that stay across polls keep their element', async () => {
  await page.evaluate(() => {
    document.querySelectorAll('#members > .member').forEach((row, i) => {
      row.keptMark = i;
    });
    window.rowsAdded = 0;
    new MutationObserver((records) => {
      for (const record of records) window.rowsAdded += record.addedNodes.length;
    }).observe(document.getElementById('members'), { childList: true });
  });
  const before = await status();
  let seen = 0;
  const counter = (response) => {
    if (response.url().endsWith('/api/status')) seen += 1;
  };
  page.on('response', counter);
  await waitFor(() => seen >= 3, 15000, 'three more polls');
  page.off('response', counter);
  const marks = await page.locator('#members > .member').evaluateAll((all) => all.map((row) => row.keptMark));
  assert.deepEqual(marks, [0, 1, 2, 3]);
  assert.equal(await page.evaluate(() => window.rowsAdded), 0);
  assert.equal((await status()).code, before.code);

  // By now the stage has eased the newcomers into their places.
  await animationsSettled(page);
  await screenshot(page, 'room');
});

test('a friend leaving from the middle and a new order replay no entry', async () => {
  // A second window with motion, whose newcomers have played their entries.
  const moving = await newContext(browser, { reducedMotion: 'no-preference' });
  try {
    const { page: other } = await openPage(moving, { beforeLoad: (p) => p.addInitScript(recordEntries) });
    await shownPane(other, 'pRoom');
    await countIs(other, '4 人');
    await other.waitForFunction(() =>
      window.entries.length === 3 && !document.querySelector('#members .member.enter'));
    const pages = [page, other];
    for (const target of pages) await takeEntries(target);

    // Two frames after the rows changed, any entry a move restarted has begun.
    const noReplay = async (what) => {
      for (const target of pages) {
        const seen = await target.evaluate(() => new Promise((resolve) => {
          requestAnimationFrame(() => requestAnimationFrame(() => resolve({
            entries: window.entries.splice(0),
            animated: [...document.querySelectorAll('#members > .member')]
              .filter((row) => row.classList.contains('enter') || row.getAnimations().length > 0)
              .map((row) => row.textContent),
          })));
        }));
        const where = target === page ? 'reduced motion' : 'motion';
        assert.deepEqual(seen, { entries: [], animated: [] }, `${what} (${where})`);
      }
    };
    const order = (target) => target.locator('#members > .member .name').allTextContents();
    const orderIs = (target, names) => target.waitForFunction((want) =>
      [...document.querySelectorAll('#members > .member .name')].map((name) => name.textContent).join('\n') === want,
    names.join('\n'), { timeout: 20000 });

    const [me, first, middle, last] = await order(page);
    const leaving = friends.find((friend) => friend.hostname === middle);
    friends.splice(friends.indexOf(leaving), 1);
    await leaving.stop();
    for (const target of pages) await orderIs(target, [me, first, last]);
    assert.equal(await text('#count'), '3 人');
    await noReplay(`${middle} left from between ${first} and ${last}`);

    // The core lists the members the other way round.
    setFakeMode(program.coreDir, { reverse_peers: true });
    for (const target of pages) await orderIs(target, [me, last, first]);
    await noReplay('the order turned');
    setFakeMode(program.coreDir, {});
    for (const target of pages) await orderIs(target, [me, first, last]);
    await noReplay('the order turned back');
  } finally {
    setFakeMode(program.coreDir, {});
    await moving.close();
  }
});

test('with motion, the flap tiles run through other letters and settle on the code', async () => {
  const moving = await newContext(browser, { reducedMotion: 'no-preference' });
  try {
    const other = await moving.newPage();
    await other.addInitScript(() => {
      window.flapTexts = [];
      document.addEventListener('DOMContentLoaded', () => {
        const flap = document.getElementById('flap');
        new MutationObserver(() => {
          window.flapTexts.push([...flap.querySelectorAll('.tile')].map((t) => t.textContent).join(''));
        }).observe(flap, { subtree: true, childList: true, characterData: true });
      });
    });
    await other.goto(keyedPageUrl());
    await shownPane(other, 'pRoom');
    await other.waitForFunction((want) => [...document.querySelectorAll('#flap .tile')]
      .map((t) => t.textContent).join('') === want, code, { timeout: 5000 });
    const seen = await other.evaluate(() => window.flapTexts);
    const shuffled = seen.filter((shown) => shown.length === 6 && shown !== code);
    assert.ok(shuffled.length >= 5, `the tiles showed ${JSON.stringify(seen)}`);
    for (const shown of shuffled) assert.match(shown, /^[A-HJKMNP-Z2-9]{6}$/);
  } finally {
    await moving.close();
  }
});

test('the guide tabs switch the text and move the thumb', async () => {
  const mc = await text('#guide');
  assert.match(mc, /对局域网开放/);
  await page.locator('#seg button[data-g="civ"]').click();
  await page.waitForFunction(() => document.getElementById('guide').textContent.includes('局域网'));
  assert.notEqual(await text('#guide'), mc);
  assert.match(await text('#guide'), /互联网/);
  assert.ok(await hasClass('#seg button[data-g="civ"]', 'on'));
  assert.ok(!(await hasClass('#seg button[data-g="mc"]', 'on')));
  // The thumb slides there (a transition, however short, ends only on a later frame).
  const thumbOffset = () => page.locator('#seg').evaluate((seg) => {
    const on = seg.querySelector('button.on');
    const box = seg.querySelector('.thumb').getBoundingClientRect();
    const want = on.getBoundingClientRect();
    return { dx: Math.abs(box.left - want.left), dw: Math.abs(box.width - want.width) };
  });
  let thumb;
  const reached = await waitFor(async () => {
    thumb = await thumbOffset();
    return thumb.dx < 2 && thumb.dw < 2;
  }, 5000).catch(() => false);
  assert.ok(reached, `thumb off by ${JSON.stringify(thumb)}`);

  await page.locator('#seg button[data-g="other"]').click();
  await page.waitForFunction(() => document.getElementById('guide').textContent.includes('泰拉瑞亚'));
  await page.locator('#seg button[data-g="mc"]').click();
  await page.waitForFunction((want) => document.getElementById('guide').textContent === want, mc);
});

test('copying the code, the invitation and the address', async () => {
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  await page.locator('#btnCopyCode').click();
  await page.locator('#toast.on').waitFor();
  assert.equal(await text('#toast span'), '房间码已复制');
  assert.equal(await clipboard(), code);

  await page.locator('#btnInvite').click();
  await page.waitForFunction(() => document.querySelector('#toast span').textContent === '邀请已复制，发给朋友吧');
  assert.ok(await hasClass('#toast', 'on'));
  assert.equal(await clipboard(), `来联机！打开 Tavrin 星桥舱，输入房间码 ${code}`);

  await page.locator('#btnCopyIP').click();
  await page.waitForFunction(() => document.getElementById('btnCopyIP').classList.contains('done'));
  assert.equal(await page.locator('#btnCopyIP use').getAttribute('href'), '#i-check');
  assert.equal(await clipboard(), myIP);
  // The tick goes back to the copy icon.
  await page.waitForFunction(() => !document.getElementById('btnCopyIP').classList.contains('done'));
  assert.equal(await page.locator('#btnCopyIP use').getAttribute('href'), '#i-copy');
});

test('the stage overlay\'s ghost buttons stay opaque under the pointer', async () => {
  const button = page.locator('#btnCopyCode');
  const background = () => button.evaluate((el) => getComputedStyle(el).backgroundColor);
  const channels = (colour) => {
    const [r, g, b, a = 1] = /rgba?\(([^)]*)\)/.exec(colour)[1].split(',').map(Number);
    return { light: r + g + b, alpha: a };
  };
  const resting = channels(await background());
  await button.hover();
  let hovered;
  await waitFor(async () => {
    hovered = channels(await background());
    return hovered.light !== resting.light;
  }, 5000, 'the hover colour');
  assert.ok(hovered.alpha >= resting.alpha, `hover ${JSON.stringify(hovered)}, resting ${JSON.stringify(resting)}`);
  assert.ok(hovered.light > resting.light, 'the hover lightens the button');
  await animationsSettled(page);
  await screenshot(page, 'room-overlay-hover');
  await page.mouse.move(700, 650);
});

test('a copy that fails both ways says so', async () => {
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const before = await clipboard();
  const toastShows = async (message) => {
    await page.waitForFunction((want) => document.querySelector('#toast span').textContent === want &&
      document.getElementById('toast').classList.contains('on'), message);
    return page.locator('#toast').evaluate((toast) => ({
      bad: toast.classList.contains('bad'), icon: toast.querySelector('use').getAttribute('href') }));
  };
  const clearToast = () => page.evaluate(() => {
    document.querySelector('#toast span').textContent = '';
  });
  await page.evaluate(() => {
    window.realCopy = { write: Clipboard.prototype.writeText, exec: Document.prototype.execCommand };
    Clipboard.prototype.writeText = () =>
      Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    Document.prototype.execCommand = () => false;
  });
  try {
    for (const id of ['#btnCopyCode', '#btnInvite', '#btnCopyIP']) {
      await clearToast();
      await page.locator(id).click();
      assert.deepEqual(await toastShows('复制失败，请手动复制'), { bad: true, icon: '#i-x' }, id);
    }
    await screenshot(page, 'copy-failed');
    // The icon button shows no tick for a copy that did not happen.
    assert.ok(!(await hasClass('#btnCopyIP', 'done')));
    assert.equal(await page.locator('#btnCopyIP use').getAttribute('href'), '#i-copy');
    assert.equal(await clipboard(), before);
  } finally {
    await page.evaluate(() => {
      Clipboard.prototype.writeText = window.realCopy.write;
      Document.prototype.execCommand = window.realCopy.exec;
    });
  }
  // With the clipboard back, the next notice is a success again.
  await clearToast();
  await page.locator('#btnCopyCode').click();
  assert.deepEqual(await toastShows('房间码已复制'), { bad: false, icon: '#i-check' });
  assert.equal(await clipboard(), code);
});

test('leaving returns to the lobby, and the recent chip joins the room again', async () => {
  await page.locator('#btnLeave').click();
  await shownPane(page, 'pHome');
  await page.waitForFunction(() => document.querySelector('#toast span').textContent === '已退出房间');
  assert.ok(await page.locator('#ovRoom').isHidden());
  // The room's log stays to be read in the lobby.
  assert.ok(await page.locator('#btnLog').isVisible());
  const chip = page.locator(`#recent .chip[data-c="${code}"]`);
  await chip.waitFor();
  assert.equal(await chip.textContent(), code);
  assert.equal((await status()).running, false);

  // The code field is empty: the chip alone joins, as a guest this time.
  assert.equal(await page.locator('#codeIn').inputValue(), '');
  await chip.click();
  await shownPane(page, 'pRoom');
  const room = await status();
  assert.equal(room.running, true);
  assert.equal(room.host, false);
  assert.equal(room.code, code);
  assert.equal((await page.locator('#flap .tile').allTextContents()).join(''), code);
  // The friends are still there; the guest's guide uses the first friend's address.
  await countIs(page, `${friends.length + 1} 人`);
  const firstFriend = await page.locator('#members > .member').nth(1).locator('.addr').textContent();
  assert.ok((await text('#guide')).includes(`${firstFriend}:端口号`));
  await page.locator('#btnLeave').click();
  await shownPane(page, 'pHome');
});

test('the narrow window shows the panel alone', async () => {
  await page.setViewportSize({ width: 700, height: 700 });
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.stage')).display === 'none' ||
    document.querySelector('.stage').getBoundingClientRect().width === 0);
  const panel = await page.locator('.panel').boundingBox();
  assert.ok(Math.abs(panel.width - 700) < 1, `panel ${panel.width} px wide`);
  assert.ok(!(await page.locator('#net').isVisible()));
  await page.locator('#toast:not(.on)').waitFor({ state: 'attached' });
  await animationsSettled(page);
  await screenshot(page, 'lobby-narrow');
  await page.setViewportSize({ width: 1080, height: 700 });
});

test('the page logged no errors', () => {
  assertNoProblems(problems, { allow: [/\/api\/(create|join)\b/] });
});
