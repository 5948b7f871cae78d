// The room page on a slow machine: the CPU throttled six times and the main thread stalled
// for 500 ms right when the anonymous sign-in answers, or the client library's auth lock granted
// long after it was asked for. "Play as Guest" must still reach account mode with nothing
// uncaught; when the account truly cannot be had, the player is told that nothing is saved
// rather than quietly left in local mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { SITE_URL } from '../harness/launcher.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, join, waitForToast, unexpected, SMALL } from '../harness/room_page.mjs';

const THROTTLE = 6;
// A throttled page drawing with SwiftShader on a loaded machine: everything takes long.
const SLOW_WAIT_MS = 180000;
// The client library's lock around the stored session, named after the backend's host.
const AUTH_LOCK = 'lock:sb-localhost-auth-token';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Runs in the page before its own script: blocks the main thread once the sign-in's reply
// has arrived, while the client library holds its auth lock.
function stallOnSignIn() {
  const realFetch = window.fetch;
  window.signInStalls = 0;
  window.fetch = async function (input, init) {
    const response = await realFetch.call(this, input, init);
    if (String(input instanceof Request ? input.url : input).includes('/auth/v1/signup')) {
      window.signInStalls += 1;
      const end = performance.now() + 500;
      while (performance.now() < end) { /* a long task */ }
    }
    return response;
  };
}

async function openSlowPage() {
  const opened = await openPage(browser, { before: stallOnSignIn });
  const cdp = await opened.context.newCDPSession(opened.page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: THROTTLE });
  return opened;
}

test('the room page on a throttled CPU with a stalled sign-in', async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());

  await t.test('"Play as Guest" still reaches account mode and nothing uncaught escapes', async () => {
    const { context, page, errors } = await openSlowPage();
    try {
      await join(page, { guest: true });
      await page.waitForFunction(() => state.account === true, null, { timeout: SLOW_WAIT_MS });
      await waitForToast(page, '👤 Account loaded', SLOW_WAIT_MS);
      assert.equal(await page.evaluate(() => window.signInStalls), 1, 'the sign-in was stalled once');
      // What the client library runs after sign-in (the room channel, its refresh timer) stays quiet too.
      await waitForToast(page, '🌐 Connected to', SLOW_WAIT_MS);
      assert.deepEqual(unexpected(errors), []);
    } finally {
      await context.close();
    }
  });

  // A clogged main thread hands the client library its auth lock late; another tab holding
  // the lock and a clock jumped ten minutes ahead make that late grant certain.
  await t.test('an auth lock granted ten minutes late still leads to account mode, nothing uncaught', async () => {
    const context = await newContext(browser, { viewport: SMALL });
    try {
      await context.clock.install();
      const otherTab = await context.newPage();
      await otherTab.goto(`${SITE_URL}/`);
      await otherTab.evaluate((name) => new Promise((held) => {
        navigator.locks.request(name, () => { held(); return new Promise((r) => { window.letGo = r; }); });
      }), AUTH_LOCK);
      const { page, errors } = await openPage(browser, { context });
      await page.waitForFunction(async (name) => (await navigator.locks.query()).pending.some((l) => l.name === name),
        AUTH_LOCK, { polling: 100 });
      await context.clock.fastForward('10:00');
      await otherTab.evaluate(() => window.letGo());
      await join(page, { guest: true });
      await page.waitForFunction(() => /Account loaded|without saving/.test(document.getElementById('toasts').textContent),
        null, { timeout: SLOW_WAIT_MS });
      assert.deepEqual(unexpected(errors), []);
      assert.equal(await page.evaluate(() => state.account), true);
    } finally {
      await context.close();
    }
  });

  await t.test('when the sign-in is refused, the player is told that nothing is saved', async () => {
    const { context, page, errors } = await openSlowPage();
    try {
      await context.route('**/auth/v1/signup*', (route) => route.fulfill({
        status: 503, contentType: 'application/json', body: '{"code":503,"msg":"unavailable"}',
      }));
      await join(page, { guest: true });
      await waitForToast(page, 'playing without saving', SLOW_WAIT_MS);
      assert.equal(await page.evaluate(() => state.account), false);
      assert.deepEqual(unexpected(errors, ['503']), []);
    } finally {
      await context.close();
    }
  });
});
