// The shop as a player clicks it (local mode): cards out of reach are dimmed with the coins
// missing and buy nothing; buying asks on the card and only its second click buys; a perk's
// card says what it does; a cosmetic asked about is shown on one's own avatar.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoomWithModels, join } from '../harness/room_page.mjs';
import { screenshot } from '../harness/browser.mjs';

const env = useRoom();

// The card of item `id` in the shop: its classes, button text and state, and the price line.
const card = (page, id) => page.$eval(`#shopBody [data-item="${id}"]`, (c) => {
  const b = c.querySelector('button');
  return { short: c.classList.contains('short'), text: b.textContent, cls: b.className, disabled: b.disabled,
    price: c.querySelector('.pr').textContent };
});
const owned = (page, id) => page.evaluate((i) => !!state.owned[i], id);
const coins = (page) => page.evaluate(() => state.coins);

// Opens the shop afresh with `n` coins and nothing bought.
async function shopWith(page, n) {
  await page.evaluate((c) => {
    closePanels();
    state.owned = { fly: false };
    state.equipped = {};
    Object.assign(state.me.cosmetics, { hat: null, cape: null, glow: null, mount: null, wings: null, pet: null });
    state.coins = c;
    updateCoins();
    togglePanel('shopPanel');
  }, n);
}

describe('the shop', () => {
  let room;
  before(async () => {
    // The page's own coin a second would move the balances these cases set: its timer is
    // never started.
    const noIncome = () => {
      const every = window.setInterval;
      window.setInterval = (f, ms, ...args) => (f && f.name === 'tickEconomy' ? 0 : every(f, ms, ...args));
    };
    room = await openRoomWithModels(env, { viewport: { width: 1280, height: 720 }, before: noIncome });
    await join(room.page, { name: 'Shopper' });
  });
  after(() => room.close());

  it('a card out of reach is dimmed with the coins missing, and clicking it buys nothing', async () => {
    const { page } = room;
    await shopWith(page, 120);
    const cases = [
      // [item, dimmed, button text]
      ['fly', true, '🪙 280 more'],
      ['hat_crown', true, '🪙 480 more'],
      ['glow_gold', true, '🪙 30 more'],
      ['hat_top', false, '🪙 120'],
    ];
    for (const [id, dimmed, text] of cases) {
      const got = await card(page, id);
      assert.deepEqual([got.short, got.disabled, got.text], [dimmed, dimmed, text], id);
    }
    await page.click('#shopBody [data-item="hat_crown"]');
    await page.click('#shopBody [data-item="hat_crown"] button', { force: true });
    assert.equal(await owned(page, 'hat_crown'), false);
    assert.equal(await coins(page), 120);
    assert.equal((await card(page, 'hat_crown')).cls, 'short');
  });

  it('a card comes within reach as the coins grow, with the shop open', async () => {
    const { page } = room;
    await shopWith(page, 249);
    assert.equal((await card(page, 'sprint2')).short, true);
    await page.evaluate(() => { state.coins = 250; updateCoins(); });
    assert.deepEqual(await card(page, 'sprint2'), { short: false, text: '🪙 250', cls: '', disabled: false, price: '🪙 250' });
  });

  it('buying asks on the card; only the second click on it buys', async () => {
    const { page } = room;
    await shopWith(page, 1000);
    await page.click('#shopBody [data-buy="sprint2"]');
    assert.deepEqual(await card(page, 'sprint2'),
      { short: false, text: 'Buy Super Sprint for 250 🪙?', cls: 'confirm', disabled: false, price: '🪙 250' });
    assert.equal(await owned(page, 'sprint2'), false);
    await page.click('#shopBody [data-buy="sprint2"]');
    assert.equal(await owned(page, 'sprint2'), true);
    assert.equal(await coins(page), 750);
    assert.equal((await card(page, 'sprint2')).text, 'Owned ✓');
  });

  const cancels = [
    { what: 'a click on another card', act: (page) => page.click('#shopBody [data-item="fly"] .ico') },
    { what: 'a click on the panel\'s heading', act: (page) => page.click('#shopPanel h2') },
    { what: 'a key', act: (page) => page.keyboard.press('KeyX') },
    { what: 'the click that closes the panel', act: (page) => page.click('#shopPanel [data-close]'), closes: true },
  ];
  for (const c of cancels) {
    it(`${c.what} cancels a purchase the card asked about`, async () => {
      const { page } = room;
      await shopWith(page, 1000);
      await page.click('#shopBody [data-buy="sprint2"]');
      await c.act(page);
      assert.equal(await owned(page, 'sprint2'), false);
      assert.equal(await coins(page), 1000);
      if (c.closes) {
        assert.equal(await page.evaluate(() => $('shopPanel').classList.contains('open')), false);
        await page.evaluate(() => togglePanel('shopPanel'));
      }
      assert.equal((await card(page, 'sprint2')).text, '🪙 250');
      // Asked again, it asks afresh: one click still buys nothing.
      await page.click('#shopBody [data-buy="sprint2"]');
      assert.equal(await owned(page, 'sprint2'), false);
    });
  }

  it('a perk\'s card says what it does', async () => {
    const { page } = room;
    await shopWith(page, 0);
    const does = await page.$$eval('#shopBody .item .does', (els) => els.map((e) => [e.closest('.item').dataset.item, e.textContent]));
    assert.deepEqual(does, [['fly', 'Double-tap Space to fly: Space rises, Q sinks'], ['sprint2', 'Shift runs at 12 m/s instead of 8']]);
  });

  it('a cosmetic asked about is shown on one\'s own avatar, and hidden when the asking ends', async () => {
    const { page } = room;
    await shopWith(page, 1000);
    await page.evaluate(() => { state.me.cosmetics.hat = 'hat_top'; });
    await page.click('#shopBody [data-buy="pet_cat"]');
    await page.waitForTimeout(300);
    const shown = await page.evaluate(() => {
      const u = preview.avatar.userData;
      return { open: $('shopPreview').classList.contains('open'), pet: !!u.petMesh, hat: !!u.hatMesh,
        label: $('shopPreview').querySelector('.preview-name').textContent, turning: preview.frame !== 0 };
    });
    assert.deepEqual(shown, { open: true, pet: true, hat: true, label: 'Black Cat on you', turning: true });
    await screenshot(page, 'page-shop-preview');
    await page.keyboard.press('KeyX');
    assert.equal(await page.evaluate(() => $('shopPreview').classList.contains('open')), false);
    // A perk has nothing to show.
    await page.click('#shopBody [data-buy="fly"]');
    assert.equal(await page.evaluate(() => $('shopPreview').classList.contains('open')), false);
  });
});
