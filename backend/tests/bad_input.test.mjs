// Hostile and broken requests: each gets a clear 4xx in the shape its client reads, and the
// server goes on serving the honest user afterwards.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import { raw, signedIn, suiteBackend } from './clients.mjs';
import { PUBLISHABLE_KEY } from '../../tests/harness/backend.mjs';

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
function forge(claims, secret = 'not-the-server-secret-not-the-server-secret', header = { alg: 'HS256', typ: 'JWT' }) {
  const input = `${b64(header)}.${b64(claims)}`;
  const sig = crypto.createHmac('sha256', secret).update(input).digest('base64url');
  return `${input}.${sig}`;
}

describe('bad input', () => {
  const backend = suiteBackend();
  let me;
  let token;
  before(async () => {
    me = await signedIn(backend.url);
    token = me.session.access_token;
  });

  const now = Math.floor(Date.now() / 1000);
  const [head, payload] = [0, 1];
  const cases = () => {
    const parts = token.split('.');
    const claims = JSON.parse(Buffer.from(parts[payload], 'base64url'));
    const secret = fs.readFileSync(`${backend.dataFile}.secret`, 'utf8').trim();
    return [
      // [name, path, options, status, code]
      ['malformed JSON to a procedure', '/rest/v1/rpc/earn_coins', { method: 'POST', token, body: '{"p_amount":' }, 400, 'PGRST102'],
      ['an array instead of named arguments', '/rest/v1/rpc/earn_coins', { method: 'POST', token, body: [15] }, 400, 'PGRST102'],
      ['a wrong argument type', '/rest/v1/rpc/purchase_item', { method: 'POST', token, body: { p_item: { $ne: 1 } } }, 400, '22023'],
      ['p_equip as text', '/rest/v1/rpc/equip_item', { method: 'POST', token, body: { p_item: 'fly', p_equip: 'yes' } }, 400, '22023'],
      ['malformed JSON in an update', `/rest/v1/profiles?id=eq.${me.uid}`, { method: 'PATCH', token, body: '{username:' }, 400, 'PGRST102'],
      ['an unknown procedure', '/rest/v1/rpc/grant_coins', { method: 'POST', token, body: {} }, 404, 'PGRST202'],
      ['an unknown table', '/rest/v1/users?select=*', { token }, 404, 'PGRST205'],
      ['SQL in the table name', "/rest/v1/profiles;drop%20table%20profiles?select=*", { token }, 404, 'PGRST205'],
      ['an unknown column in select', '/rest/v1/profiles?select=coins,password', { token }, 400, '42703'],
      ['an unknown filter column', '/rest/v1/profiles?secret=eq.1', { token }, 400, '42703'],
      ['an unknown operator', `/rest/v1/profiles?coins=gt.100`, { token }, 400, 'PGRST100'],
      ['a filter without an operator', `/rest/v1/profiles?coins=100`, { token }, 400, 'PGRST100'],
      ['a select with an embedded resource', '/rest/v1/profiles?select=*,inventory(*)', { token }, 400, 'PGRST100'],
      ['a broken percent escape', '/rest/v1/profiles?select=coins%2', { token }, 400, 'PGRST100'],
      ['SQL metacharacters in an id filter', `/rest/v1/profiles?id=eq.${encodeURIComponent("' OR '1'='1")}`, { token }, 400, '22P02'],
      ['a number filter that is not a number', '/rest/v1/profiles?coins=eq.1%3Bselect', { token }, 400, '22P02'],
      ['a missing key', '/rest/v1/profiles?select=*', { token, key: null }, 401, 'PGRST000'],
      ['a wrong key', '/rest/v1/profiles?select=*', { token, key: 'sb_publishable_guess' }, 401, 'PGRST000'],
      ['a token signed with another secret', '/rest/v1/rpc/earn_coins', { method: 'POST', token: forge(claims), body: { p_amount: 1 } }, 401, 'PGRST301'],
      ['a token with alg none', '/rest/v1/rpc/earn_coins',
        { method: 'POST', token: `${b64({ alg: 'none', typ: 'JWT' })}.${parts[payload]}.`, body: { p_amount: 1 } }, 401, 'PGRST301'],
      ['a token whose claims were edited', '/rest/v1/rpc/earn_coins',
        { method: 'POST', token: `${parts[head]}.${b64({ ...claims, sub: '00000000-0000-4000-8000-000000000000' })}.${parts[2]}`, body: { p_amount: 1 } }, 401, 'PGRST301'],
      ['an expired token', '/rest/v1/profiles?select=*', { token: forge({ ...claims, exp: now - 10 }, secret) }, 401, 'PGRST303'],
      ['a token of another role', '/rest/v1/profiles?select=*', { token: forge({ ...claims, role: 'service_role' }, secret) }, 401, 'PGRST301'],
      ['a garbage token of JWT shape', '/rest/v1/profiles?select=*', { token: 'a.b.c' }, 401, 'PGRST301'],
      ['a bearer that is neither the key nor a token', '/rest/v1/profiles?select=*', { token: 'sb_publishable_guess' }, 401, 'PGRST301'],
      ['a huge body', '/rest/v1/rpc/earn_coins', { method: 'POST', token, body: JSON.stringify({ p_amount: 1, pad: 'x'.repeat(100000) }) }, 413, 'PGRST413'],
      ['huge headers', '/rest/v1/profiles?select=*', { token, headers: { 'X-Padding': 'x'.repeat(20000) } }, 431, 'PGRST431'],
      ['a huge settings object', `/rest/v1/profiles?id=eq.${me.uid}`, { method: 'PATCH', token, body: { settings: { friends: 'x'.repeat(40000) } } }, 400, '22001'],
      ['JSON nested a thousand deep', `/rest/v1/profiles?id=eq.${me.uid}`, { method: 'PATCH', token, body: `{"settings":${'['.repeat(1000)}${']'.repeat(1000)}}` }, 400, 'PGRST102'],
      ['a number beyond a double in settings', `/rest/v1/profiles?id=eq.${me.uid}`, { method: 'PATCH', token, body: '{"settings":{"friends":[],"volume":1e400}}' }, 400, '22003'],
      ['a number beyond a double in procedure arguments', '/rest/v1/rpc/earn_coins', { method: 'POST', token, body: '{"p_amount":-1e400}' }, 400, '22003'],
      ['a username with a bidirectional override', `/rest/v1/profiles?id=eq.${me.uid}`, { method: 'PATCH', token, body: { username: 'Bob\u202Egnp.exe' } }, 400, '23514'],
      ['a username with a control character', `/rest/v1/profiles?id=eq.${me.uid}`, { method: 'PATCH', token, body: { username: 'Bob\u0007' } }, 400, '23514'],
      ['an update without a filter', '/rest/v1/profiles', { method: 'PATCH', token, body: { username: 'All' } }, 400, '21000'],
      ['a refresh without a token', '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: {} }, 400, 'validation_failed'],
      ['an unsupported grant', '/auth/v1/token?grant_type=password', { method: 'POST', body: { email: 'a', password: 'b' } }, 400, 'unsupported_grant_type'],
      ['a sign-up with a password', '/auth/v1/signup', { method: 'POST', body: { email: 'a@b.c', password: 'pw' } }, 422, 'signup_disabled'],
      ['a sign-up without the key', '/auth/v1/signup', { method: 'POST', key: null, body: {} }, 401, 'no_api_key'],
    ];
  };

  test('each bad request gets its 4xx and error code', async () => {
    for (const [name, path, options, status, code] of cases()) {
      const res = await raw(backend.url, path, options);
      assert.equal(res.status, status, `${name}: ${res.text}`);
      const got = res.json?.code === status ? res.json.error_code : res.json?.code;
      assert.equal(got, code, `${name}: ${res.text}`);
      assert.ok(res.json?.message || res.json?.msg, `${name} explains itself`);
    }
  });

  test('a request that is not HTTP gets 400 and the connection closes', async () => {
    const reply = await new Promise((resolve, reject) => {
      const socket = net.connect(backend.port, '127.0.0.1', () => socket.write('HELLO THERE\r\n\r\n'));
      let data = '';
      socket.on('data', (d) => { data += d; });
      socket.on('end', () => resolve(data));
      socket.on('error', reject);
    });
    assert.match(reply, /^HTTP\/1\.1 400/);
  });

  test('HEAD answers, errors included, carry no body on a kept-alive connection', async () => {
    const request = (method, path, headers) => `${method} ${path} HTTP/1.1\r\nHost: x\r\n${headers}\r\n`;
    const withKey = `apikey: ${PUBLISHABLE_KEY}\r\n`;
    const asked = [
      ['HEAD', '/rest/v1/profiles?select=*', '', 401],
      ['HEAD', '/rest/v1/users?select=*', withKey, 404],
      ['HEAD', '/rest/v1/profiles?select=coins%2', withKey, 400],
      ['HEAD', '/rest/v1/profiles?select=*', `${withKey}Authorization: Bearer a.b.c\r\n`, 401],
      ['HEAD', '/auth/v1/nowhere', withKey, 404],
      ['HEAD', '/rest/v1/profiles?select=*', withKey, 200],
      ['GET', '/rest/v1/profiles?select=*', `${withKey}Connection: close\r\n`, 200],
    ];
    const reply = await new Promise((resolve, reject) => {
      const socket = net.connect(backend.port, '127.0.0.1', () => {
        socket.write(asked.map(([method, path, headers]) => request(method, path, headers)).join(''));
      });
      let data = '';
      socket.on('data', (d) => { data += d; });
      socket.on('end', () => resolve(data));
      socket.on('error', reject);
    });
    const answers = reply.split(/(?=HTTP\/1\.1 \d{3} )/);
    assert.deepEqual(answers.map((a) => Number(a.slice(9, 12))), asked.map((a) => a[3]), reply);
    for (const [i, answer] of answers.entries()) {
      const body = answer.slice(answer.indexOf('\r\n\r\n') + 4);
      if (asked[i][0] === 'HEAD') assert.equal(body, '', `${asked[i][1]} (${asked[i][3]})`);
      else assert.equal(body, '[]');
    }
  });

  test('the tables are intact and the honest user is still served', async () => {
    const { data } = await me.sb.from('profiles').select('coins,gems').eq('id', me.uid).single();
    assert.deepEqual(data, { coins: 500, gems: 0 });
    const earned = await me.sb.rpc('earn_coins', { p_amount: 1 });
    assert.equal(earned.data, 501);
  });

  test('CORS: preflights are answered and replies carry Access-Control-Allow-Origin', async () => {
    const pre = await fetch(`${backend.url}/rest/v1/rpc/earn_coins`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://localhost:8000', 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'apikey,authorization,content-profile,content-type,x-client-info' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), '*');
    assert.equal(pre.headers.get('access-control-allow-headers'), 'apikey,authorization,content-profile,content-type,x-client-info');
    assert.match(pre.headers.get('access-control-allow-methods'), /PATCH/);
    const res = await raw(backend.url, '/rest/v1/profiles?select=coins', { token, headers: { Origin: 'http://localhost:8000' } });
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    const denied = await raw(backend.url, '/rest/v1/profiles', { key: null });
    assert.equal(denied.headers.get('access-control-allow-origin'), '*', 'errors are readable by the page too');
  });
});

// A page of any origin may send a body typed text/plain (or a form's types) without asking the
// server first; the routes that read JSON take none of them, whatever the body holds.
describe('bodies not sent as JSON', () => {
  const backend = suiteBackend();
  let me;
  before(async () => { me = await signedIn(backend.url); });

  const send = (path, { method = 'POST', type, body, token } = {}) => fetch(`${backend.url}${path}`, {
    method, body,
    headers: { apikey: PUBLISHABLE_KEY, ...(type ? { 'Content-Type': type } : {}),
               ...(token ? { Authorization: `Bearer ${token}` } : {}) },
  }).then(async (r) => [r.status, (await r.json().catch(() => null))?.code]);
  const cases = () => [
    // [what, path, request, status, code]
    ['a sign-up typed text/plain', '/auth/v1/signup', { type: 'text/plain', body: '{}' }, 415, 415],
    ['a sign-up with no type and no body', '/auth/v1/signup', {}, 415, 415],
    ['a sign-up as a form', '/auth/v1/signup', { type: 'application/x-www-form-urlencoded', body: 'a=1' }, 415, 415],
    ['a refresh typed text/plain', '/auth/v1/token?grant_type=refresh_token',
     { type: 'text/plain', body: JSON.stringify({ refresh_token: me.session.refresh_token }) }, 415, 415],
    ['a procedure call typed text/plain', '/rest/v1/rpc/earn_coins',
     { type: 'text/plain', body: '{"p_amount":5}', token: me.session.access_token }, 415, 'PGRST107'],
    ['an update typed text/plain', `/rest/v1/profiles?id=eq.${me.uid}`,
     { method: 'PATCH', type: 'text/plain', body: '{"username":"x"}', token: me.session.access_token }, 415, 'PGRST107'],
    ['a broadcast typed text/plain', '/realtime/v1/api/broadcast',
     { type: 'text/plain', body: JSON.stringify({ messages: [{ topic: 'room:x', event: 'chat', payload: {} }] }) },
     415, 'PGRST107'],
    ['a sign-up as the client library sends it', '/auth/v1/signup', { type: 'application/json;charset=UTF-8', body: '{}' },
     200, undefined],
    ['a procedure call typed as a JSON dialect', '/rest/v1/rpc/earn_coins',
     { type: 'application/vnd.example+json', body: '{"p_amount":5}', token: me.session.access_token }, 200, undefined],
  ];
  test('each is answered as listed', async () => {
    for (const [what, path, request, status, code] of cases()) {
      assert.deepEqual(await send(path, request), [status, code], what);
    }
  });
});

// Idle connections beyond the cap of one client address are closed at once; another address
// is served as ever.
describe('HTTP connections per client address', () => {
  const backend = suiteBackend({ args: ['--http-connections-per-address', '8'] });

  const connect = (localAddress) => new Promise((resolve, reject) => {
    const socket = net.connect({ port: backend.port, host: '127.0.0.1', localAddress }, () => resolve(socket));
    socket.once('error', reject);
    socket.gone = new Promise((r) => socket.once('close', () => r(true)));
  });

  test('the ninth and later idle connections of an address are closed; another address is served', async () => {
    const held = [];
    try {
      for (let i = 0; i < 20; i++) held.push(await connect('127.0.0.5'));
      const closed = await Promise.all(held.map((s) => Promise.race([s.gone, new Promise((r) => setTimeout(r, 2000, false))])));
      assert.equal(closed.filter(Boolean).length, 12);
      const other = await connect('127.0.0.6');
      other.write(`GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
      const answer = await new Promise((r) => other.once('data', (d) => r(d.toString())));
      assert.match(answer, /^HTTP\/1\.1 200/);
      other.destroy();
    } finally {
      for (const s of held) s.destroy();
    }
  });
});
