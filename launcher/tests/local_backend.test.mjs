// The backend the native launcher carries: the room page's progress kept in the player's data
// folder across restarts, another port when 54321 is taken, and none at all when the page is
// pointed elsewhere; a second launcher leaves the first one's data file alone.
// Pages of other origins and rebound names can make neither the launcher nor its backend act.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readlinkSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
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
