// Shared set-up for the room page suites: one launcher and one Chromium per suite, a fresh
// browser context per page (own storage), and helpers that wait for the page's own records.
import { after, before } from 'node:test';
import { launchBrowser, newContext, watchErrors } from '../harness/browser.mjs';
import { startLauncher, SITE_URL } from '../harness/launcher.mjs';

export const ROOM_URL = `${SITE_URL}/radidezez-prototype.html`;
export const ALL_MODELS = 1 + 1 + 8;   // world, character, eight cosmetic models

// Starts the launcher and the browser around the calling suite; returns a handle whose
// `browser` is set once the suite's `before` has run.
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

// Opens the room page. `withhold` fails CDN scripts (harness keys); by default supabase-js is
// withheld, so the page plays in local mode at once instead of waiting on a backend these
// suites do not start. `block` lists site files whose requests are aborted; `hold` lists site
// files whose answers wait until `release(file)`.
export async function openRoom(env, { withhold = ['supabase'], block = [], hold = [], viewport } = {}) {
  const context = await newContext(env.browser, { viewport, withhold });
  const page = await context.newPage();
  const errors = watchErrors(page);
  const warnings = [];
  const logs = [];
  page.on('console', (m) => {
    if (m.type() === 'warning') warnings.push(m.text());
    if (m.type() === 'log') logs.push(m.text());
  });
  const held = new Map();
  for (const file of block) await page.route(`**/${file}`, (route) => route.abort('failed'));
  for (const file of hold) {
    let release;
    const gate = new Promise((r) => { release = r; });
    held.set(file, release);
    await page.route(`**/${file}`, async (route) => { await gate; await route.continue(); });
  }
  await page.goto(ROOM_URL);
  await page.waitForFunction(() => typeof animate === 'function' &&
    document.querySelectorAll('#swatches .sw').length === 10);
  return {
    page, context, errors, warnings, logs,
    release: (file) => held.get(file)(),
    close: () => context.close(),
  };
}

// Console errors other than failed fetches a test caused on purpose and the backend client's
// reports that no backend answers on its port (these suites run the page in local mode).
export function unexpectedErrors(errors) {
  return errors.filter((e) => !e.includes('Failed to load resource') && !e.includes('localhost:54321') &&
    !e.includes('supabase-js@2.90.1/dist/umd/supabase.js'));
}

export function assertNear(actual, expected, eps = 1e-6, what = '') {
  if (!(Math.abs(actual - expected) <= eps)) {
    throw new Error(`${what} ${actual} is not within ${eps} of ${expected}`);
  }
}

export async function join(page, { name = 'Tester', guest = false } = {}) {
  if (name !== null) await page.fill('#username', name);
  await page.click(guest ? '#guestBtn' : '#joinBtn');
  await page.waitForFunction(() => state.me.name !== '' && localAvatar !== null);
}

export const waitForWorld = (page) => page.waitForFunction(() => worldColliders.length > 1, null, { timeout: 30000 });
export const waitForChar = (page) => page.waitForFunction(() => charTemplate !== null, null, { timeout: 30000 });
export const waitForAssets = (page) =>
  page.waitForFunction(() => Object.keys(assetTemplates).length === 8, null, { timeout: 30000 });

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
