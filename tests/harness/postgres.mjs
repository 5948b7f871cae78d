// A throwaway PostgreSQL 15 cluster for a suite: initdb in a temporary folder, a free port on
// the loopback, trust authentication for the bootstrap user `postgres`, stopped and removed by
// dispose(). PostgreSQL refuses to run as root, so as root (CI) every server command runs as
// the `postgres` system user through runuser. Every command has a time limit; one that overruns
// it fails naming itself, with the server's log, instead of holding the suite until ctest's.
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { freePort } from './processes.mjs';

const run = promisify(execFile);
const PG_BIN = process.env.KELTO_PG_BIN ?? '/usr/lib/postgresql/15/bin';
const RUN_AS = process.getuid?.() === 0 ? ['runuser', ['-u', 'postgres', '--']] : null;
// pg_ctl itself waits up to 120 s for the server to start or stop.
const COMMAND_WAIT_MS = 180000;
const SQL_WAIT_MS = 60000;
const CONNECT_WAIT_S = '10';

function command(tool, args) {
  const binary = path.join(PG_BIN, tool);
  return RUN_AS ? [RUN_AS[0], [...RUN_AS[1], binary, ...args]] : [binary, args];
}

// Runs a command; its failure or overrun throws with its output and `log()` (the server's).
async function limited(file, args, options, log = () => '') {
  try {
    return await run(file, args, { maxBuffer: 16 * 1024 * 1024, killSignal: 'SIGKILL', ...options });
  } catch (e) {
    const how = e.killed ? `did not finish within ${options.timeout / 1000} s` : `failed (${e.code ?? e.signal})`;
    throw new Error(`${[file, ...args].join(' ')} ${how}:\n${e.stdout ?? ''}${e.stderr ?? ''}${log()}`);
  }
}

function pgCommand(tool, args, log) {
  return limited(...command(tool, args), { timeout: COMMAND_WAIT_MS }, log);
}

// durable: false turns fsync off, which a suite that never crashes the machine can afford;
// a benchmark passes true to measure what production pays for each commit.
export async function startPostgres({ durable = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-pg-'));
  if (RUN_AS) fs.chownSync(dir, ...(await postgresIds()));
  const data = path.join(dir, 'data');
  const logFile = path.join(dir, 'postgres.log');
  await pgCommand('initdb', ['--no-sync', '-D', data, '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--locale=C']);
  const serverLog = () => (fs.existsSync(logFile) ? `server log:\n${fs.readFileSync(logFile, 'utf8')}` : '');
  const port = await freePort();
  const options = [`-p ${port}`, `-k ${dir}`, "-c listen_addresses='127.0.0.1'", '-c max_connections=200'];
  if (!durable) options.push('-c fsync=off', '-c full_page_writes=off');

  const pg = {
    dir,
    port,
    url: (database = 'postgres') => `postgres://postgres@127.0.0.1:${port}/${database}`,
    log: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''),
    async start() {
      await pgCommand('pg_ctl', ['-D', data, '-l', logFile, '-o', options.join(' '), '-w', '-t', '120', 'start'], serverLog);
    },
    async stop() {
      await pgCommand('pg_ctl', ['-D', data, '-m', 'fast', '-w', '-t', '120', 'stop'], serverLog);
    },
    // Runs SQL through psql as the bootstrap superuser; returns psql's unaligned output.
    async sql(statement, database = 'postgres') {
      const { stdout } = await limited('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-d', pg.url(database), '-c', statement],
        { timeout: SQL_WAIT_MS, env: { ...process.env, PGCONNECT_TIMEOUT: CONNECT_WAIT_S } }, serverLog);
      return stdout.trim();
    },
    // A new empty database; each backend of a suite gets its own, as it would a new data file.
    async createDatabase() {
      const name = `kelto_${Date.now().toString(36)}_${Math.random().toString(36).slice(2, 8)}`;
      await pg.sql(`CREATE DATABASE ${name}`);
      return pg.url(name);
    },
    async dispose() {
      try {
        await pg.stop();
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
    // For a process's 'exit' handler, where nothing asynchronous runs any more.
    disposeSync() {
      try {
        execFileSync(...command('pg_ctl', ['-D', data, '-m', 'immediate', '-w', '-t', '60', 'stop']),
          { stdio: 'ignore', timeout: COMMAND_WAIT_MS, killSignal: 'SIGKILL' });
      } catch { /* already stopped */ }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  await pg.start();
  return pg;
}

async function postgresIds() {
  const { stdout } = await run('id', ['-u', 'postgres']);
  const { stdout: gid } = await run('id', ['-g', 'postgres']);
  return [Number(stdout), Number(gid)];
}

// One cluster for the whole test process, started on first use and stopped when it exits;
// each backend gets a database of its own in it.
let shared;
export function sharedPostgres() {
  if (!shared) {
    shared = startPostgres();
    shared.then((pg) => process.once('exit', () => pg.disposeSync()), () => {});
  }
  return shared;
}
