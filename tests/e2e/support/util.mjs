// Small helpers every browser test uses: waiting on conditions, temporary folders, free ports,
// screenshots, and the cleanup that keeps no started process alive after the test runner ends.

import { mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const e2eDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const sourceDir = path.resolve(e2eDir, '..', '..');

// Polls `condition` (may be async) until it returns a truthy value, which is returned. On time-out
// the error names what was waited for and the last value or error seen, so a failure explains
// itself.
export async function waitFor(condition, timeoutMs = 15000, what = '') {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what || condition.toString()}` +
        ` (last: ${detail})`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A fresh folder under the system's temporary folder; removed by removeTempDirs() or at exit.
const tempDirs = new Set();
export function tempDir(prefix = 'tavrin-e2e-') {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

export function removeTempDir(dir) {
  killProgramsIn(dir);
  tempDirs.delete(dir);
  rmSync(dir, { recursive: true, force: true });
}

// A loopback port nobody listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Writes `<TAVRIN_SCREENSHOTS>/<name>.png` (default build/screenshots) and returns its path.
export async function screenshot(page, name) {
  const dir = process.env.TAVRIN_SCREENSHOTS || path.join(sourceDir, 'build', 'screenshots');
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  // Headless Chromium may capture a drawer just opened before the icons inside it are painted
  // (they come a few frames later); the picture waits for them.
  await page.evaluate(() => new Promise((resolve) => {
    let frames = 0;
    const next = () => (++frames >= 6 ? resolve() : requestAnimationFrame(next));
    requestAnimationFrame(next);
  }));
  await page.screenshot({ path: file });
  return file;
}

// Every child process a test starts is registered here and killed by id when the runner exits,
// however it exits, so no program, fake core or server outlives a failed test.
const children = new Set();
export function track(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

// The ids of the running processes, as the names of /proc's numbered entries.
export function processIds() {
  return readdirSync('/proc').filter((entry) => /^[0-9]+$/.test(entry));
}

// Kills, by id, every process running a program file inside `dir`: the cores that a program started
// from its temporary core folder live in process groups of their own and survive a killed program.
export function killProgramsIn(dir) {
  const prefix = dir.endsWith(path.sep) ? dir : dir + path.sep;
  for (const entry of processIds()) {
    let exe;
    try {
      exe = readlinkSync(`/proc/${entry}/exe`);
    } catch {
      continue;
    }
    if (!exe.startsWith(prefix)) continue;
    try {
      process.kill(Number(entry), 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
}

function killAll() {
  for (const child of children) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  children.clear();
  for (const dir of tempDirs) {
    killProgramsIn(dir);
    rmSync(dir, { recursive: true, force: true });
  }
  tempDirs.clear();
}

process.once('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killAll();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGTERM' ? 15 : 1));
  });
}
// A runner killed outright (a time-out) cannot clean up; the test file's process notices that its
// parent is gone and cleans up itself.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) {
    killAll();
    process.exit(1);
  }
}, 1000).unref();
