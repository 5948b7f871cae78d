// Starts the real kelto-backend for a test: a temporary data file (kept across restart()),
// extra flags and environment, optionally a log file, a free port (picked by the server and read from its first
// log line) unless one is given; { port: 54321 } serves the page's default address, which
// suites take ctest's port54321 lock for.
// storage 'postgres' (default: $KELTO_TEST_STORAGE, else 'sqlite') gives the backend a new
// database in the process's shared PostgreSQL cluster instead, and the token secret that
// mode requires, kept where SQLite's would be (<data file>.secret). database: a postgres://
// URL that several nodes share; they bring their common secret in env (KELTO_TOKEN_SECRET).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import { BIN_DIR } from './paths.mjs';
import { sharedPostgres } from './postgres.mjs';
import { spawnTracked, stopChild } from './processes.mjs';

export const STORAGE = process.env.KELTO_TEST_STORAGE ?? 'sqlite';
export const PUBLISHABLE_KEY = 'sb_publishable_keltodovi_local_default_key0001';
const LISTENING = /listening on http:\/\/([\d.]+):(\d+)/;
const PORT_IN_USE = /cannot listen on \S+: Address already in use/;
const PORT_WAIT_MS = 30000;

// With logFile the log goes straight to that file (a benchmark's load then costs this
// process nothing); otherwise it is collected through a pipe.
function launch(binary, args, env, timeoutMs, logFile) {
  const start = logFile && fs.existsSync(logFile) ? fs.statSync(logFile).size : 0;
  const fd = logFile ? fs.openSync(logFile, 'a') : null;
  const child = spawnTracked(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', fd ?? 'pipe'] });
  if (fd !== null) fs.closeSync(fd);
  let piped = '';
  const log = () => (logFile ? fs.readFileSync(logFile, 'utf8') : piped);
  child.stderr?.on('data', (d) => { piped += d; });
  return new Promise((resolve, reject) => {
    const poll = setInterval(() => {
      const m = LISTENING.exec(log().slice(start));
      if (m) {
        clearTimeout(timer);
        clearInterval(poll);
        resolve({ child, port: Number(m[2]), log });
      }
    }, 20);
    const timer = setTimeout(() => {
      clearInterval(poll);
      child.kill('SIGKILL');
      reject(new Error(`kelto-backend did not start:\n${log()}`));
    }, timeoutMs);
    // 'close', not 'exit': by then all the piped log has been read.
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      clearInterval(poll);
      reject(new Error(`kelto-backend exited (${code ?? signal}) before listening:\n${log()}`));
    });
  });
}

// A given port (54321, or the same port again on restart) lies in the kernel's range for the
// local end of connections: while another suite's connection happens to hold it there, the
// server is refused it. Such a hold is brief, so the start is tried again for a while.
async function launchOnPort(binary, args, env, timeoutMs, logFile, port) {
  const deadline = Date.now() + PORT_WAIT_MS;
  for (;;) {
    try {
      return await launch(binary, args, env, timeoutMs, logFile);
    } catch (e) {
      if (port === 0 || !PORT_IN_USE.test(e.message) || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}

// Where the backend keeps its data: the data file, or a new PostgreSQL database and the
// secret every node of it would share.
async function storageFor({ storage, database, dataFile, env }) {
  if (database) return { database, env };
  if (storage !== 'postgres') return { database: dataFile, env };
  const secretFile = `${dataFile}.secret`;
  if (!fs.existsSync(secretFile)) fs.writeFileSync(secretFile, crypto.randomBytes(32).toString('base64url'), { mode: 0o600 });
  const pg = await sharedPostgres();
  const secret = fs.readFileSync(secretFile, 'utf8');
  return { database: await pg.createDatabase(), env: { KELTO_TOKEN_SECRET: secret, ...env } };
}

export async function startBackend({ args = [], env = {}, port = 0, dataDir, logFile, timeoutMs = 10000, storage = STORAGE, database } = {}) {
  const dir = dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-backend-'));
  const dataFile = path.join(dir, 'kelto.db');
  const binary = path.join(BIN_DIR, 'kelto-backend');
  const store = await storageFor({ storage, database, dataFile, env });
  env = store.env;
  const fullArgs = ['--database', store.database, '--port', String(port), ...args];
  let run = await launchOnPort(binary, fullArgs, env, timeoutMs, logFile, port);

  const backend = {
    dataDir: dir,
    dataFile,
    storage: database ? 'postgres' : storage,
    database: store.database,
    get port() { return run.port; },
    get url() { return `http://127.0.0.1:${run.port}`; },
    get child() { return run.child; },
    log: () => run.log(),
    stop(signal = 'SIGTERM') { return stopChild(run.child, signal); },
    kill() { return backend.stop('SIGKILL'); },
    // Starts again on the same data file and, unless told otherwise, the same port.
    async restart({ extraArgs = args } = {}) {
      await backend.stop();
      run = await launchOnPort(binary, ['--database', store.database, '--port', String(run.port), ...extraArgs], env, timeoutMs, logFile, run.port);
      return backend;
    },
    async dispose() {
      await backend.stop();
      if (!dataDir) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return backend;
}
