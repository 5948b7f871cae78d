// The room page on a slow machine: the CPU throttled six times and the main thread stalled
// for 500 ms right when the anonymous sign-in answers. "Play as Guest" must still reach
// account mode with nothing uncaught; when the account truly cannot be had, the player is
// told that nothing is saved rather than quietly left in local mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack } from './stack.mjs';
import { openPage, join, waitForToast, unexpected } from '../harness/room_page.mjs';

const THROTTLE = 6;
// A throttled page drawing with SwiftShader on a loaded machine: everything takes long.
const SLOW_WAIT_MS = 180000;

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
