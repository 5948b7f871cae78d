// Backend benchmark: sign-ups per second (limit raised) and procedure calls per second with
// p50/p99 at 32 concurrent clients for earn_coins and purchase_item, driven by wrk against the
// real kelto-backend, on a temporary SQLite file and on a temporary PostgreSQL 15 cluster
// (durable: fsync on, as in production) on the same machine. Prints figures and ratios;
// asserts nothing. On PostgreSQL, --nodes 2 runs two backends on the one database, the clients
// split between them (calls/s summed, p99 of the slower node); --synchronous-commit off sets
// the database's setting of that name (an operator's choice, see README). --tls also runs
// earn_coins on SQLite over HTTPS keep-alive (the backend's own TLS, a test CA's certificate)
// beside plain HTTP, for what TLS costs.
//   node bench/backend/run.mjs [--seconds 5] [--threads 2] [--storage sqlite|postgres|both]
//                              [--db-connections 4] [--nodes 1|2] [--synchronous-commit on|off] [--tls]
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import crypto from 'node:crypto';
import { startBackend, PUBLISHABLE_KEY } from '../../tests/harness/backend.mjs';
import { startPostgres } from '../../tests/harness/postgres.mjs';
import { makeTestCa, request } from '../../tests/harness/tls.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const CLIENTS = 32;
const GOAL_CALLS = 10000;
const GOAL_P99_MS = 5;
const POSTGREST_CALLS = 2000;
const PURCHASE_USERS = 6000;
const PG_GOAL_PURCHASES = 2000;
const PG_GOAL_P99_MS = 20;

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const seconds = Number(arg('--seconds', 5));
const threads = arg('--threads', '2');
const storages = arg('--storage', 'both') === 'both' ? ['sqlite', 'postgres'] : [arg('--storage')];
const dbConnections = arg('--db-connections', '4');
const nodeCount = Number(arg('--nodes', 1));
const synchronousCommit = arg('--synchronous-commit', 'on');
const compareTls = process.argv.includes('--tls');

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime in clock ticks
}

// Asynchronous, so this process keeps draining the server's log pipe while wrk runs.
async function wrk(backend, script, duration, args, clients = CLIENTS) {
  const logStart = backend.log().length;
  const before = cpuSeconds(backend.child.pid);
  const { stdout: out } = await promisify(execFile)('wrk', ['-t1', `-c${clients}`, `-d${duration}s`, '--latency', '-s', path.join(HERE, script),
    backend.url, '--', ...args]);
  const cpu = cpuSeconds(backend.child.pid) - before;
  const m = /RESULT (.*)/.exec(out);
  const r = Object.fromEntries(m[1].split(' ').map((kv) => kv.split('=')).map(([k, v]) => [k, Number(v)]));
  // Time inside the server per call, from its own log lines (method path status duration).
  const inside = backend.log().slice(logStart).split('\n')
    .map((line) => /(?:POST) \S+ \d+ ([\d.]+)ms$/.exec(line)).filter(Boolean).map((m) => Number(m[1])).sort((a, b) => a - b);
  const at = (q) => inside[Math.min(inside.length - 1, Math.floor(inside.length * q))];
  return { ...r, perSecond: r.requests / r.seconds, cpuPerCall: (cpu / r.requests) * 1e6, inside50: at(0.5), inside99: at(0.99) };
}

// The same load split over every node at once: calls/s and counts summed, the slower node's
// latencies, CPU per call over all nodes.
async function wrkAll(nodes, script, duration, tokenFiles, args) {
  const per = await Promise.all(nodes.map((n, i) => wrk(n, script, duration, [tokenFiles[i], ...args], CLIENTS / nodes.length)));
  if (per.length === 1) return per[0];
  const sum = (k) => per.reduce((a, r) => a + r[k], 0);
  const max = (k) => Math.max(...per.map((r) => r[k]));
  return {
    ok: sum('ok'), refused: sum('refused'), other: sum('other'), errors: sum('errors'), requests: sum('requests'),
    perSecond: sum('perSecond'), cpuPerCall: per.reduce((a, r) => a + r.cpuPerCall * r.requests, 0) / sum('requests'),
    p50_us: max('p50_us'), p99_us: max('p99_us'), inside50: max('inside50'), inside99: max('inside99'),
  };
}

// `tls`: the CA and name an HTTPS node's certificate is checked against.
async function signUpMany(url, count, tls = null) {
  const tokens = [];
  let next = 0;
  const worker = async () => {
    while (next < count) {
      next++;
      const res = await request(`${url}/auth/v1/signup`, {
        method: 'POST', headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' }, body: '{}', ...tls,
      });
      tokens.push(res.json.access_token);
    }
  };
  await Promise.all(Array.from({ length: CLIENTS }, worker));
  return tokens;
}

function row(name, r) {
  const p99ms = r.p99_us / 1000;
  return `${name.padEnd(22)} ${r.perSecond.toFixed(0).padStart(8)}/s  p50 ${(r.p50_us / 1000).toFixed(2).padStart(6)} ms` +
    `  p99 ${p99ms.toFixed(2).padStart(6)} ms  ok ${String(r.ok).padStart(7)}  refused ${String(r.refused).padStart(7)}` +
    `  other ${r.other}  socket errors ${r.errors}  server CPU ${r.cpuPerCall.toFixed(1)} us/call` +
    `  in-server p50 ${r.inside50.toFixed(3)} ms p99 ${r.inside99.toFixed(3)} ms`;
}

// earn_coins against a second SQLite backend serving HTTPS (wrk keeps its connections).
async function earnOverTls(args, logDir, tmp) {
  const ca = makeTestCa();
  const cert = ca.issue({ hostName: 'bench.kelto.test', ip: '127.0.0.1' });
  const node = await startBackend({
    logFile: path.join(logDir, 'backend-tls.log'), args: [...args, '--tls-cert', cert.chain, '--tls-key', cert.key],
  });
  try {
    const file = path.join(tmp, 'earn-tls');
    fs.writeFileSync(file, (await signUpMany(node.url, CLIENTS, { ca: ca.ca })).join('\n'));
    return await wrk(node, 'procedure.lua', seconds, [file, 'earn', PUBLISHABLE_KEY]);
  } finally {
    await node.dispose();
    ca.dispose();
  }
}

async function measure(storage) {
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-bench-log-'));
  const pg = storage === 'postgres' ? await startPostgres({ durable: true }) : null;
  const args = ['--signup-rate-limit', '1000000000', '--signup-burst', '1000000000', '--signup-budget', '1000000000', '--threads', threads];
  const nodes = [];
  try {
    let shared = {};
    if (pg) {
      const database = await pg.createDatabase();
      await pg.sql(`ALTER DATABASE ${new URL(database).pathname.slice(1)} SET synchronous_commit = ${synchronousCommit === 'off' ? 'off' : 'on'}`);
      shared = { database, env: { KELTO_TOKEN_SECRET: crypto.randomBytes(32).toString('base64url') } };
    }
    for (let i = 0; i < (pg ? nodeCount : 1); i++) {
      nodes.push(await startBackend({
        logFile: path.join(logDir, `backend-${i}.log`), args: pg ? [...args, '--db-connections', dbConnections] : args, ...shared,
      }));
    }
    const tmp = fs.mkdtempSync(path.join(nodes[0].dataDir, 'bench-'));
    // Every node's clients sign up through that node; their tokens go to that node's wrk.
    const tokenFiles = async (name, perNode) => Promise.all(nodes.map(async (n, i) => {
      const file = path.join(tmp, `${name}-${i}`);
      fs.writeFileSync(file, (await signUpMany(n.url, perNode)).join('\n'));
      return file;
    }));
    const results = {};
    results.signup = await wrk(nodes[0], 'signup.lua', seconds, [PUBLISHABLE_KEY]);
    results.earn = await wrkAll(nodes, 'procedure.lua', seconds, await tokenFiles('earn', CLIENTS / nodes.length), ['earn', PUBLISHABLE_KEY]);
    results.purchase = await wrkAll(nodes, 'procedure.lua', 2, await tokenFiles('buy', PURCHASE_USERS / nodes.length), ['purchase', PUBLISHABLE_KEY]);
    if (compareTls && !pg) results.earnTls = await earnOverTls(args, logDir, tmp);
    return results;
  } finally {
    for (const n of nodes) await n.dispose();
    await pg?.dispose();
    fs.rmSync(logDir, { recursive: true, force: true });
  }
}

const measured = {};
for (const storage of storages) {
  const results = await measure(storage);
  measured[storage] = results;
  console.log(`kelto-backend on ${storage === 'postgres'
    ? `PostgreSQL 15 (${nodeCount} node${nodeCount > 1 ? 's' : ''}, ${dbConnections} connections each, durable, synchronous_commit ${synchronousCommit})`
    : 'SQLite'}, ` +
    `${CLIENTS} concurrent clients (wrk, 1 thread), server threads ${threads}, ` +
    `${seconds} s runs (purchase 2 s: ${PURCHASE_USERS * 3} affordable purchases, then refusals)`);
  console.log(row('sign-ups', results.signup));
  console.log(row('earn_coins', results.earn));
  console.log(row('purchase_item', results.purchase));
  if (results.earnTls) {
    console.log(row('earn_coins over HTTPS', results.earnTls));
    console.log(`earn_coins over HTTPS: ${(results.earnTls.perSecond / results.earn.perSecond).toFixed(2)}x the calls/s ` +
      `over HTTP, p99 ${(results.earnTls.p99_us / 1000).toFixed(2)} ms vs ${(results.earn.p99_us / 1000).toFixed(2)} ms`);
  }
  if (storage === 'sqlite') {
    for (const name of ['earn', 'purchase']) {
      const r = results[name];
      console.log(`${name}: ${(r.perSecond / GOAL_CALLS).toFixed(2)}x the goal of ${GOAL_CALLS}/s, ` +
        `${(r.perSecond / POSTGREST_CALLS).toFixed(1)}x PostgREST's published ~${POSTGREST_CALLS}/s, ` +
        `p99 ${(r.p99_us / 1000).toFixed(2)} ms (in the server ${r.inside99.toFixed(3)} ms) vs goal ${GOAL_P99_MS} ms`);
    }
  } else {
    const r = measured.postgres.purchase;
    console.log(`purchase on PostgreSQL: ${r.perSecond.toFixed(0)}/s (goal ${PG_GOAL_PURCHASES}/s), ` +
      `p99 ${(r.p99_us / 1000).toFixed(2)} ms (goal ${PG_GOAL_P99_MS} ms)`);
  }
}
if (measured.sqlite && measured.postgres) {
  for (const name of ['earn', 'purchase']) {
    const [pgr, sq] = [measured.postgres[name], measured.sqlite[name]];
    console.log(`${name}: PostgreSQL ${(pgr.perSecond / sq.perSecond).toFixed(2)}x SQLite's calls/s, ` +
      `p99 ${(pgr.p99_us / 1000).toFixed(2)} ms vs ${(sq.p99_us / 1000).toFixed(2)} ms`);
  }
}
