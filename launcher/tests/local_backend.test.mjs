// The backend the native launcher carries: the room page's progress kept in the player's data
// folder across restarts, another port when 54321 is taken, and none at all when the page is
// pointed elsewhere; a second launcher leaves the first one's data file alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readlinkSync, rmSync, statSync } from 'node:fs';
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
