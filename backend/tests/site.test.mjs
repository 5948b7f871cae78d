// The site the backend serves at its own address: every file as built, its compressed copies
// by the client's Accept-Encoding, digest tags and 304s, caching and the security headers,
// the page's own origin as its backend, the key it is given, and the switch for an API-only node.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import zlib from 'node:zlib';
import { ROOT, SITE_DIR } from '../../tests/harness/paths.mjs';
import { PUBLISHABLE_KEY, startBackend } from '../../tests/harness/backend.mjs';
import { makeTestCa } from '../../tests/harness/tls.mjs';

const ROOM_PAGE = 'radidezez-prototype.html';
const LIBRARIES = {
  'three-0.128.0.min.js': 'node_modules/three/build/three.min.js',
  'GLTFLoader-0.128.0.js': 'node_modules/three/examples/js/loaders/GLTFLoader.js',
  'Capsule-0.128.0.js': 'node_modules/three/examples/js/math/Capsule.js',
  'Octree-0.128.0.js': 'node_modules/three/examples/js/math/Octree.js',
  'supabase-js-2.90.1.js': 'node_modules/@supabase/supabase-js/dist/umd/supabase.js',
};

// One request; the body as raw bytes, whatever its coding.
function get(url, { method = 'GET', headers = {}, ca } = {}) {
  const client = url.startsWith('https:') ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.request(url, { method, headers, ca, servername: 'kelto.test', agent: false }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    });
    req.on('error', reject);
    req.end();
  });
}

const DECODE = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync, undefined: (b) => b };
const inlineScripts = (html) => [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
const sha = (algorithm, bytes) => crypto.createHash(algorithm).update(bytes).digest('base64');

describe('the site served by the backend', () => {
  let backend;
  before(async () => { backend = await startBackend(); });
  after(() => backend?.dispose());

  it('answers every file as built, compressed as the client accepts and the same bytes decoded', async () => {
    const files = [
      ['/', fs.readFileSync(path.join(SITE_DIR, 'index.html'))],
      ['/radidezez_world.glb', fs.readFileSync(path.join(SITE_DIR, 'radidezez_world.glb'))],
      ...Object.entries(LIBRARIES).map(([name, npm]) => [`/${name}`, fs.readFileSync(path.join(ROOT, npm))]),
    ];
    const codings = [
      ['gzip, deflate, br', 'br'], ['gzip', 'gzip'], ['br;q=0, gzip', 'gzip'], ['gzip, br;q=0.5', 'gzip'],
      ['*', 'br'], ['identity', undefined], ['gzip;q=0, br;q=0', undefined], ['', undefined],
    ];
    for (const [file, bytes] of files) {
      for (const [accept, coding] of codings) {
        const res = await get(backend.url + file, { headers: accept ? { 'accept-encoding': accept } : {} });
        const what = `${file} for "${accept}"`;
        assert.equal(res.status, 200, what);
        assert.equal(res.headers['content-encoding'], coding, what);
        assert.equal(res.headers.vary, 'Accept-Encoding', what);
        assert.ok(DECODE[coding](res.body).equals(bytes), `${what}: other bytes`);
        if (coding) assert.ok(res.body.length < bytes.length, `${what}: not smaller`);
      }
    }
  });

  it('serves the pinned libraries the room page names, by the digests it checks', async () => {
    const page = (await get(`${backend.url}/${ROOM_PAGE}`)).body.toString();
    const tags = [...page.matchAll(/<script src="([^"]+)" integrity="([^"]+)"><\/script>/g)].map((m) => [m[1], m[2]]);
    assert.deepEqual(tags.map(([name]) => name), Object.keys(LIBRARIES));
    for (const [name, integrity] of tags) {
      const res = await get(`${backend.url}/${name}`);
      assert.equal(`sha384-${sha('sha384', res.body)}`, integrity, name);
    }
  });

  it('gives pages a policy that allows their own scripts by digest, and every answer its caching and headers', async () => {
    const cases = [
      { file: '/', type: 'text/html; charset=utf-8', cache: 'no-cache', page: true },
      { file: `/${ROOM_PAGE}`, type: 'text/html; charset=utf-8', cache: 'no-cache', page: true },
      { file: '/three-0.128.0.min.js', type: 'text/javascript; charset=utf-8', cache: 'public, max-age=31536000, immutable' },
      { file: '/radidezez_char.glb', type: 'model/gltf-binary', cache: 'public, max-age=31536000, immutable' },
    ];
    for (const c of cases) {
      const res = await get(backend.url + c.file);
      assert.equal(res.headers['content-type'], c.type, c.file);
      assert.equal(res.headers['cache-control'], c.cache, c.file);
      assert.equal(res.headers['x-content-type-options'], 'nosniff', c.file);
      assert.equal(res.headers['referrer-policy'], 'no-referrer', c.file);
      assert.equal(res.headers['strict-transport-security'], undefined, `${c.file}: HSTS on plain HTTP`);
      const policy = res.headers['content-security-policy'];
      if (!c.page) { assert.equal(policy, undefined, c.file); continue; }
      // Each inline script of the page by its digest; a page without one (the landing page) gets 'self' alone.
      const allowed = inlineScripts(res.body.toString()).map((s) => `'sha256-${sha('sha256', s)}'`);
      if (c.file !== '/') assert.ok(allowed.length > 0, c.file);
      const scripts = ['\'self\'', ...allowed].join(' ').replace(/[+/]/g, '\\$&');
      assert.match(policy, new RegExp(`(^|; )script-src ${scripts};`), c.file);
      assert.match(policy, /default-src 'self'/);
      assert.match(policy, /object-src 'none'/);
    }
  });

  it('answers 304 to a tag it gave, for the same coding only, and HEAD without a body', async () => {
    const url = `${backend.url}/three-0.128.0.min.js`;
    const first = await get(url, { headers: { 'accept-encoding': 'br' } });
    const tag = first.headers.etag;
    assert.match(tag, /^"[0-9a-f]{20}-br"$/);
    const cases = [
      { headers: { 'accept-encoding': 'br', 'if-none-match': tag }, status: 304 },
      { headers: { 'accept-encoding': 'br', 'if-none-match': `"other", W/${tag}` }, status: 304 },
      { headers: { 'accept-encoding': 'br', 'if-none-match': '*' }, status: 304 },
      { headers: { 'accept-encoding': 'gzip', 'if-none-match': tag }, status: 200 },
      { headers: { 'accept-encoding': 'br', 'if-none-match': '"other"' }, status: 200 },
    ];
    for (const c of cases) {
      const res = await get(url, { headers: c.headers });
      assert.equal(res.status, c.status, JSON.stringify(c.headers));
      if (c.status === 304) assert.equal(res.body.length, 0);
    }
    const head = await get(url, { method: 'HEAD', headers: { 'accept-encoding': 'br' } });
    assert.deepEqual([head.status, head.headers['content-length'], head.body.length, head.headers.etag],
      [200, String(first.body.length), 0, tag]);
  });

  it('leaves the room page no backend address of its own, and the API where it was', async () => {
    const page = (await get(`${backend.url}/${ROOM_PAGE}`)).body.toString();
    assert.match(page, /\nconst SB_URL = '';\n/);
    assert.match(page, new RegExp(`\\nconst SB_KEY = '${PUBLISHABLE_KEY}';\\n`));
    assert.equal((await get(`${backend.url}/missing.js`)).status, 401);
    assert.equal((await get(`${backend.url}/health`)).status, 200);
  });
});

describe('the site as the operator sets it', () => {
  const OTHER_KEY = 'sb_publishable_another_deployment_key_00001';

  it('a server with its own key serves a page that carries it, uncompressed, under a policy for it', async () => {
    const backend = await startBackend({ args: ['--publishable-key', OTHER_KEY] });
    try {
      const res = await get(`${backend.url}/${ROOM_PAGE}`, { headers: { 'accept-encoding': 'br, gzip' } });
      const page = res.body.toString();
      assert.equal(res.headers['content-encoding'], undefined);
      assert.match(page, new RegExp(`\\nconst SB_KEY = '${OTHER_KEY}';\\n`));
      const [script] = inlineScripts(page).map((s) => `'sha256-${sha('sha256', s)}'`);
      assert.ok(res.headers['content-security-policy'].includes(script));
    } finally { await backend.dispose(); }
  });

  it('--site off leaves only the API', async () => {
    const backend = await startBackend({ args: ['--site', 'off'] });
    try {
      for (const file of ['/', `/${ROOM_PAGE}`, '/three-0.128.0.min.js']) {
        assert.equal((await get(backend.url + file)).status, 401, file);
      }
      assert.equal((await get(`${backend.url}/health`)).status, 200);
    } finally { await backend.dispose(); }
  });

  it('on TLS every answer tells the browser to keep to HTTPS', async () => {
    const ca = makeTestCa();
    try {
      const cert = ca.issue({ hostName: 'kelto.test', ip: '127.0.0.1' });
      const backend = await startBackend({ args: ['--tls-cert', cert.chain, '--tls-key', cert.key] });
      try {
        const res = await get(`${backend.url}/`, { ca: ca.ca });
        assert.equal(res.status, 200);
        assert.equal(res.headers['strict-transport-security'], 'max-age=31536000');
      } finally { await backend.dispose(); }
    } finally { ca.dispose(); }
  });
});
