// Realtime rooms through the real supabase-js client against the real kelto-backend: presence
// joins and leaves with full records, broadcasts to the others and never the sender, isolated
// rooms, join tokens, the HTTP fallback, reconnects after a server drop, heartbeats, and the
// same room with supabase-js 2.120.0 (vsn 2.0.0, binary broadcasts) beside 2.90.1.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import ws from 'ws';
import { startBackend, PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { raw } from '../../../tests/harness/clients.mjs';
import { ROOM, closeAll, joinRoom, roomClient, sleep, waitFor } from '../../../tests/harness/room_clients.mjs';

const SECRET = 'realtime-contract-test-secret-0123456789abcdef';

function hs256(claims, secret = SECRET) {
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const body = `${enc({ alg: 'HS256', typ: 'JWT' })}.${enc(claims)}`;
  return `${body}.${crypto.createHmac('sha256', secret).update(body).digest('base64url')}`;
}

function userToken({ expiresIn = 3600 } = {}) {
  const now = Math.floor(Date.now() / 1000);
  return hs256({ sub: crypto.randomUUID(), role: 'authenticated', aud: 'authenticated', iat: now - 10,
    exp: now + expiresIn, is_anonymous: true, session_id: crypto.randomUUID() });
}

const record = (id) => ({ id, name: id, color: '#ff8800' });
const stripRef = ({ presence_ref, ...rest }) => { assert.ok(presence_ref); return rest; };

describe('a room of page clients (supabase-js 2.90.1)', () => {
  let backend;
  const clients = [];
  const client = (opts) => { const sb = roomClient(backend.url, opts); clients.push(sb); return sb; };
  before(async () => { backend = await startBackend({ args: ['--token-secret', SECRET] }); });
  after(async () => { await closeAll(...clients); await backend.dispose(); });

  test('two clients see each other join by presence and get each other\'s broadcasts, never their own', async () => {
    const a = joinRoom(client(), { id: 'p_two_a' });
    await a.subscribed();
    const b = joinRoom(client(), { id: 'p_two_b', name: 'Bea' });
    await b.subscribed();
    await waitFor('presence joins both ways', () =>
      a.joinedKeys().includes('p_two_b') && b.joinedKeys().includes('p_two_a'));
    assert.ok(a.joinedKeys().includes('p_two_a'), 'the tracker gets a join for itself');
    assert.deepEqual(stripRef(b.joins.find((j) => j.key === 'p_two_a').newPresences[0]), record('p_two_a'));

    await a.send('state', { id: 'p_two_a', pos: { x: 1, y: 0, z: -2.25 }, yaw: 0.5 });
    await b.send('chat', { id: 'p_two_b', name: 'Bea', text: 'héllo 👋', color: '#00ff00' });
    await waitFor('both broadcasts', () => a.received.length === 1 && b.received.length === 1);
    assert.deepEqual(b.received[0], { type: 'broadcast', event: 'state',
      payload: { id: 'p_two_a', pos: { x: 1, y: 0, z: -2.25 }, yaw: 0.5 } });
    assert.equal(a.received[0].payload.text, 'héllo 👋');
    await sleep(200);
    assert.equal(a.from('p_two_a').length, 0);
    assert.equal(b.from('p_two_b').length, 0);
  });

  test('three clients: every broadcast reaches exactly the two others', async () => {
    const room = 'radidezez:three';
    const ms = ['p_3a', 'p_3b', 'p_3c'].map((id) => joinRoom(client(), { topic: room, id }));
    for (const m of ms) await m.subscribed();
    await waitFor('everyone present', () => ms.every((m) => ms.every((o) => m.joinedKeys().includes(o.id))));
    for (let i = 0; i < 5; i++) for (const m of ms) await m.send('state', { id: m.id, n: i });
    await waitFor('ten broadcasts each', () => ms.every((m) => m.received.length >= 10));
    await sleep(200);
    for (const m of ms) {
      assert.equal(m.received.length, 10, m.id);
      assert.equal(m.from(m.id).length, 0, `${m.id} never hears itself`);
      for (const o of ms.filter((x) => x !== m)) {
        assert.deepEqual(m.from(o.id).map((r) => r.payload.n), [0, 1, 2, 3, 4], `${o.id} -> ${m.id} in order`);
      }
    }
  });

  const endings = [
    ['untrack', (m) => m.ch.untrack()],
    ['removeChannel', (m) => m.sb.removeChannel(m.ch)],
    ['a dropped socket', (m) => m.sb.realtime.conn.terminate()],
  ];
  for (const [how, end] of endings) {
    test(`the others get leftPresences with the full record on ${how}`, async () => {
      const room = `radidezez:leave-${how.replace(/\W/g, '')}`;
      const ms = ['p_la', 'p_lb', 'p_lc'].map((id) => joinRoom(client(), { topic: room, id }));
      for (const m of ms) await m.subscribed();
      await waitFor('everyone present', () => ms.every((m) => ms.every((o) => m.joinedKeys().includes(o.id))));
      const joinedRef = ms[0].joins.find((j) => j.key === 'p_lc').newPresences[0].presence_ref;
      await end(ms[2]);
      for (const m of ms.slice(0, 2)) {
        const leave = await waitFor(`${m.id} sees p_lc leave`, () => m.leaves.find((l) => l.key === 'p_lc'));
        assert.equal(leave.leftPresences.length, 1);
        assert.equal(leave.leftPresences[0].presence_ref, joinedRef, 'the leave names the joined meta');
        assert.deepEqual(stripRef(leave.leftPresences[0]), record('p_lc'));
      }
      assert.deepEqual(Object.keys(ms[0].ch.presenceState()).sort(), ['p_la', 'p_lb']);
    });
  }

  test('rooms are isolated from each other', async () => {
    const x = joinRoom(client(), { topic: 'radidezez:iso-x', id: 'p_ix' });
    const y = joinRoom(client(), { topic: 'radidezez:iso-y', id: 'p_iy' });
    const x2 = joinRoom(client(), { topic: 'radidezez:iso-x', id: 'p_ix2' });
    for (const m of [x, y, x2]) await m.subscribed();
    await x.send('state', { id: 'p_ix' });
    await waitFor('same-room delivery', () => x2.received.length === 1);
    await sleep(300);
    assert.deepEqual(y.received, []);
    assert.deepEqual(y.joinedKeys(), ['p_iy']);
    assert.ok(!x.joinedKeys().includes('p_iy'));
  });

  test('a join carrying a forged or expired user token is refused; a valid one or none joins', async () => {
    const valid = userToken();
    const forged = valid.slice(0, -4) + (valid.endsWith('AAAA') ? 'BBBB' : 'AAAA');
    const cases = [
      ['no session', null, 'SUBSCRIBED'],
      ['the publishable key', PUBLISHABLE_KEY, 'SUBSCRIBED'],
      ['a valid user token', valid, 'SUBSCRIBED'],
      ['a forged token', forged, 'CHANNEL_ERROR'],
      ['an expired token', userToken({ expiresIn: -60 }), 'CHANNEL_ERROR'],
      ['a token signed with another secret', hs256({ sub: 'x', role: 'authenticated', iat: 1, exp: 4e9 }, 'another-secret'), 'CHANNEL_ERROR'],
    ];
    for (const [name, token, expected] of cases) {
      const sb = client();
      if (token) await sb.realtime.setAuth(token);
      const m = joinRoom(sb, { topic: 'radidezez:tokens', id: `p_tok_${expected}`, track: false });
      await waitFor(`${name}: a status`, () => m.statuses.length > 0);
      assert.equal(m.statuses[0], expected, name);
      if (expected === 'CHANNEL_ERROR') assert.match(m.errors[0] ?? '', /Unauthorized/, name);
      await sb.removeAllChannels();
    }
  });

  test('a signed-in page joins with its session token', async () => {
    const sb = client();
    const { error } = await sb.auth.signInAnonymously();
    assert.equal(error, null);
    const m = joinRoom(sb, { topic: 'radidezez:signed-in', id: 'p_signed' });
    await m.subscribed();
    assert.deepEqual(m.statuses, ['SUBSCRIBED']);
  });

  test('the HTTP fallback delivers a send made before joining to every member of the room', async () => {
    const b = joinRoom(client(), { topic: 'radidezez:fallback', id: 'p_fb_b' });
    await b.subscribed();
    const sender = client();
    const ch = sender.channel('radidezez:fallback', { config: { presence: { key: 'p_fb_a' }, broadcast: { self: false } } });
    const warn = console.warn;
    console.warn = () => {};  // the client warns that it falls back to REST
    try {
      assert.equal(await ch.send({ type: 'broadcast', event: 'chat', payload: { id: 'p_fb_a', text: 'via rest' } }), 'ok');
    } finally { console.warn = warn; }
    await waitFor('the fallback broadcast', () => b.received.length === 1);
    assert.deepEqual(b.received[0], { type: 'broadcast', event: 'chat', payload: { id: 'p_fb_a', text: 'via rest' } });
  });

  test('the HTTP fallback refuses bad bodies, forged tokens and a missing key', async () => {
    const ok = { messages: [{ topic: 'radidezez:fallback', event: 'chat', payload: {}, private: false }] };
    const cases = [
      ['a good request', { body: ok }, 202],
      ['a user token', { body: ok, token: userToken() }, 202],
      ['a forged token', { body: ok, token: userToken().slice(0, -3) + 'xyz' }, 401],
      ['no key', { body: ok, key: null }, 401],
      ['not JSON', { body: '{oops' }, 400],
      ['no messages', { body: { messages: [] } }, 400],
      ['a topic that is not text', { body: { messages: [{ topic: 7, event: 'chat' }] } }, 400],
    ];
    for (const [name, opts, status] of cases) {
      const res = await raw(backend.url, '/realtime/v1/api/broadcast', { method: 'POST', ...opts });
      assert.equal(res.status, status, name);
    }
  });
});

describe('connections the server drops (idle limit 3000 ms)', () => {
  let backend;
  const clients = [];
  const client = (opts) => { const sb = roomClient(backend.url, opts); clients.push(sb); return sb; };
  before(async () => { backend = await startBackend({ args: ['--realtime-idle-timeout', '3000'] }); });
  after(async () => { await closeAll(...clients); await backend.dispose(); });

  test('a dropped client reconnects to SUBSCRIBED and the others see its leave and its re-track', async () => {
    // a keeps the client's default 25 s heartbeat, so the server drops it as idle.
    const b = joinRoom(client({ realtime: { heartbeatIntervalMs: 300 } }), { topic: 'radidezez:drop', id: 'p_keep' });
    await b.subscribed();
    const a = joinRoom(client(), { topic: 'radidezez:drop', id: 'p_dropped' });
    await a.subscribed();
    await waitFor('b sees a', () => b.joinedKeys().includes('p_dropped'));
    await waitFor('a dropped and back', () => a.statuses.join() .startsWith('SUBSCRIBED,CHANNEL_ERROR') &&
      a.statuses.filter((s) => s === 'SUBSCRIBED').length >= 2 && a.tracks >= 2, 20000);
    await waitFor('b sees a leave and rejoin', () => {
      const i = b.leftKeys().indexOf('p_dropped');
      return i >= 0 && b.joinedKeys().filter((k) => k === 'p_dropped').length >= 2;
    });
    const leave = b.leaves.find((l) => l.key === 'p_dropped');
    assert.deepEqual(stripRef(leave.leftPresences[0]), record('p_dropped'));
    // Broadcasts flow again after the rejoin.
    await a.send('state', { id: 'p_dropped', again: true });
    await waitFor('a broadcast after the rejoin', () => b.from('p_dropped').some((r) => r.payload.again));
  });

  test('heartbeats keep an otherwise silent client joined past the idle limit', async () => {
    const opts = { realtime: { heartbeatIntervalMs: 400 } };
    const c = joinRoom(client(opts), { topic: 'radidezez:beat', id: 'p_beat_c' });
    const d = joinRoom(client(opts), { topic: 'radidezez:beat', id: 'p_beat_d' });
    await c.subscribed();
    await d.subscribed();
    await sleep(7000);
    assert.deepEqual(c.statuses, ['SUBSCRIBED']);
    assert.deepEqual(d.statuses, ['SUBSCRIBED']);
    assert.deepEqual(c.leaves.filter((l) => l.key === 'p_beat_d'), []);
    await d.send('state', { id: 'p_beat_d' });
    await waitFor('still delivered', () => c.from('p_beat_d').length === 1);
  });
});

describe('supabase-js 2.120.0 (vsn 2.0.0, binary broadcasts) in a room with 2.90.1', () => {
  let backend;
  const clients = [];
  before(async () => { backend = await startBackend(); });
  after(async () => { await closeAll(...clients); await backend.dispose(); });

  test('presence and broadcasts work across both versions, never back to the sender', async () => {
    const warn = console.warn;
    console.warn = () => {};  // 2.120.0 warns about Node 20
    let binarySends = 0;
    class CountingWs extends ws {
      send(data, ...rest) {
        if (typeof data !== 'string') binarySends += 1;
        return super.send(data, ...rest);
      }
    }
    const sbs = ['2.120.0', '2.90.1', '2.120.0'].map((version) =>
      roomClient(backend.url, { version, realtime: { transport: CountingWs } }));
    console.warn = warn;
    clients.push(...sbs);
    const ms = sbs.map((sb, i) => joinRoom(sb, { id: `p_v${i}` }));
    for (const m of ms) await m.subscribed();
    assert.equal(new URL(sbs[0].realtime.endpointURL()).searchParams.get('vsn'), '2.0.0');
    await waitFor('everyone present', () => ms.every((m) => ms.every((o) => m.joinedKeys().includes(o.id))));

    for (const m of ms) await m.send('state', { id: m.id, s: 'ü' });
    await waitFor('two broadcasts each', () => ms.every((m) => m.received.length >= 2));
    assert.equal(binarySends, 2, 'each 2.120.0 client sent its broadcast as a binary frame');
    await sleep(200);
    for (const m of ms) {
      assert.equal(m.received.length, 2, m.id);
      assert.equal(m.from(m.id).length, 0, `${m.id} never hears itself`);
      assert.ok(m.received.every((r) => r.event === 'state' && r.payload.s === 'ü'));
    }

    await sbs[0].removeChannel(ms[0].ch);
    for (const m of ms.slice(1)) {
      const leave = await waitFor(`${m.id} sees p_v0 leave`, () => m.leaves.find((l) => l.key === 'p_v0'));
      assert.deepEqual(stripRef(leave.leftPresences[0]), record('p_v0'));
    }
  });
});
