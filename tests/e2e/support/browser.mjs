// Headless Chromium (Debian's, never a downloaded one) through playwright-core, and a watch on
// what goes wrong inside a page.

import { keyedPageUrl } from './program.mjs';

let playwright;
try {
  playwright = await import('playwright-core');
} catch (error) {
  throw new Error('playwright-core is not installed in tests/e2e/node_modules: run `make test`, ' +
    `which installs it with npm ci (${error.message})`);
}

export const executablePath = process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium';

// Scrollbars are drawn as in the program's window (headless Chromium hides them by default), so
// the page's own scrollbar style shows in widths and screenshots.
export function launchBrowser() {
  return playwright.chromium.launch({
    executablePath,
    headless: true,
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic',
      '--no-proxy-server'],
  });
}

// The window both window kinds open with, in the page's language; animations cut short unless
// `reducedMotion` is 'no-preference'.
export function newContext(browser, { reducedMotion = 'reduce', viewport = { width: 1080, height: 700 },
  permissions = [], ...rest } = {}) {
  return browser.newContext({
    viewport,
    reducedMotion,
    locale: 'zh-CN',
    permissions,
    ...rest,
  });
}

// Collects console errors, uncaught exceptions, failed requests and error statuses of a page.
export function watchPage(page) {
  const problems = { console: [], exceptions: [], failed: [], statuses: [] };
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const where = message.location()?.url;
    problems.console.push(where ? `${message.text()} (${where})` : message.text());
  });
  page.on('pageerror', (error) => problems.exceptions.push(String(error)));
  page.on('requestfailed', (request) => {
    problems.failed.push(`${request.method()} ${request.url()}: ${request.failure()?.errorText}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400) {
      problems.statuses.push(`${response.request().method()} ${response.url()}: ${response.status()}`);
    }
  });
  return problems;
}

// A new page on the program, watched; resolves once the controller has rendered its first status
// (one pane has lost the class `out`). `beforeLoad(page)` runs before the page is loaded. The
// page is opened as the program's own window opens it, with the key in the fragment, unless `url`
// says otherwise.
export async function openPage(context, { waitForPane = true, beforeLoad, url } = {}) {
  const page = await context.newPage();
  const problems = watchPage(page);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url ?? keyedPageUrl());
  if (waitForPane) await shownPane(page);
  return { page, problems };
}

// Waits until a pane is shown and returns its id ("pSetup", "pHome" or "pRoom"); with `id`, until
// that one is.
export async function shownPane(page, id, timeout = 15000) {
  const handle = await page.waitForFunction((wanted) => {
    const shown = [...document.querySelectorAll('#pSetup, #pHome, #pRoom')]
      .filter((pane) => !pane.classList.contains('out'));
    if (shown.length !== 1) return false;
    return (!wanted || shown[0].id === wanted) && shown[0].id;
  }, id, { timeout });
  return handle.jsonValue();
}

// Resolves once no animation is running on the page (for screenshots).
export async function animationsSettled(page, timeout = 10000) {
  await page.waitForFunction(() => document.getAnimations()
    .every((animation) => animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity),
  null, { timeout });
}

// Fails with every problem the page had, except those whose text matches one of `allow` (such as
// the console line Chromium writes for an error status an action expects).
export function assertNoProblems(problems, { allow = [] } = {}) {
  const unexpected = (list) => list.filter((line) => !allow.some((pattern) => pattern.test(line)));
  const left = Object.fromEntries(Object.entries(problems).map(([kind, list]) => [kind, unexpected(list)]));
  const count = Object.values(left).reduce((sum, list) => sum + list.length, 0);
  if (count) throw new Error(`the page had problems:\n${JSON.stringify(left, null, 2)}`);
}
