// Behind nginx with the site file of deploy/nginx: nginx terminates TLS and passes requests
// and the room WebSocket to the backend, which trusts nginx (and only nginx) to name the
// client. Clients are told apart by the loopback address they connect from.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ROOT } from '../../../tests/harness/paths.mjs';
import { PUBLISHABLE_KEY, startBackend } from '../../../tests/harness/backend.mjs';
import { startNginxSite } from '../../../tests/harness/nginx.mjs';
import { makeTestCa, trustingClient, request } from '../../../tests/harness/tls.mjs';
import { joinRoom, closeAll, waitFor } from '../realtime/room_clients.mjs';

const HOST = 'play.kelto.test';
const SITE = path.join(ROOT, 'deploy/nginx/kelto-backend.conf');

describe('behind nginx', () => {
  let ca;
  let backend;
  let nginx;
  before(async () => {
    ca = makeTestCa();
    const cert = ca.issue({ hostName: HOST });
    // Two sign-ups per address, none refilled while the suite runs.
    backend = await startBackend({
      args: ['--trusted-proxies', '127.0.0.1', '--signup-burst', '2', '--signup-rate-limit', '0.01'],
    });
    nginx = await startNginxSite({
      siteFile: SITE,
      edits: (port) => [
        ['listen 443 ssl;', `listen 127.0.0.1:${port} ssl;`],
        ['listen [::]:443 ssl;', ''],
        ['server_name play.example.org;', `server_name ${HOST};`],
        ['/etc/letsencrypt/live/play.example.org/fullchain.pem', cert.chain],
        ['/etc/letsencrypt/live/play.example.org/privkey.pem', cert.key],
        ['server 127.0.0.1:54321;', `server 127.0.0.1:${backend.port};`],
      ],
    });
  });
  after(async () => {
    await nginx?.dispose();
    await backend?.dispose();
    ca?.dispose();
  });

  // One sign-up: through nginx (HTTPS) or straight to the backend, from `from`.
  const signUp = (via, from, headers = {}) => request(
    via === 'nginx' ? `https://127.0.0.1:${nginx.port}/auth/v1/signup` : `${backend.url}/auth/v1/signup`,
    { ca: ca.ca, servername: HOST, localAddress: from, method: 'POST', body: {},
      headers: { apikey: PUBLISHABLE_KEY, 'content-type': 'application/json', ...headers } },
  ).then((r) => r.status);

  test('sign-up buckets follow the address nginx saw; forged forwarding headers change nothing', async () => {
    const forged = { 'x-forwarded-for': '198.51.100.7', forwarded: 'for=198.51.100.8' };
    const steps = [
      // [via, from, headers, expected status, why]
      ['nginx', '127.0.0.3', {}, 200, 'first sign-up'],
      ['nginx', '127.0.0.3', {}, 200, 'second sign-up'],
      ['nginx', '127.0.0.3', {}, 429, 'the bucket of 127.0.0.3 is empty'],
      ['nginx', '127.0.0.3', forged, 429, 'forged headers through nginx'],
      ['nginx', '127.0.0.4', {}, 200, 'another client has its own bucket'],
      ['direct', '127.0.0.5', {}, 200, 'a direct client'],
      ['direct', '127.0.0.5', {}, 200, 'a direct client again'],
      ['direct', '127.0.0.5', {}, 429, 'the direct client is counted by its own address'],
      ['direct', '127.0.0.5', forged, 429, 'a direct client naming another address'],
      ['direct', '127.0.0.5', { 'x-forwarded-for': '127.0.0.4' }, 429, 'a direct client naming a fresh client'],
      ['nginx', '127.0.0.4', {}, 200, 'whose bucket is untouched'],
    ];
    for (const [via, from, headers, status, why] of steps)
      assert.equal(await signUp(via, from, headers), status, `${via} from ${from} ${JSON.stringify(headers)}: ${why}`);
  });

  test('the site comes through as the backend serves it, compressed, with HSTS for the TLS nginx keeps', async () => {
    const cases = [
      { file: '/', encoding: 'br', type: 'text/html; charset=utf-8' },
      { file: '/three-0.128.0.min.js', encoding: 'gzip', type: 'text/javascript; charset=utf-8' },
    ];
    for (const c of cases) {
      const res = await request(`https://127.0.0.1:${nginx.port}${c.file}`,
        { ca: ca.ca, servername: HOST, headers: { 'accept-encoding': c.encoding } });
      assert.deepEqual([res.status, res.headers['content-encoding'], res.headers['content-type'],
        res.headers['strict-transport-security'], res.headers['x-content-type-options']],
      [200, c.encoding, c.type, 'max-age=31536000', 'nosniff'], c.file);
    }
  });

  test('a room over WSS through nginx: join, see each other, chat', async () => {
    const client = () => trustingClient(`https://127.0.0.1:${nginx.port}`, PUBLISHABLE_KEY, { ca: ca.ca, servername: HOST });
    const [sa, sb] = [client(), client()];
    const a = joinRoom(sa, { id: 'p_a' });
    const b = joinRoom(sb, { id: 'p_b' });
    try {
      await a.subscribed();
      await b.subscribed();
      await waitFor('each sees the other', () => a.joinedKeys().includes('p_b') && b.joinedKeys().includes('p_a'));
      await a.send('chat', { id: 'p_a', text: 'through the proxy' });
      await waitFor('the chat line', () => b.from('p_a').length === 1);
    } finally {
      await closeAll(sa, sb);
    }
  });
});
