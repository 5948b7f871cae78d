/* ==================== Economy: buying, equipping, placing, achievements and income ==================== */
// One coin a second of play, one-off achievement bonuses, and the three ways an owned item
// takes effect. In account mode the backend does purchases and keeps earnings and
// achievements; its figures win.
let placedObjects = [];      // { mesh, tag, id } of every box placed this visit
let _earnBuffer = 0;         // account mode: coins earned but not yet sent with earn_coins
// Account mode: the backend did not answer the last report (gone, or busy): no coins are
// counted until it answers again, since none it does not keep would stay.
let earningsPaused = false;
let _reportToken = null;     // the session's access token, for the report sent as the page goes
const EARN_REPORT_S = 15;
const EARN_PROBE_S = 5;      // while paused, the backend is asked this often whether it is back
const EARN_TIMEOUT_MS = 10000;
let _probeClock = 0;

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

function purchaseRefusalText(code) {
  return code === REFUSALS.not_enough_coins ? 'Not enough coins — play more!' : 'Purchase failed';
}

async function buy(item) {
  if (state.owned[item.id]) { equip(item); return; }
  if (state.account) {
    let reply;
    try { reply = await sb.rpc('purchase_item', { p_item: item.id }); }
    catch (e) { reply = { error: e }; }
    if (reply.error) {
      toast('🪙 ' + purchaseRefusalText(reply.error.code));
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

// A reply that says the backend is away rather than refusing: no answer, or a 5xx.
function backendAway(status) {
  return !status || status >= 500;
}

function pauseEarnings() {
  if (earningsPaused) return;
  earningsPaused = true;
  toast('⚠️ The server is not answering — coins stop counting until it is back');
}

function resumeEarnings() {
  if (!earningsPaused) return;
  earningsPaused = false;
  toast('✅ The server is back — coins count again');
}

function sendEarnings() {
  const amount = _earnBuffer;
  if (amount <= 0) return;
  _earnBuffer = 0;
  // A backend that takes this long is not answering, whatever it answers later.
  const slow = setTimeout(pauseEarnings, EARN_TIMEOUT_MS);
  Promise.resolve(sb.rpc('earn_coins', { p_amount: amount })).then(({ data, error, status }) => {
    clearTimeout(slow);
    if (error && backendAway(status)) {
      _earnBuffer += amount;   // kept for the report once the backend is back
      pauseEarnings();
      return;
    }
    resumeEarnings();
    if (error || typeof data !== 'number' || roomLife.signal.aborted) return;   // no balance to show once gone
    state.coins = data;
    updateCoins();
  }, (e) => {
    clearTimeout(slow);
    console.warn('earn_coins failed', e);
    _earnBuffer += amount;
    pauseEarnings();
  });
}

// While paused: the account's own row read, to learn whether the backend is back.
function probeBackend() {
  Promise.resolve(sb.from('profiles').select('coins').eq('id', state.uid)).then(({ error, status }) => {
    if (!(error && backendAway(status))) resumeEarnings();
    if (!earningsPaused && _earnBuffer > 0) sendEarnings();
  }, () => {});
}

// The coins earned since the last report, sent as the page is hidden or closed: a request
// that outlives the page (keepalive), since the page may be gone before an answer comes.
function reportEarningsNow() {
  if (!state.account || earningsPaused || _earnBuffer <= 0 || !_reportToken) return;
  const amount = _earnBuffer;
  _earnBuffer = 0;
  fetch(backendUrl + '/rest/v1/rpc/earn_coins', {
    method: 'POST', keepalive: true,
    headers: { apikey: SB_KEY, Authorization: 'Bearer ' + _reportToken, 'Content-Type': 'application/json' },
    body: JSON.stringify({ p_amount: amount }),
  }).then((res) => {
    if (backendAway(res.status)) _earnBuffer += amount;
  }, () => { _earnBuffer += amount; });
}

function watchEarningsReports() {
  sb.auth.onAuthStateChange((event, session) => { _reportToken = session ? session.access_token : null; });
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') reportEarningsNow(); });
  window.addEventListener('pagehide', reportEarningsNow);
}

function tickEconomy() {
  if (state.account && earningsPaused) {
    if (++_probeClock % EARN_PROBE_S === 0) probeBackend();
    return;
  }
  state.playtime += 1;
  state.coins += 1;
  state.xp = state.playtime * XP_PER_SECOND;
  updateCoins();
  checkLevel();
  if (state.account) {
    _earnBuffer += 1;
    if (state.playtime % EARN_REPORT_S === 0 && _earnBuffer > 0) sendEarnings();
  }
  if (state.playtime >= 30) award('regular');
  if (state.playtime >= 120) award('veteran');
}
