// The backend the native launcher carries: the room page's progress kept in the player's data
// folder across restarts, another port when 54321 is taken, and none at all when the page is
// pointed elsewhere; a second launcher leaves the first one's data file alone.
// Pages of other origins and rebound names can make neither the launcher nor its backend act.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { DatabaseSync } from 'node:sqlite';
import { launchBrowser, newContext } from '../../tests/harness/browser.mjs';
import { startLauncher, tempDataHome } from '../../tests/harness/launcher.mjs';
import { BIN_DIR } from '../../tests/harness/paths.mjs';
import { joinOnline, openPage, SMALL } from '../../tests/harness/room_page.mjs';
import { spawnTracked } from '../../tests/harness/processes.mjs';
import { LOG_LINE, OTHER_BACKEND, accountReady, assertProgressSurvivesRestart, assertRoomPagePointsAt, occupyPort,
         refused } from './support.mjs';

const LAUNCHER = path.join(BIN_DIR, 'kelto-dovi');
const KEY = 'sb_publishable_keltodovi_local_default_key0001';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('progress survives closing and reopening the launcher', async () => {
  const dataHome = tempDataHome();
  const folder = path.join(dataHome, 'kelto-dovi');
  try {
    await assertProgressSurvivesRestart(browser, {
      start: () => startLauncher({ dataHome }),
      checkData: () => {
        assert.equal(statSync(folder).mode & 0o777, 0o700, 'the data folder is the owner\'s alone');
        assert.equal(statSync(path.join(folder, 'kelto.db')).mode & 0o777, 0o600);
      },
    });
  } finally {
    rmSync(dataHome, { recursive: true, force: true });
  }
});

test('with port 54321 taken by another program the page reaches its backend elsewhere', async () => {
  const holder = await occupyPort(54321);
  const launcher = await startLauncher();
  const context = await newContext(browser, { viewport: SMALL });
  try {
    const { page } = await openPage(browser, { context });
    const url = await page.evaluate(() => SB_URL);
    const port = Number(url.match(/^http:\/\/localhost:(\d+)$/)?.[1]);
    assert.ok(port && port !== 54321, `the page's backend ${url}`);
    await assertRoomPagePointsAt({ server: url, key: KEY });
    await joinOnline(page, { name: 'Mover' });
    await accountReady(page);
  } finally {
    await context.close();
    await launcher.stop();
    await holder.close();
  }
});

test('--server: no backend is started and no data folder made', async () => {
  const launcher = await startLauncher({ command: [LAUNCHER, '--server', OTHER_BACKEND.server] });
  try {
    await assertRoomPagePointsAt({ server: OTHER_BACKEND.server, key: KEY });
    assert.ok(await refused(54321), 'nothing listens on 54321');
    assert.equal(existsSync(path.join(launcher.dataHome, 'kelto-dovi')), false);
  } finally {
    await launcher.stop();
  }
});

test('a second launcher while the first runs leaves the data file to the first', async () => {
  const launcher = await startLauncher();
  const folder = path.join(launcher.dataHome, 'kelto-dovi');
  try {
    const second = spawnTracked(LAUNCHER, [], {
      env: { ...process.env, BROWSER: 'true', XDG_DATA_HOME: launcher.dataHome }, stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    second.stderr.on('data', (d) => { stderr += d; });
    const exited = new Promise((resolve) => second.once('exit', resolve));
    // Every file the second one holds open, looked at until it ends.
    const opened = new Set();
    while (second.exitCode === null) {
      try {
        for (const fd of readdirSync(`/proc/${second.pid}/fd`)) {
          try { opened.add(readlinkSync(`/proc/${second.pid}/fd/${fd}`)); } catch { /* closed meanwhile */ }
        }
      } catch { /* ended meanwhile */ }
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(await exited, 0);
    assert.match(stderr, LOG_LINE);
    assert.deepEqual([...opened].filter((f) => f.startsWith(folder)), []);
    assert.equal((await fetch('http://127.0.0.1:54321/health')).status, 200, 'the first one still serves');
  } finally {
    await launcher.stop();
  }
});

// A data file at start that cannot be used is kept aside and its newest good backup put in its
// place, and the page says so; without a good backup it starts afresh, and says that.
describe('a data file damaged, truncated, empty or foreign at start', () => {
  const dataHome = tempDataHome();
  const folder = path.join(dataHome, 'kelto-dovi');
  const file = path.join(folder, 'kelto.db');
  const backups = path.join(folder, 'backups');
  let good, uid;
  const users = (f) => {
    const db = new DatabaseSync(f, { readOnly: true });
    try { return db.prepare('SELECT id FROM users').all().map((r) => r.id); } finally { db.close(); }
  };
  const checkpoint = (f) => {
    const db = new DatabaseSync(f);
    try { db.exec('PRAGMA wal_checkpoint(TRUNCATE)'); } finally { db.close(); }
  };
  const notice = async () => {
    const { page, close } = await openPage(browser);
    try {
      return await page.evaluate(() => ($('dataNotice').hidden ? null : $('dataNotice').textContent));
    } finally {
      await close();
    }
  };

  before(async () => {
    let launcher = await startLauncher({ dataHome });
    const signup = await fetch('http://localhost:54321/auth/v1/signup', {
      method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' }, body: '{}',
    });
    uid = (await signup.json()).user.id;
    await launcher.child.kill('SIGKILL');
    await new Promise((r) => launcher.child.once('exit', r));
    // Found wider than the owner's: tightened at the next start.
    chmodSync(folder, 0o777);
    chmodSync(`${file}.secret`, 0o644);
    launcher = await startLauncher({ dataHome });
    assert.equal(await notice(), null, 'a sound file is not mentioned');
    await launcher.child.kill('SIGKILL');
    await new Promise((r) => launcher.child.once('exit', r));
    assert.equal(statSync(folder).mode & 0o777, 0o700);
    assert.equal(statSync(`${file}.secret`).mode & 0o777, 0o600);
    assert.equal(statSync(backups).mode & 0o777, 0o700);
    for (const copy of readdirSync(backups)) assert.equal(statSync(path.join(backups, copy)).mode & 0o777, 0o600, copy);
    checkpoint(file);
    good = readFileSync(file);
  });
  after(() => rmSync(dataHome, { recursive: true, force: true }));

  const foreign = () => {
    const other = path.join(dataHome, 'other.db');
    const db = new DatabaseSync(other);
    db.exec('CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES (\'not a player\')');
    db.close();
    return readFileSync(other);
  };
  const damaged = () => {
    const bytes = Buffer.from(good);
    bytes.fill(0xa5, 4096, Math.min(bytes.length, 4096 * 6));
    return bytes;
  };
  const cases = [
    { name: 'damaged pages', bytes: damaged },
    { name: 'truncated', bytes: () => good.subarray(0, Math.floor(good.length / 2)) },
    { name: 'empty', bytes: () => Buffer.alloc(0) },
    { name: 'of another program', bytes: foreign },
  ];
  for (const c of cases) {
    test(`${c.name}: kept aside, the newest backup restored, and the page says from when`, async () => {
      for (const name of readdirSync(folder)) if (name.startsWith('kelto-damaged-')) rmSync(path.join(folder, name));
      const bytes = c.bytes();
      for (const log of ['-wal', '-shm']) rmSync(file + log, { force: true });
      writeFileSync(file, bytes);
      const launcher = await startLauncher({ dataHome });
      try {
        assert.match(await notice() ?? '', /restored from its backup of/);
        assert.ok(users(file).includes(uid), 'the player\'s account is back');
        const kept = readdirSync(folder).filter((n) => /^kelto-damaged-\d{8}T\d{6}Z\.db$/.test(n));
        assert.equal(kept.length, 1, readdirSync(folder).join(' '));
        assert.deepEqual(readFileSync(path.join(folder, kept[0])), bytes, 'the unusable file is kept as it was');
        assert.match(launcher.stderr(), /found its data file unusable .* restored the backup of \d{4}-/);
      } finally {
        await launcher.stop();
      }
    });
  }

  test('a damaged -wal, which would silently lose what it holds: kept aside with it, the newest backup restored', async () => {
    for (const log of ['-wal', '-shm']) rmSync(file + log, { force: true });
    writeFileSync(file, good);
    const writer = await startLauncher({ dataHome });
    const signup = await fetch('http://localhost:54321/auth/v1/signup', {
      method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' }, body: '{}',
    });
    assert.equal(signup.status, 200);
    writer.child.kill('SIGKILL');
    await new Promise((r) => writer.child.once('exit', r));
    const log = readFileSync(file + '-wal');
    assert.ok(log.length > 32 + 24, 'the sign-up is in the log');
    log[32 + 24 + 100] ^= 0xff;  // a byte of the first frame's page
    writeFileSync(file + '-wal', log);
    const launcher = await startLauncher({ dataHome });
    try {
      assert.match(await notice() ?? '', /restored from its backup of/);
      assert.match(launcher.stderr(), /its -wal is damaged/);
      const kept = readdirSync(folder).filter((n) => /^kelto-damaged-.*\.db-wal$/.test(n));
      assert.equal(kept.length, 1, readdirSync(folder).join(' '));
      assert.deepEqual(readFileSync(path.join(folder, kept[0])), log, 'the log is kept as it was');
    } finally {
      await launcher.stop();
    }
  });

  test('without a good backup: kept aside, a fresh start, and the page says so', async () => {
    rmSync(backups, { recursive: true, force: true });
    for (const log of ['-wal', '-shm']) rmSync(file + log, { force: true });
    writeFileSync(file, damaged());
    const launcher = await startLauncher({ dataHome });
    try {
      assert.match(await notice() ?? '', /no backup of it could be used, so it starts anew/);
      assert.deepEqual(users(file), []);
    } finally {
      await launcher.stop();
    }
  });
});

test('SIGTERM, Ctrl-C or a closed terminal: the launcher finishes, checkpoints its data file and exits 0', async () => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const dataHome = tempDataHome();
    const file = path.join(dataHome, 'kelto-dovi', 'kelto.db');
    try {
      const launcher = await startLauncher({ dataHome });
      const signup = await fetch('http://localhost:54321/auth/v1/signup', {
        method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' }, body: '{}',
      });
      const { user } = await signup.json();
      const exited = new Promise((r) => launcher.child.once('exit', (code, sig) => r({ code, signal: sig })));
      launcher.child.kill(signal);
      assert.deepEqual(await exited, { code: 0, signal: null }, signal);
      assert.ok(!existsSync(`${file}-wal`) || statSync(`${file}-wal`).size === 0, `${signal}: the log is folded in`);
      const db = new DatabaseSync(file, { readOnly: true });
      try {
        assert.ok(db.prepare('SELECT id FROM users').all().some((r) => r.id === user.id), `${signal}: the account kept`);
      } finally {
        db.close();
      }
    } finally {
      rmSync(dataHome, { recursive: true, force: true });
    }
  }
});

// One request to this computer's loopback with the Host a page on a rebound name sends.
const asRebound = (port, host) => new Promise((resolve, reject) => {
  const req = http.request({ host: '127.0.0.1', port, path: port === 8000 ? '/radidezez-prototype.html' : '/health',
                             headers: { host } }, (res) => {
    let body = '';
    res.on('data', (d) => { body += d; });
    res.on('end', () => resolve({ status: res.statusCode, body }));
  });
  req.on('error', reject);
  req.end();
});

// Another page open in the player's browser (another loopback port) sends what Chromium lets
// it send without asking: thirty sign-ups and a chat line forged as another player, through
// the broadcast fallback. None is carried out; and a page on a name rebound to loopback is
// answered nothing, least of all the room page with its launcher token.
test('pages of other origins and rebound names cannot act through the launcher or its backend', async () => {
  const launcher = await startLauncher();
  const other = http.createServer((_, res) => res.end('<!doctype html><title>elsewhere</title>'));
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const alice = await openPage(browser);
  const context = await newContext(browser);
  try {
    await joinOnline(alice.page, { name: 'Alice' });
    const topic = `radidezez:${await alice.page.evaluate(() => ROOM)}`;
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    await page.evaluate(async ([key, topic]) => {
      const post = (path, body) => fetch(`http://localhost:54321${path}?apikey=${key}`,
                                         { method: 'POST', mode: 'no-cors', body });
      for (let i = 0; i < 30; i++) await post('/auth/v1/signup', '{}');
      const forged = { id: 'bob-0000', name: 'Bob', text: 'forged line', color: '#ff0000' };
      for (let i = 0; i < 20; i++) {
        await post('/realtime/v1/api/broadcast', JSON.stringify({ messages: [{ topic, event: 'chat', payload: forged }] }));
      }
    }, [KEY, topic]);
    // The player's own next page still gets its account from the sign-ups left.
    const carol = await openPage(browser);
    try {
      await joinOnline(carol.page, { name: 'Carol' });
      await accountReady(carol.page);
    } finally {
      await carol.close();
    }
    assert.doesNotMatch(await alice.page.evaluate(() => $('chatlog').textContent), /forged line/);

    for (const [port, host, status] of [
      [8000, 'evil.example:8000', 403], [8000, 'localhost:8000', 200],
      [54321, 'evil.example:54321', 421], [54321, 'localhost:54321', 200],
    ]) {
      const answer = await asRebound(port, host);
      assert.equal(answer.status, status, `${host}`);
      if (status !== 200) assert.doesNotMatch(answer.body, /LAUNCHER_TOKEN/);
    }
  } finally {
    await context.close();
    await alice.close();
    other.close();
    await launcher.stop();
  }
});
