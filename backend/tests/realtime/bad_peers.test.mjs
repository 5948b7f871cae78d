// Bad peers on raw WebSockets: every kind of malformed frame, a flood, an oversized frame and
// a client that never reads. Each is answered, ignored or disconnected on its own, while two
// page clients in the same room keep exchanging state and the server keeps serving.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startBackend, PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { raw } from '../../../tests/harness/clients.mjs';
import { ROOM, closeAll, joinRoom, roomClient, sleep, waitFor } from '../../../tests/harness/room_clients.mjs';

const TOPIC = `realtime:${ROOM}`;

// A raw connection that records every frame it gets (JSON decoded) and how it closed.
async function rawPeer(backend, vsn = '1.0.0') {
  const sock = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=${vsn}`);
  const peer = { sock, got: [], closed: null };
  sock.on('message', (data, isBinary) => peer.got.push(isBinary ? { binary: data } : JSON.parse(String(data))));
  sock.on('close', (code, reason) => { peer.closed = { code, reason: String(reason), at: performance.now() }; });
  sock.on('error', () => {});
  await new Promise((resolve, reject) => { sock.once('open', resolve); sock.once('error', reject); });
  const v1 = vsn === '1.0.0';
  peer.msg = (join_ref, ref, topic, event, payload) =>
    (v1 ? JSON.stringify({ topic, event, payload, ref, join_ref }) : JSON.stringify([join_ref, ref, topic, event, payload]));
  const field = (m, name) => (v1 ? m[name] : m[{ join_ref: 0, ref: 1, topic: 2, event: 3, payload: 4 }[name]]);
  peer.replyTo = (ref) => peer.got.find((m) => !m.binary && field(m, 'event') === 'phx_reply' && field(m, 'ref') === ref);
  peer.request = async (frame, ref) => {
    sock.send(frame);
    return waitFor(`reply to ${ref}`, () => peer.replyTo(ref));
  };
  peer.heartbeat = (ref) => peer.request(peer.msg(null, ref, 'phoenix', 'heartbeat', {}), ref);
  peer.join = (ref, key = 'raw') => peer.request(peer.msg(ref, ref, TOPIC, 'phx_join', { config: { presence: { key } } }), ref);
  peer.track = (ref, meta) => peer.request(peer.msg('1', ref, TOPIC, 'presence', { type: 'presence', event: 'track', payload: meta }), ref);
  peer.status = (m) => field(m, 'payload').status;
  peer.waitClosed = () => waitFor('the server to close the connection', () => peer.closed);
  return peer;
}

// Two page clients in the room; the sender sends a state every 50 ms until stopped.
async function pageTraffic(backend) {
  const sbs = [roomClient(backend.url), roomClient(backend.url)];
  const sender = joinRoom(sbs[0], { id: 'p_good_sender' });
  const receiver = joinRoom(sbs[1], { id: 'p_good_receiver' });
  await sender.subscribed();
  await receiver.subscribed();
  let n = 0;
  const timer = setInterval(() => sender.send('state', { id: 'p_good_sender', n: n++ }), 50);
  return {
    sender, receiver,
    delivered: () => receiver.from('p_good_sender').length,
    async flowing() {
      const before = receiver.from('p_good_sender').length;
      await waitFor('page traffic to flow on', () => receiver.from('p_good_sender').length >= before + 5);
    },
    foreign: () => receiver.received.filter((r) => r.payload?.id !== 'p_good_sender'),
    async stop() { clearInterval(timer); await closeAll(...sbs); },
  };
}

function kind3(topic, event, payload, encoding = 1) {
  const parts = ['1', '9', topic, event, ''].map((s) => Buffer.from(s));
  return Buffer.concat([Buffer.from([3, ...parts.map((p) => p.length), encoding]), ...parts, Buffer.from(payload)]);
}

describe('bad peers beside a working room', () => {
  let backend;
  let traffic;
  before(async () => {
    // The overflow test floods through the HTTP fallback faster than its per-address rate.
    backend = await startBackend({ args: ['--realtime-send-queue', '262144', '--max-body', '1048576',
      '--realtime-http-burst', '1000'] });
    traffic = await pageTraffic(backend);
  });
  after(async () => { await traffic.stop(); await backend.dispose(); });

  test('malformed text frames (version 1) are answered with an error or ignored', async () => {
    const p = await rawPeer(backend);
    assert.equal(p.status(await p.join('1')), 'ok');
    const huge = 'x'.repeat(5000);
    const cases = [
      ['not JSON', 'hello there', null],
      ['truncated JSON', '{"topic":', null],
      ['an array in version 1', JSON.stringify([null, '50', TOPIC, 'broadcast', {}]), null],
      ['a number topic', JSON.stringify({ topic: 5, event: 'broadcast', payload: {}, ref: '51' }), null],
      ['no event', JSON.stringify({ topic: TOPIC, payload: {}, ref: '52' }), null],
      ['a number ref', JSON.stringify({ topic: TOPIC, event: 'broadcast', payload: {}, ref: 53 }), null],
      ['a huge ref', p.msg('1', huge, TOPIC, 'broadcast', { type: 'broadcast', event: 'state', payload: {} }), null],
      ['a huge topic', p.msg('1', '54', `realtime:${huge}`, 'phx_join', {}), null],
      ['deep nesting', '['.repeat(20000) + ']'.repeat(20000), null],
      ['an unknown event', p.msg('1', '55', TOPIC, 'explode', {}), 'unknown event'],
      ['an unjoined topic', p.msg('1', '56', 'realtime:other', 'broadcast', {}), 'unmatched topic'],
      ['a broadcast without event', p.msg('1', '57', TOPIC, 'broadcast', { type: 'broadcast' }), 'broadcast event missing'],
      ['a broadcast payload of the wrong type', p.msg('1', '58', TOPIC, 'broadcast', 'state'), 'broadcast event missing'],
      ['a track with a list', p.msg('1', '59', TOPIC, 'presence', { type: 'presence', event: 'track', payload: [1] }),
        'presence payload must be an object'],
      ['a huge presence record', p.msg('1', '60', TOPIC, 'presence', { type: 'presence', event: 'track', payload: { huge } }),
        'presence payload too large'],
      ['a join payload that is text', p.msg('61', '61', 'realtime:x', 'phx_join', 'please'), 'join payload must be an object'],
      ['a join token of the wrong type', p.msg('62', '62', 'realtime:x', 'phx_join', { access_token: 12 }),
        'Unauthorized: access_token must be a string'],
      ['a binary frame in version 1', kind3(TOPIC, 'state', '{"id":"raw"}'), null],
    ];
    for (const [name, frame, reason] of cases) {
      const ref = /"ref":"(\d+)"|^\[[^,]*,"(\d+)"/.exec(typeof frame === 'string' ? frame : '');
      p.sock.send(frame);
      if (reason) {
        const r = await waitFor(name, () => p.replyTo(ref[1] ?? ref[2]));
        assert.deepEqual(r.payload, { status: 'error', response: { reason } }, name);
      }
    }
    assert.equal(p.status(await p.heartbeat('99')), 'ok', 'the connection still works');
    assert.equal(p.closed, null);
    await traffic.flowing();
    assert.deepEqual(traffic.foreign(), [], 'nothing of it reached the room');
    p.sock.close();
  });

  test('malformed frames of version 2, binary ones included, are ignored', async () => {
    const p = await rawPeer(backend, '2.0.0');
    assert.equal(p.status(await p.join('1', 'raw2')), 'ok');
    const good = kind3(TOPIC, 'state', '{"id":"raw2"}');
    const cases = [
      ['an object in version 2', JSON.stringify({ topic: TOPIC, event: 'broadcast', ref: '5' })],
      ['a four-element array', JSON.stringify([null, '5', TOPIC, 'broadcast'])],
      ['an empty binary frame', Buffer.alloc(0)],
      ['an unknown binary kind', Buffer.from([9, 0, 0, 0, 0, 0, 1])],
      ['a server kind from a client', Buffer.from([4, 1, 1, 0, 1, 0x61, 0x62, 0x7b, 0x7d])],
      ['field lengths past the end', Buffer.concat([Buffer.from([3, 1, 1, 250, 5, 0, 1]), Buffer.from('19realtime:')])],
      ['a payload that is not JSON', kind3(TOPIC, 'state', '{"id":')],
      ['a raw-bytes payload', kind3(TOPIC, 'state', '\u0000\u0001', 0)],
      ['a topic that is not UTF-8', Buffer.concat([Buffer.from([3, 1, 1, 2, 1, 0, 1]), Buffer.from('19'), Buffer.from([0xc3, 0x28]), Buffer.from('s{}')])],
    ];
    for (const [, frame] of cases) p.sock.send(frame);
    assert.equal(p.status(await p.heartbeat('99')), 'ok', 'the connection still works');
    p.sock.send(good);
    await waitFor('the well-formed binary broadcast', () => traffic.foreign().length === 1);
    assert.deepEqual(traffic.foreign()[0].payload, { id: 'raw2' });
    traffic.receiver.received = traffic.receiver.received.filter((r) => r.payload?.id === 'p_good_sender');
    await traffic.flowing();
    p.sock.close();
  });

  test('a text frame that is not UTF-8 closes only that connection', async () => {
    const p = await rawPeer(backend);
    p.sock.send(Buffer.from([0x7b, 0xff, 0x7d]), { binary: false });
    await p.waitClosed();
    await traffic.flowing();
  });

  test('a flood is cut by the rate limit, then the connection is closed with a reason and its presence leaves', async () => {
    const p = await rawPeer(backend);
    await p.join('1', 'raw_flooder');
    await p.track('2', { id: 'raw_flooder' });
    await waitFor('the flooder present', () => traffic.receiver.joinedKeys().includes('raw_flooder'));
    const frame = p.msg('1', null, TOPIC, 'broadcast', { type: 'broadcast', event: 'state', payload: { id: 'raw_flooder' } });
    const floodStart = performance.now();
    for (let i = 0; i < 3000 && p.sock.readyState === WebSocket.OPEN; i++) p.sock.send(frame);
    const closed = await p.waitClosed();
    assert.equal(closed.code, 1008);
    assert.equal(closed.reason, 'rate limit exceeded');
    await waitFor('the flooder leaves', () => traffic.receiver.leftKeys().includes('raw_flooder'));
    await traffic.flowing();
    // The server's bucket (its defaults): 200 at once, then 100 a second for as long as the
    // flood lasted, which a stalled machine can stretch.
    const seconds = (closed.at - floodStart) / 1000;
    const let_through = traffic.foreign().length;
    assert.ok(let_through <= 200 + 100 * seconds + 1,
      `only about the burst got through (${let_through} in ${seconds.toFixed(3)} s)`);
    traffic.receiver.received = traffic.receiver.received.filter((r) => r.payload?.id === 'p_good_sender');
    assert.match(backend.log(), /realtime connection closed: rate limit exceeded/);
  });

  test('an oversized frame closes that connection', async () => {
    const p = await rawPeer(backend);
    await p.join('1');
    p.sock.send(p.msg('1', '2', TOPIC, 'broadcast', { type: 'broadcast', event: 'state', payload: { pad: 'x'.repeat(200000) } }));
    const closed = await p.waitClosed();
    assert.notEqual(closed.code, 1000);
    await traffic.flowing();
    assert.deepEqual(traffic.foreign(), []);
  });

  test('a client that never reads is disconnected when its queue overflows; the room goes on', async () => {
    const p = await rawPeer(backend);
    await p.join('1', 'raw_stuck');
    await p.track('2', { id: 'raw_stuck', name: 'Stuck', color: '#123456' });
    await waitFor('the stuck peer present', () => traffic.receiver.joinedKeys().includes('raw_stuck'));
    p.sock._socket.pause();  // stops reading: the kernel buffers fill, then the server's queue
    const payload = { from: 'p_http', to: 'raw_stuck', pad: 'y'.repeat(8000) };
    const body = { messages: Array.from({ length: 100 }, () => ({ topic: ROOM, event: 'rtc', payload })) };
    for (let i = 0; i < 60 && !traffic.receiver.leftKeys().includes('raw_stuck'); i++) {
      assert.equal((await raw(backend.url, '/realtime/v1/api/broadcast', { method: 'POST', body })).status, 202);
      await sleep(20);
    }
    const leave = await waitFor('the stuck peer leaves', () => traffic.receiver.leaves.find((l) => l.key === 'raw_stuck'));
    assert.equal(leave.leftPresences[0].name, 'Stuck');
    assert.match(backend.log(), /realtime connection closed: send queue overflow/);
    await traffic.flowing();
    p.sock.terminate();
  });

  test('the server still accepts and serves new connections, pings and fragmented messages included', async () => {
    const p = await rawPeer(backend, '2.0.0');
    assert.equal(p.status(await p.heartbeat('1')), 'ok');
    const pong = new Promise((resolve) => p.sock.once('pong', (data) => resolve(String(data))));
    p.sock.ping('still there?');
    assert.equal(await pong, 'still there?');
    const join = p.msg('2', '2', TOPIC, 'phx_join', { config: { presence: { key: 'raw_late' } } });
    p.sock.send(join.slice(0, 10), { fin: false });
    p.sock.send(join.slice(10), { fin: true });
    assert.equal(p.status(await waitFor('the fragmented join', () => p.replyTo('2'))), 'ok');
    p.sock.close();
    await p.waitClosed();
    assert.equal(p.closed.code, 1000);
    assert.ok(traffic.delivered() > 20);
  });
});

describe('a peer that trickles bytes (idle limit 1500 ms)', () => {
  let backend;
  before(async () => { backend = await startBackend({ args: ['--realtime-idle-timeout', '1500'] }); });
  after(async () => { await backend.dispose(); });

  test('only whole frames count as life: a frame sent a byte at a time is closed as idle', async () => {
    const p = await rawPeer(backend);
    await p.join('1', 'raw_trickle');
    // A masked text frame of 200 bytes, written one byte every 250 ms (it would take 50 s).
    const payload = Buffer.alloc(200, 0x20);
    const frame = Buffer.concat([Buffer.from([0x81, 0x80 | 126, 0, 200, 0, 0, 0, 0]), payload]);
    let i = 0;
    const timer = setInterval(() => { if (i < frame.length && !p.closed) p.sock._socket.write(frame.subarray(i, ++i)); }, 250);
    try {
      await waitFor('the idle close', () => p.closed, 6000);
    } finally { clearInterval(timer); }
    assert.ok(i < frame.length, 'closed before the frame was complete');
    assert.match(backend.log(), /realtime connection closed: idle/);
  });
});

describe('the handshake', () => {
  let backend;
  before(async () => { backend = await startBackend(); });
  after(async () => { await backend.dispose(); });

  test('refuses a missing key and an unknown protocol version', async () => {
    const cases = [
      ['no key', `vsn=1.0.0`, 401],
      ['a wrong key', `apikey=sb_publishable_wrong&vsn=1.0.0`, 401],
      ['an unknown vsn', `apikey=${PUBLISHABLE_KEY}&vsn=9.9.9`, 400],
    ];
    for (const [name, query, status] of cases) {
      const sock = new WebSocket(`ws://127.0.0.1:${backend.port}/realtime/v1/websocket?${query}`);
      const code = await new Promise((resolve) => {
        sock.on('unexpected-response', (req, res) => { resolve(res.statusCode); req.destroy(); });
        sock.on('open', () => resolve('open'));
        sock.on('error', () => {});
      });
      assert.equal(code, status, name);
    }
  });
});
