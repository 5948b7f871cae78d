// Reports and bans through the real server and `kelto-backend moderate` on the same store:
// a report keeps the reported player's last lines and is listed for the operator, reports are
// rate-limited per reporter, a ban of an account refuses its calls, refreshes and joins and
// closes its room sockets within the ban check, a ban of an address refuses sign-ups from it,
// and lifting a ban lets the player back. On PostgreSQL, a ban holds on every node.
import { describe, test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { BIN_DIR } from '../../tests/harness/paths.mjs';
import { PUBLISHABLE_KEY, STORAGE, startBackend } from '../../tests/harness/backend.mjs';
import { raw, signedIn, suiteBackend } from './clients.mjs';

const run = promisify(execFile);
const BACKEND = path.join(BIN_DIR, 'kelto-backend');
const BAN_CHECK_MS = 200;
const ARGS = ['--ban-check', String(BAN_CHECK_MS), '--report-rate-limit', '3'];
const BANNED = /^You are banned from this server (until \d{4}-\d\d-\d\d \d\d:\d\d UTC|for good)\.$/;

const moderate = (database, ...words) => run(BACKEND, ['moderate', '--database', database, ...words]);

async function waitFor(what, check, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const report = (url, token, { reported, ...args }) => raw(url, '/rest/v1/rpc/report_player', {
  method: 'POST', token,
  body: { p_reported: reported, p_reason: 'harassment', p_text: '', p_lines: [], p_room: 'the-tavern', ...args },
});

// A sign-up sent from a chosen loopback address (the server sees it as the client's).
function signUpFrom(url, localAddress) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${url}/auth/v1/signup`, {
      method: 'POST', localAddress, headers: { apikey: PUBLISHABLE_KEY, 'Content-Type': 'application/json' },
    }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, json: text ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    req.end('{}');
  });
}

// A room member, as the page joins: the channel's status as it changes, and its last reason.
function joinRoom(sb, topic) {
  const seen = { statuses: [], error: null };
  const channel = sb.channel(topic, { config: { presence: { key: Math.random().toString(36).slice(2) } } });
  channel.subscribe((status, err) => { seen.statuses.push(status); if (err) seen.error = err.message; });
  return { channel, seen };
}

describe('reports and bans on one server', () => {
  const backend = suiteBackend({ args: ARGS });
  const clients = [];
  after(async () => { for (const c of clients) await c.sb.removeAllChannels(); });

  test('a report keeps the reported player\'s lines, is listed newest first, and a flood stops at the limit', async () => {
    const [ann, ben] = [await signedIn(backend.url), await signedIn(backend.url)];
    const lines = ['Ben: go away', 'Ben: <b>nobody</b> wants you here'];
    const first = await report(backend.url, ann.session.access_token, { reported: ben.uid, p_lines: lines, p_text: 'keeps following me' });
    assert.equal(first.status, 204, first.text);
    const listed = await moderate(backend.database, 'reports');
    assert.match(listed.stdout, new RegExp(`^#1 .* in the-tavern: ${ann.uid} reported ${ben.uid} for harassment$`, 'm'));
    assert.match(listed.stdout, /^ {2}says: keeps following me$/m);
    for (const line of lines) assert.ok(listed.stdout.includes(`  > ${line}\n`), listed.stdout);

    const statuses = [];
    for (let i = 0; i < 4; i++) statuses.push((await report(backend.url, ann.session.access_token, { reported: ben.uid })).status);
    assert.deepEqual(statuses, [204, 204, 429, 429], 'three reports an hour, then refusals');
    const all = await moderate(backend.database, 'reports', '--limit', '100');
    assert.equal(all.stdout.match(/^#\d+ /gm).length, 3);
  });

  test('report arguments that are not a report are refused and keep nothing', async () => {
    const [ann, ben] = [await signedIn(backend.url), await signedIn(backend.url)];
    const before = (await moderate(backend.database, 'reports', '--limit', '1000')).stdout;
    const cases = [
      ['oneself', { reported: ann.uid }],
      ['nobody', { reported: '' }],
      ['an unknown reason', { reported: ben.uid, p_reason: 'boring' }],
      ['too many lines', { reported: ben.uid, p_lines: Array(11).fill('x') }],
      ['a line that is no text', { reported: ben.uid, p_lines: [7] }],
      ['an over-long note', { reported: ben.uid, p_text: 'x'.repeat(301) }],
    ];
    for (const [what, args] of cases) {
      // Each from its own reporter: a refused report counts against its sender's limit too.
      const reporter = what === 'oneself' ? ann : await signedIn(backend.url);
      const r = await report(backend.url, reporter.session.access_token, args);
      assert.equal(r.status, 400, `${what}: ${r.text}`);
    }
    assert.equal((await moderate(backend.database, 'reports', '--limit', '1000')).stdout, before);
  });

  test('a banned account is refused, closed out of its room, and let back when the ban is lifted', async () => {
    const ben = await signedIn(backend.url);
    clients.push(ben);
    const member = joinRoom(ben.sb, 'realtime:room-ban');
    await waitFor('Ben in the room', () => member.seen.statuses.includes('SUBSCRIBED'));

    const given = await moderate(backend.database, 'ban', 'account', ben.uid, '--for', '2h', '--reason', 'harassment');
    assert.match(given.stdout, new RegExp(`^banned: #(\\d+) account ${ben.uid} since .*, until .*: harassment\n$`));
    const id = given.stdout.match(/#(\d+)/)[1];
    assert.match((await moderate(backend.database, 'bans')).stdout, new RegExp(`^#${id} account ${ben.uid}`, 'm'));

    await waitFor('Ben\'s socket closed', () => member.seen.statuses.some((s) => s !== 'SUBSCRIBED'));
    const call = await raw(backend.url, '/rest/v1/rpc/earn_coins', { method: 'POST', token: ben.session.access_token, body: { p_amount: 1 } });
    assert.equal(call.status, 403);
    assert.equal(call.json.code, 'banned');
    assert.match(call.json.message, BANNED);
    const again = joinRoom(ben.sb, 'realtime:room-ban-2');
    await waitFor('the join refused', () => again.seen.error !== null);
    assert.match(JSON.parse(again.seen.error), BANNED);
    await ben.sb.removeChannel(again.channel);
    const refresh = await ben.sb.auth.refreshSession();
    assert.match(refresh.error?.message ?? '', BANNED);

    await moderate(backend.database, 'lift', id);
    await waitFor('the ban lifted', async () => (await raw(backend.url, '/rest/v1/rpc/earn_coins', {
      method: 'POST', token: ben.session.access_token, body: { p_amount: 1 },
    })).status === 200);
    assert.equal((await moderate(backend.database, 'bans')).stdout, 'no bans in force\n');
    assert.match((await moderate(backend.database, 'bans', '--all')).stdout, new RegExp(`^#${id} .*, lifted `, 'm'));
  });

  test('a banned address cannot sign up; others still can', async () => {
    const given = await moderate(backend.database, 'ban', 'address', '127.0.0.77', '--reason', 'account farm');
    const id = given.stdout.match(/#(\d+)/)[1];
    await waitFor('the address ban read', async () => (await signUpFrom(backend.url, '127.0.0.77')).status === 403);
    const refused = await signUpFrom(backend.url, '127.0.0.77');
    assert.match(refused.json.msg ?? refused.json.message, BANNED);
    assert.equal((await signUpFrom(backend.url, '127.0.0.78')).status, 200);
    await moderate(backend.database, 'lift', id);
    await waitFor('the address ban lifted', async () => (await signUpFrom(backend.url, '127.0.0.77')).status === 200);
  });

  test('moderate refuses what is not a command, and a ban number that is not in force', async () => {
    const cases = [
      [['ban', 'account', 'someone'], /needs --reason/],
      [['ban', 'address', 'not-an-address', '--reason', 'x'], /ban address/],
      [['ban', 'account', 'a', '--reason', 'x', '--for', '3 days'], /--for takes/],
      [['lift', 'seven'], /lift takes the number/],
      [['unban'], /not a command/],
    ];
    for (const [words, message] of cases) {
      await assert.rejects(moderate(backend.database, ...words), (e) => e.code === 2 && message.test(e.stderr), words.join(' '));
    }
    await assert.rejects(moderate(backend.database, 'lift', '999999'), (e) => e.code === 1);
  });
});

describe('a ban across nodes of one database', { skip: STORAGE !== 'postgres' && 'PostgreSQL only' }, () => {
  test('holds on every node and closes the member\'s sockets there', async () => {
    const first = await startBackend({ args: ARGS });
    const secret = fs.readFileSync(`${first.dataFile}.secret`, 'utf8');
    const second = await startBackend({ args: ARGS, database: first.database, env: { KELTO_TOKEN_SECRET: secret } });
    try {
      const ben = await signedIn(first.url);
      const member = joinRoom(ben.sb, 'realtime:room-nodes');
      await waitFor('Ben in the room', () => member.seen.statuses.includes('SUBSCRIBED'));
      await moderate(first.database, 'ban', 'account', ben.uid, '--reason', 'spam');
      await waitFor('Ben\'s socket closed', () => member.seen.statuses.some((s) => s !== 'SUBSCRIBED'));
      await ben.sb.removeAllChannels();
      for (const node of [first, second]) {
        await waitFor(`the ban on ${node.url}`, async () => (await raw(node.url, '/rest/v1/rpc/earn_coins', {
          method: 'POST', token: ben.session.access_token, body: { p_amount: 1 },
        })).status === 403);
      }
    } finally {
      await second.dispose();
      await first.dispose();
    }
  });
});
