/* ==================== Vote-to-kick ==================== */
// Under the room rules (the server says so with `room_rules` when the page joins) the server
// counts the votes: a vote kick is one vote, and every page shows where each vote stands as
// the server tells it, so no page ever claims a kick that did not happen. Without them the
// vote is counted on the starter's page alone: one more vote every 700 ms until the majority,
// so every vote is won; the target's page is then told with a kick event.
const VOTE_STEP_MS = 700;
const VOTE_BANNER_MS = 1800;
const VOTE_RESULTS = ['open', 'passed', 'failed'];
let votesRunning = 0;
let bannerCloseTimer = null;
let serverVotes = false;
let voteBanMs = 0;         // how long the server keeps a voted-out account out of the room
const myVotes = {};        // by target: 'yes' or 'no', what this page said in the vote that runs
let voteShown = null;      // the vote the banner shows, as the server last told it
let voteClock = null;

function renderPlayers() {
  const body = $('playersBody');
  const me = state.me;
  body.innerHTML = sharingControl() + inviteControl() + '<p class="panel-intro">Everyone currently in <b>' +
    escapeHtml(worldName(ROOM)) + '</b>. ' +
    'Start a vote to kick disruptive players — needs a majority.</p>' +
    '<div class="player-row self"><span class="who"><b style="color:' + me.color + '">' + escapeHtml(me.name) +
    '</b> <span class="note">(you)</span></span><button class="mini ghost" disabled>—</button></div>' +
    Object.keys(remote).filter((id) => !isBlocked(id)).map((id) => {
      const d = remote[id].data;
      const muted = isMuted(d.name);
      // Reports name the account the server knows, so only players with one can be reported.
      const reportable = state.account && accountOf(id);
      return '<div class="player-row"><span class="who"><span class="dot live"></span><b' +
        (d.color ? ' style="color:' + d.color + '"' : '') + '>' + escapeHtml(d.name) +
        '</b> <span class="note">· live</span></span><span class="acts"><button class="mini' +
        (muted ? ' ghost' : '') + '" data-mute="' + escapeHtml(d.name) + '">' + (muted ? '🔈 Unmute' : '🔇 Mute') +
        '</button><button class="mini" data-friend="' +
        escapeHtml(d.name) + '">+ Friend</button><button class="mini danger" data-kick="' + escapeHtml(id) +
        '">Vote kick</button><button class="mini quiet" title="Block" aria-label="Block" data-block="' + escapeHtml(id) + '">🚫</button>' +
        (reportable ? '<button class="mini quiet" title="Report" aria-label="Report" data-report="' + escapeHtml(id) +
          '">⚑</button>' : '') +
        (lanState.sharing && !lanHost && accountOf(id)
          ? '<button class="mini danger" data-remove="' + escapeHtml(id) + '">Remove</button>' : '') +
        '</span></div>' + (reportingId === id ? reportFormHtml(id) : '');
    }).join('') + blockedListHtml();
  body.querySelectorAll('[data-kick]').forEach((btn) => { btn.onclick = () => startVote(btn.dataset.kick); });
  body.querySelectorAll('[data-block]').forEach((btn) => { btn.onclick = () => blockPlayer(btn.dataset.block); });
  body.querySelectorAll('[data-report]').forEach((btn) => { btn.onclick = () => openReport(btn.dataset.report); });
  body.querySelectorAll('[data-remove]').forEach((btn) => { btn.onclick = () => removeGuest(btn.dataset.remove); });
  body.querySelectorAll('[data-unblock]').forEach((btn) => {
    btn.onclick = () => unblockPlayer(Number(btn.dataset.unblock));
  });
  bindReportForm(body);
  body.querySelectorAll('[data-friend]').forEach((btn) => {
    btn.onclick = () => addFriend(btn.dataset.friend);
  });
  body.querySelectorAll('[data-mute]').forEach((btn) => { btn.onclick = () => toggleMute(btn.dataset.mute); });
  bindInvite();
  const share = $('lanShareBtn');
  if (share) share.onclick = () => setSharing(!lanState.sharing);
}

function startVote(id) {
  const entry = remoteEntry(id);
  if (!entry) return;
  if (serverVotes) {
    closePanels();
    castVote(id, 'yes');
    return;
  }
  const banner = $('votebanner');
  const name = escapeHtml(entry.data.name);
  let votes = 1;
  const needed = Math.max(2, Math.ceil((Object.keys(remote).length + 1) / 2));
  votesRunning += 1;
  clearTimeout(bannerCloseTimer);
  banner.classList.add('open');
  banner.innerHTML = '<span>⚖️ Vote to kick <b>' + name + '</b> — <span id="vc">' + votes + '</span>/' +
    needed + ' · <span class="voting">others voting...</span></span>';
  closePanels();
  const timer = roomInterval(() => {
    votes += 1;
    const vc = $('vc');
    if (vc) vc.textContent = String(votes);
    if (votes < needed) return;
    clearInterval(timer);
    votesRunning -= 1;
    banner.innerHTML = '<span>✅ <b>' + name + '</b> was kicked from the room.</span>';
    sendEvent('kick', { target: id });
    removeRemote(id);
    award('mod');
    // Overlapping votes share the banner: it closes after the last one is decided.
    if (votesRunning === 0) bannerCloseTimer = setTimeout(() => banner.classList.remove('open'), VOTE_BANNER_MS);
  }, VOTE_STEP_MS);
}

// Yes sends this player's one vote; No only hides the buttons, since a vote fails by time.
function castVote(target, answer) {
  myVotes[target] = answer;
  if (answer === 'yes') sendEvent('kick', { target });
  if (voteShown && voteShown.target === target) renderVoteBanner();
}

function playerName(id) {
  if (id === state.me.id) return state.me.name;
  const e = remoteEntry(id);
  return e ? e.data.name : 'a player';
}

function onPeerVote(pl) {
  if (!serverVotes || !pl) return;
  const target = peerId(pl.target);
  const result = VOTE_RESULTS.includes(pl.result) ? pl.result : null;
  if (!target || !result) return;
  const by = peerId(pl.by);
  const v = {
    target, by, result, name: playerName(target), byName: by ? playerName(by) : 'a player',
    votes: finite(pl.votes, 0), needed: finite(pl.needed, 0), endsAt: performance.now() + finite(pl.ms_left, 0),
  };
  if (result !== 'open') delete myVotes[target];
  if (result === 'passed') {
    if (target === state.me.id) return;   // the kick that follows shows the voted-out screen
    removeRemote(target);
    if (by === state.me.id) award('mod');
  }
  // A vote about or by a blocked player is not shown; one against this player always is.
  if (target !== state.me.id && (isBlocked(target) || (by && isBlocked(by)))) return;
  showVote(v);
}

function showVote(v) {
  voteShown = v;
  clearTimeout(bannerCloseTimer);
  clearInterval(voteClock);
  $('votebanner').classList.add('open');
  renderVoteBanner();
  if (v.result === 'open') {
    voteClock = setInterval(() => {
      const clock = document.querySelector('#votebanner .voteclock');
      if (clock) clock.textContent = voteSecondsLeft(v) + ' s left';
    }, 1000);
  } else {
    bannerCloseTimer = setTimeout(() => {
      if (voteShown === v) $('votebanner').classList.remove('open');
    }, VOTE_BANNER_MS);
  }
}

function voteSecondsLeft(v) {
  return Math.max(0, Math.ceil((v.endsAt - performance.now()) / 1000));
}

function renderVoteBanner() {
  const v = voteShown;
  const name = '<b>' + escapeHtml(v.name) + '</b>';
  const count = '<span id="vc">' + v.votes + '</span>/' + v.needed +
    ' · <span class="voteclock">' + voteSecondsLeft(v) + ' s left</span>';
  let html;
  if (v.result === 'passed') {
    html = '<span>✅ ' + name + ' was voted out of the room.</span>';
  } else if (v.result === 'failed') {
    html = '<span>❌ The vote to kick ' + name + ' failed.</span>';
  } else if (v.target === state.me.id) {
    html = '<span>⚖️ A vote to kick you is running — ' + count + '</span>';
  } else {
    const said = v.by === state.me.id ? 'yes' : myVotes[v.target];
    html = '<span>⚖️ <b>' + escapeHtml(v.byName) + '</b> wants ' + name + ' out — ' + count + '</span>' +
      (said ? '<span class="voting">You voted ' + said + '</span>'
        : '<button class="mini" id="voteYes">Yes</button><button class="mini ghost" id="voteNo">No</button>');
  }
  const banner = $('votebanner');
  banner.innerHTML = html;
  const yes = $('voteYes');
  if (yes) {
    yes.onclick = () => castVote(v.target, 'yes');
    $('voteNo').onclick = () => castVote(v.target, 'no');
  }
}

whenLeavingRoom(() => {
  clearInterval(voteClock);
  clearTimeout(bannerCloseTimer);
});

function takeRoomRules(pl) {
  serverVotes = true;
  voteBanMs = finite(pl && pl.ban_ms, 0);
}

// What the voted-out screen says about coming back: the server keeps the account out of this
// room for a while (`keptOutMs`), other rooms are open.
function comingBackText(keptOutMs) {
  if (!(keptOutMs > 0)) return 'You can join a room again from the join screen.';
  const at = new Date(Date.now() + keptOutMs).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  const minutes = Math.ceil(keptOutMs / 60000);
  return 'You may come back to ' + escapeHtml(worldName(ROOM)) + ' at ' + at + ' (in ' + minutes +
    (minutes === 1 ? ' minute' : ' minutes') + '); the other rooms are open now.';
}

// The room voted this player out (`keptOutMs`: how long the server keeps it out of the room).
function handleKicked(keptOutMs = voteBanMs) {
  leaveRoomForGood();
  document.body.innerHTML = '<div id="votedOut"><div class="door">🚪</div>' +
    '<h2>You were voted out of the room</h2>' +
    '<p>The room agreed to remove you. ' + comingBackText(keptOutMs) + '</p>' +
    '<button id="rejoinBtn">Choose a room</button></div>';
  $('rejoinBtn').onclick = () => location.reload();
}
