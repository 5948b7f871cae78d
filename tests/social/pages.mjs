// Room pages for the social tests: each in its own browser context (own storage, so its own
// backend account), small windows because SwiftShader on two cores is slow.
import { newContext, watchErrors } from '../harness/browser.mjs';
import { PAGE_URL } from './stack.mjs';

export const SMALL = { width: 480, height: 270 };

// Opens the room page; `before` is a function run in the page before its own script
// (speech stand-ins and the like), `withhold` fails CDN scripts by key.
export async function openPage(browser, { viewport = SMALL, withhold = [], before = null, context = null } = {}) {
  const ctx = context ?? await newContext(browser, { viewport, withhold });
  if (before) await ctx.addInitScript(before);
  const page = await ctx.newPage();
  const errors = watchErrors(page);
  if (process.env.KD_DEBUG) page.on('pageerror', (e) => console.log('pageerror', e.stack));
  await page.goto(PAGE_URL);
  await page.waitForFunction(() => typeof doJoin === 'function' && document.getElementById('swatches').children.length > 0);
  return { context: ctx, page, errors };
}

// Joins through the join screen like a player: name typed (or the guest button), room picked.
export async function join(page, { name = '', room = 'the-tavern', guest = false, color = null } = {}) {
  await page.fill('#username', name);
  await page.selectOption('#worldSel', room);
  if (color) await page.click(`#swatches .sw[style*="${color}"]`);
  await page.click(guest ? '#guestBtn' : '#joinBtn');
  await page.waitForFunction(() => !!localAvatar);
  // Joining locks the pointer onto the scene; a player frees it (Escape) to click the HUD.
  await page.evaluate(() => document.exitPointerLock());
}

// Joined and in the room's channel, with the join's last step done: the "Connected" toast
// comes after the presence is tracked, so a test that clears the toasts earlier can see it land.
export async function joinOnline(page, opts) {
  await join(page, opts);
  await page.waitForFunction(() => netReady === true);
  await waitForToast(page, '🌐 Connected to', 30000);
}

export const myId = (page) => page.evaluate(() => state.me.id);

export function waitForRemote(page, id, timeout = 15000) {
  return page.waitForFunction((i) => Object.prototype.hasOwnProperty.call(remote, i), id, { timeout });
}

export function waitForNoRemote(page, id, timeout = 15000) {
  return page.waitForFunction((i) => !Object.prototype.hasOwnProperty.call(remote, i), id, { timeout });
}

export const toasts = (page) => page.$$eval('#toasts .toast', (els) => els.map((e) => e.textContent));

export async function waitForToast(page, text, timeout = 10000) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#toasts .toast')]
    .some((e) => e.textContent.includes(t)), text, { timeout });
}

// Fails a test with the page's uncaught errors, minus the ones the scenario expects.
export function unexpected(errors, allowed = []) {
  return errors.filter((e) => !allowed.some((a) => e.includes(a)));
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
