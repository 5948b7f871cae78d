/* ==================== Rooms on your network ==================== */
// The launcher hears the rooms other launchers share on the local network and can share this
// one; the page asks it through its own routes, with the token it was served. What the
// launcher lists came off the network: it is checked again here before it reaches the page.
const LAN_POLL_MS = 1000;
const LAN_ROOMS_MAX = 8;  // a screenful, as the launcher lists them
const LAN_URL = /^http:\/\/[0-9.]{7,15}:[0-9]{1,5}$/;
let lanState = { canShare: false, sharing: false, rooms: [] };
let lanShown = '';      // the list as last drawn, so an unchanged list is not redrawn under the pointer
let lanHost = null;     // { host, url } while playing in another computer's room
let lanPoll = null;

async function launcherCall(route) {
  const res = await fetch('/_kd/lan/' + route, { method: 'POST', headers: { 'X-Kelto-Token': LAUNCHER_TOKEN } });
  // Refused: this page came from an earlier run of the launcher, whose token has gone with it.
  if (res.status === 403) { clearInterval(lanPoll); return false; }
  const body = await res.json();
  const rooms = Array.isArray(body.rooms) ? body.rooms : [];
  lanState = {
    canShare: body.can_share === true,
    sharing: body.sharing === true,
    rooms: rooms.slice(0, LAN_ROOMS_MAX).filter((r) => r && typeof r.url === 'string' && LAN_URL.test(r.url))
      .map((r) => ({ host: peerText(r.host, 40), players: finite(r.players, 0), room: peerText(r.room, 32), url: r.url })),
  };
  return res.ok;
}

async function pollLan() {
  const wasSharing = lanState.sharing;
  try { await launcherCall('rooms'); } catch (e) { /* the launcher has gone: nothing to list */ }
  // Voted out: the page has left the room and its screens are gone.
  if (votedOut) { clearInterval(lanPoll); return; }
  renderLanRooms();
  if (wasSharing !== lanState.sharing && $('playersPanel').classList.contains('open')) renderPlayers();
}

function renderLanRooms() {
  const box = $('lanRooms');
  if ($('join').style.display === 'none') return;
  const shown = JSON.stringify(lanState.rooms);
  if (shown === lanShown && !box.hidden) return;
  lanShown = shown;
  box.hidden = false;
  box.innerHTML = '<h3>Rooms on your network</h3>' + (lanState.rooms.length ? lanState.rooms.map((r, i) =>
    '<button class="lanroom" data-lan="' + i + '"><b>' + escapeHtml(r.host) + '</b><span class="note">' +
    (r.room ? escapeHtml(worldName(r.room)) + ' · ' : '') + r.players + (r.players === 1 ? ' player' : ' players') +
    '</span></button>').join('') : '<p class="none">No rooms shared on your network right now.</p>');
  box.querySelectorAll('[data-lan]').forEach((btn) => {
    btn.onclick = () => joinLanRoom(lanState.rooms[Number(btn.dataset.lan)]);
  });
}

// Joins the room another computer shares, with an account kept on that computer.
function joinLanRoom(room) {
  if (!room) return;
  lanHost = { host: room.host, url: room.url };
  backendUrl = room.url;
  if (WORLDS.some((w) => w.id === room.room)) $('worldSel').value = room.room;
  sb = null;
  initSupabase();
  doJoin();
}

// The host stopped sharing (or went away): its room is gone, and the player goes on here alone.
function leaveLanHost() {
  const host = lanHost;
  lanHost = null;
  leaveRoom();
  rt = null;
  try { sb.removeAllChannels(); sb.realtime.disconnect(); } catch (e) { /* already closed */ }
  for (const id of Object.keys(remote)) removeRemote(id);
  state.account = false;
  backendUrl = HOME_BACKEND;
  $('roomname').textContent = worldName(ROOM) + ' · on your own';
  toast('🔌 ' + escapeHtml(host.host) + ' stopped sharing their room — you play on here, on your own.');
}

function sharingControl() {
  if (!LAUNCHER_TOKEN || lanHost || !lanState.canShare) return '';
  return '<div class="share-row' + (lanState.sharing ? ' on' : '') + '"><span>📡 <b>Open to your network</b><br>' +
    '<span class="note">' + (lanState.sharing ? 'On — players on your local network can join this room.'
      : 'Let players on your local network join this room.') + '</span></span>' +
    '<button id="lanShareBtn" class="mini' + (lanState.sharing ? ' danger' : '') + '">' +
    (lanState.sharing ? 'Stop sharing' : 'Share') + '</button></div>';
}

async function setSharing(on) {
  let ok = false;
  try { ok = await launcherCall(on ? 'share?room=' + encodeURIComponent(ROOM) : 'stop'); } catch (e) { /* below */ }
  if (on && ok && lanState.sharing) toast('📡 Your room is open to your network');
  else if (on) toast('⚠️ Could not open your room to the network');
  else if (!lanState.sharing) toast('🔒 Your room is no longer open to your network');
  renderPlayers();
}

// The host of a shared room removes a guest for good: the launcher bans the guest's account and
// address on this computer's backend, which closes them out of the room.
async function removeGuest(id) {
  const e = remoteEntry(id);
  const account = accountOf(id);
  if (!e || !account) return;
  let ok = false;
  try { ok = await launcherCall('remove?account=' + encodeURIComponent(account)); } catch (err) { /* below */ }
  if (ok) toast('🚪 ' + escapeHtml(e.data.name) + ' was removed and cannot rejoin your room');
  else toast('⚠️ ' + escapeHtml(e.data.name) + ' could not be removed (they play on this computer, or left)');
  renderPlayers();
}

function startLanRooms() {
  if (!LAUNCHER_TOKEN) return;
  pollLan();
  lanPoll = setInterval(pollLan, LAN_POLL_MS);
}
