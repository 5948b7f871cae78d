// Accounts: anonymous sign-in on the first join, the stored name offered on the next visit,
// coins, items and friends brought back by the same browser's session; local mode without
// the backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, join, SMALL, waitForToast, unexpected, settled } from '../harness/room_page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const accountReady = (page) => page.waitForFunction(() => state.account === true);
// Long enough for a wrong prefill to show; a right one is waited for by its value.
const prefillSettled = (page) => page.waitForTimeout(1500);

// What the server holds for the page's account: the stored friend list and the inventory.
const stored = (page) => page.evaluate(async () => {
  const profile = await sb.from('profiles').select('settings').eq('id', state.uid).single();
  const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', state.uid);
  return { friends: profile.data.settings.friends ?? null, inventory: inv.data };
});
// Waits until the page's unawaited writes have landed, and returns what the server holds.
const storedOnceWritten = (page, expected) => settled(() => stored(page), (v) => isDeepStrictEqual(v, expected));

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
    const saved = { friends: [{ name: 'Bea', mutual: false }, { name: 'Cy', mutual: false }],
      inventory: [{ item_id: 'hat_top', equipped: true }] };
    assert.deepEqual(await storedOnceWritten(first.page, saved), saved);

    await first.page.reload();
    await first.page.waitForFunction(() => document.getElementById('username').value === 'Ferris');
    await join(first.page, { name: 'Ferris' });
    await accountReady(first.page);
    // Each second since joining has added a coin on top of the loaded balance; read together.
    const back = await first.page.evaluate(() => ({
      uid: state.uid, loaded: state.coins - state.playtime, hat: state.equipped.hat, worn: state.me.cosmetics.hat,
      owned: !!state.owned.hat_top, friends: state.friends,
    }));
    assert.equal(back.uid, uid, 'the stored session brings the same account back');
    assert.ok(back.loaded >= 380 && back.loaded < 500 && (back.loaded - 380) % 15 === 0, `coins loaded ${back.loaded}`);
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
    const one = { friends: [{ name: 'Dee', mutual: true }], inventory: [] };
    assert.deepEqual(await storedOnceWritten(page, one), one);
    await page.evaluate(() => { togglePanel('friendsPanel'); });
    await page.click('#friendsBody [data-remove="0"]');
    const none = { friends: [], inventory: [] };
    assert.deepEqual(await storedOnceWritten(page, none), none);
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
      // Joining waited for the account's writes, the stored name among them.
      const name = await page.evaluate(() => state.me.name);
      await page.reload();
      await page.waitForFunction(() => typeof doJoin === 'function');
      if (expectPrefill) {
        await page.waitForFunction((n) => document.getElementById('username').value === n, name).catch(() => {});
      } else {
        await prefillSettled(page);
      }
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
  await settled(() => warnings, (w) => w.some((x) => x.includes('account init failed')), 5000);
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
