// The stand-ins of tests/fakes around the program: a public node, friends' cores that join a
// room by its code, and a throttled download mirror.

import { execFile, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

import { freePort, removeTempDir, tempDir, track } from './util.mjs';

export function fakesDir() {
  const dir = process.env.TAVRIN_FAKES_DIR;
  if (!dir) throw new Error('TAVRIN_FAKES_DIR is not set (ctest sets it to the build\'s tests/fakes)');
  return dir;
}

// Copies the fake easytier-core and easytier-cli into `coreDir` (created when missing). The
// program starts only programs that nobody but root can change, in a folder nobody else can
// write: whatever the umask, both are left that way (the tests run as root).
export function installFakeCore(coreDir) {
  mkdirSync(coreDir, { recursive: true });
  chmodSync(coreDir, 0o755);
  for (const name of ['easytier-core', 'easytier-cli']) {
    copyFileSync(path.join(fakesDir(), name), path.join(coreDir, name));
    chmodSync(path.join(coreDir, name), 0o755);
  }
}

// Switches faults of the fake core and CLI in `coreDir` on or off while they run (`mode` as in
// tests/fakes/easytier_fake_common.hpp; {} for none). Written aside and renamed into place, so a
// reader never catches it half-written.
export function setFakeMode(coreDir, mode) {
  const file = path.join(coreDir, 'fake-easytier.json');
  writeFileSync(`${file}.new`, JSON.stringify(mode));
  renameSync(`${file}.new`, file);
}

// Starts a server program that prints "PORT <n>" as its first stdout line; resolves with the
// child and the port. The child keeps a stdin pipe: both servers end when it closes, so they also
// end with the test runner.
function startReportingPort(program, args, label) {
  const child = track(spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] }));
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const fail = (why) => {
      child.kill('SIGKILL');
      reject(new Error(`${label} did not report its port: ${why}\n${stderr}`));
    };
    child.once('error', (error) => fail(error.message));
    child.once('exit', (code, signal) => fail(`exited (${code ?? signal})`));
    lines.once('line', (line) => {
      child.removeAllListeners('exit');
      const match = /^PORT (\d+)$/.exec(line);
      if (!match) return fail(`first line "${line}"`);
      // Nothing else is printed on stdout; keep the pipe drained anyway.
      child.stdout.resume();
      resolve({ child, port: Number(match[1]) });
    });
  });
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGKILL');
  await exited;
}

// The fake public node. `uri` is what goes into the program's peers.
export async function startNode({ name, latencyMs, joinDelayMs } = {}) {
  const args = ['--port', '0'];
  if (name) args.push('--name', name);
  if (latencyMs !== undefined) args.push('--latency-ms', String(latencyMs));
  if (joinDelayMs !== undefined) args.push('--join-delay-ms', String(joinDelayMs));
  const { child, port } = await startReportingPort(path.join(fakesDir(), 'easytier-node'), args,
    'easytier-node');
  return { port, uri: `tcp://127.0.0.1:${port}`, stop: () => stopChild(child) };
}

// The test download mirror, serving `content` (a Buffer) at every path, at most `rate` bytes per
// second per connection (0: unthrottled). `prefix` is what a custom mirror entry holds.
export async function startMirror({ content, rate = 0 } = {}) {
  const dir = tempDir('tavrin-mirror-');
  const file = path.join(dir, 'served.bin');
  writeFileSync(file, content ?? Buffer.alloc(0));
  const { child, port } = await startReportingPort(path.join(fakesDir(), 'mirror_server'),
    ['--port', '0', '--file', file, '--rate', String(rate)], 'mirror_server');
  return {
    port,
    prefix: `http://127.0.0.1:${port}/`,
    stop: async () => {
      await stopChild(child);
      removeTempDir(dir);
    },
  };
}

// The EasyTier network name and secret every player derives from a room code.
const networks = new Map();
export async function roomNetwork(code) {
  if (!networks.has(code)) {
    const { stdout } = await promisify(execFile)(path.join(fakesDir(), 'room_network'), [code]);
    networks.set(code, JSON.parse(stdout));
  }
  return networks.get(code);
}

// A friend's core in the room `code`, met through `node`. `relay` makes the others see it as
// relayed, `latencyMs` sets the latency they see.
export async function startFriend({ code, node, hostname, relay = false, latencyMs } = {}) {
  const network = await roomNetwork(code);
  const dir = tempDir('tavrin-friend-');
  installFakeCore(dir);
  const env = { ...process.env };
  if (relay) env.FAKE_EASYTIER_RELAY = '1';
  if (latencyMs !== undefined) env.FAKE_EASYTIER_LATENCY_MS = String(latencyMs);
  const rpcPort = await freePort();
  const child = track(spawn(path.join(dir, 'easytier-core'), [
    '--network-name', network.name, '--network-secret', network.secret, '-d',
    '--hostname', hostname, '--rpc-portal', `127.0.0.1:${rpcPort}`, '-p', node.uri,
  ], { cwd: dir, env, stdio: ['ignore', 'ignore', 'ignore'] }));
  await new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  return {
    hostname,
    stop: async () => {
      await stopChild(child);
      removeTempDir(dir);
    },
  };
}
