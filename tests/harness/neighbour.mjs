// A second computer on the private network of a PRIVATE_NETWORK suite: a network namespace of its
// own (and a host name of its own) at the other end of the veth pair, 169.254.77.2, with its own
// loopback, so a launcher and a browser started there are another player's computer on the
// same local network. Gone with the suite's process.
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnTracked, stopChild } from './processes.mjs';

export const HOST_ADDRESS = '169.254.77.1';
export const NEIGHBOUR_ADDRESS = '169.254.77.2';
export const NEIGHBOUR_NAME = 'kd-neighbour';

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr}`);
}

export async function startNeighbour() {
  const holder = spawnTracked('unshare', ['-n', '-u', '--', 'sh', '-c', `hostname ${NEIGHBOUR_NAME} && exec sleep infinity`],
                              { stdio: 'ignore' });
  const ownNamespace = readlinkSync('/proc/self/ns/net');
  for (let tries = 0; ; tries++) {
    let namespace = ownNamespace;
    try { namespace = readlinkSync(`/proc/${holder.pid}/ns/net`); } catch { /* not started yet */ }
    if (namespace !== ownNamespace) break;
    if (tries > 500 || holder.exitCode !== null) throw new Error('the neighbour namespace did not start');
    await new Promise((r) => setTimeout(r, 10));
  }
  const enter = ['nsenter', '-t', String(holder.pid), '-n', '-u', '--'];
  run('ip', ['link', 'set', 'kd-rtc1', 'netns', String(holder.pid)]);
  for (const step of [['link', 'set', 'lo', 'up'], ['addr', 'add', `${NEIGHBOUR_ADDRESS}/16`, 'dev', 'kd-rtc1'],
                      ['link', 'set', 'kd-rtc1', 'up'], ['route', 'add', '224.0.0.0/4', 'dev', 'kd-rtc1']]) {
    run(enter[0], [...enter.slice(1), 'ip', ...step]);
  }
  const dir = mkdtempSync(path.join(os.tmpdir(), 'kd-neighbour-'));
  const chromium = path.join(dir, 'chromium');
  writeFileSync(chromium, `#!/bin/sh\nexec ${enter.join(' ')} /usr/bin/chromium "$@"\n`);
  chmodSync(chromium, 0o755);
  return {
    // `command` run in the neighbour's namespace.
    command: (command) => [...enter, ...command],
    // For launchBrowser's executablePath.
    chromium,
    // Waits until something accepts connections on the neighbour's loopback at `port`.
    async reachable(child, timeoutMs, port = 8000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const probe = spawnSync(enter[0], [...enter.slice(1), 'bash', '-c', `exec 3<>/dev/tcp/127.0.0.1/${port}`]);
        if (probe.status === 0) return;
        if (child.exitCode !== null) throw new Error(`exited with ${child.exitCode}`);
        if (Date.now() > deadline) throw new Error(`nothing answered on the neighbour's port ${port}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    stop: async () => {
      await stopChild(holder, 'SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
