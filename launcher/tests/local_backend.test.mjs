// The backend the native launcher carries: the room page's progress kept in the player's data
// folder across restarts, another port when 54321 is taken, and none at all when the page is
// pointed elsewhere; a second launcher leaves the first one's data file alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readlinkSync, rmSync, statSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { launchBrowser, newContext } from '../../tests/harness/browser.mjs';
import { startLauncher, tempDataHome } from '../../tests/harness/launcher.mjs';
import { BIN_DIR } from '../../tests/harness/paths.mjs';
import { joinOnline, openPage, SMALL, unexpected } from '../../tests/harness/room_page.mjs';
import { spawnTracked } from '../../tests/harness/processes.mjs';
import { LOG_LINE, OTHER_BACKEND, assertRoomPagePointsAt, occupyPort } from './support.mjs';

const LAUNCHER = path.join(BIN_DIR, 'kelto-dovi');
const KEY = 'sb_publishable_keltodovi_local_default_key0001';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const accountReady = (page) => page.waitForFunction(() => state.account === true, null, { timeout: 30000 });
// What the backend holds for the page's account.
const stored = (page) => page.evaluate(async () => {
  const profile = await sb.from('profiles').select('coins').eq('id', state.uid).single();
  const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', state.uid);
  return { coins: profile.data.coins, inventory: inv.data };
});
const refused = (port) => new Promise((resolve) => {
  const socket = net.connect(port, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); resolve(false); });
  socket.once('error', () => resolve(true));
});

test('progress survives closing and reopening the launcher', async () => {
  const dataHome = tempDataHome();
  const folder = path.join(dataHome, 'kelto-dovi');
  let launcher = await startLauncher({ dataHome });
  const context = await newContext(browser, { viewport: SMALL });
  try {
    const { page, errors } = await openPage(browser, { context });
    await joinOnline(page, { name: 'Keeper' });
    await accountReady(page);
    const uid = await page.evaluate(() => state.uid);
    await page.evaluate(() => buy(catalogItem('hat_top')));
    // The page earns a coin a second on the server; wait for one to land there.
    let before;
    for (;;) {
      before = await stored(page);
      if (before.coins > 380 && before.inventory.some((i) => i.equipped)) break;
      await page.waitForTimeout(250);
    }
    assert.deepEqual(before.inventory, [{ item_id: 'hat_top', equipped: true }]);
    assert.deepEqual(unexpected(errors), []);
    assert.equal(statSync(folder).mode & 0o777, 0o700, 'the data folder is the owner\'s alone');
    assert.equal(statSync(path.join(folder, 'kelto.db')).mode & 0o777, 0o600);

    await launcher.stop();
    assert.ok(await refused(54321), 'the backend went with the launcher');
    launcher = await startLauncher({ dataHome });

    await page.reload();
    await page.waitForFunction(() => document.getElementById('username').value === 'Keeper');
    await joinOnline(page, { name: 'Keeper' });
    await accountReady(page);
    const back = await page.evaluate(() => ({
      uid: state.uid, loaded: state.coins - state.playtime, owned: !!state.owned.hat_top, hat: state.equipped.hat,
    }));
    assert.equal(back.uid, uid, 'the same account');
    assert.ok(back.loaded >= before.coins, `coins loaded ${back.loaded}, stored before closing ${before.coins}`);
    assert.deepEqual([back.owned, back.hat], [true, 'hat_top']);
  } finally {
    await context.close();
    await launcher.stop();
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
