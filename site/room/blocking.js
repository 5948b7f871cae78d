/* ==================== Blocking, reporting and bans ==================== */
// A blocked player is gone from this page: no avatar, name tag, bubble or chat line, no voice
// call, no friend request, no vote about or by them shown. The block is kept in the account's
// settings by account id (a name can change); a player without an account is blocked by their
// room id, for this visit. The blocked player is not told: nothing is sent. A report goes to the
// server with that player's last chat lines this page saw; the server's operator reads it.
const REPORT_REASONS = [
  { id: 'harassment', label: 'Harassment or bullying' }, { id: 'hate', label: 'Hate or slurs' },
  { id: 'spam', label: 'Spam or flooding' }, { id: 'cheating', label: 'Cheating' },
  { id: 'name', label: 'Offensive name' }, { id: 'other', label: 'Something else' },
];
const REPORT_LINES_MAX = 10;   // the reported player's last lines sent with a report
const REPORT_TEXT_MAX = 300;
const BLOCKED_MAX = 200;
let reportingId = null;        // the player whose report form the Players panel shows

// The account behind a player in the room, as the server stamps it on their presence record.
function accountOf(id) {
  if (!rt || typeof rt.presenceState !== 'function') return null;
  const metas = rt.presenceState()[id];
  const account = Array.isArray(metas) && metas[0] ? metas[0].account : null;
  return typeof account === 'string' && account ? account : null;
}

function blockedEntry(id) {
  const account = accountOf(id);
  return state.blocked.find((b) => (account && b.account === account) || (!b.account && b.id === id)) || null;
}

function isBlocked(id) {
  return state.blocked.length > 0 && !!blockedEntry(id);
}

// A friend request names its sender by name only: it is dropped when a blocked player in the
// room goes by that name.
function isBlockedName(name) {
  return Object.keys(remote).some((id) => remote[id].data.name === name && isBlocked(id));
}

function takeStoredBlocks(settings) {
  if (!Array.isArray(settings.blocked)) return;
  state.blocked = settings.blocked
    .filter((b) => b && typeof b.account === 'string' && b.account && typeof b.name === 'string')
    .slice(0, BLOCKED_MAX)
    .map((b) => ({ account: b.account, name: peerText(b.name, PEER_NAME_MAX) }));
}

function saveBlocks() {
  if (!state.account || !sb || !state.uid) return;
  const kept = state.blocked.filter((b) => b.account).map((b) => ({ account: b.account, name: b.name }));
  state.settings = Object.assign({}, state.settings, { blocked: kept });
  sendQuietly(sb.from('profiles').update({ settings: state.settings }).eq('id', state.uid));
}

function blockPlayer(id) {
  const e = remoteEntry(id);
  if (!e || isBlocked(id) || state.blocked.length >= BLOCKED_MAX) return;
  const account = accountOf(id);
  state.blocked.push(account ? { account, name: e.data.name } : { id, name: e.data.name });
  saveBlocks();
  hangUp(id, true);
  if (e.group) undrawRemote(e);
  e.data.chat = '';
  renderChat();
  if (voteShown && voteShown.target !== state.me.id && (voteShown.target === id || voteShown.by === id)) {
    $('votebanner').classList.remove('open');
  }
  toast('🚫 ' + escapeHtml(e.data.name) + ' is blocked — you will not see or hear them');
  renderPlayers();
}

function unblockPlayer(index) {
  const b = state.blocked[index];
  if (!b) return;
  state.blocked.splice(index, 1);
  saveBlocks();
  refreshDrawn();
  renderChat();
  toast('✅ ' + escapeHtml(b.name) + ' is unblocked');
  renderPlayers();
}

// The Players panel's "Blocked" list.
function blockedListHtml() {
  if (!state.blocked.length) return '';
  return '<h3 class="panel-sub">Blocked</h3>' + state.blocked.map((b, i) =>
    '<div class="player-row"><span class="who"><b>' + escapeHtml(b.name) + '</b></span><span class="acts">' +
    '<button class="mini" data-unblock="' + i + '">Unblock</button></span></div>').join('');
}

// Keeps a player's last lines, for a report.
function rememberLine(e, text) {
  e.lines = e.lines || [];
  e.lines.push(e.data.name + ': ' + text);
  if (e.lines.length > REPORT_LINES_MAX) e.lines.shift();
}

function reportFormHtml(id) {
  return '<div class="report-form" data-report-form="' + escapeHtml(id) + '">' +
    '<select class="t" id="reportReason">' + REPORT_REASONS.map((r) =>
      '<option value="' + r.id + '">' + escapeHtml(r.label) + '</option>').join('') + '</select>' +
    '<input class="t" id="reportText" maxlength="' + REPORT_TEXT_MAX + '" placeholder="What happened? (optional)">' +
    '<span class="acts"><button class="mini danger" id="reportSend">Send report</button>' +
    '<button class="mini quiet" id="reportCancel">Cancel</button></span></div>';
}

function bindReportForm(body) {
  const send = body.querySelector('#reportSend');
  if (!send) return;
  send.onclick = () => sendReport(reportingId, $('reportReason').value, $('reportText').value);
  body.querySelector('#reportCancel').onclick = () => { reportingId = null; renderPlayers(); };
}

function openReport(id) {
  reportingId = id;
  renderPlayers();
}

async function sendReport(id, reason, text) {
  const e = remoteEntry(id);
  const account = accountOf(id);
  reportingId = null;
  renderPlayers();
  if (!e || !account || !state.account || !sb) return;
  const { error } = await sb.rpc('report_player', {
    p_reported: account, p_reason: reason, p_text: String(text || '').slice(0, REPORT_TEXT_MAX),
    p_lines: (e.lines || []).slice(-REPORT_LINES_MAX), p_room: ROOM,
  });
  if (error && noteBanned(error)) return;
  if (!error) toast('🛡️ Thanks — your report about ' + escapeHtml(e.data.name) + ' was sent to the moderators');
  else if (error.code === 'over_request_rate_limit') toast('⚠️ Too many reports for now — try again later');
  else toast('⚠️ The report could not be sent');
}

// A refusal because this player or address is banned from the server: the page says so and
// leaves the room. True when `error` was one.
function noteBanned(error) {
  const banned = error && (error.code === 'banned' || /^You are banned from this server\b/.test(error.message || ''));
  if (banned) showBanned(String(error.message || 'You are banned from this server.'));
  return banned;
}

// A join the server refused says why in its error, as JSON text.
function bannedJoin(err) {
  let text = err && err.message;
  try { text = JSON.parse(text); } catch (e) { /* plain text */ }
  return typeof text === 'string' && /^You are banned from this server\b/.test(text) ? text : null;
}

function showBanned(message) {
  if (votedOut) return;
  votedOut = true;
  releasePointer();
  document.body.innerHTML = '<div id="bannedScreen"><div class="door">⛔</div>' +
    '<h2>You cannot play on this server</h2><p>' + escapeHtml(message) + '</p></div>';
  leaveRoom();
  voiceOff();
}
