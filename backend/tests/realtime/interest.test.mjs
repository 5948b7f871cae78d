// Interest in crowded rooms on the real binary, with real supabase-js clients joined the way
// the page joins and sending its `state` every 80 ms: in a room above the threshold a member
// hears its nearest player at the full rate and the others (far, or without a position) at
// about 1 Hz, gathered into `states` messages, while chat reaches everyone; a room at the
// threshold hears everything as single `state`s. The same on one node and with the members
// spread over two nodes sharing a real Redis.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from '../../../tests/harness/backend.mjs';
import { startRedis } from '../../../tests/harness/redis.mjs';
import { closeAll, joinRoom, roomClient, sleep, waitFor } from './room_clients.mjs';

// Rooms of more than 3 members: each hears its one nearest player within 10 m at the full rate.
const INTEREST = ['--realtime-interest-threshold', '3', '--realtime-interest-near', '1', '--realtime-interest-radius', '10'];
const PAGE_GAP_MS = 80;
const SEND_MS = 3000;

// Where each member stands; null: its states carry no position.
const CROWD = [
  { id: 'p_a', pos: { x: 0, y: 0, z: 0 } },
  { id: 'p_b', pos: { x: 1, y: 0, z: 0 } },     // a's nearest
  { id: 'p_c', pos: { x: 30, y: 0, z: 0 } },    // far from a
  { id: 'p_d', pos: { x: 31, y: 0, z: 0 } },    // far from a
  { id: 'p_e', pos: null },
];

// Joins the crowd (member i on nodes[i % nodes.length]), waits until everyone sees everyone,
// then has every member send states for SEND_MS; returns the members with `sent` counts.
async function sendAsCrowd(nodes, topic, crowd, clients) {
  const ms = crowd.map((p, i) => {
    const sb = roomClient(nodes[i % nodes.length].url);
    clients.push(sb);
    return Object.assign(joinRoom(sb, { topic, id: p.id }), { pos: p.pos, sent: 0 });
  });
  for (const m of ms) await m.subscribed();
  await waitFor('everyone in everyone\'s presence',
    () => ms.every((m) => ms.every((o) => o === m || m.joinedKeys().includes(o.id))), 15000);
  const end = Date.now() + SEND_MS;
  await Promise.all(ms.map(async (m, i) => {
    await sleep(i * 7);   // out of phase, as pages are
    while (Date.now() < end) {
      await m.send('state', { id: m.id, name: m.id, color: '#ff8800', ...(m.pos ? { pos: m.pos } : {}), yaw: 0 });
      m.sent += 1;
      await sleep(PAGE_GAP_MS);
    }
  }));
  await sleep(500);   // what is still on its way
  return ms;
}

// The states `m` heard from `from`: alone (`state`) or among gathered far states (`states`).
function statesFrom(m, from) {
  const out = [];
  for (const r of m.received) {
    if (r.event === 'state' && r.payload?.id === from) out.push({ gathered: false });
    if (r.event === 'states') for (const s of r.payload.states) if (s.id === from) out.push({ gathered: true });
  }
  return out;
}
const heard = (m, from) => statesFrom(m, from).length;

// Near: nearly every state (the first few go out before the server has worked out who is near).
function assertFullRate(m, from) {
  assert.ok(heard(m, from.id) >= from.sent * 0.7, `${m.id} heard ${heard(m, from.id)} of ${from.sent} from ${from.id}`);
}
// Far: about one a second, never none.
function assertFarRate(m, from) {
  const states = statesFrom(m, from.id);
  const n = states.length;
  assert.ok(n >= 1 && n <= SEND_MS / 1000 + 2, `${m.id} heard ${n} of ${from.sent} from ${from.id}`);
  assert.ok(states.every((s) => s.gathered), `${m.id} heard ${from.id}'s far states one by one`);
}

const layouts = [
  { name: 'one node', nodes: 1 },
  { name: 'two nodes sharing a Redis', nodes: 2 },
];

describe('interest in crowded rooms', () => {
  let redis;
  const backends = [];
  const clients = [];
  before(async () => {
    redis = await startRedis();
    const cluster = ['--redis', redis.url];
    backends.push(await startBackend({ args: INTEREST }));
    backends.push(await startBackend({ args: [...INTEREST, ...cluster] }), await startBackend({ args: [...INTEREST, ...cluster] }));
  });
  after(async () => {
    await closeAll(...clients);
    for (const b of backends) await b.dispose();
    await redis?.dispose();
  });
  const nodesOf = (layout) => (layout.nodes === 1 ? [backends[0]] : backends.slice(1));

  for (const layout of layouts) {
    test(`${layout.name}: the nearest at the full rate, the far and the placeless at about 1 Hz, chat to all`, async () => {
      const ms = await sendAsCrowd(nodesOf(layout), `radidezez:crowd-${layout.nodes}`, CROWD, clients);
      const [a, b, c, d, e] = ms;
      assertFullRate(a, b);
      assertFullRate(b, a);
      assertFullRate(c, d);
      for (const far of [c, d, e]) assertFarRate(a, far);
      assertFarRate(e, a);

      await d.send('chat', { id: d.id, name: d.id, text: 'hello from afar', color: '#ff8800' });
      await waitFor('the chat everywhere', () => [a, b, c, e].every((m) => m.from(d.id).some((r) => r.event === 'chat')));
    });

    test(`${layout.name}: a room at the threshold sends every state to everyone`, async () => {
      const ms = await sendAsCrowd(nodesOf(layout), `radidezez:small-${layout.nodes}`, CROWD.slice(0, 3), clients);
      const [a, , c] = ms;
      assert.ok(heard(a, c.id) >= c.sent - 1, `a heard ${heard(a, c.id)} of ${c.sent} from c, 30 m away`);
      assert.ok(statesFrom(a, c.id).every((s) => !s.gathered), 'a small room gathers nothing');
    });
  }
});
