/* ==================== Friends ==================== */
// Friends are kept by the server between accounts: adding a name sends a request, which the
// other player answers in their Friends panel, now or on their next visit; only acceptance
// makes both entries mutual. The room hears a `friend_req` after every change, so a present
// player's page asks the server for its list at once; what the event says is never taken.
// state.friends: [{ id, name, mutual, incoming }] as the server answers it.

function friendsKept() { return state.account && sb && state.uid; }

function friendRefusalText(message) {
  if (/no player/.test(message)) return 'Nobody plays under that name';
  if (/own name/.test(message)) return 'That is your own name';
  if (/already/.test(message)) return 'Already on your list';
  if (/full/.test(message)) return 'Your friend list is full';
  return 'Friends are not available right now';
}

// Calls a friend procedure; the list it answers becomes the page's. Null when it was refused.
async function friendCall(fn, args) {
  if (!friendsKept()) { toast('⚠️ Friends are kept by the server, which is not reachable now'); return null; }
  try {
    const { data, error } = await sb.rpc(fn, args);
    if (error) { toast(escapeHtml(friendRefusalText(error.message || ''))); return null; }
    // A request from a blocked account is not shown.
    const blocked = (f) => f.incoming && state.blocked.some((b) => b.account === f.id);
    if (Array.isArray(data)) state.friends = data.filter((f) => f && typeof f.id === 'string' && !blocked(f));
    if ($('friendsPanel').classList.contains('open')) renderFriends();
    return state.friends;
  } catch (e) {
    toast('⚠️ Friends are not available right now');
    return null;
  }
}

function friendRow(f) {
  const online = Object.values(remote).some((e) => e.data.name === f.name);
  const who = '<span class="who"><span class="dot" style="background:' + (online ? '#4caf50' : '#555') +
    '"></span><b>' + escapeHtml(f.name) + '</b>';
  const id = escapeHtml(f.id);
  if (f.incoming) {
    return '<div class="friend-row">' + who + '<span class="note">· wants to be friends</span></span>' +
      '<span><button class="mini" data-accept="' + id + '">Accept</button>' +
      '<button class="mini danger" data-decline="' + id + '">Decline</button></span></div>';
  }
  return '<div class="friend-row">' + who +
    (f.mutual ? '<span class="mutual">mutual</span>' : '<span class="note">· request sent</span>') +
    '</span><button class="mini danger" data-remove="' + id + '">Remove</button></div>';
}

function renderFriends() {
  const body = $('friendsBody');
  body.innerHTML = '<p class="panel-intro">Add a player by name: they see your request and can accept it, ' +
    'now or on their next visit. Accepted, you are <span class="mutual">mutual</span> friends (friend badge, ' +
    'friends-only chat).</p>' +
    '<div class="add-row"><input id="friendInput" class="t" maxlength="16" placeholder="Add by username...">' +
    '<button id="addFriendBtn" class="mini">Add</button></div>' +
    (state.friends.length ? '' : '<p class="empty-note">No friends yet. Add someone in your room!</p>') +
    state.friends.map(friendRow).join('');
  const input = $('friendInput');
  $('addFriendBtn').onclick = () => addFriend(input.value);
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') addFriend(input.value);
  });
  const byId = (id) => state.friends.find((f) => f.id === id);
  body.querySelectorAll('[data-remove]').forEach((btn) => {
    btn.onclick = () => removeFriend(byId(btn.dataset.remove));
  });
  body.querySelectorAll('[data-accept]').forEach((btn) => {
    btn.onclick = () => answerFriend(byId(btn.dataset.accept), true);
  });
  body.querySelectorAll('[data-decline]').forEach((btn) => {
    btn.onclick = () => answerFriend(byId(btn.dataset.decline), false);
  });
}

// Tells a present player's page that its list changed.
function tellFriend(name) {
  if (name) sendEvent('friend_req', { from: state.me.name, to: name });
}

async function addFriend(name) {
  const n = String(name == null ? '' : name).trim();
  if (!n) return;
  const list = await friendCall('add_friend', { p_name: n });
  const entry = list && list.find((f) => f.name === n && !f.incoming);
  if (!entry) return;
  tellFriend(n);
  toast(entry.mutual ? '🤝 ' + escapeHtml(n) + ' — mutual friends!'
    : 'Request sent to ' + escapeHtml(n) + ' (mutual once they accept)');
  if (state.friends.filter((f) => f.mutual).length >= 3) award('social');
}

async function answerFriend(f, accept) {
  if (!f) return;
  const list = await friendCall('answer_friend', { p_friend: f.id, p_accept: accept });
  if (!list) return;
  tellFriend(f.name);
  toast(accept ? '🤝 ' + escapeHtml(f.name) + ' — mutual friends!' : 'Declined ' + escapeHtml(f.name));
}

async function removeFriend(f) {
  if (!f) return;
  if (await friendCall('remove_friend', { p_friend: f.id })) tellFriend(f.name);
}

// The list as the server keeps it; a request or an acceptance that is new is told.
async function loadFriends() {
  const before = new Map(state.friends.map((f) => [f.id, f]));
  const list = await friendCall('friends', {});
  if (!list) return;
  for (const f of list) {
    const was = before.get(f.id);
    if (f.incoming && !was) toast('👋 ' + escapeHtml(f.name) + ' wants to be friends — open Friends (F) to accept');
    else if (f.mutual && was && !was.mutual) toast('🤝 ' + escapeHtml(f.name) + ' accepted — mutual friends!');
  }
}
