// Starts the real program on its fixed port with a temporary program folder, no window and no
// way out to the internet, and talks to it over HTTP.

import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import path from 'node:path';

import { installFakeCore } from './fakes.mjs';
import { processIds, removeTempDir, tempDir, track, waitFor } from './util.mjs';

export const port = 47811;
export const origin = `http://127.0.0.1:${port}`;
export const pageUrl = `${origin}/`;

// The key of the program that serves the port now, read from its api.key as a local tool does.
// One program at a time holds the fixed port, so one key at a time is current.
let currentKey = '';
export function apiKey() {
  return currentKey;
}

// The page's address as the program's own window gets it: the key in the fragment.
export function keyedPageUrl(key = currentKey) {
  return `${pageUrl}#k=${key}`;
}

function portInUse() {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// GET, or POST with a JSON body as the page sends it, with the program's key (`key` sends
// another one; an empty key sends none). Resolves with status, body text and the parsed JSON (null
// when the body is not JSON); a request that fails resolves with status 0.
export async function api(pathname, body, { key = currentKey } = {}) {
  const headers = key ? { 'X-Tavrin-Key': key } : {};
  const options = body === undefined ? { headers } : {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json', Origin: origin },
    body: JSON.stringify(body),
  };
  try {
    const response = await fetch(origin + pathname, { ...options, signal: AbortSignal.timeout(10000) });
    const text = await response.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // not JSON
    }
    return { status: response.status, headers: response.headers, text, json };
  } catch (error) {
    return { status: 0, text: String(error), json: null };
  }
}

export async function status() {
  const reply = await api('/api/status');
  if (reply.status !== 200) throw new Error(`/api/status answered ${reply.status}: ${reply.text}`);
  return reply.json;
}

// The id of the process listening on 127.0.0.1:<port>, from the kernel's socket table, or null.
function listenerPid() {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  let inode = null;
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields[1] === local && fields[3] === '0A') inode = fields[9];
  }
  if (!inode) return null;
  for (const entry of processIds()) {
    let fds;
    try {
      fds = readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${entry}/fd/${fd}`) === `socket:[${inode}]`) return Number(entry);
      } catch {
        // closed meanwhile
      }
    }
  }
  return null;
}

// Options:
//   config    object written as <dir>/config.json before the start
//   core      'fake' (the stand-ins in <dir>/core), 'empty' (an empty core folder: the program
//             starts installing at once) or 'none' (no core folder at all; the same for the program)
//   window    false (default): TAVRIN_NO_WINDOW is set and the program runs until stopped; true:
//             the browser-window mode, where the page's polls and goodbye decide its lifetime
//             (no browser can be found, so none opens)
//   env       more environment variables
//   browser   true: a stand-in `chromium` on the program's PATH writes down the address of every
//             browser window the program opens (program.browserUrls()) and opens nothing
// Resolves once the program serves its page.
export async function startProgram(options = {}) {
  // Someone else's program on the port (an engineer trying things by hand) makes ours hand over
  // and end at once: wait until the port is free, and start again when that happens.
  for (let attempt = 1; ; attempt += 1) {
    if (await portInUse()) {
      process.stderr.write(`port ${port} is taken (another test or a running Tavrin); waiting\n`);
      await waitFor(async () => !(await portInUse()), 120000,
        `port ${port} to be free (something else is listening there)`);
    }
    const program = await launch(options);
    if (program) return program;
    if (attempt === 3) throw new Error(`another program kept taking port ${port}`);
  }
}

// One start; resolves with the program once it serves its page, or with null when it handed over
// to another instance that took the port first.
async function launch({ config, core = 'fake', window = false, env = {}, browser = false }) {
  const binary = process.env.TAVRIN_BINARY;
  if (!binary) throw new Error('TAVRIN_BINARY is not set (ctest sets it to the built program)');

  const dir = tempDir('tavrin-program-');
  const noBrowsers = path.join(dir, 'no-browsers');
  mkdirSync(noBrowsers);
  const browserLog = path.join(dir, 'browser-args');
  if (browser) {
    writeFileSync(path.join(noBrowsers, 'chromium'),
      `#!/bin/sh\nfor arg in "$@"; do printf '%s\\n' "$arg"; done >> '${browserLog}'\n`, { mode: 0o755 });
  }
  if (config) writeFileSync(path.join(dir, 'config.json'), JSON.stringify(config, null, 2));
  if (core === 'fake') installFakeCore(path.join(dir, 'core'));
  if (core === 'empty') mkdirSync(path.join(dir, 'core'));

  const childEnv = { ...process.env, ...env, TAVRIN_DIR: dir, PATH: noBrowsers };
  if (window) delete childEnv.TAVRIN_NO_WINDOW;
  else childEnv.TAVRIN_NO_WINDOW = '1';
  // The installer must never reach the internet: every proxy is a closed loopback port, so a
  // download from a real mirror fails at once, while loopback mirrors are reached directly.
  for (const name of ['HTTPS_PROXY', 'https_proxy', 'HTTP_PROXY', 'http_proxy', 'ALL_PROXY', 'all_proxy']) {
    childEnv[name] = 'http://127.0.0.1:9';
  }
  childEnv.NO_PROXY = '';
  childEnv.no_proxy = '';

  const child = track(spawn(binary, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] }));
  let output = '';
  const collect = (chunk) => {
    output += chunk;
    if (output.length > 200000) output = output.slice(-100000);
  };
  child.stdout.setEncoding('utf8').on('data', collect);
  child.stderr.setEncoding('utf8').on('data', collect);
  const exit = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
    child.once('error', (error) => resolve({ code: null, signal: null, error }));
  });
  let exitValue = null;
  exit.then((value) => {
    exitValue = value;
  });

  const program = {
    dir,
    coreDir: path.join(dir, 'core'),
    pid: child.pid,
    output: () => output,
    exited: () => exitValue,
    // The addresses the stand-in browser was given (option `browser`), oldest first.
    browserUrls() {
      let text = '';
      try {
        text = readFileSync(browserLog, 'utf8');
      } catch {
        return [];
      }
      return text.split('\n').filter((arg) => arg.startsWith('--app=')).map((arg) => arg.slice(6));
    },
    // Resolves with {code, signal} once the program has ended; rejects after `timeoutMs`.
    async waitForExit(timeoutMs = 15000) {
      let timer;
      const deadline = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(
          `the program did not end within ${timeoutMs} ms\n--- program output ---\n${output}`)),
        timeoutMs);
      });
      try {
        return await Promise.race([exit, deadline]);
      } finally {
        clearTimeout(timer);
      }
    },
    // Interrupts the program (which stops its core and exits 0), kills it when it does not end
    // soon, kills any core it left behind and removes its folder.
    async stop() {
      if (exitValue === null) {
        child.kill('SIGINT');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exit;
        clearTimeout(timer);
      }
      removeTempDir(dir);
    },
  };

  try {
    await waitFor(async () => exitValue || ((await api('/')).status === 200 && listenerPid() === child.pid),
      30000, 'the program to serve its page');
    // A program that ends before serving has found another instance on the port: it handed over
    // (status 0) or told the player that it could not (status 1).
    if (exitValue?.code === 0 || (exitValue?.code === 1 && await portInUse())) {
      await program.stop();
      return null;
    }
    if (exitValue) {
      throw new Error(`the program ended before serving (${exitValue.error?.message ??
        exitValue.code ?? exitValue.signal})`);
    }
    // Written before the program serves; only root and the player can read it.
    program.key = readFileSync(path.join(dir, 'api.key'), 'utf8');
    currentKey = program.key;
  } catch (error) {
    await program.stop();
    throw new Error(`${error.message}\n--- program output ---\n${output}`);
  }
  return program;
}
