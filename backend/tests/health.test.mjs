// GET /health as a load balancer or monitor calls it: no key, a small JSON naming the version
// and the store's state, never cached; a damaged data file refused at start, and reported
// once found while serving. (The store away: backend/tests/postgres.test.mjs.)
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from '../../tests/harness/paths.mjs';
import { STORAGE, startBackend } from '../../tests/harness/backend.mjs';
import { raw, suiteBackend } from './clients.mjs';

const VERSION = /project\(\S+ VERSION (\S+)/.exec(fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];

describe('/health', () => {
  const backend = suiteBackend();

  test('answers 200 with the version and the store ok, without a key, not to be cached', async () => {
    const r = await raw(backend.url, '/health', { key: null });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, { status: 'ok', version: VERSION, storage: 'ok' });
    assert.equal(r.headers.get('cache-control'), 'no-store');
  });

  test('HEAD gets the headers only; other methods are refused', async () => {
    const head = await raw(backend.url, '/health', { method: 'HEAD', key: null });
    assert.equal(head.status, 200);
    assert.equal(head.text, '');
    assert.equal((await raw(backend.url, '/health', { method: 'POST', key: null, body: {} })).status, 405);
  });
});

// The SQLite data file found damaged: at start the server refuses it and says why; found
// while serving, /health says so from then on and the log names it.
describe('a damaged SQLite data file', { skip: STORAGE !== 'sqlite' }, () => {
  const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();

  test('is refused at start: empty, not a database, of another program', async () => {
    const cases = [
      ['empty', () => ''],
      ['not a database', () => 'just some words, not a database'],
      ['of another program', (file) => { sqlite(file, 'CREATE TABLE notes (body TEXT)'); return null; }],
    ];
    for (const [name, contents] of cases) {
      const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-damaged-'));
      try {
        const file = path.join(dataDir, 'kelto.db');
        const bytes = contents(file);
        if (bytes !== null) fs.writeFileSync(file, bytes);
        await assert.rejects(startBackend({ dataDir }), /data file .* is unusable/, name);
        if (bytes !== null) assert.equal(fs.readFileSync(file, 'utf8'), bytes, `${name}: left as it was`);
      } finally {
        fs.rmSync(dataDir, { recursive: true, force: true });
      }
    }
  });

  test('found while serving: /health reports it from then on and the log names it', async () => {
    const backend = await startBackend();
    try {
      for (let i = 0; i < 20; i++) assert.equal((await raw(backend.url, '/auth/v1/signup', { method: 'POST', body: {} })).status, 200);
      const file = path.join(backend.dataDir, 'kelto.db');
      sqlite(file, 'PRAGMA wal_checkpoint(TRUNCATE)');
      const page = Number(sqlite(file, "SELECT rootpage FROM sqlite_master WHERE name = 'refresh_tokens'"));
      const size = Number(sqlite(file, 'PRAGMA page_size'));
      const fd = fs.openSync(file, 'r+');
      fs.writeSync(fd, Buffer.alloc(size, 0xa5), 0, size, (page - 1) * size);
      fs.closeSync(fd);
      // A write by another program, so the server reads the file again rather than its cache.
      sqlite(file, 'CREATE TABLE touched (x); DROP TABLE touched');

      const signup = await raw(backend.url, '/auth/v1/signup', { method: 'POST', body: {} });
      assert.equal(signup.status, 503);
      for (let i = 0; i < 2; i++) {
        const r = await raw(backend.url, '/health', { key: null });
        assert.equal(r.status, 503);
        assert.equal(r.json.storage, 'damaged');
      }
      assert.match(backend.log(), /storage error: the data file is damaged/);
    } finally {
      await backend.dispose();
    }
  });
});
