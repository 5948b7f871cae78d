// Economy in local mode (no client library: everything on the page) and in account mode
// (the real backend performs purchases and keeps earnings, also what a page earned just before
// it went, and none while it is away), plus the shop and customize panels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from '../harness/browser.mjs';
import { startStack, SB_URL, SB_KEY } from '../harness/stack.mjs';
import { openPage, join, joinOnline, toasts, unexpected, waitForToast } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack(); });
after(async () => { await browser?.close(); await stack?.stop(); });

// A local-mode page: the client library withheld, so no account and no channel.
async function localPage(opts = {}) {
  const p = await openPage(browser, { withhold: ['supabase'], ...opts });
  await join(p.page, { name: 'Shopper' });
  await p.page.evaluate(() => { document.getElementById('toasts').innerHTML = ''; });
  return p;
}

const clickCard = (page, panel, id) => page.click(`#${panel} [data-buy="${id}"]`);

// Sets the balance, clicks an item's button (and once more when its card asks to confirm a
// purchase) and reads the outcome in one turn of the page's event loop, so the page's own
// one-second tick cannot fall in between.
const buyAt = (page, panel, id, coins) => page.evaluate(([p, i, c]) => {
  state.coins = c;
  updateCoins();
  $('toasts').innerHTML = '';
  if (!$(p).closest('.panel').classList.contains('open')) togglePanel($(p).closest('.panel').id);
  const button = () => $(p).querySelector(`[data-item="${i}"] button`);
  button().click();
  if (button().classList.contains('confirm')) button().click();
  return { coins: state.coins, counter: $('coincount').textContent, owned: !!state.owned[i],
    toasts: [...document.querySelectorAll('#toasts .toast')].map((e) => e.textContent) };
}, [panel, id, coins]);
const cardButton = (page, panel, id) => page.$eval(`#${panel}`, (body, itemId) => {
  const card = [...body.querySelectorAll('.item')].find((c) => c.querySelector('.nm').textContent ===
    catalogItem(itemId).nm);
  const b = card.querySelector('button');
  return { text: b.textContent, cls: b.className, buy: b.dataset.buy ?? null, price: card.querySelector('.pr').textContent };
}, id);

test('local mode: buying, refusals, equipping, placing', async (t) => {
  const { context, page, errors } = await localPage({ viewport: { width: 720, height: 540 } });
  t.after(() => context.close());

  await t.test('the shop lists eight groups in catalog order with prices', async () => {
    await page.keyboard.press('KeyB');
    const cats = await page.$$eval('#shopBody .cat', (els) => els.map((e) => e.textContent));
    assert.deepEqual(cats, ['Perks', 'Name Effects', 'Hats', 'Capes', 'Mounts', 'Interactables', 'Wings', 'Pets']);
    assert.deepEqual(await cardButton(page, 'shopBody', 'fly'), { text: '🪙 400', cls: '', buy: 'fly', price: '🪙 400' });
    await screenshot(page, 'social-shop');
  });

  await t.test('purchases and refusals (table)', async () => {
    const cases = [
      // [item, coins before, coins after, toasts, owned after]: a card out of reach buys nothing
      ['hat_crown', 100, 100, [], false],
      ['fly', 400, 0, ['Purchased Flight!', 'Flight enabled'], true],
      ['hat_top', 120, 0, ['Purchased Top Hat!'], true],
      ['pet_cat', 299, 299, [], false],
    ];
    for (const [id, coins, after, expected, owned] of cases) {
      assert.deepEqual(await buyAt(page, 'shopBody', id, coins),
        { coins: after, counter: String(after), owned, toasts: expected }, id);
    }
    assert.deepEqual(await cardButton(page, 'shopBody', 'fly'), { text: 'Owned ✓', cls: 'owned', buy: null, price: 'Owned' });
    assert.deepEqual(await cardButton(page, 'shopBody', 'hat_top'), { text: 'Equipped ✓', cls: 'equipped', buy: 'hat_top', price: 'Owned' });
  });

  await t.test('equip marks follow in both panels; a second hat replaces the first', async () => {
    await buyAt(page, 'shopBody', 'hat_top', 1000); // take it off
    assert.deepEqual(await cardButton(page, 'shopBody', 'hat_top'), { text: 'Equip', cls: 'owned', buy: 'hat_top', price: 'Owned' });
    assert.equal(await page.evaluate(() => state.me.cosmetics.hat), null);
    await buyAt(page, 'shopBody', 'hat_party', 1000); // bought and worn at once
    await page.keyboard.press('KeyC');
    await clickCard(page, 'customBody', 'hat_top'); // worn from the customize panel
    for (const panel of ['shopBody', 'customBody']) {
      assert.equal((await cardButton(page, panel, 'hat_top')).text, 'Equipped ✓', panel);
      assert.equal((await cardButton(page, panel, 'hat_party')).text, 'Equip', panel);
    }
    assert.deepEqual(await page.evaluate(() => [state.equipped.hat, state.me.cosmetics.hat]), ['hat_top', 'hat_top']);
    await screenshot(page, 'social-customize');
  });

  await t.test('customize: perks never listed; swatch picks the name colour', async () => {
    const owned = await page.$$eval('#customBody .item .nm', (els) => els.map((e) => e.textContent));
    assert.deepEqual(owned, ['Top Hat', 'Party Hat']);
    await page.click('#csw .sw[data-col="#ff9a5c"]');
    assert.equal(await page.evaluate(() => state.me.color), '#ff9a5c');
    assert.equal(await page.$eval('#csw .sel', (e) => e.dataset.col), '#ff9a5c');
  });

  await t.test('objects: each use places a labelled box ahead and closes the panels; one DJ bonus', async () => {
    await page.evaluate(() => { state.me.pos.x = 3; state.me.pos.z = 4; state.me.yaw = Math.PI / 2; state.flying = true; });
    const first = await buyAt(page, 'shopBody', 'obj_boombox', 1000);
    assert.deepEqual(first, { coins: 1000 - 300 + 10, counter: '710', owned: true,
      toasts: ['Purchased Boombox!', 'Placed Boombox in the world', 'Achievement: 🎵 DJ · +10🪙'] });
    assert.equal(await page.evaluate(() => anyPanelOpen()), false);
    await page.evaluate(() => togglePanel('shopPanel'));
    assert.deepEqual(await cardButton(page, 'shopBody', 'obj_boombox'), { text: 'Place', cls: '', buy: 'obj_boombox', price: 'Owned' });
    const second = await buyAt(page, 'shopBody', 'obj_boombox', 1000);
    assert.deepEqual(second.toasts, ['Placed Boombox in the world'], 'no second DJ bonus');
    assert.equal(second.coins, 1000);
    await buyAt(page, 'shopBody', 'obj_hoop', 1000);
    const placed = await page.evaluate(() => placedObjects.map((o) => ({
      id: o.id, label: o.tag.textContent, x: +o.mesh.position.x.toFixed(3), y: o.mesh.position.y,
      z: +o.mesh.position.z.toFixed(3), color: o.mesh.material.color.getHexString(),
    })));
    assert.deepEqual(placed, [
      { id: 'obj_boombox', label: '📻 Boombox', x: 5, y: 0.7, z: 4, color: 'ff9a5c' },
      { id: 'obj_boombox', label: '📻 Boombox', x: 5, y: 0.7, z: 4, color: 'ff9a5c' },
      { id: 'obj_hoop', label: '🏀 Hoop', x: 5, y: 0.7, z: 4, color: 'ff5c5c' },
    ]);
  });

  await t.test('the tick: one coin and 7 XP a second, Regular at 30 and Veteran at 120', async () => {
    const got = await page.evaluate(() => {
      state.coins = 0; state.xp = 0; state.playtime = 0;
      delete state.achievements.regular; delete state.achievements.veteran;
      document.getElementById('toasts').innerHTML = '';
      const at = {};
      for (let i = 1; i <= 120; i++) { tickEconomy(); if (i === 29 || i === 30 || i === 119 || i === 120) at[i] = state.coins; }
      return { at, xp: state.xp, ach: Object.keys(state.achievements) };
    });
    assert.deepEqual(got.at, { 29: 29, 30: 30 + 20, 119: 119 + 20, 120: 120 + 20 + 50 });
    assert.equal(got.xp, 840);
    assert.ok(got.ach.includes('regular') && got.ach.includes('veteran'));
    assert.deepEqual(await toasts(page), ['Achievement: ⏱️ Regular (30s played) · +20🪙', 'Achievement: 🏅 Veteran (2 min played) · +50🪙']);
  });

  assert.deepEqual(unexpected(errors, ['ERR_BLOCKED_BY_CLIENT']), []);
});

test('local mode: customize panel with nothing worn shows the empty text, even after a perk', async () => {
  const { context, page } = await localPage();
  await page.keyboard.press('KeyC');
  const empty = 'You don\'t own any cosmetics yet. Visit the 🛒 Shop to grab hats, capes, glow effects and mounts.';
  assert.equal(await page.textContent('#customBody .custom-empty'), empty);
  await page.evaluate(() => buy(catalogItem('sprint2')));
  assert.equal(await page.textContent('#customBody .custom-empty'), empty);
  await context.close();
});

test('account mode: the backend decides purchases and earnings', async (t) => {
  const { context, page, errors } = await openPage(browser);
  t.after(() => context.close());
  await joinOnline(page, { name: 'Saver' });
  assert.equal(await page.evaluate(() => state.account), true);

  // Every procedure call the page makes, recorded as it is made (the real timer ticks too).
  // A call's `reply` (not listed) is the very reply the page gets: awaited in the page, its
  // figures are read after the page's own handler and before any later tick.
  await page.evaluate(() => {
    window.rpcCalls = [];
    const real = sb.rpc.bind(sb);
    sb.rpc = (fn, args) => {
      const query = real(fn, args);
      let reply = null;
      // Like the real query, it runs once, when first awaited.
      const call = { then: (ok, bad) => (reply ??= Promise.resolve(query)).then(ok, bad) };
      rpcCalls.push(Object.defineProperty({ fn, args }, 'reply', { value: call }));
      return call;
    };
  });
  const callsOf = (fn) => page.evaluate((f) => rpcCalls.filter((c) => c.fn === f).map((c) => c.args), fn);
  const replyOf = (fn) => page.waitForResponse((r) => r.url().includes(`/rpc/${fn}`));

  await t.test('refusal texts from the server', async () => {
    const cases = [
      // [what is done, expected toast]
      [() => buy(catalogItem('hat_crown')), '🪙 Not enough coins — play more!'],
      [() => buy({ id: 'no_such_item', nm: 'Nothing', price: 1, type: 'hat' }), '🪙 Purchase failed'],
    ];
    for (const [action, text] of cases) {
      await page.evaluate(() => { document.getElementById('toasts').innerHTML = ''; });
      await page.evaluate(action);
      assert.deepEqual(await toasts(page), [text]);
    }
    assert.equal(await page.evaluate(() => !!state.owned.hat_crown), false);
  });

  await t.test('a purchase takes the balance from the reply and records the equip', async () => {
    await page.evaluate(() => { document.getElementById('toasts').innerHTML = ''; });
    const bought = replyOf('purchase_item');
    const equipped = replyOf('equip_item');
    // Read in the same task as the reply lands, before the next second's coin can be added.
    const coins = await page.evaluate(async () => { await buy(catalogItem('cape_red')); return state.coins; });
    assert.equal(coins, (await (await bought).json()).coins);
    assert.deepEqual(await toasts(page), ['Purchased Hero Cape!']);
    await equipped; // the equip flag is written without the page waiting for it
    const inv = await page.evaluate(async () => (await sb.from('inventory').select('item_id,equipped').eq('user_id', state.uid)).data);
    assert.deepEqual(inv, [{ item_id: 'cape_red', equipped: true }]);
    assert.deepEqual(await callsOf('equip_item'), [{ p_item: 'cape_red', p_equip: true }]);
    // Buying what the server already holds is refused without a charge.
    await page.evaluate(() => { delete state.owned.cape_red; document.getElementById('toasts').innerHTML = ''; });
    await page.evaluate(() => buy(catalogItem('cape_red')));
    assert.deepEqual(await toasts(page), ['🪙 Purchase failed']);
    await page.evaluate(() => { state.owned.cape_red = true; });
  });

  await t.test('earnings: one call every 15 ticks carrying the buffer; the reply sets the balance', async () => {
    // The real timer's own calls may be in flight too: only this call's reply counts.
    const calls = await page.evaluate(async () => {
      state.playtime = 0; _earnBuffer = 0; rpcCalls.length = 0;
      for (let i = 0; i < 14; i++) tickEconomy();
      const after14 = rpcCalls.length;
      tickEconomy();
      const after15 = rpcCalls.slice();
      const total = after15.length ? (await after15[0].reply).data : null;
      return { after14, after15, total, coins: state.coins };
    });
    assert.equal(calls.after14, 0, 'nothing before the 15th tick');
    assert.deepEqual(calls.after15, [{ fn: 'earn_coins', args: { p_amount: 15 } }]);
    assert.equal(typeof calls.total, 'number');
    assert.equal(calls.coins, calls.total, 'the reply sets the balance');
  });

  await t.test('an achievement is paid by the server, once: the earnings carry only seconds', async () => {
    const storedCoins = () => page.evaluate(async () =>
      (await sb.from('profiles').select('coins').eq('id', state.uid).single()).data.coins);
    const { paid, sent } = await page.evaluate(async () => {
      state.playtime = 0; _earnBuffer = 0; rpcCalls.length = 0;
      $('toasts').innerHTML = '';
      sendChat('hello');
      const paid = (await rpcCalls[0].reply).data;
      for (let i = 0; i < 15; i++) tickEconomy();
      return { paid, sent: rpcCalls.map((c) => [c.fn, c.args]) };
    });
    assert.deepEqual(sent, [['earn_achievement', { p_achievement: 'chatterbox' }], ['earn_coins', { p_amount: 15 }]]);
    assert.equal(paid.earned, true);
    assert.deepEqual(await toasts(page), ['Achievement: 🗨️ Chatterbox · +5🪙']);
    // A page that forgot it asks again: the server pays nothing and the page tells nothing.
    const again = await page.evaluate(async () => {
      delete state.achievements.chatterbox; rpcCalls.length = 0; $('toasts').innerHTML = '';
      award('chatterbox');
      const reply = (await rpcCalls[0].reply).data;
      return { reply, told: $('toasts').textContent };
    });
    assert.equal(again.reply.earned, false);
    assert.equal(again.told, '');
    assert.equal(await storedCoins(), again.reply.coins);
  });

  assert.deepEqual(unexpected(errors, ['400 (Bad Request)', 'status of 4']), []);
});

// The account's coins as the backend keeps them.
async function storedCoins(session) {
  const res = await fetch(`${SB_URL}/rest/v1/profiles?select=coins&id=eq.${session.uid}`, {
    headers: { apikey: SB_KEY, Authorization: `Bearer ${session.token}` },
  });
  return (await res.json())[0].coins;
}

async function accountPage(name) {
  const p = await openPage(browser);
  await joinOnline(p.page, { name });
  const session = await p.page.evaluate(async () => ({
    uid: state.uid, token: (await sb.auth.getSession()).data.session.access_token,
  }));
  return { ...p, session };
}

test('coins earned since the last report reach the account when the page is hidden or closed', async () => {
  const cases = [
    ['hidden', (p) => p.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    })],
    ['closed', (p) => p.page.close({ runBeforeUnload: true })],
  ];
  for (const [how, leave] of cases) {
    const p = await accountPage('Leaver');
    try {
      const before = await storedCoins(p.session);
      // Well before the first report at 15 s.
      await p.page.waitForFunction(() => state.playtime >= 4);
      const earned = await p.page.evaluate(() => _earnBuffer);
      await leave(p);
      const deadline = Date.now() + 5000;
      while (await storedCoins(p.session) < before + earned && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.ok(await storedCoins(p.session) >= before + earned, `${how}: ${earned} coins kept`);
    } finally {
      await p.context.close();
    }
  }
});

test('with the backend away the page stops counting coins and says so; back, it counts again', async (t) => {
  const p = await accountPage('Patient');
  t.after(async () => { await p.context.close(); });
  await stack.backend.stop();
  try {
    await waitForToast(p.page, 'The server is not answering — coins stop counting until it is back', 25000);
    const paused = await p.page.evaluate(() => state.coins);
    await p.page.waitForTimeout(2500);
    assert.equal(await p.page.evaluate(() => state.coins), paused, 'no coins counted while it is away');
  } finally {
    await stack.backend.restart();
  }
  await waitForToast(p.page, 'The server is back — coins count again', 15000);
  const resumed = await p.page.evaluate(() => state.coins);
  await p.page.waitForFunction((c) => state.coins > c, resumed);
});
