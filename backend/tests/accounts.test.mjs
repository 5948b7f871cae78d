// Anonymous accounts through the real supabase-js client: sign-up, the stored session across
// a server restart, token refresh and rotation, the sign-up rate limit, and the files kept
// beside the data file.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { PUBLISHABLE_KEY, STORAGE, startBackend } from '../../tests/harness/backend.mjs';
import { memoryStorage, pageClient, raw, signedIn, suiteBackend } from '../../tests/harness/clients.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const claimsOf = (jwt) => JSON.parse(Buffer.from(jwt.split('.')[1], 'base64url').toString());

describe('anonymous sign-up', () => {
  const backend = suiteBackend();

  test('signInAnonymously returns a session whose token names the new user', async () => {
    const { data, error } = await pageClient(backend.url).auth.signInAnonymously();
    assert.equal(error, null);
    const s = data.session;
    assert.ok(s.access_token && s.refresh_token && s.expires_in === 3600 && s.expires_at > Date.now() / 1000);
    assert.equal(data.user.is_anonymous, true);
    const header = JSON.parse(Buffer.from(s.access_token.split('.')[0], 'base64url').toString());
    assert.equal(header.alg, 'HS256');
    const claims = claimsOf(s.access_token);
    assert.equal(claims.sub, data.user.id);
    assert.equal(claims.role, 'authenticated');
    assert.equal(claims.aud, 'authenticated');
    assert.equal(claims.is_anonymous, true);
    assert.equal(claims.exp - claims.iat, 3600);
    assert.ok(claims.session_id);
  });

  test('a new account has a profile like a fresh page: 500 coins, 0 gems, empty settings', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const { data, error } = await sb.from('profiles').select('coins,gems,settings').eq('id', uid).single();
    assert.equal(error, null);
    assert.deepEqual(data, { coins: 500, gems: 0, settings: {} });
    const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', uid);
    assert.deepEqual(inv.data, []);
  });

  // With PostgreSQL the secret is a setting every node shares, not a file of the server's.
  test('the signing secret is kept beside the data file, readable by the owner only', { skip: STORAGE !== 'sqlite' }, () => {
    const mode = fs.statSync(`${backend.dataFile}.secret`).mode & 0o777;
    assert.equal(mode, 0o600);
    const secret = fs.readFileSync(`${backend.dataFile}.secret`, 'utf8').trim();
    assert.ok(!backend.log().includes(secret), 'the secret never appears in the log');
  });

  test('the log has one line per request and never the key or a token', async () => {
    const { session } = await signedIn(backend.url);
    await raw(backend.url, '/rest/v1/profiles?select=coins&apikey=sb_publishable_wrong', { key: null, token: session.access_token });
    const log = backend.log();
    assert.match(log, /POST \/auth\/v1\/signup 200 [\d.]+ms/);
    assert.match(log, /GET \/rest\/v1\/profiles 401 [\d.]+ms/);
    assert.ok(!log.includes('sb_publishable'));
    assert.ok(!log.includes(session.access_token) && !log.includes(session.refresh_token));
  });
});

describe('sessions across restarts and refreshes', () => {
  const backend = suiteBackend({ args: ['--refresh-reuse-window', '2'] });

  test('getSession after a server restart keeps the same user and their data', async () => {
    const storage = memoryStorage();
    const { sb, uid } = await signedIn(backend.url, { storage });
    await sb.from('profiles').update({ username: 'Ferris', name_color: '#ff8800' }).eq('id', uid);
    await backend.restart();

    const reloaded = pageClient(backend.url, { storage });
    const { data } = await reloaded.auth.getSession();
    assert.equal(data.session.user.id, uid);
    const profile = await reloaded.from('profiles').select('username').eq('id', uid).single();
    assert.deepEqual(profile.data, { username: 'Ferris' });
  });

  test('SIGTERM stops the server cleanly, and a second server is refused the data file in use', async () => {
    // Nodes share a PostgreSQL database by design; only a data file is one server's.
    if (STORAGE === 'sqlite') await assert.rejects(startBackend({ dataDir: backend.dataDir }), /in use by another kelto-backend/);
    await backend.stop('SIGTERM');
    assert.equal(backend.child.exitCode, 0);
    assert.match(backend.log(), /kelto-backend stopping/);
    await backend.restart();
  });

  test('a rotated refresh token repeats the same new session inside the window; reused later it revokes its family', async () => {
    const { session } = await signedIn(backend.url);
    const body = { refresh_token: session.refresh_token };
    const first = await raw(backend.url, '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body });
    const again = await raw(backend.url, '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body });
    assert.equal(first.status, 200);
    assert.notEqual(first.json.refresh_token, session.refresh_token);
    assert.equal(claimsOf(first.json.access_token).sub, session.user.id);
    assert.equal(again.status, 200);
    assert.equal(again.json.refresh_token, first.json.refresh_token);
    assert.equal(again.json.access_token, first.json.access_token);

    const bystander = (await signedIn(backend.url)).session;
    const second = await raw(backend.url, '/auth/v1/token?grant_type=refresh_token',
      { method: 'POST', body: { refresh_token: first.json.refresh_token } });
    assert.equal(second.status, 200);

    await sleep(3200);
    const late = await raw(backend.url, '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body });
    assert.equal(late.status, 400);
    assert.equal(late.json.error_code, 'refresh_token_already_used');
    for (const [name, token] of [['the successor', first.json.refresh_token], ['the newest token', second.json.refresh_token]]) {
      const revoked = await raw(backend.url, '/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: { refresh_token: token } });
      assert.equal(revoked.status, 400, `${name} of a reused token is revoked`);
      assert.equal(revoked.json.error_code, 'refresh_token_not_found', name);
    }
    const other = await raw(backend.url, '/auth/v1/token?grant_type=refresh_token',
      { method: 'POST', body: { refresh_token: bystander.refresh_token } });
    assert.equal(other.status, 200, 'another sign-in keeps its tokens');
  });

  test('an unknown refresh token is refused in the form the client reads', async () => {
    const sb = pageClient(backend.url);
    const { error } = await sb.auth.refreshSession({ refresh_token: 'no-such-token' });
    assert.equal(error.status, 400);
    assert.equal(error.code, 'refresh_token_not_found');
  });
});

describe('short-lived access tokens', () => {
  const backend = suiteBackend({ args: ['--token-lifetime', '2'] });

  test('an expired token is refused and the client refreshes into the same account', async () => {
    const storage = memoryStorage();
    const { sb, uid, session } = await signedIn(backend.url, { storage });
    await sleep(2500);
    const stale = await raw(backend.url, '/rest/v1/profiles?select=coins', { token: session.access_token });
    assert.equal(stale.status, 401);
    assert.equal(stale.json.code, 'PGRST303');

    // With under 90 s left the client refreshes before the call.
    const { data, error } = await sb.from('profiles').select('coins').eq('id', uid).single();
    assert.equal(error, null);
    assert.deepEqual(data, { coins: 500 });
    const { data: now } = await sb.auth.getSession();
    assert.equal(now.session.user.id, uid);
    assert.notEqual(now.session.refresh_token, session.refresh_token);
  });
});

describe('sign-up rate limit', () => {
  const backend = suiteBackend({ env: { KELTO_SIGNUP_RATE_LIMIT: '1', KELTO_SIGNUP_BURST: '3' } });

  test('sign-ups beyond the burst from one address get 429 and the server keeps serving', async () => {
    let last;
    for (let i = 0; i < 3; i++) last = await signedIn(backend.url);
    const { data, error } = await pageClient(backend.url).auth.signInAnonymously();
    assert.equal(data.session, null);
    assert.equal(error.status, 429);
    assert.equal(error.code, 'over_request_rate_limit');
    const profile = await last.sb.from('profiles').select('coins').eq('id', last.uid).single();
    assert.deepEqual(profile.data, { coins: 500 });
  });
});

describe('server-wide sign-up budget', () => {
  const backend = suiteBackend({ args: ['--signup-rate-limit', '1', '--signup-burst', '1', '--signup-budget', '2'] });

  // A sign-up from another loopback address (all of 127.0.0.0/8 reaches the server).
  const signUpFrom = (localAddress) => new Promise((resolve, reject) => {
    const req = http.request(`${backend.url}/auth/v1/signup`, {
      method: 'POST', localAddress, headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' },
    }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
    req.on('error', reject);
    req.end('{}');
  });

  test('the budget refuses sign-ups once spent, even from addresses with their own bucket full', async () => {
    assert.equal(await signUpFrom('127.0.0.1'), 200);
    assert.equal(await signUpFrom('127.0.0.1'), 429, 'the address bucket');
    assert.equal(await signUpFrom('127.0.0.2'), 200);
    assert.equal(await signUpFrom('127.0.0.3'), 429, 'the server budget');
  });
});

describe('the files beside the data file', { skip: STORAGE !== 'sqlite' }, () => {
  test('the folder and every file in it (data file, -wal, -shm, secret) are created owner-only', async () => {
    const parent = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-modes-'));
    const dataDir = path.join(parent, 'var');
    const backend = await startBackend({ dataDir });
    try {
      await signedIn(backend.url);
      const modes = Object.fromEntries(fs.readdirSync(dataDir).map((name) =>
        [name, (fs.statSync(path.join(dataDir, name)).mode & 0o777).toString(8)]));
      for (const name of ['kelto.db', 'kelto.db-wal', 'kelto.db-shm', 'kelto.db.secret']) assert.ok(name in modes, `${name} exists`);
      for (const [name, mode] of Object.entries(modes)) assert.equal(mode, '600', name);
      assert.equal((fs.statSync(dataDir).mode & 0o777).toString(8), '700');
    } finally {
      await backend.dispose();
      fs.rmSync(parent, { recursive: true, force: true });
    }
  });

  test('an empty secret file stops the start with a clear error', async () => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-secret-'));
    try {
      fs.writeFileSync(path.join(dataDir, 'kelto.db.secret'), '');
      await assert.rejects(startBackend({ dataDir }), /exited \(1\)[\s\S]*kelto\.db\.secret is empty or damaged/);
    } finally {
      fs.rmSync(dataDir, { recursive: true, force: true });
    }
  });
});
