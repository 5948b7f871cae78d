/* ==================== Friends ==================== */
// An asymmetric list kept by display name; an entry turns mutual when the other player adds
// this one back during the visit (a friend_req on the room channel) or by the draw on adding.
let incomingReqs = new Set();

function renderFriends() {
  const body = $('friendsBody');
  const online = new Set(Object.values(remote).map((e) => e.data.name));
  body.innerHTML = '<p class="panel-intro">Add anyone to your list. If they add you back, you become ' +
    '<span class="mutual">mutual</span> friends with perks (see each other\'s rooms, friend badge).</p>' +
    '<div class="add-row"><input id="friendInput" class="t" maxlength="16" placeholder="Add by username...">' +
    '<button id="addFriendBtn" class="mini">Add</button></div>' +
    (state.friends.length ? '' : '<p class="empty-note">No friends yet. Add someone in your room!</p>') +
    state.friends.map((f, i) => '<div class="friend-row"><span class="who"><span class="dot" style="background:' +
      (online.has(f.name) ? '#4caf50' : '#555') + '"></span><b>' + escapeHtml(f.name) + '</b>' +
      (f.mutual ? '<span class="mutual">mutual</span>' : '<span class="note">· pending</span>') +
      '</span><button class="mini danger" data-remove="' + i + '">Remove</button></div>').join('');
  const input = $('friendInput');
  $('addFriendBtn').onclick = () => addFriend(input.value);
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') addFriend(input.value);
  });
  body.querySelectorAll('[data-remove]').forEach((btn) => {
    btn.onclick = () => removeFriend(Number(btn.dataset.remove));
  });
}

function removeFriend(index) {
  state.friends.splice(index, 1);
  saveFriends();
  renderFriends();
}

function addFriend(name) {
  const n = String(name == null ? '' : name).trim();
  if (!n) return;
  if (state.friends.some((f) => f.name === n)) { toast('Already on your list'); return; }
  const mutual = incomingReqs.has(n) || Math.random() < 0.35;
  state.friends.push({ name: n, mutual });
  sendEvent('friend_req', { from: state.me.name, to: n });
  saveFriends();
  toast(mutual ? '🤝 ' + escapeHtml(n) + ' — mutual friends!'
    : 'Added ' + escapeHtml(n) + ' (mutual when they add you back)');
  if (state.friends.length >= 3) award('social', '🧑🤝🧑 Social Butterfly', 15);
  renderFriends();
}

function receiveFriendRequest(from) {
  incomingReqs.add(from);
  const entry = state.friends.find((f) => f.name === from);
  if (!entry) { toast('👋 ' + escapeHtml(from) + ' added you as a friend'); return; }
  if (entry.mutual) return;
  entry.mutual = true;
  saveFriends();
  toast('🤝 ' + escapeHtml(from) + ' added you back — mutual friends!');
  renderFriends();
}
