// Rooms and accounts across nodes: three real kelto-backend processes sharing one real
// PostgreSQL database and one real Redis, real nginx in front, real supabase-js 2.90.1 clients.
// Presence and broadcasts cross nodes exactly once and in order; purchases racing through
// different nodes spend each coin once; a node killed with -9 has its members leave everywhere
// and its clients come back through nginx; a PostgreSQL restart is answered 503 on every node
// meanwhile, loses nothing acknowledged and fails no request once it is back; a Redis restart heals the rooms. The engines start once for
// the suite.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { startNginx } from '../../../tests/harness/nginx.mjs';
import { sharedPostgres } from '../../../tests/harness/postgres.mjs';
import { startRedis } from '../../../tests/harness/redis.mjs';
import { raw, signedIn } from '../../../tests/harness/clients.mjs';
import { closeAll, joinRoom, roomClient, sleep, waitFor } from '../../../tests/harness/room_clients.mjs';

const SECRET = 'realtime-cluster-test-secret-0123456789abcdef';
const NODE_DEATH_BOUND_MS = 10000;

// Records the keys of the first presence sync: what presence_state brought at the join. A
// node sends presence_state once it hears the room's channel, so from then on the member gets
// what any node publishes.
function firstSync(m) {
  m.ch.on('presence', { event: 'sync' }, () => { m.firstSync ??= Object.keys(m.ch.presenceState()); });
  return m;
}

describe('three nodes sharing one PostgreSQL database and one Redis', () => {
  let pg;
  let redis;
  let nginx;
  const nodes = [];
  const clients = [];
  const client = (url) => { const sb = roomClient(url); clients.push(sb); return sb; };
  // Votes count by account: a voter signs in.
  const accountClient = async (url) => { const { sb } = await signedIn(url); clients.push(sb); return sb; };
  const member = (node, opts) => firstSync(joinRoom(client(node.url), opts));

  before(async () => {
    [pg, redis] = await Promise.all([sharedPostgres(), startRedis()]);
    const database = await pg.createDatabase();
    for (let i = 0; i < 3; i++) {
      // Members vote as soon as they join (the newcomer rule has its own tests).
      nodes.push(await startBackend({ database, args: ['--token-secret', SECRET, '--redis', redis.url, '--realtime-newcomer', '0'] }));
    }
    nginx = await startNginx({ nodePorts: nodes.map((n) => n.port) });
  });
  after(async () => {
    await closeAll(...clients);
    await nginx?.dispose();
    for (const n of nodes) await n.dispose();
    await redis?.dispose();
  });

  test('members on every node see each other\'s presence and every broadcast once, in order, never their own', async () => {
    const topic = 'radidezez:spread';
    const ms = nodes.map((n, i) => member(n, { topic, id: `p_spread_${i}` }));
    for (const m of ms) await m.subscribed();
    await waitFor('presence joins across nodes', () => ms.every((m) => ms.every((o) => m.joinedKeys().includes(o.id))));

    for (let i = 0; i < 20; i++) for (const m of ms) await m.send('state', { id: m.id, n: i });
    await waitFor('forty broadcasts each', () => ms.every((m) => m.received.length >= 40));
    await sleep(300);
    for (const m of ms) {
      assert.equal(m.received.length, 40, `${m.id} got each broadcast once`);
      assert.equal(m.from(m.id).length, 0, `${m.id} never hears itself`);
      for (const o of ms.filter((x) => x !== m)) {
        assert.deepEqual(m.from(o.id).map((r) => r.payload.n), [...Array(20).keys()], `${o.id} -> ${m.id} in order`);
      }
    }

    // A newcomer gets the whole room in its presence_state, whichever node it joins.
    const late = member(nodes[1], { topic, id: 'p_spread_late' });
    await late.subscribed();
    await waitFor('the first sync', () => late.firstSync);
    assert.deepEqual(late.firstSync.filter((k) => k !== late.id).sort(), ms.map((m) => m.id).sort());

    // A leave reaches the other nodes with the full record.
    await ms[0].sb.removeChannel(ms[0].ch);
    for (const m of [ms[1], ms[2], late]) {
      await waitFor(`${m.id} sees p_spread_0 leave`, () => m.leaves.find((l) => l.key === 'p_spread_0'));
      const left = m.leaves.find((l) => l.key === 'p_spread_0').leftPresences[0];
      assert.deepEqual({ id: left.id, name: left.name, color: left.color },
        { id: 'p_spread_0', name: 'p_spread_0', color: '#ff8800' });
    }
    const refs = Object.values(late.ch.presenceState()).flat().map((p) => p.presence_ref);
    assert.equal(new Set(refs).size, refs.length, 'refs from different nodes never collide');
  });

  test('an HTTP broadcast sent to a node without members reaches the room on the others', async () => {
    const topic = 'radidezez:http-cross';
    const ms = [member(nodes[0], { topic, id: 'p_http_0' }), member(nodes[1], { topic, id: 'p_http_1' })];
    // presence_state comes once the member's node hears the room's channel.
    await waitFor('both rooms live', () => ms.every((m) => m.firstSync));
    const res = await fetch(`${nodes[2].url}/realtime/v1/api/broadcast`, {
      method: 'POST',
      headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: [{ topic, event: 'chat', payload: { id: 'p_rest', text: 'via rest' } }] }),
    });
    assert.equal(res.status, 202);
    await waitFor('the HTTP broadcast on both nodes', () => ms.every((m) => m.from('p_rest').length === 1));
  });

  test('room rules hold across nodes: no fallback speaks for a player elsewhere, votes from two nodes kick on a third', async () => {
    const topic = 'radidezez:rules';
    const [target, a, b] = await Promise.all(nodes.map(async (n, i) =>
      firstSync(joinRoom(await accountClient(n.url), { topic, id: `p_rules_${i}`, name: `Rules${i}` }))));
    const ms = [target, a, b];
    await waitFor('presence across nodes', () => ms.every((m) => ms.every((o) => o === m || m.joinedKeys().includes(o.id))));

    const forged = [
      { event: 'chat', payload: { id: target.id, text: 'forged' } },
      { event: 'friend_req', payload: { from: 'Rules0', to: 'Rules1' } },
      { event: 'kick', payload: { target: target.id } },
      { event: 'chat', payload: { id: 'p_rules_nobody', text: 'marker' } },
    ];
    const res = await fetch(`${nodes[1].url}/realtime/v1/api/broadcast`, {
      method: 'POST',
      headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' },
      body: JSON.stringify({ messages: forged.map((m) => ({ topic, ...m })) }),
    });
    assert.equal(res.status, 202);
    await waitFor('the marker', () => a.from('p_rules_nobody').length === 1 && target.from('p_rules_nobody').length === 1);
    assert.deepEqual(ms.map((m) => m.received.filter((r) => r.payload?.id === target.id || r.event !== 'chat').length),
      [0, 0, 0], 'nobody hears the forged line, request or kick');

    // One vote of three players is not the room's; a second from another node is.
    const kicks = () => ms.map((m) => m.received.filter((r) => r.event === 'kick').length);
    await a.send('kick', { target: target.id });
    await a.send('state', { id: a.id, n: 'after the vote' });
    await waitFor('a\'s state after its vote', () => target.from(a.id).length === 1);
    assert.deepEqual(kicks(), [0, 0, 0], 'one vote delivers nothing');
    await b.send('kick', { target: target.id });
    await waitFor('the kick at the target', () => kicks()[0] === 1);
    await b.send('state', { id: b.id, n: 'after the kick' });
    await waitFor('b\'s state after the kick', () => a.from(b.id).length === 1);
    assert.deepEqual(kicks(), [1, 0, 0], 'the target alone hears it');
    const results = (m) => m.received.filter((r) => r.event === 'vote').map((r) => `${r.payload.votes}/${r.payload.needed} ${r.payload.result}`);
    await waitFor('the vote\'s end on every node', () => [a, b].every((m) => results(m).length === 2));
    for (const m of ms) assert.deepEqual(results(m), ['1/2 open', '2/2 passed'], `${m.id} hears the vote`);
    await waitFor('the target leaves on every node', () => [a, b].every((m) => m.leftKeys().includes(target.id)));
  });

  test('signalling addressed to a player on another node reaches that player alone', async () => {
    const topic = 'radidezez:calls';
    const ms = nodes.map((n, i) => member(n, { topic, id: `p_call_${i}`, name: `Call${i}` }));
    await waitFor('presence across nodes', () => ms.every((m) => ms.every((o) => o === m || m.joinedKeys().includes(o.id))));
    await ms[0].send('rtc', { from: ms[0].id, to: ms[2].id, kind: 'offer', sdp: 'hello' });
    await ms[0].send('rtc', { from: ms[1].id, to: ms[2].id, kind: 'offer', sdp: 'forged' });
    await ms[0].send('state', { id: ms[0].id, n: 'marker' });
    await waitFor('the marker everywhere', () => ms.slice(1).every((m) => m.from(ms[0].id).length === 1));
    const calls = ms.map((m) => m.received.filter((r) => r.event === 'rtc').map((r) => r.payload.sdp));
    assert.deepEqual(calls, [[], [], ['hello']]);
  });

  // A player whose page reconnects through another node before its old socket has timed
  // out gets its key back there, and the old membership ends; nobody else can take it.
  test('a presence key held on one node is refused on another to all but its user, whose join takes it over', async () => {
    const topic = 'radidezez:held';
    const owner = await signedIn(nodes[0].url);
    clients.push(owner.sb);
    const held = joinRoom(owner.sb, { topic, id: 'p_held' });
    const watcher = member(nodes[1], { topic, id: 'p_held_watcher' });
    await held.subscribed();
    await waitFor('the held key seen on another node', () => watcher.joinedKeys().includes('p_held'));

    // Where the room is open the join is refused; where it is not yet, the node learns of the
    // other nodes' presences after the join and then ends it.
    const someone = await signedIn(nodes[2].url);
    clients.push(someone.sb);
    const refused = joinRoom(client(nodes[1].url), { topic, id: 'p_held' });
    await waitFor('a status', () => refused.statuses.length > 0);
    assert.equal(refused.statuses[0], 'CHANNEL_ERROR');
    assert.match(refused.errors[0] ?? '', /presence key in use/);
    await refused.sb.removeChannel(refused.ch);
    const ended = joinRoom(someone.sb, { topic, id: 'p_held' });
    await waitFor('another user\'s join ended', () => ended.statuses.some((s) => s === 'CLOSED' || s === 'CHANNEL_ERROR'));
    await ended.sb.removeChannel(ended.ch);
    await waitFor('only the owner\'s presence', () => (watcher.ch.presenceState().p_held ?? []).length === 1);
    assert.deepEqual(held.statuses, ['SUBSCRIBED'], 'the owner keeps its membership');

    const again = client(nodes[2].url);
    await again.realtime.setAuth(owner.session.access_token);
    const back = joinRoom(again, { topic, id: 'p_held' });
    await back.subscribed();
    await waitFor('the old membership closed', () => held.statuses.includes('CLOSED'));
    await waitFor('the old presence gone from the room', () => watcher.leftKeys().includes('p_held'));
    const current = () => watcher.ch.presenceState().p_held ?? [];
    await waitFor('one presence of the key left', () => current().length === 1);
  });

  test('fifty purchases by one player racing through the three nodes spend every coin once', async () => {
    const { json: player } = await raw(nodes[0].url, '/auth/v1/signup', { method: 'POST', body: {} });
    // 870 coins of items against the starting 500, each item asked for ten times through every node.
    const prices = { hat_top: 120, glow_gold: 150, glow_cyan: 150, cape_red: 200, sprint2: 250 };
    const items = Object.keys(prices);
    const asked = Array.from({ length: 50 }, (_, i) => ({ node: nodes[i % 3], item: items[i % items.length] }));
    const replies = await Promise.all(asked.map(({ node, item }) => raw(node.url, '/rest/v1/rpc/purchase_item',
      { method: 'POST', token: player.access_token, body: { p_item: item } })));

    assert.deepEqual(replies.filter((r) => r.status !== 200 && r.status !== 400).map((r) => `${r.status} ${r.text}`), []);
    const bought = asked.filter((_, i) => replies[i].status === 200).map((a) => a.item);
    assert.ok(bought.length > 0, 'some purchase went through');
    assert.equal(new Set(bought).size, bought.length, `no item bought twice: ${bought}`);
    const balances = replies.filter((r) => r.status === 200).map((r) => r.json.coins).sort((a, b) => b - a);
    assert.equal(new Set(balances).size, balances.length, `each purchase saw the one before it: ${balances}`);
    assert.ok(balances.every((c) => c >= 0), `never below zero: ${balances}`);

    const spent = bought.reduce((sum, item) => sum + prices[item], 0);
    const token = player.access_token;
    const profile = await raw(nodes[1].url, `/rest/v1/profiles?select=coins&id=eq.${player.user.id}`, { token });
    assert.deepEqual(profile.json, [{ coins: 500 - spent }]);
    assert.equal(balances.at(-1), 500 - spent);
    const owned = await raw(nodes[2].url, `/rest/v1/inventory?select=item_id&user_id=eq.${player.user.id}`, { token });
    assert.deepEqual(owned.json.map((r) => r.item_id).sort(), [...bought].sort());
  });

  test('a node killed with -9: its members leave everywhere within 10 s, its clients rejoin through nginx', async () => {
    const topic = 'radidezez:kill';
    const observers = [member(nodes[0], { topic, id: 'p_watch_0' }), member(nodes[1], { topic, id: 'p_watch_1' })];
    for (const m of observers) await m.subscribed();
    // nginx sends each new connection to the node with the fewest open ones: these spread
    // over the three nodes.
    const travellers = [];
    for (let i = 0; i < 6; i++) {
      const m = member(nginx, { topic, id: `p_travel_${i}` });
      travellers.push(m);
      await m.subscribed();
    }
    const all = [...observers, ...travellers];
    await waitFor('everyone present everywhere', () =>
      observers.every((o) => all.every((m) => Object.keys(o.ch.presenceState()).includes(m.id))));
    const refBefore = new Map(travellers.map((m) => [m.id, m.ch.presenceState()[m.id][0].presence_ref]));

    const killedAt = Date.now();
    await nodes[2].kill();
    await waitFor('the killed node\'s clients notice', () => travellers.some((m) => m.statuses.includes('CHANNEL_ERROR')));
    const victims = travellers.filter((m) => m.statuses.includes('CHANNEL_ERROR'));
    assert.ok(victims.length >= 1 && victims.length < travellers.length, 'nginx had spread the clients');

    for (const o of observers) {
      for (const v of victims) {
        await waitFor(`${o.id} sees ${v.id}'s old presence leave`, () => o.leaves.some((l) =>
          l.key === v.id && l.leftPresences.some((p) => p.presence_ref === refBefore.get(v.id))), NODE_DEATH_BOUND_MS + 5000);
      }
    }
    const tookMs = Date.now() - killedAt;
    assert.ok(tookMs <= NODE_DEATH_BOUND_MS, `the leaves took ${tookMs} ms`);

    for (const v of victims) await v.subscribed(2);
    for (const o of observers) {
      await waitFor(`${o.id} sees every victim again`, () =>
        victims.every((v) => (o.ch.presenceState()[v.id] ?? []).some((p) => p.presence_ref !== refBefore.get(v.id))));
    }
    await victims[0].send('chat', { id: victims[0].id, text: 'back' });
    await waitFor('a rejoined client is heard on both nodes', () =>
      observers.every((o) => o.from(victims[0].id).some((r) => r.payload.text === 'back')));
    await nodes[2].restart();
  });

  test('a PostgreSQL restart: every node answers 503 meanwhile, rooms go on, nothing acknowledged is lost', async () => {
    const a = member(nodes[0], { topic: 'radidezez:pg-restart', id: 'p_pg_a' });
    const b = member(nodes[1], { topic: 'radidezez:pg-restart', id: 'p_pg_b' });
    await waitFor('presence across nodes', () => a.joinedKeys().includes('p_pg_b') && b.joinedKeys().includes('p_pg_a'));
    // A player per node, each buying through its own node.
    const players = [];
    for (const node of nodes) {
      const { json } = await raw(node.url, '/auth/v1/signup', { method: 'POST', body: {} });
      players.push({ uid: json.user.id, token: json.access_token, acked: [] });
    }
    const buy = async (node, player, item) => {
      const r = await raw(node.url, '/rest/v1/rpc/purchase_item', { method: 'POST', token: player.token, body: { p_item: item } });
      if (r.status === 200) player.acked.push(item);
      return r;
    };
    for (const [i, p] of players.entries()) assert.equal((await buy(nodes[i], p, 'hat_top')).status, 200);

    await pg.stop();
    try {
      for (const [i, p] of players.entries()) {
        const r = await buy(nodes[i], p, 'glow_gold');
        assert.equal(r.status, 503, r.text);
        assert.equal(r.headers.get('retry-after'), '1');
      }
      await a.send('chat', { id: 'p_pg_a', text: 'no database' });
      await waitFor('a broadcast across nodes without the database', () => b.from('p_pg_a').length === 1);
    } finally {
      await pg.start();
    }

    // Every node finds its pooled connections from before the restart dead and replaces them
    // before using them: no request fails once the database is back.
    for (const [i, p] of players.entries()) {
      for (const item of ['glow_gold', 'glow_cyan']) {
        const r = await buy(nodes[(i + 1) % nodes.length], p, item);
        assert.equal(r.status, 200, `${item} through node ${(i + 1) % nodes.length} after the restart: ${r.text}`);
      }
    }
    for (const [i, p] of players.entries()) {
      const node = nodes[(i + 2) % nodes.length];
      const inv = await raw(node.url, `/rest/v1/inventory?select=item_id&user_id=eq.${p.uid}`, { token: p.token });
      assert.deepEqual(inv.json.map((r) => r.item_id).sort(), [...p.acked].sort());
      const profile = await raw(node.url, `/rest/v1/profiles?select=coins&id=eq.${p.uid}`, { token: p.token });
      assert.deepEqual(profile.json, [{ coins: 500 - 120 - 150 - 150 }]);
    }
  });

  test('after a Redis restart the rooms work across nodes again within seconds', async () => {
    const topic = 'radidezez:redis-restart';
    const a = member(nodes[0], { topic, id: 'p_rr_a' });
    const b = member(nodes[1], { topic, id: 'p_rr_b' });
    for (const m of [a, b]) await m.subscribed();
    await waitFor('presence across nodes', () => a.joinedKeys().includes('p_rr_b') && b.joinedKeys().includes('p_rr_a'));

    await redis.restart();
    const restartedAt = Date.now();
    // Broadcasts sent while the nodes reconnect may be lost; one gets through within seconds.
    let n = 0;
    await waitFor('a broadcast crosses nodes again', async () => {
      await a.send('state', { id: 'p_rr_a', n: n++ });
      await sleep(100);
      return b.from('p_rr_a').length > 0;
    }, 15000);
    const healedMs = Date.now() - restartedAt;
    assert.ok(healedMs < 10000, `healed after ${healedMs} ms`);

    // The presences were written again: a newcomer on the third node sees both.
    const c = member(nodes[2], { topic, id: 'p_rr_c' });
    await c.subscribed();
    await waitFor('the newcomer sees both', () => ['p_rr_a', 'p_rr_b'].every((k) => c.joinedKeys().includes(k)));
    await waitFor('both see the newcomer', () => [a, b].every((m) => m.joinedKeys().includes('p_rr_c')));
  });
});

describe('a wave of joins on one node', () => {
  let node;
  const clients = [];
  before(async () => {
    node = await startBackend({ args: ['--token-secret', SECRET, '--realtime-join-rate', '5', '--realtime-join-burst', '5'] });
  });
  after(async () => {
    await closeAll(...clients);
    await node.dispose();
  });

  test('past the join budget joins are refused and retried until every client is in', async () => {
    const topic = 'radidezez:wave';
    const client = () => { const sb = roomClient(node.url); clients.push(sb); return sb; };
    const wave = Array.from({ length: 15 }, (_, i) => joinRoom(client(), { topic, id: `p_wave_${i}` }));
    for (const m of wave) await m.subscribed();
    const refused = wave.filter((m) => m.errors.some((e) => e.includes('too many joins')));
    assert.ok(refused.length >= 5, `${refused.length} clients were refused at first`);
    await waitFor('everyone sees everyone', () =>
      wave.every((m) => wave.every((o) => Object.keys(m.ch.presenceState()).includes(o.id))));
  });
});

describe('the sign-up limit across two nodes sharing one Redis', () => {
  let redis;
  const nodes = [];
  before(async () => {
    redis = await startRedis();
    for (let i = 0; i < 2; i++) {
      nodes.push(await startBackend({ args: ['--token-secret', SECRET, '--redis', redis.url,
        '--signup-burst', '3', '--signup-rate-limit', '1'] }));
    }
  });
  after(async () => {
    for (const n of nodes) await n.dispose();
    await redis?.dispose();
  });

  test('one address gets the burst once in all, not once per node', async () => {
    const statuses = [];
    for (let i = 0; i < 8; i++) {
      const res = await fetch(`${nodes[i % 2].url}/auth/v1/signup`, {
        method: 'POST', headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' }, body: '{}',
      });
      statuses.push(res.status);
    }
    assert.deepEqual(statuses, [200, 200, 200, 429, 429, 429, 429, 429]);
  });
});
