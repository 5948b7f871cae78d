/* ==================== Accounts: anonymous sign-in, stored coins, items and friends ==================== */
// One anonymous account per browser; the client library keeps its session in this origin's
// storage, so a reload comes back to the same account. Without it the page plays locally.
let sb = null;

// The client library's auth lock, waited for in turn: the library's own lock gives up a wait after
// 10 s of wall clock, and on a busy or throttled machine the grant can come later than any such
// limit; the waits the library starts by itself (loading the stored session) are then rejected
// with nothing to catch them. supabase-js does not hand the auth client a wait setting, so the
// page passes the library's lock with no limit. The lock is only held while a client (this page or
// another tab of it) reads or renews the stored session, which ends. A wait of 0 (the refresh
// timer's "only if free") stays as it is.
function authLockInTurn(name, acquireTimeout, fn) {
  return window.supabase.navigatorLock(name, acquireTimeout === 0 ? 0 : -1, fn);
}

// The backend the page talks to: its own, or while playing in another computer's room on the
// network, that computer's, whose account is stored apart from the one of this computer.
// A page served by the backend itself carries no address: its own origin is the backend.
const HOME_BACKEND = SB_URL || location.origin;
let backendUrl = HOME_BACKEND;

function initSupabase() {
  if (!window.supabase) { console.warn('supabase SDK missing'); return; }
  try {
    sb = window.supabase.createClient(backendUrl, SB_KEY, {
      db: { schema: 'radidezez' },
      realtime: { params: { eventsPerSecond: 20 } },
      auth: { persistSession: true, autoRefreshToken: true,
              storageKey: backendUrl === HOME_BACKEND ? undefined : 'kd-host-' + backendUrl,
              lock: globalThis.navigator && navigator.locks ? authLockInTurn : undefined },
    });
  } catch (e) {
    console.warn('supabase init failed', e);
  }
}

async function signedInSession() {
  const { data } = await sb.auth.getSession();
  if (data && data.session) return data.session;
  const { data: signed, error } = await sb.auth.signInAnonymously();
  if (error) throw error;
  if (!signed || !signed.session) throw new Error('anonymous sign-in gave no session');
  return signed.session;
}

function takeStoredProfile(row) {
  state.coins = row.coins;
  state.gems = row.gems;
  takeStoredProgress(row);
  if (!row.settings || typeof row.settings !== 'object') return;
  state.settings = takeSettings(row.settings);
  applySettings();
  takeStoredBlocks(row.settings);
}

function takeStoredInventory(rows) {
  for (const row of rows) {
    state.owned[row.item_id] = true;
    const item = row.equipped ? catalogItem(row.item_id) : null;
    if (!item) continue;
    state.equipped[item.type] = item.id;
    if (COSMETIC_SLOTS.includes(item.type)) state.me.cosmetics[item.type] = item.id;
  }
}

async function startAccount(name, color) {
  if (!sb || !window.supabase) return false;
  try {
    const session = await signedInSession();
    state.uid = session.user.id;
    state.account = true;
    const profile = await sb.from('profiles').select('coins,gems,settings,name_color,playtime,achievements')
      .eq('id', state.uid).single();
    if (noteBanned(profile.error)) return false;
    if (profile.data) takeStoredProfile(profile.data);
    // A colour the player did not pick is the stored one, never a default written over it.
    const stored = profile.data && peerColor(profile.data.name_color);
    if (!colorPicked && stored) state.me.color = stored;
    const update = colorPicked || !stored ? { username: name, name_color: color } : { username: name };
    await sb.from('profiles').update(update).eq('id', state.uid);
    const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', state.uid);
    takeStoredInventory(!inv.error && Array.isArray(inv.data) ? inv.data : []);
    updateCoins();
    loadFriends();
    toast('👤 Account loaded — coins, skins &amp; friends are saved.');
    return true;
  } catch (e) {
    if (noteBanned(e)) return false;
    console.warn('account init failed — playing without saving', e);
    toast('⚠️ Account not available — playing without saving');
    state.account = false;
    return false;
  }
}

// The name this browser's account played under last time: a guest keeps it between visits.
let storedName = '';

async function prefillFromSession() {
  try {
    if (!sb) return;
    const { data } = await sb.auth.getSession();
    const session = data && data.session;
    if (!session) return;
    const { data: row } = await sb.from('profiles').select('username,name_color').eq('id', session.user.id).single();
    const stored = row && row.username;
    if (typeof stored === 'string' && stored) storedName = stored;
    if (storedName && !storedName.startsWith('Player') && !$('username').value) $('username').value = storedName;
    if (row && !colorPicked && peerColor(row.name_color)) pickColor(row.name_color, false);
  } catch (e) { /* the join screen simply stays empty */ }
}
