// The SQL migrations on a clean PostgreSQL 15, applied with psql as they would be on a
// hosted project: the platform stand-in leaves an existing platform alone, row security and
// grants confine each player to the page's own calls, the functions refuse as the server
// does. Then several nodes on one database: sessions and refresh rotation shared, one slot
// worn at a time under concurrent equips, and a PostgreSQL restart answered 503 meanwhile
// without losing anything acknowledged, and not one request failing once it is back.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { BIN_DIR, ROOT } from '../../tests/harness/paths.mjs';
import { startBackend } from '../../tests/harness/backend.mjs';
import { startPostgres } from '../../tests/harness/postgres.mjs';
import { raw, signedIn } from './clients.mjs';

const run = promisify(execFile);
const SQL_DIR = path.join(ROOT, 'backend/sql');
// The migrations, then what the server runs after them at every start, as the build wrote it.
const MIGRATIONS = [...fs.readdirSync(SQL_DIR).filter((f) => f.endsWith('.sql')).sort().map((f) => path.join(SQL_DIR, f)),
  path.join(BIN_DIR, '..', 'generated', 'every_start.sql')];

let pg;
before(async () => { pg = await startPostgres(); });
after(async () => { await pg?.dispose(); });

// Runs a script through psql; resolves to { ok, out, state, message } (state: the SQLSTATE
// of the first error).
async function psql(url, script) {
  try {
    const { stdout } = await run('psql', ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-v', 'VERBOSITY=verbose',
      '-d', url, '-c', script]);
    return { ok: true, out: stdout.trim() };
  } catch (e) {
    const state = /ERROR:\s+([0-9A-Z]{5}):/.exec(e.stderr)?.[1];
    return { ok: false, out: e.stdout?.trim(), state, message: e.stderr };
  }
}

// Runs `sql` in one transaction as the API does for a request: the role, then the claims.
function asRole(url, role, uid, sql) {
  const claims = uid ? JSON.stringify({ sub: uid, role }) : '{}';
  return psql(url, `BEGIN; SET LOCAL ROLE ${role};
    DO $$ BEGIN PERFORM set_config('request.jwt.claims', '${claims}', true); END $$;
    ${sql}; COMMIT;`);
}

async function freshDatabase() {
  const url = await pg.createDatabase();
  for (const file of MIGRATIONS) {
    const r = await run('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', url, '-f', file]);
    assert.equal(r.stderr.includes('ERROR'), false, `${file}: ${r.stderr}`);
  }
  return url;
}

describe('the migrations on a database that already has the platform', () => {
  test('the stand-in keeps an existing auth schema, users table and auth.uid()', async () => {
    const url = await pg.createDatabase();
    await psql(url, `CREATE SCHEMA auth;
      CREATE TABLE auth.users (id uuid PRIMARY KEY, created_at timestamptz NOT NULL DEFAULT now(), email text);
      CREATE FUNCTION auth.uid() RETURNS uuid LANGUAGE sql STABLE AS $$ SELECT '00000000-0000-4000-8000-00000000000a'::uuid $$;`);
    for (const file of MIGRATIONS) {
      await run('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', url, '-f', file]);
    }
    const columns = await psql(url, "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = 'auth' AND table_name = 'users'");
    assert.equal(columns.out, 'id,created_at,email');
    assert.equal((await psql(url, 'SELECT auth.uid()')).out, '00000000-0000-4000-8000-00000000000a');
    // A new platform user still gets a profile.
    await psql(url, "INSERT INTO auth.users (id, email) VALUES ('00000000-0000-4000-8000-0000000000b1', 'x@y')");
    assert.equal((await psql(url, 'SELECT coins FROM radidezez.profiles')).out, '500');
  });
});

describe('row security and grants', () => {
  let url;
  const A = crypto.randomUUID();
  const B = crypto.randomUUID();
  before(async () => {
    url = await freshDatabase();
    await psql(url, `INSERT INTO auth.users (id) VALUES ('${A}'), ('${B}');
      UPDATE radidezez.profiles SET username = 'Bea' WHERE id = '${B}';
      INSERT INTO radidezez.inventory (user_id, item_id) VALUES ('${B}', 'hat_top')`);
  });

  // [what, role, caller, statement, expected: output text, or the SQLSTATE of the refusal]
  const cases = [
    ['a player reads their own profile with the page\'s columns', 'authenticated', A, 'SELECT coins, gems, settings FROM radidezez.profiles', '500|0|{}'],
    ['a player sees no other player\'s profile', 'authenticated', A, `SELECT count(*) FROM radidezez.profiles WHERE id = '${B}'`, '0'],
    ['a player sees no other player\'s inventory', 'authenticated', A, 'SELECT count(*) FROM radidezez.inventory', '0'],
    ['a player changes their own name, colour and settings', 'authenticated', A,
      `UPDATE radidezez.profiles SET username = 'Al', name_color = '#00ff00', settings = '{"friends":[]}' WHERE id = '${A}' RETURNING username`, 'Al'],
    ['a player cannot change another player\'s profile', 'authenticated', A,
      `UPDATE radidezez.profiles SET username = 'Mallory' WHERE id = '${B}' RETURNING username`, ''],
    ['a player cannot write their coins', 'authenticated', A, `UPDATE radidezez.profiles SET coins = 99999 WHERE id = '${A}'`, '42501'],
    ['a player cannot write their gems', 'authenticated', A, `UPDATE radidezez.profiles SET gems = 5 WHERE id = '${A}'`, '42501'],
    ['a player cannot read the earning allowance', 'authenticated', A, 'SELECT earn_allowance_milli FROM radidezez.profiles', '42501'],
    ['a player cannot add an item', 'authenticated', A, `INSERT INTO radidezez.inventory (user_id, item_id) VALUES ('${A}', 'fly')`, '42501'],
    ['a player cannot equip by writing the table', 'authenticated', A, `UPDATE radidezez.inventory SET equipped = true WHERE user_id = '${B}'`, '42501'],
    ['a player cannot delete their profile', 'authenticated', A, `DELETE FROM radidezez.profiles WHERE id = '${A}'`, '42501'],
    ['a player cannot insert a profile', 'authenticated', A, `INSERT INTO radidezez.profiles (id) VALUES ('${crypto.randomUUID()}')`, '42501'],
    ['a player cannot read refresh tokens', 'authenticated', A, 'SELECT count(*) FROM kelto.refresh_tokens', '42501'],
    ['a player cannot rotate refresh tokens', 'authenticated', A, "SELECT * FROM kelto.rotate_refresh_token('a', 'b', 0, 10, 60)", '42501'],
    ['a player cannot read the platform\'s users', 'authenticated', A, 'SELECT count(*) FROM auth.users', '42501'],
    ['without claims a player role sees nothing', 'authenticated', null, 'SELECT count(*) FROM radidezez.profiles', '0'],
    ['anon cannot read profiles', 'anon', null, 'SELECT count(*) FROM radidezez.profiles', '42501'],
    ['anon cannot read inventories', 'anon', null, 'SELECT count(*) FROM radidezez.inventory', '42501'],
    ['anon cannot update profiles', 'anon', null, `UPDATE radidezez.profiles SET username = 'x' WHERE id = '${A}'`, '42501'],
    ['anon cannot buy', 'anon', A, "SELECT radidezez.purchase_item('hat_top')", '42501'],
    ['anon cannot equip', 'anon', A, "SELECT radidezez.equip_item('hat_top', true)", '42501'],
    ['anon cannot earn', 'anon', A, 'SELECT radidezez.earn_coins(15)', '42501'],
  ];
  for (const [what, role, caller, sql, expected] of cases) {
    test(what, async () => {
      const r = await asRole(url, role, caller, sql);
      if (/^[0-9A-Z]{5}$/.test(expected)) {
        assert.equal(r.ok, false, `refused, got ${r.out}`);
        assert.equal(r.state, expected, r.message);
      } else {
        assert.equal(r.ok, true, r.message);
        assert.equal(r.out, expected);
      }
    });
  }

  test('nothing of another player changed', async () => {
    assert.equal((await psql(url, `SELECT username, coins FROM radidezez.profiles WHERE id = '${B}'`)).out, 'Bea|500');
    assert.equal((await psql(url, `SELECT item_id, equipped FROM radidezez.inventory WHERE user_id = '${B}'`)).out, 'hat_top|f');
  });

  test('a role of the database other than the API\'s two may run no procedure', async () => {
    await psql(url, 'DO $$ BEGIN CREATE ROLE kelto_outsider NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$');
    const r = await asRole(url, 'kelto_outsider', A, 'SELECT radidezez.earn_coins(15)');
    assert.equal(r.state, '42501');
  });
});

describe('the functions refuse as the server does', () => {
  let url;
  let server;
  before(async () => {
    url = await freshDatabase();
    server = await startBackend({ storage: 'sqlite' });
  });
  after(async () => { await server?.dispose(); });

  // Each case runs on a new player of each kind after `setup` purchases.
  const cases = [
    ['an unknown item', [], 'purchase_item', { p_item: 'no_such_item' }],
    ['an item already owned', ['hat_top'], 'purchase_item', { p_item: 'hat_top' }],
    ['too few coins', [], 'purchase_item', { p_item: 'mount_car' }],
    ['an item id longer than 64 bytes', [], 'purchase_item', { p_item: 'x'.repeat(65) }],
    ['equipping an item not owned', [], 'equip_item', { p_item: 'mount_car', p_equip: true }],
    ['a zero amount', [], 'earn_coins', { p_amount: 0 }],
    ['a negative amount', [], 'earn_coins', { p_amount: -5 }],
    ['a fractional amount', [], 'earn_coins', { p_amount: 1.5 }],
  ];
  const sqlCall = (name, args) => {
    const literal = (v) => (typeof v === 'string' ? `'${v}'` : String(v));
    return `SELECT radidezez.${name}(${Object.entries(args).map(([k, v]) => `${k} => ${literal(v)}`).join(', ')})`;
  };
  for (const [what, setup, name, args] of cases) {
    test(what, async () => {
      const { sb } = await signedIn(server.url);
      for (const item of setup) await sb.rpc('purchase_item', { p_item: item });
      const expected = await sb.rpc(name, args);
      assert.ok(expected.error, 'the server refuses');

      const player = crypto.randomUUID();
      await psql(url, `INSERT INTO auth.users (id) VALUES ('${player}')`);
      for (const item of setup) await asRole(url, 'authenticated', player, `SELECT radidezez.purchase_item('${item}')`);
      const r = await asRole(url, 'authenticated', player, sqlCall(name, args));
      assert.equal(r.ok, false);
      assert.equal(r.state, expected.error.code);
      assert.match(r.message, new RegExp(`ERROR:\\s+${expected.error.code}: ${expected.error.message.replace(/[()]/g, '\\$&')}`));
    });
  }
});

describe('several nodes on one database', () => {
  let nodes = [];
  const secret = crypto.randomBytes(32).toString('base64url');
  before(async () => {
    const url = await pg.createDatabase();
    const env = { KELTO_TOKEN_SECRET: secret };
    nodes = await Promise.all([0, 1].map(() => startBackend({ database: url, env })));
  });
  after(async () => { await Promise.all(nodes.map((n) => n.dispose())); });

  test('a session from one node is honoured by the other', async () => {
    const { sb, uid } = await signedIn(nodes[0].url);
    await sb.rpc('purchase_item', { p_item: 'cape_red' });
    const { session } = (await sb.auth.getSession()).data;
    const res = await raw(nodes[1].url, `/rest/v1/profiles?select=coins&id=eq.${uid}`, { token: session.access_token });
    assert.deepEqual(res.json, [{ coins: 300 }]);
  });

  test('one refresh token sent to both nodes at once yields one and the same new session', async () => {
    for (let round = 0; round < 10; round++) {
      const { session } = await signedIn(nodes[0].url);
      const body = { refresh_token: session.refresh_token };
      const replies = await Promise.all(nodes.map((n) =>
        raw(n.url, '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body })));
      for (const r of replies) assert.equal(r.status, 200, r.text);
      assert.equal(replies[0].json.refresh_token, replies[1].json.refresh_token);
      assert.equal(replies[0].json.access_token, replies[1].json.access_token);
      const next = await raw(nodes[1].url, '/auth/v1/token?grant_type=refresh_token',
        { method: 'POST', body: { refresh_token: replies[0].json.refresh_token } });
      assert.equal(next.status, 200, 'the one successor keeps working');
    }
  });

  test('concurrent equips of one slot through both nodes leave one item worn', async () => {
    const { sb, uid } = await signedIn(nodes[0].url);
    await sb.rpc('earn_coins', { p_amount: 150 });
    for (const hat of ['hat_top', 'hat_party']) assert.equal((await sb.rpc('purchase_item', { p_item: hat })).error, null);
    const { session } = (await sb.auth.getSession()).data;
    for (let round = 0; round < 5; round++) {
      await Promise.all(Array.from({ length: 20 }, (_, i) => raw(nodes[i % 2].url, '/rest/v1/rpc/equip_item', {
        method: 'POST', token: session.access_token, body: { p_item: i % 4 < 2 ? 'hat_top' : 'hat_party', p_equip: true },
      })));
      const worn = await sb.from('inventory').select('item_id').eq('user_id', uid).eq('equipped', true);
      assert.equal(worn.data.length, 1, `round ${round}: ${JSON.stringify(worn.data)}`);
    }
  });
});

describe('a PostgreSQL restart', () => {
  test('is answered 503 while the database is away, and loses nothing acknowledged', async () => {
    const secret = crypto.randomBytes(32).toString('base64url');
    const node = await startBackend({ database: await pg.createDatabase(), env: { KELTO_TOKEN_SECRET: secret } });
    try {
      const players = [];
      for (let i = 0; i < 5; i++) {
        const { json } = await raw(node.url, '/auth/v1/signup', { method: 'POST', body: {} });
        players.push({ uid: json.user.id, token: json.access_token, acked: [] });
      }
      const buy = async (player, item) => {
        const r = await raw(node.url, '/rest/v1/rpc/purchase_item', { method: 'POST', token: player.token, body: { p_item: item } });
        if (r.status === 200) player.acked.push(item);
        return r;
      };
      for (const p of players) assert.equal((await buy(p, 'hat_top')).status, 200);
      const health = async () => (await raw(node.url, '/health', { key: null })).json.storage;
      assert.equal(await health(), 'ok');

      await pg.stop();
      const down = await raw(node.url, '/health', { key: null });
      assert.equal(down.status, 503, 'a load balancer takes the node out');
      assert.equal(down.json.storage, 'unavailable');
      const during = [
        await buy(players[0], 'glow_gold'),
        await raw(node.url, `/rest/v1/profiles?select=coins&id=eq.${players[1].uid}`, { token: players[1].token }),
        await raw(node.url, '/auth/v1/signup', { method: 'POST', body: {} }),
      ];
      for (const r of during) {
        assert.equal(r.status, 503, r.text);
        assert.equal(r.headers.get('retry-after'), '1');
      }

      await pg.start();
      // Back means back: every pooled connection made before the restart is found dead and
      // replaced before a request is sent on it, so not one request fails from here on.
      for (const p of players) {
        for (const item of ['glow_gold', 'glow_cyan']) assert.equal((await buy(p, item)).status, 200, `${item} for ${p.uid}`);
      }
      assert.equal(await health(), 'ok');
      for (const p of players) {
        const inv = await raw(node.url, `/rest/v1/inventory?select=item_id&user_id=eq.${p.uid}`, { token: p.token });
        assert.deepEqual(inv.json.map((r) => r.item_id).sort(), [...p.acked].sort());
        const profile = await raw(node.url, `/rest/v1/profiles?select=coins&id=eq.${p.uid}`, { token: p.token });
        assert.equal(profile.json[0].coins, 500 - 120 - 150 - 150);
      }
    } finally {
      await node.dispose();
    }
  });
});
