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

// What the server holds for the page's account: its inventory.
const stored = (page) => page.evaluate(async () => {
  const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', state.uid);
  return { inventory: inv.data };
});
// Waits until the page's unawaited writes have landed, and returns what the server holds.
const storedOnceWritten = (page, expected) => settled(() => stored(page), (v) => isDeepStrictEqual(v, expected));

test('accounts with the backend running', async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());

  await t.test('first visit signs in and stores the name; a reload prefills it and restores coins and items', async () => {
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
      await buy(catalogItem('hat_top'));
      return state.coins;
    });
    assert.equal(coinsAfterPurchase, 380, 'the purchase reply sets the balance');
    // The unawaited equip flag must reach the server before the reload.
    const saved = { inventory: [{ item_id: 'hat_top', equipped: true }] };
    assert.deepEqual(await storedOnceWritten(first.page, saved), saved);

    await first.page.reload();
    await first.page.waitForFunction(() => document.getElementById('username').value === 'Ferris');
    await join(first.page, { name: 'Ferris' });
    await accountReady(first.page);
    // Each second since joining has added a coin on top of the loaded balance; read together.
    const back = await first.page.evaluate(() => ({
      uid: state.uid, loaded: state.coins - state.playtime, hat: state.equipped.hat, worn: state.me.cosmetics.hat,
      owned: !!state.owned.hat_top,
    }));
    assert.equal(back.uid, uid, 'the stored session brings the same account back');
    assert.ok(back.loaded >= 380 && back.loaded < 500 && (back.loaded - 380) % 15 === 0, `coins loaded ${back.loaded}`);
    assert.deepEqual([back.owned, back.hat, back.worn], [true, 'hat_top', 'hat_top']);
    assert.deepEqual(unexpected(first.errors), []);
    await context.close();
  });

  await t.test('a request to a player who is away shows on their next visit; friends stay after a reload', async () => {
    const beaContext = await newContext(browser, { viewport: SMALL });
    const bea = await openPage(browser, { context: beaContext });
    await join(bea.page, { name: 'Bea' });
    await accountReady(bea.page);
    await bea.page.close();

    const lone = await openPage(browser);
    await join(lone.page, { name: 'Lone' });
    await accountReady(lone.page);
    await lone.page.evaluate(() => addFriend('Bea'));
    await waitForToast(lone.page, 'Request sent to Bea');

    const back = await openPage(browser, { context: beaContext });
    await back.page.waitForFunction(() => document.getElementById('username').value === 'Bea');
    await join(back.page, { name: 'Bea' });
    await waitForToast(back.page, '👋 Lone wants to be friends — open Friends (F) to accept');
    await back.page.evaluate(() => togglePanel('friendsPanel'));
    await back.page.click('#friendsBody [data-accept]');
    await waitForToast(back.page, '🤝 Lone — mutual friends!');

    await lone.page.reload();
    await join(lone.page, { name: 'Lone' });
    const listed = (p) => p.page.evaluate(() => state.friends.map((f) => [f.name, f.mutual]));
    await lone.page.waitForFunction(() => state.friends.length === 1);
    assert.deepEqual(await listed(lone), [['Bea', true]]);
    await lone.page.evaluate(() => { togglePanel('friendsPanel'); });
    await lone.page.click('#friendsBody [data-remove]');
    await lone.page.waitForFunction(() => state.friends.length === 0);
    await back.page.evaluate(() => loadFriends());
    assert.deepEqual(await listed(back), [], 'removed on both sides');
    assert.deepEqual([...unexpected(lone.errors), ...unexpected(back.errors)], []);
    await lone.context.close();
    await beaContext.close();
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
        assert.equal(await page.evaluate(() => state.me.name), name, 'a guest keeps its name between visits');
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
