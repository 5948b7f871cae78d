// The launcher's start with the backend it carries, natively and (when the windows preset
// has been built) the Windows .exe under Wine: time from exec to the first byte of the room
// page, and to its backend's first answer (median of several starts; natively over a fresh
// data folder each); the .exe's size (budget 8 MB) and the native launcher's idle memory with its backend.
// Goal: the first page byte within 0.5 s. Prints figures; asserts nothing. It binds ports
// 8000 and 54321: run it where nothing else does, e.g.
//   unshare -n bash -c 'ip link set lo up; node bench/launcher_start.mjs'
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { BIN_DIR, ROOT } from '../tests/harness/paths.mjs';

const STARTS = 7;
const WINE = '/usr/lib/wine/wine64';
const EXE = path.join(process.env.KELTO_WINDOWS_BIN_DIR ?? path.join(ROOT, 'build-windows/bin'), 'kelto-dovi.exe');
const ROOM_PAGE = '/radidezez-prototype.html';

const work = mkdtempSync(path.join(os.tmpdir(), 'kd-bench-start-'));
const children = new Set();
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

// Resolves with the time the first byte of an answer arrives, retrying until something listens.
function firstByte(port, target) {
  return new Promise((resolve) => {
    const attempt = () => {
      const request = http.get({ host: '127.0.0.1', port, path: target, agent: false }, (res) => {
        const at = performance.now();
        res.resume();
        resolve(at);
      });
      request.on('error', () => setTimeout(attempt, 2));
    };
    attempt();
  });
}

async function stop(child) {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
  children.delete(child);
}

// One start over a fresh data folder: ms to the first page byte and to the backend's answer.
async function startOnce(command, env) {
  const dataHome = mkdtempSync(path.join(work, 'data-'));
  const t0 = performance.now();
  const child = spawn(command[0], command.slice(1), {
    env: { ...process.env, BROWSER: 'true', XDG_DATA_HOME: dataHome, ...env }, stdio: 'ignore',
  });
  children.add(child);
  const [page, backend] = await Promise.all([firstByte(8000, ROOM_PAGE), firstByte(54321, '/health')]);
  return { child, page: page - t0, backend: backend - t0 };
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(label, command, env = {}) {
  const page = [];
  const backend = [];
  for (let i = 0; i < STARTS; i++) {
    const run = await startOnce(command, env);
    page.push(run.page);
    backend.push(run.backend);
    await stop(run.child);
  }
  console.log(`${label}: first page byte ${median(page).toFixed(0)} ms, backend's first answer ` +
              `${median(backend).toFixed(0)} ms (median of ${STARTS}; goal: page within 500 ms)`);
}

console.log(`load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
await measure('native', [path.join(BIN_DIR, 'kelto-dovi')]);
const native = await startOnce([path.join(BIN_DIR, 'kelto-dovi')], {});
await new Promise((r) => setTimeout(r, 1000));
const rss = Number(readFileSync(`/proc/${native.child.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]);
console.log(`native idle resident memory with its backend: ${(rss / 1024).toFixed(1)} MiB`);
await stop(native.child);

if (existsSync(EXE)) {
  console.log(`kelto-dovi.exe: ${(statSync(EXE).size / 1e6).toFixed(2)} MB (budget 8 MB)`);
  const env = { WINEPREFIX: path.join(work, 'wine'), WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };
  // The prefix is made once, outside the measured starts; the first start warms Wine's caches.
  spawnSync(WINE, ['wineboot', '--init'], { env: { ...process.env, ...env }, stdio: 'ignore' });
  await stop((await startOnce([WINE, EXE], env)).child);
  await measure('Windows under Wine', [WINE, EXE], env);
  spawnSync('/usr/lib/wine/wineserver', ['-k'], { env: { ...process.env, ...env } });
} else {
  console.log(`${EXE} is missing: build the windows preset to measure it`);
}
