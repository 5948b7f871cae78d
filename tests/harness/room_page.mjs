// The room page under test: each page in its own browser context (own storage, so its own
// backend account), joined through the join screen like a player, and helpers that wait for
// the page's own records.
import { after, before } from 'node:test';
import { launchBrowser, newContext, watchErrors } from './browser.mjs';
import { startLauncher, SITE_URL } from './launcher.mjs';

export const ROOM_URL = `${SITE_URL}/radidezez-prototype.html`;

// Small windows for pages that play together, since SwiftShader on two cores is slow; the
// single-page suites look at a larger one.
export const SMALL = { width: 480, height: 270 };
const SINGLE = { width: 640, height: 360 };

// Opens the room page. `before` is a function run in the page before its own script (speech
// stand-ins and the like), `withhold` fails the pinned libraries by key, `block` lists site files
// whose requests are aborted and `hold` site files whose answers wait until `release(file)`;
// `url` is the room page's address (another server's than the launcher's).
export async function openPage(browser, {
  viewport = SMALL, withhold = [], before: init = null, context = null, block = [], hold = [], url = ROOM_URL,
} = {}) {
  const ctx = context ?? await newContext(browser, { viewport, withhold });
  if (init) await ctx.addInitScript(init);
  const page = await ctx.newPage();
  const errors = watchErrors(page);
  const warnings = [];
  const logs = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') warnings.push(m.text());
    if (m.type() === 'log') logs.push(m.text());
  });
  if (process.env.KD_DEBUG) page.on('pageerror', (e) => console.log('pageerror', e.stack));
  const held = new Map();
  for (const file of block) await page.route(`**/${file}`, (route) => route.abort('failed'));
  for (const file of hold) {
    let release;
    const gate = new Promise((r) => { release = r; });
    held.set(file, release);
    await page.route(`**/${file}`, async (route) => { await gate; await route.continue(); });
  }
  await page.goto(url);
  await page.waitForFunction(() => typeof doJoin === 'function' && typeof animate === 'function' &&
    document.querySelectorAll('#swatches .sw').length > 0);
  return {
    context: ctx, page, errors, warnings, logs,
    release: (file) => held.get(file)(),
    close: () => ctx.close(),
  };
}

// Starts the launcher and the browser around the calling suite, for suites of one page in local
// mode; returns a handle whose `browser` is set once the suite's `before` has run.
export function useRoom() {
  const env = { launcher: null, browser: null };
  before(async () => {
    env.launcher = await startLauncher();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.launcher?.stop();
  });
  return env;
}

// Opens the room page of a `useRoom` suite. By default supabase-js is withheld, so the page
// plays in local mode at once instead of waiting on a backend these suites do not start.
export function openRoom(env, { viewport = SINGLE, withhold = ['supabase'], ...opts } = {}) {
  return openPage(env.browser, { viewport, withhold, ...opts });
}

// What a page in local mode reports on its console: failed fetches a test caused on purpose and
// the backend client's reports that no backend answers on its port.
export const LOCAL_MODE = ['Failed to load resource', 'localhost:54321', 'supabase-js-2.90.1.js'];

// Fails a test with the page's uncaught errors, minus the ones the scenario expects.
export function unexpected(errors, allowed = []) {
  return errors.filter((e) => !allowed.some((a) => e.includes(a)));
}

// Joins through the join screen like a player: name typed (none: a guest name; null: the field
// left as it is) or the guest button, room and color picked (none: as the screen has them).
// Joining locks the pointer onto the scene; a player frees it (Escape) to click the HUD.
export async function join(page, { name = '', room = null, guest = false, color = null } = {}) {
  if (name !== null) await page.fill('#username', name);
  if (room) await page.selectOption('#worldSel', room);
  if (color) await page.click(`#swatches .sw[style*="${color}"]`);
  await page.click(guest ? '#guestBtn' : '#joinBtn');
  await page.waitForFunction(() => !!localAvatar);
  await page.evaluate(() => document.exitPointerLock());
}

// Joined and in the room's channel, with the join's last step done: the "Connected" toast
// comes after the presence is tracked, so a test that clears the toasts earlier can see it land.
// The toast is watched for from before the join: on a busy machine it can come and go (3 s)
// before a look that starts once the join is seen.
export async function joinOnline(page, opts) {
  await Promise.all([waitForToast(page, '🌐 Connected to', 90000), join(page, opts)]);
}

export const myId = (page) => page.evaluate(() => state.me.id);

export function waitForRemote(page, id, timeout = 15000) {
  return page.waitForFunction((i) => Object.prototype.hasOwnProperty.call(remote, i), id, { timeout });
}

export function waitForNoRemote(page, id, timeout = 15000) {
  return page.waitForFunction((i) => !Object.prototype.hasOwnProperty.call(remote, i), id, { timeout });
}

export const toasts = (page) => page.$$eval('#toasts .toast', (els) => els.map((e) => e.textContent));

// Looked for on a timer, not once a frame: a toast lives 3 s, and with many pages drawing on
// a busy machine a frame can take longer than that.
export async function waitForToast(page, text, timeout = 10000) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#toasts .toast')]
    .some((e) => e.textContent.includes(t)), text, { timeout, polling: 100 });
}

export const waitForWorld = (page) => page.waitForFunction(() => worldColliders.length > 1, null, { timeout: 30000 });
export const waitForChar = (page) => page.waitForFunction(() => charTemplate !== null, null, { timeout: 30000 });
export const waitForAssets = (page) =>
  page.waitForFunction(() => Object.keys(assetTemplates).length === 8, null, { timeout: 30000 });
// A room page with the character and all eight cosmetic models loaded.
export async function openRoomWithModels(env, opts) {
  const room = await openRoom(env, opts);
  await waitForChar(room.page);
  await waitForAssets(room.page);
  return room;
}

// Reads `read()` until `done(value)` holds or `timeout` ms have passed, and returns the last
// value, so the caller's assertion shows what was there: for writes nobody on the page awaits.
export async function settled(read, done, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await read();
    if (done(value) || Date.now() > deadline) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Keeps every remote player fresh, so the stale sweep (4 s of silence) cannot remove the
// players a test placed while it looks at them.
export const holdRemotes = (page) => page.evaluate(() => {
  setInterval(() => { for (const id in remote) remote[id].lastSeen = performance.now(); }, 500);
});

export function assertNear(actual, expected, eps = 1e-6, what = '') {
  if (!(Math.abs(actual - expected) <= eps)) {
    throw new Error(`${what} ${actual} is not within ${eps} of ${expected}`);
  }
}

// Runs `steps` movement steps of `dt` seconds inside one page task, so no animation frame moves
// the player in between: start at rest at `at` facing `yaw`, with `hold` keys held and the
// perks in `owned`. Keys, perks and flight are reset afterwards. Returns the end position,
// the highest y reached and the number of take-offs (steps where the player left the ground).
export function simulate(page, { at, yaw = 0, hold = [], owned = {}, flying = false, steps = 20, dt = 0.05 }) {
  return page.evaluate((o) => {
    for (const k in keys) keys[k] = false;
    state.owned = { fly: false, ...o.owned };
    Object.assign(state.me.pos, o.at);
    state.me.yaw = o.yaw;
    vel.y = 0;
    state.flying = o.flying;
    state.energy = ENERGY_MAX;
    o.hold.forEach((k) => { keys[k] = true; });
    let maxY = state.me.pos.y, takeoffs = 0;
    for (let i = 0; i < o.steps; i++) {
      const before = vel.y;
      updateMovement(o.dt);
      if (vel.y > 0 && before <= 0) takeoffs++;
      maxY = Math.max(maxY, state.me.pos.y);
    }
    o.hold.forEach((k) => { keys[k] = false; });
    const out = { ...state.me.pos, maxY, takeoffs, flying: state.flying };
    state.owned = { fly: false };
    state.flying = false;
    return out;
  }, { at, yaw, hold, owned, flying, steps, dt });
}
