// Accounts: anonymous sign-in on the first join, the stored name offered on the next visit,
// coins, items and friends brought back by the same browser's session; local mode without
// the backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { startStack } from './stack.mjs';
import { openPage, join, SMALL, waitForToast, unexpected } from './pages.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const accountReady = (page) => page.waitForFunction(() => state.account === true, null, { timeout: 20000 });
const prefillSettled = (page) => page.waitForTimeout(1500);

test('accounts with the backend running', async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());

  await t.test('first visit signs in and stores the name; a reload prefills it and restores coins, items and friends', async () => {
    const context = await newContext(browser, { viewport: SMALL });
    const first = await openPage(browser, { context });
    await prefillSettled(first.page);
    assert.equal(await first.page.inputValue('#username'), '', 'no session yet, so nothing to prefill');
    await join(first.page, { name: 'Ferris' });
    await accountReady(first.page);
    await waitForToast(first.page, '👤 Account loaded — coins, skins & friends are saved.');
    const uid = await first.page.evaluate(() => state.uid);
    assert.match(uid, /\S+/);
    // The balance is read in the same task as the reply lands: a later read can see the next second's coin.
    const coinsAfterPurchase = await first.page.evaluate(async () => {
      Math.random = () => 0.99; // friends stay pending
      await buy(catalogItem('hat_top'));
      const coins = state.coins;
      addFriend('Bea');
      addFriend('Cy');
      return coins;
    });
    assert.equal(coinsAfterPurchase, 380, 'the purchase reply sets the balance');
    // The unawaited writes (equip flag, friends) must reach the server before the reload.
    await first.page.waitForTimeout(1000);

    await first.page.reload();
    await first.page.waitForFunction(() => document.getElementById('username').value === 'Ferris', null, { timeout: 10000 });
    await join(first.page, { name: 'Ferris' });
    await accountReady(first.page);
    const back = await first.page.evaluate(() => ({
      uid: state.uid, coins: state.coins, hat: state.equipped.hat, worn: state.me.cosmetics.hat,
      owned: !!state.owned.hat_top, friends: state.friends,
    }));
    assert.equal(back.uid, uid, 'the stored session brings the same account back');
    assert.ok(back.coins >= 380 && back.coins < 500 && (back.coins - 380) % 15 === 0, `coins ${back.coins}`);
    assert.deepEqual([back.owned, back.hat, back.worn], [true, 'hat_top', 'hat_top']);
    assert.deepEqual(back.friends, [{ name: 'Bea', mutual: false }, { name: 'Cy', mutual: false }]);
    assert.deepEqual(unexpected(first.errors), []);
    await context.close();
  });

  await t.test('removing the last friend stores an empty list', async () => {
    const { context, page } = await openPage(browser);
    await join(page, { name: 'Lone' });
    await accountReady(page);
    await page.evaluate(() => { Math.random = () => 0.1; addFriend('Dee'); });
    await page.waitForTimeout(500);
    await page.evaluate(() => { togglePanel('friendsPanel'); });
    await page.click('#friendsBody [data-remove="0"]');
    await page.waitForTimeout(800);
    await page.reload();
    await join(page, { name: 'Lone' });
    await accountReady(page);
    assert.deepEqual(await page.evaluate(() => state.friends), []);
    await context.close();
  });

  await t.test('stored names: "Player…" is not prefilled, a guest name is', async () => {
    for (const [how, expectPrefill] of [[{ name: 'Player7' }, false], [{ guest: true }, true]]) {
      const { context, page } = await openPage(browser);
      await join(page, how);
      await accountReady(page);
      const name = await page.evaluate(() => state.me.name);
      await page.waitForTimeout(500);
      await page.reload();
      await page.waitForFunction(() => typeof doJoin === 'function');
      await prefillSettled(page);
      assert.equal(await page.inputValue('#username'), expectPrefill ? name : '', `after joining as ${name}`);
      if (how.guest) {
        await join(page, { guest: true });
        const again = await page.evaluate(() => state.me.name);
        assert.match(again, /^Guest\d{1,4}$/, 'the guest button still makes a name');
      }
      await context.close();
    }
  });
});

test('without the backend the page plays in local mode', async (t) => {
  const stack = await startStack({ backend: false });
  t.after(() => stack.stop());
  const { context, page, errors } = await openPage(browser);
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  await join(page, { name: 'Offline' });
  await page.waitForFunction(() => state.account === false && typeof localAvatar === 'object' && localAvatar);
  await page.waitForFunction(() => !!state.me.name);
  await page.waitForTimeout(500);
  assert.ok(warnings.some((w) => w.includes('account init failed — playing without saving')), warnings.join('\n'));
  const shown = await page.$$eval('#toasts .toast', (els) => els.map((e) => e.textContent).join('\n'));
  assert.ok(!shown.includes('Account loaded') && !shown.includes('account init failed'), shown);
  const paid = await page.evaluate(() => { const before = state.coins; buy(catalogItem('hat_top')); return before - state.coins; });
  assert.equal(paid, 120, 'bought from the page\'s own coins');
  assert.equal(await page.evaluate(() => state.owned.hat_top), true);
  // The client library logs its failed requests to a missing backend; expected noise.
  assert.deepEqual(unexpected(errors, ['54321', 'ERR_CONNECTION_REFUSED', 'WebSocket', 'Failed to fetch']), []);
  await context.close();
});
