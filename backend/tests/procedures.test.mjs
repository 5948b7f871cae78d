// purchase_item, equip_item and earn_coins through supabase-js as the page calls them,
// with every refusal the page can meet and concurrent purchases by one user.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { memoryStorage, pageClient, signedIn, suiteBackend } from '../../tests/harness/clients.mjs';

const PRICES = {
  fly: 400, sprint2: 250, glow_gold: 150, glow_cyan: 150, glow_rain: 500, hat_top: 120, hat_crown: 600,
  hat_party: 300, cape_red: 200, cape_gal: 450, mount_skate: 350, mount_goat: 400, mount_car: 800,
  obj_boombox: 300, obj_hoop: 350, wing_angel: 350, wing_bat: 400, wing_fairy: 600, pet_slime: 250,
  pet_cat: 300, pet_dragon: 500, pet_robot: 500, pet_penguin: 300,
};

async function balance(sb, uid) {
  const { data } = await sb.from('profiles').select('coins,gems').eq('id', uid).single();
  return data;
}
async function inventory(sb, uid) {
  const { data } = await sb.from('inventory').select('item_id,equipped').eq('user_id', uid);
  return data;
}

describe('purchase_item', () => {
  const backend = suiteBackend();

  test('a purchase charges the catalog price and adds an unequipped inventory row', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const { data, error } = await sb.rpc('purchase_item', { p_item: 'cape_red' });
    assert.equal(error, null);
    assert.deepEqual(data, { coins: 300, gems: 0 });
    assert.deepEqual(await inventory(sb, uid), [{ item_id: 'cape_red', equipped: false }]);
  });

  test('a balance equal to the price is enough and leaves 0 coins', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const { data } = await sb.rpc('purchase_item', { p_item: 'glow_rain' });
    assert.deepEqual(data, { coins: 0, gems: 0 });
    assert.deepEqual(await balance(sb, uid), { coins: 0, gems: 0 });
  });

  const refusals = [
    ['an unknown item', [], 'no_such_item', (m) => !m.includes('coins') && !m.includes('gems')],
    ['an item already owned, without a second charge', ['hat_top'], 'hat_top', (m) => !m.includes('coins')],
    ['an item dearer than the balance, saying "coins"', [], 'mount_car', (m) => m.includes('coins')],
  ];
  for (const [what, before, item, messageOk] of refusals) {
    test(`refuses ${what}`, async () => {
      const { sb, uid } = await signedIn(backend.url);
      for (const owned of before) await sb.rpc('purchase_item', { p_item: owned });
      const coinsBefore = (await balance(sb, uid)).coins;
      const { data, error, status } = await sb.rpc('purchase_item', { p_item: item });
      assert.equal(data, null);
      assert.equal(status, 400);
      assert.ok(messageOk(error.message), `message: ${error.message}`);
      assert.equal((await balance(sb, uid)).coins, coinsBefore);
      assert.equal((await inventory(sb, uid)).length, before.length);
    });
  }

  test('a price sent by the client is not a price: extra arguments find no function', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const { error, status } = await sb.rpc('purchase_item', { p_item: 'mount_car', p_price: 1 });
    assert.equal(status, 404);
    assert.equal(error.code, 'PGRST202');
    assert.equal((await balance(sb, uid)).coins, 500);
  });

  test('fifty concurrent purchases never spend more than the balance', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const items = Object.keys(PRICES);
    const calls = Array.from({ length: 50 }, (_, i) => sb.rpc('purchase_item', { p_item: items[i % items.length] }));
    const results = await Promise.all(calls);
    const bought = results.filter((r) => !r.error).length;
    const owned = await inventory(sb, uid);
    const spent = owned.reduce((sum, row) => sum + PRICES[row.item_id], 0);
    assert.equal(owned.length, bought, 'every acknowledged purchase has its row, and no other row exists');
    assert.equal((await balance(sb, uid)).coins, 500 - spent);
    assert.ok(spent <= 500);
    for (const r of results.filter((x) => x.error)) assert.equal(r.status, 400);
  });

  test('fifty concurrent purchases of one item buy it once', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const results = await Promise.all(Array.from({ length: 50 }, () => sb.rpc('purchase_item', { p_item: 'hat_top' })));
    assert.equal(results.filter((r) => !r.error).length, 1);
    assert.deepEqual(await balance(sb, uid), { coins: 380, gems: 0 });
  });
});

describe('equip_item', () => {
  const backend = suiteBackend();

  test('equipping an item of a slot takes the flag off the slot\'s other item; other slots keep theirs', async () => {
    const { sb, uid } = await signedIn(backend.url);
    for (const item of ['hat_top', 'glow_gold']) {
      await sb.rpc('purchase_item', { p_item: item });
      await sb.rpc('equip_item', { p_item: item, p_equip: true });
    }
    // A second hat: buy it with coins earned from the starting allowance.
    await sb.rpc('earn_coins', { p_amount: 150 });
    await sb.rpc('purchase_item', { p_item: 'hat_party' });
    const { data, error, status } = await sb.rpc('equip_item', { p_item: 'hat_party', p_equip: true });
    assert.equal(error, null);
    assert.equal(data, null);
    assert.equal(status, 204);
    assert.deepEqual(await inventory(sb, uid), [
      { item_id: 'hat_top', equipped: false },
      { item_id: 'glow_gold', equipped: true },
      { item_id: 'hat_party', equipped: true },
    ]);
  });

  test('unequipping clears only that item', async () => {
    const { sb, uid } = await signedIn(backend.url);
    await sb.rpc('purchase_item', { p_item: 'glow_gold' });
    await sb.rpc('equip_item', { p_item: 'glow_gold', p_equip: true });
    await sb.rpc('equip_item', { p_item: 'glow_gold', p_equip: false });
    assert.deepEqual(await inventory(sb, uid), [{ item_id: 'glow_gold', equipped: false }]);
  });

  test('an item that is not owned cannot be equipped', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const { error, status } = await sb.rpc('equip_item', { p_item: 'mount_car', p_equip: true });
    assert.equal(status, 400);
    assert.match(error.message, /not owned/);
    assert.deepEqual(await inventory(sb, uid), []);
  });
});

describe('earn_coins', () => {
  const backend = suiteBackend();

  test('returns the new total as a bare number', async () => {
    const { sb } = await signedIn(backend.url);
    const { data, error } = await sb.rpc('earn_coins', { p_amount: 15 });
    assert.equal(error, null);
    assert.equal(data, 515);
  });

  test('a forged amount is clamped to the allowance, which is then spent', async () => {
    const { sb, uid } = await signedIn(backend.url);
    const first = await sb.rpc('earn_coins', { p_amount: 1000000 });
    assert.equal(first.data, 650, 'a new account starts with the full allowance of 150');
    const second = await sb.rpc('earn_coins', { p_amount: 1000000 });
    assert.ok(second.data <= 651, `at most a second's coin more, got ${second.data}`);
    assert.equal((await balance(sb, uid)).coins, second.data);
  });

  test('each coin earned is a second played, kept with the account', async () => {
    const { sb, uid } = await signedIn(backend.url);
    await sb.rpc('earn_coins', { p_amount: 15 });
    await sb.rpc('earn_coins', { p_amount: 1000000 });
    const { data } = await sb.from('profiles').select('coins,playtime').eq('id', uid).single();
    assert.equal(data.playtime, data.coins - 500, 'as many seconds as coins credited');
  });

  const badAmounts = [['zero', 0], ['a negative number', -50], ['a fraction', 1.5], ['text', '15'], ['null', null]];
  for (const [what, amount] of badAmounts) {
    test(`refuses ${what} as p_amount`, async () => {
      const { sb, uid } = await signedIn(backend.url);
      const { error, status } = await sb.rpc('earn_coins', { p_amount: amount });
      assert.equal(status, 400);
      assert.equal(error.code, '22023');
      assert.equal((await balance(sb, uid)).coins, 500);
    });
  }
});

describe('earn_achievement', () => {
  const backend = suiteBackend();

  test('pays the catalog reward once per account, on every client of it', async () => {
    const storage = memoryStorage();
    const { sb, uid } = await signedIn(backend.url, { storage });
    const first = await sb.rpc('earn_achievement', { p_achievement: 'veteran' });
    assert.equal(first.error, null);
    assert.deepEqual(first.data, { coins: 550, earned: true });
    const again = await sb.rpc('earn_achievement', { p_achievement: 'veteran' });
    assert.deepEqual(again.data, { coins: 550, earned: false });
    // Another visit of the same account: a new client over the same stored session.
    const later = pageClient(backend.url, { storage });
    assert.deepEqual((await later.rpc('earn_achievement', { p_achievement: 'veteran' })).data, { coins: 550, earned: false });
    const { data } = await sb.from('profiles').select('coins,achievements').eq('id', uid).single();
    assert.deepEqual(Object.keys(data.achievements), ['veteran']);
    assert.equal(data.coins, 550);
  });

  const badIds = [['an unknown id', 'millionaire'], ['no text', 5], ['null', null]];
  for (const [what, id] of badIds) {
    test(`refuses ${what}`, async () => {
      const { sb, uid } = await signedIn(backend.url);
      const { error, status } = await sb.rpc('earn_achievement', { p_achievement: id });
      assert.equal(status, 400);
      assert.equal(error.code, '22023');
      assert.equal((await balance(sb, uid)).coins, 500);
    });
  }
});
