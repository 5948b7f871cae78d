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
import { raw } from './clients.mjs';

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
    ['an unlisted origin is refused, without CORS headers', () => narrow, UNLISTED, {},
     { status: 403, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
    ['an unlisted origin\'s preflight is refused', () => narrow, UNLISTED, preflight(UNLISTED),
     { status: 403, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
    ['the listed host on another port is another origin', () => narrow, 'http://127.0.0.1:8001', {},
     { status: 403, allowOrigin: null, exposed: false, allowHeaders: null, vary: 'Origin' }],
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
describe('what Chromium lets a page read and do', () => {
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

  // What a page gets carried out by sending without asking (no-cors, simple requests: the
  // browser sends them and only hides the answer). The server's log says what it did with each.
  const sends = (url) => [
    [`${url}/auth/v1/signup?apikey=${PUBLISHABLE_KEY}`, { method: 'POST' }],
    [`${url}/auth/v1/signup?apikey=${PUBLISHABLE_KEY}`, { method: 'POST', body: '{}' }],
    [`${url}/realtime/v1/api/broadcast?apikey=${PUBLISHABLE_KEY}`,
     { method: 'POST', body: JSON.stringify({ messages: [{ topic: 'room:lobby', event: 'chat', payload: { text: 'hi' } }] }) }],
  ];
  // [what, backend, page host, the status every one of the sends gets]
  const sendCases = [
    ['a page of an unlisted origin is refused everything', 'listed', 'localhost', 403],
    ['a page of any origin may send no body that is not JSON', 'any', 'localhost', 415],
    ['nor may the listed one', 'listed', '127.0.0.1', 415],
  ];
  for (const [what, backendName, host, status] of sendCases) {
    test(what, async () => {
      const backend = backends[backendName];
      const context = await newContext(browser);
      try {
        const page = await context.newPage();
        await page.goto(`http://${host}:${site.address().port}/`);
        const from = backend.log().length;
        const types = await page.evaluate(async (requests) => {
          const out = [];
          for (const [url, init] of requests) out.push((await fetch(url, { ...init, mode: 'no-cors' })).type);
          return out;
        }, sends(backend.url));
        assert.deepEqual(types, ['opaque', 'opaque', 'opaque']);
        const answered = backend.log().slice(from).match(/POST \S+ \d{3}/g).map((l) => l.replace(/^POST |\?\S*/g, ''));
        assert.deepEqual(answered, [
          `/auth/v1/signup ${status}`, `/auth/v1/signup ${status}`, `/realtime/v1/api/broadcast ${status}`]);
      } finally {
        await context.close();
      }
    });
  }

  test('the listed page signs up as the client library does', async () => {
    const context = await newContext(browser);
    try {
      const page = await context.newPage();
      await page.goto(`http://127.0.0.1:${site.address().port}/`);
      const status = await page.evaluate(async ([url, key]) => (await fetch(`${url}/auth/v1/signup`, {
        method: 'POST', headers: { apikey: key, 'Content-Type': 'application/json;charset=UTF-8' }, body: '{}',
      })).status, [backends.listed.url, PUBLISHABLE_KEY]);
      assert.equal(status, 200);
    } finally {
      await context.close();
    }
  });
});

// --allowed-hosts: what a request must name in Host, as a page on a name rebound to this
// server (DNS rebinding) names its own.
describe('Host', () => {
  let backend;
  before(async () => {
    backend = await startBackend({ args: ['--allowed-hosts', 'localhost, 127.0.0.1, [::1], play.example.org:443'] });
  });
  after(async () => { await backend?.dispose(); });

  const hostRequest = (host, target = PROFILES) => new Promise((resolve, reject) => {
    const headers = { apikey: PUBLISHABLE_KEY };
    if (host !== null) headers.host = host;
    const req = http.request({ host: '127.0.0.1', port: backend.port, path: target, headers, setHost: host !== null },
                             (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    req.end();
  });
  const cases = [
    ['a listed name with the port', () => `localhost:${backend.port}`, 200],
    ['a listed name on any port', () => 'localhost:1', 200],
    ['a listed name in capitals', () => `LOCALHOST:${backend.port}`, 200],
    ['a listed IPv6 address', () => `[::1]:${backend.port}`, 200],
    ['a name listed with its port', () => 'play.example.org:443', 200],
    ['that name on another port', () => 'play.example.org:8443', 421],
    ['that name without its port', () => 'play.example.org', 421],
    ['a rebound name', () => `evil.example:${backend.port}`, 421],
    ['a name that begins like a listed one', () => `localhost.evil.example:${backend.port}`, 421],
    ['no Host at all', () => null, 421],
  ];
  for (const [what, host, status] of cases) {
    test(what, async () => assert.equal(await hostRequest(host()), status));
  }

  test('a room socket to a rebound name is refused', async () => {
    const socket = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0`,
                                 { headers: { host: `evil.example:${backend.port}` } });
    const status = await new Promise((resolve, reject) => {
      socket.once('open', () => resolve(101));
      socket.once('unexpected-response', (_, res) => resolve(res.statusCode));
      socket.once('error', reject);
    });
    socket.terminate();
    assert.equal(status, 421);
  });
});
