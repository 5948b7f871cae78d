// Every process the harness starts, so that none outlives the suite that started it: whatever
// still runs when this process ends (its tests done, an uncaught error, SIGINT, SIGTERM or
// SIGHUP) is killed then. Otherwise a suite that failed while starting would keep holding port
// 8000 or 54321 and fail the suites after it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

// How long a stopped process may take to exit; generous, since a loaded machine is slow.
const STOP_WAIT_MS = 60000;

const running = new Set();

function killAll() {
  for (const child of running) child.kill('SIGKILL');
}

process.on('exit', killAll);
for (const [signal, number] of [['SIGHUP', 1], ['SIGINT', 2], ['SIGTERM', 15]]) {
  process.on(signal, () => process.exit(128 + number));
}

// child_process.spawn, with the child killed at the latest when this process ends.
export function spawnTracked(command, args, options) {
  const child = spawn(command, args, options);
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

// Stops a child and waits until it has exited. One still running `timeoutMs` after the signal is
// killed and the wait fails naming it, rather than holding the suite until ctest's timeout.
export async function stopChild(child, signal = 'SIGTERM', { timeoutMs = STOP_WAIT_MS } = {}) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', () => r('exited')));
  child.kill(signal);
  let timer;
  const late = new Promise((r) => { timer = setTimeout(r, timeoutMs, 'late'); });
  const outcome = await Promise.race([exited, late]);
  clearTimeout(timer);
  if (outcome === 'exited') return;
  child.kill('SIGKILL');
  await exited;
  throw new Error(`${path.basename(child.spawnfile)} (pid ${child.pid}) did not exit within ` +
                  `${timeoutMs / 1000} s of ${signal}, and was killed`);
}

// A port that was free a moment ago, for engines that must be told their port.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once `file` holds text matching `ready`; rejects when the process ends first or
// after timeoutMs, with the file's text in the message.
export function waitForLine(child, file, ready, timeoutMs, what) {
  const read = () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  return new Promise((resolve, reject) => {
    const poll = setInterval(() => {
      if (ready.test(read())) {
        clearInterval(poll);
        clearTimeout(timer);
        child.off('exit', exited);
        resolve();
      }
    }, 20);
    const timer = setTimeout(() => {
      clearInterval(poll);
      child.off('exit', exited);
      child.kill('SIGKILL');
      reject(new Error(`${what} did not start:\n${read()}`));
    }, timeoutMs);
    const exited = (code, signal) => {
      clearInterval(poll);
      clearTimeout(timer);
      reject(new Error(`${what} exited (${code ?? signal}) before it was ready:\n${read()}`));
    };
    child.once('exit', exited);
  });
}
