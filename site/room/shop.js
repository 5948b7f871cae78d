/* ==================== Shop and customize panels ==================== */
const COSMETIC_SLOTS = [];  // written at build time from catalog/catalog.json

// Every panel body is rebuilt from the current state when its panel opens.
function renderPanelBody(id) {
  ({ shopPanel: renderShop, customPanel: renderCustom, friendsPanel: renderFriends, playersPanel: renderPlayers,
     helpPanel: () => {}, settingsPanel: renderSettings })[id]();
}

function itemCard(item) {
  const owned = !!state.owned[item.id];
  let cls = '', label = '🪙 ' + item.price, clickable = true;
  if (owned && item.type === 'perk') { cls = 'owned'; label = 'Owned ✓'; clickable = false; }
  else if (owned && item.type === 'object') label = 'Place';
  else if (owned && state.equipped[item.type] === item.id) { cls = 'equipped'; label = 'Equipped ✓'; }
  else if (owned) { cls = 'owned'; label = 'Equip'; }
  return '<div class="item"><div class="ico">' + item.ico + '</div><div class="nm">' + item.nm +
    '</div><div class="pr">' + (owned ? 'Owned' : '🪙 ' + item.price) + '</div><button' +
    (cls ? ' class="' + cls + '"' : '') + (clickable ? ' data-buy="' + item.id + '"' : '') + '>' +
    label + '</button></div>';
}

function bindItemButtons(scope) {
  scope.querySelectorAll('[data-buy]').forEach((btn) => {
    btn.onclick = () => { const item = catalogItem(btn.dataset.buy); if (item) buy(item); };
  });
}

function renderShop() {
  const body = $('shopBody');
  const cats = [...new Set(CATALOG.map((it) => it.cat))];
  body.innerHTML = '<p class="panel-intro">Free to play — earn 🪙 by playing &amp; achievements. ' +
    'Buy perks, cosmetics, mounts &amp; interactables.</p>' +
    cats.map((cat) => '<div class="cat">' + cat + '</div><div class="grid">' +
      CATALOG.filter((it) => it.cat === cat).map(itemCard).join('') + '</div>').join('');
  bindItemButtons(body);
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
