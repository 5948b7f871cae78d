/* ==================== Room channel and remote players ==================== */
// Every page in a room is a peer on one broadcast channel; each builds its own table `remote`
// from what the others send. Nothing a peer sends is trusted: payloads are checked and
// normalised before they touch the scene or the page.
// Every event of the room and who sends it (`member` or `server`), written at build time from
// backend/room_events.json: the page sends and hears no other.
const ROOM_EVENTS = {};
let rt = null;
let netReady = false;
const STALE_MS = 4000;
const STALE_SWEEP_MS = 2000;
const BROADCAST_GAP_MS = 80;    // the frame loop sends our state at most this often
const BUBBLE_MS = 4000;
const PEER_NAME_MAX = 16;       // the join screen's limit; longer peer names are cut
const PEER_TEXT_MAX = 500;      // a chat line from a peer; dictated lines may exceed 140
const REMOTE_MAX = 1000;        // players kept at most: a full room; a flood of made-up ids keeps no more
// Every player kept counts (the count, the Players panel, the minimap), but at most DRAWN_MAX
// have an avatar and a name tag; in a bigger crowd the nearest are drawn, chosen again every
// DRAWN_REFRESH_MS.
const DRAWN_MAX = 200;
const DRAWN_REFRESH_MS = 1000;
let drawnCount = 0;
// In crowded rooms the server sends a far player's state about once a second. A player heard
// that seldom glides from where it was drawn to where it is over the gap between its states,
// and is swept only after STALE_GAPS such gaps (never sooner than STALE_MS). Players heard at
// the page's own rate are drawn where they are, as they arrive.
const GLIDE_GAP_MS = 250;
const STALE_GAPS = 4;
const STALE_MAX_MS = 30000;
let presenceSynced = false;     // the room's presence list has arrived at least once
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

function remoteEntry(id) {
  return Object.prototype.hasOwnProperty.call(remote, id) ? remote[id] : null;
}

function peerColor(c) { return typeof c === 'string' && HEX_COLOR.test(c) ? c : null; }

function peerText(v, max) {
  if (typeof v === 'string') return v.slice(0, max);
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

function peerId(v) {
  return typeof v === 'string' && v && v.length <= 64 && v !== '__proto__' ? v : null;
}

function finite(v, fallback) { return typeof v === 'number' && Number.isFinite(v) ? v : fallback; }

function peerCosmetics(c) {
  const out = {};
  for (const slot of COSMETIC_SLOTS) {
    const v = c && typeof c === 'object' ? c[slot] : null;
    out[slot] = typeof v === 'string' && v.length <= 32 && !(v in Object.prototype) ? v : null;
  }
  return out;
}

// A state payload as a player record, or null when it cannot place a player.
function peerPlayer(pl) {
  const id = peerId(pl && pl.id);
  const p = pl && pl.pos;
  if (!id || !p || typeof p !== 'object') return null;
  const x = finite(p.x, NaN), y = finite(p.y, NaN), z = finite(p.z, NaN);
  if (Number.isNaN(x + y + z)) return null;
  return {
    id, name: peerText(pl.name, PEER_NAME_MAX), color: peerColor(pl.color),
    pos: { x, y, z }, yaw: finite(pl.yaw, 0), cosmetics: peerCosmetics(pl.cosmetics), voice: pl.voice === true,
    level: Number.isInteger(pl.level) && pl.level > 0 ? pl.level : 1,
  };
}

function initNet() {
  if (!window.supabase) {
    console.warn('Supabase SDK not loaded — solo mode');
    toast('⚠️ Multiplayer offline (SDK failed to load)');
    return;
  }
  try {
    if (!sb) initSupabase();
    if (!sb) return;
    rt = sb.channel('radidezez:' + ROOM, {
      config: { presence: { key: state.me.id }, broadcast: { self: false } },
    });
    // Each handler is looked up when its event arrives: the page's functions are globals that a
    // test may wrap after the channel is made.
    const hear = {
      state: (pl) => onPeerState(pl), states: (pl) => onPeerStates(pl), chat: (pl) => onPeerChat(pl),
      kick: (pl) => onPeerKick(pl), friend_req: (pl) => onPeerFriendReq(pl), vote: (pl) => onPeerVote(pl),
      emote: (pl) => onPeerEmote(pl), rtc: (pl) => onPeerRtc(pl), room_rules: (pl) => takeRoomRules(pl),
      // Only a server that keeps the room rules sends it (members cannot); elsewhere anyone could.
      banned: (pl) => { if (serverVotes) showBanned(peerText(pl && pl.message, 200)); },
    };
    for (const [event, on] of Object.entries(hear)) {
      if (!Object.prototype.hasOwnProperty.call(ROOM_EVENTS, event)) throw new Error('no room event ' + event);
      rt.on('broadcast', { event }, (m) => on(m && m.payload));
    }
    rt.on('presence', { event: 'leave' }, (ev) => onPresenceLeave(ev))
      .on('presence', { event: 'join' }, (ev) => onPresenceJoin(ev))
      .on('presence', { event: 'sync' }, () => { presenceSynced = true; takeBoundName(); });
    rt.subscribe((status, err) => onChannelStatus(status, err));
    window.addEventListener('beforeunload', leaveRoom);
    whenLeavingRoom(leaveRoom);
  } catch (e) {
    console.error(e);
    toast('⚠️ Could not start multiplayer');
  }
}

// A join the server refuses because the room voted this account out says for how long.
const KEPT_OUT = /voted out of this room for (\d+) s more/;

// The server keeps a player's id for its own account a while after its connection drops, and
// refuses it to anybody else: a rejoin refused so means another connection holds this id.
const KEY_REFUSED = /presence key in use/;

async function onChannelStatus(status, err) {
  if (roomLife.signal.aborted) return;   // a channel closing after the page left for good
  const banned = status === 'CHANNEL_ERROR' ? bannedJoin(err) : null;
  if (banned) { showBanned(banned); return; }
  const keptOut = status === 'CHANNEL_ERROR' && err ? KEPT_OUT.exec(String(err.message || err)) : null;
  if (keptOut) { handleKicked(Number(keptOut[1]) * 1000); return; }
  if (status === 'SUBSCRIBED') {
    netReady = true;
    try { await rt.track({ id: state.me.id, name: state.me.name, color: state.me.color }); }
    catch (e) { /* peers still see our state and sweep us instead of a presence leave */ }
    broadcastState();
    settleSpawn();
    renewIceServers();   // at hand before voice is turned on
    toast('🌐 Connected to ' + escapeHtml(worldName(ROOM)) +
      ' — share the app so friends can join this world!');
  } else if (lanHost && (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT' || status === 'CLOSED')) {
    leaveLanHost();
  } else if (status === 'CHANNEL_ERROR' && KEY_REFUSED.test(String(err && err.message))) {
    netReady = false;
    toast('⚠️ Another connection holds your player in this room — retrying...');
  } else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') {
    toast('⚠️ Realtime connection issue — retrying...');
  }
}

// Names are the server's: a name another player of the room holds is given a number, and the
// page goes by the name its presence record carries, or its lines and states are dropped.
function takeBoundName() {
  const mine = rt.presenceState()[state.me.id];
  const meta = Array.isArray(mine) && mine.length ? mine[mine.length - 1] : null;
  const bound = meta && typeof meta.name === 'string' ? meta.name : '';
  if (!bound || bound === state.me.name) return;
  toast('🪪 ' + escapeHtml(state.me.name) + ' is taken in this room — here you are ' + escapeHtml(bound));
  state.me.name = bound;
  broadcastState();
}

function leaveRoom() {
  netReady = false;
  if (!rt) return;
  const ch = rt;
  try { Promise.resolve(ch.untrack()).catch(() => {}); } catch (e) { /* leaving anyway */ }
  try { Promise.resolve(sb.removeChannel(ch)).catch(() => {}); } catch (e) { /* leaving anyway */ }
}

// Sends one of the events a page may send; nothing while the page is not in the room.
function sendEvent(event, payload) {
  if (ROOM_EVENTS[event] !== 'member') throw new Error('no room event a page sends: ' + event);
  if (!rt || !netReady) return;
  Promise.resolve(rt.send({ type: 'broadcast', event, payload })).catch(() => {});
}

function broadcastState() {
  const me = state.me;
  sendEvent('state', {
    id: me.id, name: me.name, color: me.color,
    pos: { x: me.pos.x, y: me.pos.y, z: me.pos.z }, yaw: me.yaw,
    cosmetics: Object.assign({}, me.cosmetics), voice: voice.on, level: shownLevel,
  });
}

// Once the room's presence list is here, a state from an id nobody tracks is no player.
function inRoom(id) {
  return !presenceSynced || Object.prototype.hasOwnProperty.call(rt.presenceState(), id);
}

function onPeerState(pl) {
  if (!pl || pl.id === state.me.id || !inRoom(pl.id)) return;
  const player = peerPlayer(pl);
  if (player) upsertRemote(player);
}

// In crowded rooms the server sends the far players' states of a few milliseconds together.
function onPeerStates(pl) {
  const states = pl && Array.isArray(pl.states) ? pl.states.slice(0, REMOTE_MAX) : [];
  for (const s of states) onPeerState(s);
}

function onPeerChat(pl) {
  if (!pl || pl.id === state.me.id || isBlocked(pl.id)) return;
  const text = peerText(pl.text, PEER_TEXT_MAX);
  addChat(peerText(pl.name, PEER_NAME_MAX), text, peerColor(pl.color), pl.id);
  playSound('blip');
  const e = remoteEntry(pl.id);
  if (e) { e.data.chat = text; e.data.chatUntil = performance.now() + BUBBLE_MS; rememberLine(e, text); }
  readAloud(e, text);
}

function onPeerKick(pl) {
  if (pl && pl.target === state.me.id) handleKicked();
}

function onPeerFriendReq(pl) {
  if (pl && pl.to === state.me.name && !isBlockedName(peerText(pl.from, PEER_NAME_MAX))) loadFriends();
}

// Members the first presence list names were there before this page: only later ones arrive.
function onPresenceJoin(ev) {
  broadcastState();
  if (!presenceSynced) return;
  const joined = ev && Array.isArray(ev.newPresences) ? ev.newPresences : [];
  for (const p of joined) {
    const name = peerText(p && p.name, PEER_NAME_MAX);
    if (name && peerId(p.id) !== state.me.id) addNotice('👋 ' + name + ' joined');
  }
}

function onPresenceLeave(ev) {
  const left = ev && Array.isArray(ev.leftPresences) ? ev.leftPresences : [];
  for (const p of left) {
    const id = peerId(p && p.id);
    if (id) removeRemote(id, true);
  }
}

function upsertRemote(pl) {
  const now = performance.now();
  const e = remoteEntry(pl.id);
  if (!e) {
    if (Object.keys(remote).length >= REMOTE_MAX) return;
    const entry = remote[pl.id] = {
      data: pl, group: null, tagEl: null, bubbleEl: null, lastSeen: now, lastCos: JSON.stringify(pl.cosmetics),
      heardAt: now, gap: 0, shown: { ...pl.pos }, shownYaw: pl.yaw, from: { ...pl.pos }, fromYaw: pl.yaw,
    };
    if (drawnCount < DRAWN_MAX && !isBlocked(pl.id)) drawRemote(entry);
    refreshCounts();
    return;
  }
  const d = e.data;
  e.gap = Math.min(now - e.heardAt, STALE_MAX_MS);
  e.heardAt = now;
  e.from = { ...e.shown };
  e.fromYaw = e.shownYaw;
  d.pos = pl.pos;
  d.yaw = pl.yaw;
  d.name = pl.name;
  d.color = pl.color;
  // A near player turning voice on is called at once, not at the next check.
  if (pl.voice && !d.voice && voice.on) queueMicrotask(updateVoiceCalls);
  d.voice = pl.voice;
  // A level reached while we watch bursts over its avatar, as it does on its own page.
  if (pl.level > d.level && e.group) burstAt(e.shown);
  d.level = pl.level;
  const cos = JSON.stringify(pl.cosmetics);
  if (cos !== e.lastCos) {
    d.cosmetics = pl.cosmetics;
    if (e.group) applyCosmetics(e.group, d);
    e.lastCos = cos;
  }
  e.lastSeen = now;
}

// Gives an entry its avatar and its name tag and chat bubble.
function drawRemote(e) {
  e.group = buildAvatar(e.data);
  scene.add(e.group);
  e.tagEl = document.createElement('div');
  e.tagEl.className = 'nametag';
  e.bubbleEl = document.createElement('div');
  e.bubbleEl.className = 'bubble';
  e.bubbleEl.style.display = 'none';
  $('hud').append(e.tagEl, e.bubbleEl);
  drawnCount++;
}

function undrawRemote(e) {
  scene.remove(e.group);
  e.tagEl.remove();
  e.bubbleEl.remove();
  e.group = e.tagEl = e.bubbleEl = null;
  e.tagHtml = e.tagColor = e.tagShadow = undefined;
  drawnCount--;
}

// Draws the DRAWN_MAX players nearest to us and no others (and nobody blocked).
function refreshDrawn() {
  const ids = Object.keys(remote).filter((id) => {
    if (!isBlocked(id)) return true;
    if (remote[id].group) undrawRemote(remote[id]);
    return false;
  });
  if (ids.length > DRAWN_MAX) {
    const me = state.me.pos;
    const away = (id) => (remote[id].data.pos.x - me.x) ** 2 + (remote[id].data.pos.z - me.z) ** 2;
    const dist = new Map(ids.map((id) => [id, away(id)]));
    ids.sort((a, b) => dist.get(a) - dist.get(b));
  }
  for (const id of ids.slice(DRAWN_MAX)) if (remote[id].group) undrawRemote(remote[id]);
  for (const id of ids.slice(0, DRAWN_MAX)) if (!remote[id].group) drawRemote(remote[id]);
}

// `gone`: the player left the room (presence leave, or silent past the stale limit), which the
// chat log tells.
function removeRemote(id, gone) {
  const e = remoteEntry(id);
  if (!e) return;
  if (gone && e.data.name) addNotice(e.data.name + ' left');
  hangUp(id, false);
  if (e.group) undrawRemote(e);
  delete remote[id];
  refreshCounts();
}

function sweepStale() {
  const now = performance.now();
  for (const id of Object.keys(remote)) {
    const e = remote[id];
    if (now - e.lastSeen > Math.max(STALE_MS, STALE_GAPS * e.gap)) removeRemote(id, true);
  }
}

function refreshCounts() {
  $('pcount').textContent = String(1 + Object.keys(remote).length);
}

// Where an entry is drawn now: where its last state put it, or on the way there from where it
// was drawn when that state came, for a player heard seldom.
function glide(e, now) {
  const d = e.data;
  const k = e.gap >= GLIDE_GAP_MS ? Math.min(1, (now - e.heardAt) / e.gap) : 1;
  e.shown.x = e.from.x + (d.pos.x - e.from.x) * k;
  e.shown.y = e.from.y + (d.pos.y - e.from.y) * k;
  e.shown.z = e.from.z + (d.pos.z - e.from.z) * k;
  const turn = Math.atan2(Math.sin(d.yaw - e.fromYaw), Math.cos(d.yaw - e.fromYaw));
  e.shownYaw = k === 1 ? d.yaw : e.fromYaw + turn * k;
}

// Places, turns and poses every drawn remote avatar, `dt` seconds after the last frame.
function updateTags(dt) {
  const now = performance.now();
  for (const id in remote) {
    const e = remote[id];
    glide(e, now);
    if (!e.group) continue;
    e.group.position.set(e.shown.x, e.shown.y, e.shown.z);
    e.group.rotation.y = e.shownYaw;
    animateAvatar(e.group, id, e.shown, dt, e.data.emote, now);
    updateTag(e, now);
  }
}
