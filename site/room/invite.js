/* ==================== Links to a room ==================== */
// `?room=<id>` on the page's address picks that room on the join screen, so a link a player
// sends opens the room they are in. Only the ids of WORLDS count; anything else is ignored.

function roomFromAddress() {
  const asked = new URLSearchParams(location.search).get('room');
  return WORLDS.some((w) => w.id === asked) ? asked : null;
}

// This page's own address with the room the player is in.
function inviteLink() {
  const url = new URL(location.pathname, location.origin);
  url.searchParams.set('room', ROOM);
  return url.href;
}

function inviteControl() {
  return '<div class="share-row invite-row"><span>🔗 <b>Invite a friend</b><br><span class="note" id="inviteText">' +
    escapeHtml(inviteLink()) + '</span></span><button id="inviteBtn" class="mini">Copy invite link</button></div>';
}

// Said copied only once the clipboard has it; where the browser refuses (a page that is not a
// secure context has no clipboard), the link is selected for the player to copy.
async function copyInvite() {
  const link = inviteLink();
  try {
    await navigator.clipboard.writeText(link);
    toast('🔗 Invite link copied');
  } catch (e) {
    getSelection().selectAllChildren($('inviteText'));
    toast('🔗 Copy the selected link to invite a friend');
  }
}

function bindInvite() {
  const btn = $('inviteBtn');
  if (btn) btn.onclick = copyInvite;
}
