// Room rules and hostile input against the real kelto-backend, with supabase-js members and
// raw WebSockets: spoofed messages never arrive, the HTTP fallback cannot impersonate, kicks
// need the room's votes and the room hears every vote, call signalling reaches its addressee
// alone and only from its sender, a reconnecting user gets its presence key back and nobody else
// takes it in the reconnect gap, non-finite numbers
// are refused, close codes are echoed, pipelined bytes after the upgrade are kept, tokens of
// another role cannot join, and one address is bounded in connections and fallback requests.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import net from 'node:net';
import WebSocket from 'ws';
import { startBackend, PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { raw, signedIn } from '../../../tests/harness/clients.mjs';
import { ROOM, closeAll, joinRoom, roomClient, sleep, waitFor } from '../../../tests/harness/room_clients.mjs';

const TOPIC = `realtime:${ROOM}`;
const SECRET = 'realtime-rules-test-secret-0123456789abcdef';

function hs256(claims) {
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const body = `${enc({ alg: 'HS256', typ: 'JWT' })}.${enc(claims)}`;
  return `${body}.${crypto.createHmac('sha256', SECRET).update(body).digest('base64url')}`;
}

// A raw version-1 member: joins with `key` and records what it gets and how it closed.
async function rawMember(backend, key, { topic = TOPIC, token } = {}) {
  const sock = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0`);
  const m = { sock, got: [], closed: null, ref: 1 };
  sock.on('message', (d) => m.got.push(JSON.parse(String(d))));
  sock.on('close', (code, reason) => { m.closed = { code, reason: String(reason) }; });
  sock.on('error', () => {});
  await new Promise((resolve, reject) => { sock.once('open', resolve); sock.once('error', reject); });
  m.push = (event, payload) => {
    const ref = String(++m.ref);
    sock.send(JSON.stringify({ topic, event, payload, ref, join_ref: '1' }));
    return ref;
  };
  m.reply = (ref) => waitFor(`reply ${ref}`, () => m.got.find((g) => g.event === 'phx_reply' && g.ref === ref));
  m.send = (event, payload) => m.push('broadcast', { type: 'broadcast', event, payload });
  m.broadcasts = () => m.got.filter((g) => g.event === 'broadcast').map((g) => g.payload);
  const joinPayload = { config: { presence: { key, enabled: true }, broadcast: { self: false } } };
  if (token) joinPayload.access_token = token;
  sock.send(JSON.stringify({ topic, event: 'phx_join', payload: joinPayload, ref: '1', join_ref: '1' }));
  m.joined = (await m.reply('1')).payload;
  return m;
}

describe('room rules (spoof threshold 20 in 10 s, newcomers vote at once)', () => {
  let backend;
  const clients = [];
  const client = () => { const sb = roomClient(backend.url); clients.push(sb); return sb; };
  // Votes count by account: a voter signs in.
  const accountClient = async () => { const { sb } = await signedIn(backend.url); clients.push(sb); return sb; };
  before(async () => { backend = await startBackend({ args: ['--token-secret', SECRET, '--realtime-newcomer', '0'] }); });
  after(async () => { await closeAll(...clients); await backend.dispose(); });

  test('spoofed state, chat and friend requests never arrive; the member\'s own all do; the spoofer is closed', async () => {
    const victim = joinRoom(client(), { id: 'p_victim', name: 'Victim' });
    const watcher = joinRoom(client(), { id: 'p_watcher', name: 'Watcher' });
    for (const m of [victim, watcher]) await m.subscribed();
    const spoofer = await rawMember(backend, 'p_spoofer');
    const track = spoofer.push('presence', { type: 'presence', event: 'track', payload: { id: 'p_spoofer', name: 'Spoofer' } });
    assert.equal((await spoofer.reply(track)).payload.status, 'ok');

    const attacks = [
      ['state', { id: 'p_victim', pos: { x: 99, y: 0, z: 99 }, yaw: 0 }],
      ['chat', { id: 'p_victim', name: 'Victim', text: 'I say what the spoofer wants' }],
      ['friend_req', { from: 'Victim', to: 'Watcher' }],
    ];
    for (let round = 0; round < 6; round++) {
      for (const [event, payload] of attacks) spoofer.send(event, payload);
      spoofer.send('state', { id: 'p_spoofer', n: round });
      spoofer.send('chat', { id: 'p_spoofer', text: `own line ${round}` });
    }
    spoofer.send('friend_req', { from: 'Spoofer', to: 'Watcher' });
    await spoofer.reply(spoofer.push('presence', { type: 'presence', event: 'untrack' }));
    await waitFor('the spoofer\'s own messages', () => watcher.from('p_spoofer').length === 12 &&
      watcher.received.some((r) => r.event === 'friend_req'));
    const claimedVictim = watcher.received.filter((r) => r.payload?.id === 'p_victim' || r.payload?.from === 'Victim');
    assert.deepEqual(claimedVictim, [], 'nothing spoken as the victim arrived');

    for (let i = 0; i < 5 && !spoofer.closed; i++) spoofer.send('state', { id: 'p_watcher' });
    const closed = await waitFor('the spoofer closed', () => spoofer.closed);
    assert.deepEqual(closed, { code: 1008, reason: 'spoofed identity' });
    assert.match(backend.log(), /realtime connection closed: spoofed identity/);
    await victim.send('state', { id: 'p_victim', ok: true });
    await waitFor('the victim still speaks', () => watcher.from('p_victim').some((r) => r.payload.ok));
  });

  test('a track naming another player is refused, and one connection holds one record', async () => {
    const m = await rawMember(backend, 'p_tracker', { topic: 'realtime:radidezez:tracks' });
    const spoof = m.push('presence', { type: 'presence', event: 'track', payload: { id: 'p_someone' } });
    assert.deepEqual((await m.reply(spoof)).payload,
      { status: 'error', response: { reason: 'presence id must be the join\'s presence key' } });
    for (const name of ['one', 'two']) {
      await m.reply(m.push('presence', { type: 'presence', event: 'track', payload: { id: 'p_tracker', name } }));
    }
    const other = await rawMember(backend, 'p_reader', { topic: 'realtime:radidezez:tracks' });
    const state = await waitFor('presence_state', () => other.got.find((g) => g.event === 'presence_state'));
    assert.deepEqual(Object.keys(state.payload), ['p_tracker']);
    assert.equal(state.payload.p_tracker.metas.length, 1);
    assert.equal(state.payload.p_tracker.metas[0].name, 'two');
    m.sock.close();
    other.sock.close();
  });

  test('the HTTP fallback cannot speak for a player who is in the room', async () => {
    const room = 'radidezez:http-rules';
    const victim = joinRoom(client(), { topic: room, id: 'p_http_victim', name: 'HttpVictim' });
    const watcher = joinRoom(client(), { topic: room, id: 'p_http_watcher' });
    for (const m of [victim, watcher]) await m.subscribed();
    const cases = [
      ['state', { id: 'p_http_victim', pos: { x: 1, y: 0, z: 1 } }],
      ['chat', { id: 'p_http_victim', text: 'not me' }],
      ['friend_req', { from: 'HttpVictim', to: 'anyone' }],
      ['kick', { target: 'p_http_watcher' }],
      ['chat', { id: 'p_http_absent', text: 'from a page between sockets' }],
    ];
    const body = { messages: cases.map(([event, payload]) => ({ topic: room, event, payload, private: false })) };
    assert.equal((await raw(backend.url, '/realtime/v1/api/broadcast', { method: 'POST', body })).status, 202);
    await waitFor('the absent player\'s line', () => watcher.from('p_http_absent').length === 1);
    await sleep(200);
    assert.deepEqual(watcher.received.map((r) => r.payload.id), ['p_http_absent']);
  });

  test('a raw member cannot signal as another player nor read signalling addressed to another', async () => {
    const room = 'radidezez:calls';
    const topic = `realtime:${room}`;
    const [ann, ben] = ['p_ann', 'p_ben'].map((id) => joinRoom(client(), { topic: room, id }));
    for (const m of [ann, ben]) await m.subscribed();
    const eve = await rawMember(backend, 'p_eve', { topic });
    await eve.reply(eve.push('presence', { type: 'presence', event: 'track', payload: { id: 'p_eve', name: 'Eve' } }));
    await waitFor('everyone present', () => ann.joinedKeys().includes('p_eve') && ann.joinedKeys().includes('p_ben'));

    eve.send('rtc', { from: 'p_ann', to: 'p_ben', kind: 'offer', sdp: 'forged' });
    eve.send('rtc', { to: 'p_ben', kind: 'offer', sdp: 'no sender' });
    eve.send('rtc', { from: 'p_eve', to: 'p_ben', kind: 'offer', sdp: 'eve-own' });
    await ann.send('rtc', { from: 'p_ann', to: 'p_ben', kind: 'offer', sdp: 'ann-to-ben' });
    await ben.send('rtc', { from: 'p_ben', to: 'p_ann', kind: 'answer', sdp: 'ben-to-ann' });
    await waitFor('the real offers', () => ben.received.filter((r) => r.event === 'rtc').length === 2 &&
      ann.received.some((r) => r.event === 'rtc'));
    // Ben's state behind it all: once Eve reads it, anything addressed to her would be in.
    await ben.send('state', { id: 'p_ben', marker: 1 });
    await waitFor('a later message at Eve', () => eve.broadcasts().some((b) => b.event === 'state'));

    assert.deepEqual(ben.received.filter((r) => r.event === 'rtc').map((r) => r.payload.sdp).sort(), ['ann-to-ben', 'eve-own']);
    assert.deepEqual(ann.received.filter((r) => r.event === 'rtc').map((r) => r.payload.sdp), ['ben-to-ann']);
    assert.deepEqual(eve.broadcasts().filter((b) => b.event === 'rtc'), [], 'Eve reads none of it');
    eve.sock.close();
  });

  test('kick: one vote in a room of four delivers nothing; a second member\'s vote reaches the target alone', async () => {
    const room = 'radidezez:kick';
    const ids = ['p_k0', 'p_k1', 'p_k2', 'p_target'];
    const ms = await Promise.all(ids.map(async (id) => joinRoom(await accountClient(), { topic: room, id })));
    for (const m of ms) await m.subscribed();
    await waitFor('everyone present', () => ms.every((m) => ids.every((id) => m.joinedKeys().includes(id))));
    const kicks = (m) => m.received.filter((r) => r.event === 'kick');
    await ms[0].send('kick', { target: 'p_target' });
    await ms[0].send('kick', { target: 'p_target' });  // the same member again
    await ms[1].send('kick', { target: 'p_absent' });  // a player not in the room
    await ms[0].send('state', { id: 'p_k0', marker: 1 });
    await waitFor('a later message', () => ms[3].from('p_k0').length === 1);
    assert.deepEqual(ms.map((m) => kicks(m).length), [0, 0, 0, 0]);
    const votes = (m) => m.received.filter((r) => r.event === 'vote').map(({ payload: { ms_left, ...v } }) => v);
    for (const m of ms) {
      assert.deepEqual(votes(m), [{ target: 'p_target', by: 'p_k0', votes: 1, needed: 2, result: 'open' }],
        `${m.id} hears the vote open once`);
    }

    await ms[1].send('kick', { target: 'p_target' });
    await waitFor('the target is kicked', () => kicks(ms[3]).length === 1);
    assert.deepEqual(kicks(ms[3])[0].payload, { target: 'p_target' });
    await waitFor('the target leaves every page', () => ms.slice(0, 3).every((m) => m.leftKeys().includes('p_target')));
    for (const m of ms) assert.deepEqual(votes(m)[1], { target: 'p_target', by: 'p_k0', votes: 2, needed: 2, result: 'passed' });
    assert.deepEqual(ms.slice(0, 3).map((m) => kicks(m).length), [0, 0, 0], 'nobody else hears it');
  });

  test('a reconnecting user takes its presence key back from the socket it left behind; others cannot', async () => {
    const room = 'radidezez:takeover';
    const { session } = await signedIn(backend.url);
    const stale = await rawMember(backend, 'p_mine', { topic: `realtime:${room}`, token: session.access_token });
    assert.equal(stale.joined.status, 'ok');
    const intruder = await rawMember(backend, 'p_mine', { topic: `realtime:${room}` });
    assert.deepEqual(intruder.joined, { status: 'error', response: { reason: 'presence key in use' } });
    const { session: otherUser } = await signedIn(backend.url);
    const other = await rawMember(backend, 'p_mine', { topic: `realtime:${room}`, token: otherUser.access_token });
    assert.equal(other.joined.status, 'error');

    const back = await rawMember(backend, 'p_mine', { topic: `realtime:${room}`, token: session.access_token });
    assert.equal(back.joined.status, 'ok');
    await waitFor('the stale socket told', () => stale.got.some((g) => g.event === 'phx_close'));
    for (const m of [stale, intruder, other, back]) m.sock.close();
  });

  test('a key its member left stays its user\'s in the reconnect gap: nobody else takes it, the user does', async () => {
    const room = 'radidezez:gap';
    const { session } = await signedIn(backend.url);
    const { session: otherUser } = await signedIn(backend.url);
    const watcher = await rawMember(backend, 'p_gap_watcher', { topic: `realtime:${room}` });
    const alice = await rawMember(backend, 'p_gap', { topic: `realtime:${room}`, token: session.access_token });
    assert.equal(alice.joined.status, 'ok');
    alice.sock.close();
    await waitFor('the connection gone', () => alice.closed);
    await sleep(200);  // the server has seen the close
    const forged = { messages: [{ topic: room, event: 'chat', payload: { id: 'p_gap', text: 'forged in the gap' } }] };
    assert.equal((await raw(backend.url, '/realtime/v1/api/broadcast', { method: 'POST', body: forged })).status, 202);
    for (let attempt = 0; attempt < 6; attempt++) {
      for (const token of [undefined, otherUser.access_token]) {
        const intruder = await rawMember(backend, 'p_gap', { topic: `realtime:${room}`, token });
        assert.deepEqual(intruder.joined, { status: 'error', response: { reason: 'presence key in use' } },
          `attempt ${attempt} ${token ? 'by another user' : 'without an account'}`);
        intruder.sock.close();
      }
    }
    const back = await rawMember(backend, 'p_gap', { topic: `realtime:${room}`, token: session.access_token });
    assert.equal(back.joined.status, 'ok');
    back.send('chat', { id: 'p_gap', text: 'the real Alice' });
    const lines = () => watcher.broadcasts().filter((b) => b.event === 'chat').map((b) => b.payload.text);
    await waitFor('Alice heard again', () => lines().length > 0);
    assert.deepEqual(lines(), ['the real Alice']);
    for (const m of [watcher, back]) m.sock.close();
  });
});

describe('the same room with the rules turned off', () => {
  let backend;
  before(async () => { backend = await startBackend({ args: ['--realtime-room-rules', 'off'] }); });
  after(async () => { await backend.dispose(); });

  test('members are trusted: any id is relayed and one kick reaches the room', async () => {
    const a = await rawMember(backend, 'p_a');
    const b = await rawMember(backend, 'p_b');
    a.send('state', { id: 'p_b' });
    a.send('kick', { target: 'p_b' });
    await waitFor('both relayed', () => b.broadcasts().length === 2);
    assert.deepEqual(b.broadcasts().map((p) => p.payload), [{ id: 'p_b' }, { target: 'p_b' }]);
    a.sock.close();
    b.sock.close();
  });
});

describe('hostile input on the wire', () => {
  let backend;
  before(async () => { backend = await startBackend({ args: ['--token-secret', SECRET] }); });
  after(async () => { await backend.dispose(); });

  test('numbers too large for a double are refused, so the room stays readable for later joiners', async () => {
    const topic = 'realtime:radidezez:numbers';
    const sock = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0`);
    const got = [];
    sock.on('message', (d) => got.push(String(d)));
    await new Promise((r) => sock.once('open', r));
    const frame = (event, payload, ref) => `{"topic":"${topic}","event":"${event}","payload":${payload},"ref":"${ref}","join_ref":"1"}`;
    sock.send(frame('phx_join', '{"config":{"presence":{"key":"p_big"}}}', '1'));
    sock.send(frame('presence', '{"type":"presence","event":"track","payload":{"id":"p_big","x":1e400}}', '2'));
    sock.send(frame('broadcast', '{"type":"broadcast","event":"state","payload":{"id":"p_big","yaw":-1e400}}', '3'));
    // Refused frames are dropped unanswered; the heartbeat's reply shows the server read past them.
    sock.send('{"topic":"phoenix","event":"heartbeat","payload":{},"ref":"4"}');
    await waitFor('heartbeat reply', () => got.some((g) => g.includes('"ref":"4"')));
    assert.equal(got.filter((g) => g.includes('"ref":"2"') || g.includes('"ref":"3"')).length, 0);
    const body = '{"messages":[{"topic":"radidezez:numbers","event":"state","payload":{"id":"p_x","yaw":1e400}}]}';
    const res = await raw(backend.url, '/realtime/v1/api/broadcast', { method: 'POST', body });
    assert.equal(res.status, 400);
    const later = await rawMember(backend, 'p_later', { topic });
    const state = await waitFor('presence_state', () => later.got.find((g) => g.event === 'presence_state'));
    assert.deepEqual(state.payload, {});
    sock.close();
    later.sock.close();
  });

  test('the server echoes the close code it is sent', async () => {
    const cases = [[1001, 1001], [4000, 4000], [undefined, 1000], [1005, 1002]];
    for (const [sent, echoed] of cases) {
      const sock = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0`);
      await new Promise((r) => sock.once('open', r));
      const closed = new Promise((r) => sock.once('close', (code) => r(code)));
      if (sent === 1005) sock._socket.write(Buffer.from([0x88, 0x82, 0, 0, 0, 0, 0x03, 0xed]));  // ws refuses to send 1005
      else sock.close(sent);
      assert.equal(await closed, echoed, `sent ${sent}`);
    }
  });

  test('a message pipelined right behind the upgrade request is read', async () => {
    const key = crypto.randomBytes(16).toString('base64');
    const body = Buffer.from('{"topic":"phoenix","event":"heartbeat","payload":{},"ref":"7"}');
    const mask = Buffer.from([1, 2, 3, 4]);
    const masked = Buffer.from(body.map((b, i) => b ^ mask[i & 3]));
    const frame = Buffer.concat([Buffer.from([0x81, 0x80 | body.length]), mask, masked]);
    const request = `GET /realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
      `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`;
    const sock = net.connect(backend.port, '127.0.0.1');
    let got = Buffer.alloc(0);
    sock.on('data', (d) => { got = Buffer.concat([got, d]); });
    await new Promise((r) => sock.once('connect', r));
    sock.write(Buffer.concat([Buffer.from(request), frame]));  // one write: both arrive together
    await waitFor('the heartbeat reply', () => got.includes('"ref":"7"'));
    assert.match(got.toString(), /^HTTP\/1\.1 101/);
    sock.destroy();
  });

  test('a join refuses a valid token of another role, as REST does', async () => {
    const now = Math.floor(Date.now() / 1000);
    const claims = { sub: crypto.randomUUID(), aud: 'authenticated', iat: now, exp: now + 600, session_id: 'x' };
    const cases = [['authenticated', 'ok'], ['service_role', 'error'], ['anon', 'error']];
    for (const [role, status] of cases) {
      const m = await rawMember(backend, `p_role_${role}`, { topic: 'realtime:radidezez:roles', token: hs256({ ...claims, role }) });
      assert.equal(m.joined.status, status, role);
      m.sock.close();
    }
  });

});

describe('per-address limits (3 connections, fallback burst 3 at 1 a second)', () => {
  let backend;
  before(async () => {
    backend = await startBackend({ args: ['--realtime-connections-per-address', '3', '--realtime-http-rate', '1',
      '--realtime-http-burst', '3'] });
  });
  after(async () => { await backend.dispose(); });

  test('one address holds a bounded number of connections and fallback requests', async () => {
    const open = [];
    for (let i = 0; i < 3; i++) open.push(await rawMember(backend, `p_conn_${i}`, { topic: 'realtime:radidezez:conns' }));
    const status = await new Promise((resolve) => {
      const sock = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0`);
      sock.on('unexpected-response', (req, res) => { resolve(res.statusCode); req.destroy(); });
      sock.on('open', () => resolve('open'));
      sock.on('error', () => {});
    });
    assert.equal(status, 429);
    open[0].sock.close();
    await waitFor('a slot freed', () => open[0].closed);
    const again = await waitFor('a fourth connection once one closed', async () => {
      try { return await rawMember(backend, 'p_conn_again', { topic: 'realtime:radidezez:conns' }); } catch { return null; }
    });
    for (const m of [...open, again]) m.sock.close();

    const body = { messages: [{ topic: 'radidezez:conns', event: 'wave', payload: {} }] };
    const statuses = [];
    for (let i = 0; i < 6; i++) statuses.push((await raw(backend.url, '/realtime/v1/api/broadcast', { method: 'POST', body })).status);
    assert.deepEqual(statuses.slice(0, 3), [202, 202, 202]);
    assert.ok(statuses.slice(3).includes(429), `past the burst: ${statuses}`);
  });
});
