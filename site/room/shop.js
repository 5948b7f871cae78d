/* ==================== Shop and customize panels ==================== */
const COSMETIC_SLOTS = [];  // written at build time from catalog/catalog.json

// Every panel body is rebuilt from the current state when its panel opens.
function renderPanelBody(id) {
  ({ shopPanel: openShop, customPanel: renderCustom, friendsPanel: renderFriends, playersPanel: renderPlayers })[id]();
}

// What each perk does, on its card.
const PERK_EFFECTS = {
  fly: 'Double-tap Space to fly: Space rises, Q sinks',
  sprint2: `Shift runs at ${SPRINT2_SPEED} m/s instead of ${RUN_SPEED}`,
};
// The item whose card asks "Buy NAME for PRICE 🪙?": its button's next click buys it, any
// other click or key cancels. A tap meant for something else never buys.
let confirmingBuy = null;
let shopAffordable = '';     // the ids the shop was last drawn as affordable, to redraw on a change

function itemCard(item) {
  const owned = !!state.owned[item.id];
  const short = owned ? 0 : item.price - Math.floor(state.coins);
  let cls = '', label = '🪙 ' + item.price, clickable = true;
  if (owned && item.type === 'perk') { cls = 'owned'; label = 'Owned ✓'; clickable = false; }
  else if (owned && item.type === 'object') label = 'Place';
  else if (owned && state.equipped[item.type] === item.id) { cls = 'equipped'; label = 'Equipped ✓'; }
  else if (owned) { cls = 'owned'; label = 'Equip'; }
  else if (short > 0) { cls = 'short'; label = '🪙 ' + short + ' more'; clickable = false; }
  else if (confirmingBuy === item.id) { cls = 'confirm'; label = 'Buy ' + item.nm + ' for ' + item.price + ' 🪙?'; }
  const does = item.type === 'perk' && PERK_EFFECTS[item.id] ? '<div class="does">' + PERK_EFFECTS[item.id] + '</div>' : '';
  return '<div class="item' + (short > 0 ? ' short' : '') + '" data-item="' + item.id + '"><div class="ico">' +
    item.ico + '</div><div class="nm">' + item.nm + '</div>' + does + '<div class="pr">' +
    (owned ? 'Owned' : '🪙 ' + item.price) + '</div><button' + (cls ? ' class="' + cls + '"' : '') +
    (clickable ? ' data-buy="' + item.id + '"' : ' disabled') + '>' + label + '</button></div>';
}

function bindItemButtons(scope) {
  scope.querySelectorAll('[data-buy]').forEach((btn) => {
    btn.onclick = () => { const item = catalogItem(btn.dataset.buy); if (item) onItemButton(item); };
  });
}

// Owned items take effect at one click; buying asks first, on the card itself.
function onItemButton(item) {
  if (state.owned[item.id]) { buy(item); return; }
  const confirmed = confirmingBuy === item.id;
  confirmingBuy = confirmed ? null : item.id;
  renderShop();
  if (confirmed) buy(item);
}

function cancelBuy() {
  if (confirmingBuy === null) return;
  confirmingBuy = null;
  renderShop();
}

// Anything but the asking button's own click cancels: pointers pressed elsewhere, any key.
function bindBuyCancel() {
  document.addEventListener('pointerdown', (e) => {
    if (confirmingBuy !== null && !e.target.closest('[data-buy="' + confirmingBuy + '"]')) cancelBuy();
  }, true);
  document.addEventListener('keydown', cancelBuy, true);
}

function affordableIds() {
  return CATALOG.filter((it) => !state.owned[it.id] && it.price <= Math.floor(state.coins)).map((it) => it.id).join();
}

// The coins changed: an open shop redraws when an item came within reach or went out of it.
function refreshShopPrices() {
  if (!$('shopPanel').classList.contains('open')) return;
  if (affordableIds() !== shopAffordable) renderShop();
}

// A shop opened afresh asks about nothing.
function openShop() {
  confirmingBuy = null;
  renderShop();
}

function renderShop() {
  const body = $('shopCards');
  shopAffordable = affordableIds();
  const cats = [...new Set(CATALOG.map((it) => it.cat))];
  body.innerHTML = '<p class="panel-intro">Free to play — earn 🪙 by playing &amp; achievements. ' +
    'Buy perks, cosmetics, mounts &amp; interactables.</p>' +
    cats.map((cat) => '<div class="cat">' + cat + '</div><div class="grid">' +
      CATALOG.filter((it) => it.cat === cat).map(itemCard).join('') + '</div>').join('');
  bindItemButtons(body);
  showPreview(confirmingBuy && catalogItem(confirmingBuy));
}

function renderCustom() {
  const body = $('customBody');
  const mine = CATALOG.filter((it) => COSMETIC_SLOTS.includes(it.type) && state.owned[it.id]);
  body.innerHTML = '<p class="custom-intro">Your name color:</p><div class="swatches" id="csw">' +
    COLORS.map((c) => '<div class="sw' + (c === state.me.color ? ' sel' : '') +
      '" style="background:' + c + '" data-col="' + c + '"></div>').join('') + '</div>' +
    (mine.length
      ? '<div class="cat owned-cat">Owned cosmetics</div><div class="grid">' + mine.map(itemCard).join('') + '</div>'
      : '<p class="custom-empty">You don\'t own any cosmetics yet. Visit the 🛒 Shop to grab hats, capes, glow effects and mounts.</p>');
  bindItemButtons(body);
  body.querySelectorAll('#csw .sw').forEach((sw) => { sw.onclick = () => pickNameColor(sw.dataset.col); });
}

function pickNameColor(color) {
  state.me.color = color;
  broadcastState();
  renderCustom();
  if (state.account && state.uid) {
    sendQuietly(sb.from('profiles').update({ name_color: color }).eq('id', state.uid));
  }
}
