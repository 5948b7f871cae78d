// GET /health as a load balancer or monitor calls it: no key, a small JSON naming the version
// and the store's state, never cached. (The store away: backend/tests/postgres.test.mjs.)
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from '../../tests/harness/paths.mjs';
import { raw, suiteBackend } from '../../tests/harness/clients.mjs';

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
