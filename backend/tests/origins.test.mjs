// --allowed-origins: the CORS headers each origin gets, the room sockets it may open, and
// what real Chromium then lets a page do. By default any origin may call, with the same
// headers as ever.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import WebSocket from 'ws';
import { PUBLISHABLE_KEY, startBackend } from '../../tests/harness/backend.mjs';
import { launchBrowser, newContext } from '../../tests/harness/browser.mjs';
import { raw } from '../../tests/harness/clients.mjs';

const LISTED = 'https://play.example.org';
const UNLISTED = 'https://evil.example';
const PROFILES = '/rest/v1/profiles?select=id';

const preflight = (origin) => ({
  method: 'OPTIONS', key: null,
  headers: { Origin: origin, 'Access-Control-Request-Method': 'GET', 'Access-Control-Request-Headers': 'apikey' },
});
const cors = (r) => ({
  allowOrigin: r.headers.get('access-control-allow-origin'),
  exposed: r.headers.get('access-control-expose-headers') !== null,
  allowHeaders: r.headers.get('access-control-allow-headers'),
  vary: r.headers.get('vary'),
});

// A request the server cannot parse is answered from another path than route().
function malformed(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.end('GARBAGE\r\n\r\n'));
    let text = '';
    socket.on('data', (d) => { text += d; });
    socket.on('end', () => resolve(text));
    socket.on('error', reject);
  });
}

describe('CORS headers', () => {
  let open;
  let narrow;
  before(async () => {
    open = await startBackend();
    narrow = await startBackend({ args: ['--allowed-origins', `${LISTED}, http://127.0.0.1:8000`] });
  });
  after(async () => {
    await open?.dispose();
    await narrow?.dispose();
  });

  const cases = [
    ['by default a request from any origin', () => open, UNLISTED, {},
     { status: 200, allowOrigin: '*', exposed: true, allowHeaders: null, vary: null }],
    ['by default a preflight from any origin', () => open, UNLISTED, preflight(UNLISTED),
     { status: 204, allowOrigin: '*', exposed: true, allowHeaders: 'apikey', vary: null }],
    ['a listed origin gets itself back', () => narrow, LISTED, {},
     { status: 200, allowOrigin: LISTED, exposed: true, allowHeaders: null, vary: 'Origin' }],
    ['a listed origin\'s preflight', () => narrow, 'http://127.0.0.1:8000', preflight('http://127.0.0.1:8000'),
     { status: 204, allowOrigin: 'http://127.0.0.1:8000', exposed: true, allowHeaders: 'apikey', vary: 'Origin' }],
    ['an unlisted origin gets no CORS headers', () => narrow, UNLISTED, {},
     { status: 200, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
    ['an unlisted origin\'s preflight is refused', () => narrow, UNLISTED, preflight(UNLISTED),
     { status: 403, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
    ['the listed host on another port is another origin', () => narrow, 'http://127.0.0.1:8001', {},
     { status: 200, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
    ['a request without Origin', () => narrow, null, {},
     { status: 200, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
  ];
  for (const [what, backend, origin, options, expected] of cases) {
    test(what, async () => {
      const headers = { ...(options.headers ?? {}), ...(origin ? { Origin: origin } : {}) };
      const r = await raw(backend().url, PROFILES, { ...options, headers });
      assert.deepEqual({ status: r.status, ...cors(r) }, expected);
    });
  }

  // Browsers apply no CORS to WebSockets, so the server checks the origin they send itself.
  const upgrades = [
    ['by default a room socket from any origin', () => open, UNLISTED, 101],
    ['a room socket from a listed origin', () => narrow, LISTED, 101],
    ['a room socket from an unlisted origin is refused', () => narrow, UNLISTED, 403],
    ['a room socket without Origin (not a browser)', () => narrow, null, 101],
  ];
  for (const [what, backend, origin, expected] of upgrades) {
    test(what, async () => {
      const url = `ws://127.0.0.1:${backend().port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0`;
      const socket = new WebSocket(url, origin ? { origin } : {});
      const status = await new Promise((resolve, reject) => {
        socket.once('open', () => resolve(101));
        socket.once('unexpected-response', (_, res) => resolve(res.statusCode));
        socket.once('error', reject);
      });
      socket.terminate();
      assert.equal(status, expected);
    });
  }

  test('a malformed request keeps "*" by default and gets no CORS headers with a list', async () => {
    assert.match(await malformed(open.port), /^HTTP\/1\.1 400[\s\S]*Access-Control-Allow-Origin: \*/i);
    const answer = await malformed(narrow.port);
    assert.match(answer, /^HTTP\/1\.1 400/);
    assert.doesNotMatch(answer, /Access-Control-Allow-Origin/i);
  });
});

// Pages on two origins of one local server: http://127.0.0.1:<port> is listed, while
// http://localhost:<port> is another origin.
describe('what Chromium lets a page read', () => {
  let site;
  let browser;
  let backends;
  before(async () => {
    site = http.createServer((_, res) => res.end('<!doctype html><title>caller</title>'));
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    const listed = `http://127.0.0.1:${site.address().port}`;
    backends = {
      any: await startBackend(),
      listed: await startBackend({ args: ['--allowed-origins', listed] }),
    };
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const b of Object.values(backends ?? {})) await b.dispose();
    site?.close();
  });

  const cases = [
    ['any origin by default', 'any', 'localhost', 200],
    ['the listed origin', 'listed', '127.0.0.1', 200],
    ['an unlisted origin is blocked', 'listed', 'localhost', 'blocked'],
  ];
  for (const [what, backendName, host, expected] of cases) {
    test(what, async () => {
      const context = await newContext(browser);
      try {
        const page = await context.newPage();
        await page.goto(`http://${host}:${site.address().port}/`);
        const outcome = await page.evaluate(async ([url, key]) => {
          try {
            return (await fetch(url, { headers: { apikey: key } })).status;
          } catch {
            return 'blocked';
          }
        }, [backends[backendName].url + PROFILES, PUBLISHABLE_KEY]);
        assert.equal(outcome, expected);
      } finally {
        await context.close();
      }
    });
  }
});
