// Every process the harness starts, so that none outlives the suite that started it: whatever
// still runs when this process ends (its tests done, an uncaught error, SIGINT, SIGTERM or
// SIGHUP) is killed then. Otherwise a suite that failed while starting would keep holding port
// 8000 or 54321 and fail the suites after it.
import { spawn } from 'node:child_process';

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

// Stops a child and waits until it has exited.
export async function stopChild(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await exited;
}
