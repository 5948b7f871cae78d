// A suite that fails while starting, or is stopped by a signal, leaves none of the processes
// it started running: no launcher keeping port 8000, no backend, no Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startLauncher } from './launcher.mjs';

const FIXTURE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'cleanup-fixture.mjs');
// Bounds a wait that only a fault makes endless, so it fails with its reason instead.
const GIVE_UP_MS = 120000;

// A process counts as gone once it has exited, reaped or not (a zombie holds no port).
function running(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z';
  } catch {
    return false;
  }
}

// Whether the condition came true before the give-up time.
async function settled(condition) {
  const deadline = Date.now() + GIVE_UP_MS;
  while (!condition()) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer().once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

test('a launcher that never answers is killed when its start gives up', async () => {
  const marker = `${1000 + Math.random()}`;
  await assert.rejects(startLauncher({ command: ['sleep', marker], timeoutMs: 5000 }), /nothing answered/);
  const left = readdirSync('/proc').filter((pid) => /^\d+$/.test(pid) && running(pid) &&
    readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(marker));
  assert.deepEqual(left, []);
});

for (const { name, end, signal } of [
  { name: 'a set-up that fails after starting them', end: 'fail' },
  { name: 'a suite stopped by SIGTERM', end: 'wait', signal: 'SIGTERM' },
  { name: 'a suite stopped by SIGINT', end: 'wait', signal: 'SIGINT' },
  { name: 'a suite stopped by SIGHUP', end: 'wait', signal: 'SIGHUP' },
]) {
  test(`${name} leaves no backend, launcher or Chromium running`, async () => {
    const pidsFile = path.join(mkdtempSync(path.join(os.tmpdir(), 'kd-cleanup-')), 'pids.json');
    // A run of its own with the flags ctest runs every suite with (cmake/NodeTest.cmake); the
    // runner's mark in the environment would make it a part of this one.
    const { NODE_TEST_CONTEXT, ...env } = process.env;
    const suite = spawn(process.execPath, ['--test', '--test-force-exit', FIXTURE], {
      env: { ...env, KD_PIDS_FILE: pidsFile, KD_END: end }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    suite.stdout.on('data', (d) => { output += d; });
    suite.stderr.on('data', (d) => { output += d; });
    const ended = new Promise((r) => suite.once('exit', r));
    try {
      await settled(() => existsSync(pidsFile) || suite.exitCode !== null);
      assert.ok(existsSync(pidsFile), `the set-up started everything:\n${output}`);
      const pids = JSON.parse(readFileSync(pidsFile, 'utf8'));
      if (signal) process.kill(pids.suite, signal);
      assert.ok(await settled(() => suite.exitCode !== null), `the suite ended:\n${output}`);
      await ended;
      assert.notEqual(suite.exitCode, 0, 'the suite reports its failure');
      const left = () => Object.entries(pids).filter(([, pid]) => running(pid)).map(([what]) => what);
      await settled(() => left().length === 0);
      assert.deepEqual(left(), [], `still running:\n${output}`);
      assert.ok(await portFree(8000), 'port 8000 is free again');
    } finally {
      suite.kill('SIGKILL');
    }
  });
}
