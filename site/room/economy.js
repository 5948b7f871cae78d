/* ==================== Economy: buying, equipping, placing, achievements and income ==================== */
// One coin a second of play, one-off achievement bonuses, and the three ways an owned item
// takes effect. In account mode the backend does purchases and keeps earnings and
// achievements; its figures win.
let placedObjects = [];      // { mesh, tag, id } of every box placed this visit
let _earnBuffer = 0;         // account mode: coins earned but not yet sent with earn_coins
let votedOut = false;        // set by handleKicked: from then on the page takes no part in the room

function catalogItem(id) {
  return CATALOG.find((it) => it.id === id) || null;
}

// Backend writes that nobody waits for: the query builders only run once `then` is called.
// They run one at a time in the order made: two requests in flight can reach the server in
// either order, and an earlier friend list or equip flag landing last would undo the newer one.
let quietWrites = Promise.resolve();
function sendQuietly(query) {
  quietWrites = quietWrites.then(() => query).catch((e) => console.warn('backend write failed', e));
}

function purchaseRefusalText(message) {
  if (message.includes('coins')) return 'Not enough coins — play more!';
  if (message.includes('gems')) return 'Not enough gems';
  return 'Purchase failed';
}

async function buy(item) {
  if (state.owned[item.id]) { equip(item); return; }
  if (state.account) {
    let reply;
    try { reply = await sb.rpc('purchase_item', { p_item: item.id }); }
    catch (e) { reply = { error: e }; }
    if (reply.error) {
      toast('🪙 ' + purchaseRefusalText(String(reply.error.message || '')));
      return;
    }
    const data = reply.data;
    if (data && data.coins != null) state.coins = data.coins;
    if (data && data.gems != null) state.gems = data.gems;
  } else {
    if (state.coins < item.price) { toast('🪙 Not enough coins — play more to earn!'); return; }
    state.coins -= item.price;
  }
  state.owned[item.id] = true;
  updateCoins();
  playSound('chime');
  toast('Purchased ' + item.nm + '!');
  equip(item);
  renderShop();
  renderCustom();
}

function equip(item) {
  if (item.type === 'perk') { toast(item.nm + ' enabled'); return; }
  if (item.type === 'object') { placeObject(item); return; }
  const wearing = state.equipped[item.type] !== item.id;
  state.equipped[item.type] = wearing ? item.id : null;
  state.me.cosmetics[item.type] = wearing ? item.id : null;
  if (state.account) sendQuietly(sb.rpc('equip_item', { p_item: item.id, p_equip: wearing }));
  broadcastState();
  renderShop();
  renderCustom();
}

function placeObject(item) {
  const boombox = item.id === 'obj_boombox';
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(1.2, 1.4, 1.2),
    new THREE.MeshLambertMaterial({ color: boombox ? 0xff9a5c : 0xff5c5c }));
  const { pos, yaw } = state.me;
  mesh.position.set(pos.x + 2 * Math.sin(yaw), 0.7, pos.z + 2 * Math.cos(yaw));
  scene.add(mesh);
  const tag = document.createElement('div');
  tag.className = 'nametag';
  tag.textContent = boombox ? '📻 Boombox' : '🏀 Hoop';
  $('hud').appendChild(tag);
  placedObjects.push({ mesh, tag, id: item.id });
  toast('Placed ' + item.nm + ' in the world');
  if (boombox) award('dj');
  togglePanel('shopPanel', true);
}

function updatePlacedTags() {
  for (const o of placedObjects) {
    const p = o.mesh.position;
    placeLabel(o.tag, p.x, p.y + 1.4, p.z);
  }
}

// Pays an achievement of the catalog once: in account mode the server pays it, once per
// account, and the page tells it only when it did.
function award(id) {
  const a = ACHIEVEMENTS[id];
  if (!a || state.achievements[id]) return;
  state.achievements[id] = true;
  const told = () => toast('<span class="ach">Achievement:</span> ' + a.label + ' · +' + a.coins + '🪙');
  if (!state.account) {
    state.coins += a.coins;
    updateCoins();
    told();
    return;
  }
  Promise.resolve(sb.rpc('earn_achievement', { p_achievement: id })).then(({ data, error }) => {
    if (error || !data || typeof data.coins !== 'number') { delete state.achievements[id]; return; }
    if (votedOut) return;
    state.coins = data.coins + _earnBuffer;
    updateCoins();
    if (data.earned) told();
  }, (e) => { delete state.achievements[id]; console.warn('earn_achievement failed', e); });
}

function sendEarnings() {
  const amount = _earnBuffer;
  if (amount <= 0) return;
  _earnBuffer = 0;
  Promise.resolve(sb.rpc('earn_coins', { p_amount: amount })).then(({ data, error }) => {
    if (error || typeof data !== 'number' || votedOut) return;
    state.coins = data;
    updateCoins();
  }, (e) => console.warn('earn_coins failed', e));
}

function tickEconomy() {
  if (votedOut) return;
  state.playtime += 1;
  state.coins += 1;
  state.xp = state.playtime * XP_PER_SECOND;
  updateCoins();
  checkLevel();
  if (state.account) {
    _earnBuffer += 1;
    if (state.playtime % 15 === 0 && _earnBuffer > 0) sendEarnings();
  }
  if (state.playtime >= 30) award('regular');
  if (state.playtime >= 120) award('veteran');
}
