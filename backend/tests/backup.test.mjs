// `kelto-backend backup` against the real server under a purchase and earn_coins load: the
// copy passes sqlite3's integrity check, holds every write acknowledged before the backup
// began and shows each player as of one moment; restored as documented, it serves the
// players' own sessions again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { BIN_DIR } from '../../tests/harness/paths.mjs';
import { startBackend } from '../../tests/harness/backend.mjs';
import { raw } from '../../tests/harness/clients.mjs';

const run = promisify(execFile);
const BACKEND = path.join(BIN_DIR, 'kelto-backend');
const PLAYERS = 8;
const ITEMS = ['hat_top', 'glow_gold', 'glow_cyan', 'pet_slime', 'cape_red', 'hat_party'];

const sqliteJson = (file, sql) => {
  const out = execFileSync('sqlite3', ['-readonly', '-json', file, sql], { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
};

// A player calls one procedure at a time, so each acknowledged call names the player's whole
// state (coins, items) at one point of a single sequence: states[0] is the new account.
async function play(url, player, keepGoing) {
  for (let i = 0; keepGoing(); i++) {
    const buying = i % 3 === 2;
    const r = await raw(url, `/rest/v1/rpc/${buying ? 'purchase_item' : 'earn_coins'}`, {
      method: 'POST', token: player.token, body: buying ? { p_item: ITEMS[(i / 3) % ITEMS.length | 0] } : { p_amount: 1 },
    });
    if (r.status === 400) continue; // too poor, or owned already: nothing written
    assert.equal(r.status, 200, r.text);
    const last = player.states.at(-1);
    const items = buying ? [...last.items, ITEMS[(i / 3) % ITEMS.length | 0]] : last.items;
    player.states.push({ coins: buying ? r.json.coins : r.json, items, ackedAt: process.hrtime.bigint() });
  }
}

test('a backup taken under load holds every acknowledged write and restores the players\' sessions', async () => {
  const backend = await startBackend({ args: ['--signup-rate-limit', '1000', '--signup-burst', '1000'] });
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-backup-'));
  const copy = path.join(out, 'copy.db');
  try {
    const players = [];
    for (let i = 0; i < PLAYERS; i++) {
      const { json } = await raw(backend.url, '/auth/v1/signup', { method: 'POST', body: {} });
      players.push({ uid: json.user.id, token: json.access_token, states: [{ coins: 500, items: [], ackedAt: 0n }] });
    }
    let backupDone = false;
    const load = players.map((p) => play(backend.url, p, () => !backupDone));
    const acked = () => players.reduce((n, p) => n + p.states.length - 1, 0);
    while (acked() < 100) await new Promise((r) => setImmediate(r));

    const startedAt = process.hrtime.bigint();
    const result = await run(BACKEND, ['backup', '--data-file', backend.dataFile, '--to', copy]);
    const endedAt = process.hrtime.bigint();
    backupDone = true;
    await Promise.all(load);
    assert.match(result.stdout, /copied .* and its token secret/);
    const during = players.reduce((n, p) => n + p.states.filter((s) => s.ackedAt > startedAt && s.ackedAt < endedAt).length, 0);
    assert.ok(during > 0, 'writes were acknowledged while the backup ran');

    assert.deepEqual(sqliteJson(copy, 'PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
    const coins = Object.fromEntries(sqliteJson(copy, 'SELECT id, coins FROM profiles').map((r) => [r.id, r.coins]));
    const owned = (uid) => sqliteJson(copy, `SELECT item_id FROM inventory WHERE user_id = '${uid}' ORDER BY seq`)
      .map((r) => r.item_id);
    for (const p of players) {
      const first = p.states.findLastIndex((s) => s.ackedAt < startedAt);
      const seen = p.states.findIndex((s, i) => i >= first && s.coins === coins[p.uid] &&
        JSON.stringify(s.items) === JSON.stringify(owned(p.uid)));
      assert.ok(seen >= 0, `${p.uid}: the copy (${coins[p.uid]} coins, ${owned(p.uid)}) is the state after a call ` +
        `acknowledged before the backup began (${p.states[first].coins} coins, ${p.states[first].items}) or a later one`);
    }
    assert.equal((fs.statSync(copy).mode & 0o777).toString(8), '600');
    assert.equal(fs.readFileSync(`${copy}.secret`, 'utf8'), fs.readFileSync(`${backend.dataFile}.secret`, 'utf8'));

    // The restore the help text describes: stop, replace the files, start.
    await backend.stop();
    for (const suffix of ['', '-wal', '-shm', '.secret']) fs.rmSync(backend.dataFile + suffix, { force: true });
    fs.copyFileSync(copy, backend.dataFile);
    fs.copyFileSync(`${copy}.secret`, `${backend.dataFile}.secret`);
    await backend.restart();
    for (const p of players) {
      const inv = await raw(backend.url, `/rest/v1/inventory?select=item_id&user_id=eq.${p.uid}`, { token: p.token });
      assert.equal(inv.status, 200, 'the player\'s token from before is honoured');
      assert.deepEqual(inv.json.map((r) => r.item_id), owned(p.uid));
    }
  } finally {
    await backend.dispose();
    fs.rmSync(out, { recursive: true, force: true });
  }
});

test('the backup refuses what it cannot do, with the reason and a non-zero exit', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-backup-'));
  const backend = await startBackend({ dataDir: path.join(dir, 'var') });
  try {
    fs.writeFileSync(path.join(dir, 'taken.db'), 'keep me');
    fs.writeFileSync(path.join(dir, 'plain-file'), '');
    const cases = [
      ['no --to', ['--data-file', backend.dataFile], 2, /needs --data-file FILE and --to COPY/],
      ['an unknown option', ['--data-file', backend.dataFile, '--to', 'x.db', '--force'], 2, /unknown option '--force'/],
      ['a PostgreSQL URL', ['--data-file', 'postgres://db/kelto', '--to', 'x.db'], 2, /pg_dump/],
      ['a missing data file', ['--data-file', path.join(dir, 'none.db'), '--to', path.join(dir, 'x.db')], 1,
        /no data file at .*none\.db/],
      ['a copy that exists', ['--data-file', backend.dataFile, '--to', path.join(dir, 'taken.db')], 1,
        /taken\.db already exists: a backup never replaces a file/],
      ['a missing folder', ['--data-file', backend.dataFile, '--to', path.join(dir, 'no/such/x.db')], 1,
        /cannot create .*x\.db: No such file or directory/],
      ['a folder that is a file', ['--data-file', backend.dataFile, '--to', path.join(dir, 'plain-file/x.db')], 1,
        /cannot create .*x\.db: Not a directory/],
      ['a file that is no database', ['--data-file', path.join(dir, 'taken.db'), '--to', path.join(dir, 'y.db')], 1,
        /cannot copy .*taken\.db: file is not a database/],
    ];
    for (const [what, args, status, message] of cases) {
      const e = await run(BACKEND, ['backup', ...args]).then(() => null, (err) => err);
      assert.ok(e, `${what}: refused`);
      assert.equal(e.code, status, `${what}: exit status`);
      assert.match(e.stderr, message, what);
    }
    assert.equal(fs.readFileSync(path.join(dir, 'taken.db'), 'utf8'), 'keep me');
    assert.deepEqual(fs.readdirSync(dir).sort(), ['plain-file', 'taken.db', 'var'], 'no partial copy left behind');
  } finally {
    await backend.dispose();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
