// Launcher throughput and latency against nginx and Go's http.FileServer serving the same
// site/ files on loopback: wrk on the landing page and on the largest file, requests/s,
// p50 and p99 with ratios (goal: at least nginx on both, three times Go on the small
// file). Also the launcher's resident memory and the time from exec to its first answer.
// Prints figures; asserts nothing. Needs nginx-light, golang-go, wrk. Run it under the port lock:
//   flock /tmp/kd-port8000.lock node bench/launcher.mjs
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { BIN_DIR, ROOT, SITE_DIR, builtSiteFile, siteFileNames } from '../tests/harness/paths.mjs';

const WRK_SECONDS = 4;
const ROUNDS = 5;  // servers take turns each round, so a change in machine load hits all alike
const WRK_CONNECTIONS = 32;
const STARTS = 5;
const PORTS = { launcher: 8000, nginx: 18080, go: 18081 };

const work = mkdtempSync(path.join(os.tmpdir(), 'kd-bench-launcher-'));
const children = [];
process.on('exit', () => {
  for (const child of children) child.kill('SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function get(port, target = '/') {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: target, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject);
  });
}

async function waitForAnswer(port, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try { return await get(port); } catch { await new Promise((r) => setImmediate(r)); }
  }
  throw new Error(`nothing answered on port ${port}`);
}

function start(command, args, env = {}) {
  // The launcher's backend keeps its data file in the bench's folder.
  const child = spawn(command, args, { env: { ...process.env, XDG_DATA_HOME: work, ...env }, stdio: 'ignore' });
  children.push(child);
  return child;
}

async function stop(child) {
  if (child.exitCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
}

function startNginx() {
  const conf = path.join(work, 'nginx.conf');
  writeFileSync(conf, `daemon off;
worker_processes auto;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${work}/body;
  proxy_temp_path ${work}/proxy;
  fastcgi_temp_path ${work}/fastcgi;
  uwsgi_temp_path ${work}/uwsgi;
  scgi_temp_path ${work}/scgi;
  types { text/html html; model/gltf-binary glb; }
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:${PORTS.nginx}; root ${SITE_DIR}; }
}
`);
  return start('nginx', ['-c', conf, '-p', work]);
}

function startGo() {
  const binary = path.join(work, 'fileserver');
  execFileSync('go', ['build', '-o', binary, path.join(ROOT, 'bench/launcher_fileserver.go')], {
    env: { ...process.env, GOCACHE: path.join(work, 'gocache'), GOPATH: path.join(work, 'gopath'), GOFLAGS: '' },
    stdio: 'inherit',
  });
  return start(binary, [SITE_DIR, `127.0.0.1:${PORTS.go}`]);
}

function toMs(value, unit) {
  return Number(value) * { us: 0.001, ms: 1, s: 1000 }[unit];
}

function wrk(port, target) {
  const out = execFileSync('wrk', ['-t1', `-c${WRK_CONNECTIONS}`, `-d${WRK_SECONDS}s`, '--latency',
                                   `http://127.0.0.1:${port}${target}`], { encoding: 'utf8' });
  const percentile = (p) => {
    const [, value, unit] = out.match(new RegExp(`^\\s+${p}%\\s+([\\d.]+)(us|ms|s)$`, 'm'));
    return toMs(value, unit);
  };
  const errors = out.match(/Non-2xx or 3xx responses: (\d+)/);
  if (errors) throw new Error(`${target} on ${port}: ${errors[1]} failed responses`);
  return { rps: Number(out.match(/Requests\/sec:\s+([\d.]+)/)[1]), p50: percentile(50), p99: percentile(99) };
}

function residentKiB(pid) {
  return Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]);
}

async function startupMs() {
  const times = [];
  for (let i = 0; i < STARTS; i++) {
    const t0 = performance.now();
    const child = start(path.join(BIN_DIR, 'kelto-dovi'), [], { BROWSER: 'true' });
    await waitForAnswer(PORTS.launcher);
    times.push(performance.now() - t0);
    await stop(child);
  }
  return times.sort((a, b) => a - b)[Math.floor(times.length / 2)];
}

const files = siteFileNames().map((name) => ({ name, size: statSync(builtSiteFile(name)).size }));
const largest = files.sort((a, b) => b.size - a.size)[0];
const targets = [['landing page /index.html', '/', files.find((f) => f.name === 'index.html').size],
                 [`largest /${largest.name}`, `/${largest.name}`, largest.size]];

const exec = await startupMs();
const launcher = start(path.join(BIN_DIR, 'kelto-dovi'), [], { BROWSER: 'true' });
const idleKiB = (await waitForAnswer(PORTS.launcher), residentKiB(launcher.pid));
const nginx = startNginx();
const go = startGo();
await waitForAnswer(PORTS.nginx);
await waitForAnswer(PORTS.go);
await sleep(200);

const fmt = (n, d = 0) => n.toFixed(d).padStart(9);
for (const [label, target, size] of targets) {
  console.log(`\n${label} (${size} bytes), wrk -t1 -c${WRK_CONNECTIONS} -d${WRK_SECONDS}s, ` +
              `median of ${ROUNDS} rounds`);
  const runs = { launcher: [], nginx: [], go: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const name of Object.keys(runs)) runs[name].push(wrk(PORTS[name], target));
  }
  const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const results = Object.fromEntries(Object.entries(runs).map(([name, list]) => [name, {
    rps: median(list.map((r) => r.rps)), p50: median(list.map((r) => r.p50)), p99: median(list.map((r) => r.p99)),
  }]));
  console.log('                 req/s    p50 ms    p99 ms');
  for (const [name, r] of Object.entries(results)) {
    console.log(`  ${name.padEnd(9)}${fmt(r.rps)}${fmt(r.p50, 3)}${fmt(r.p99, 3)}`);
  }
  for (const other of ['nginx', 'go']) {
    const l = results.launcher;
    const o = results[other];
    console.log(`  launcher/${other.padEnd(6)} req/s x${(l.rps / o.rps).toFixed(2)}, ` +
                `p50 x${(l.p50 / o.p50).toFixed(2)}, p99 x${(l.p99 / o.p99).toFixed(2)} (latency: lower is better)`);
  }
}

console.log(`\nlauncher resident memory: ${(idleKiB / 1024).toFixed(1)} MiB idle, ` +
            `${(residentKiB(launcher.pid) / 1024).toFixed(1)} MiB after the runs`);
console.log(`launcher exec to first answered request: ${exec.toFixed(1)} ms (median of ${STARTS})`);
for (const child of [launcher, nginx, go]) await stop(child);
