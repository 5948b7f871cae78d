/* ==================== Join screen ==================== */

function worldName(id) {
  const w = WORLDS.find((it) => it.id === id);
  return w ? w.name : id;
}

function buildJoinScreen() {
  const sw = $('swatches');
  COLORS.forEach((col, i) => {
    const el = document.createElement('div');
    el.className = 'sw' + (i === 0 ? ' sel' : '');
    el.style.background = col;
    el.addEventListener('click', () => {
      sw.querySelectorAll('.sw').forEach((o) => o.classList.remove('sel'));
      el.classList.add('sel');
      state.me.color = col;
    });
    sw.appendChild(el);
  });
  $('worldSel').innerHTML = WORLDS.map((w) =>
    `<option value="${escapeHtml(w.id)}">${escapeHtml(w.name)}</option>`).join('');
  const linked = roomFromAddress();
  if (linked) $('worldSel').value = linked;
  $('username').addEventListener('keydown', (e) => { if (e.key === 'Enter') doJoin(); });
  $('joinBtn').addEventListener('click', () => doJoin());
  $('guestBtn').addEventListener('click', () => doJoin(true));
  showDataNotice();
}

// What the launcher did about a damaged data file, before the player plays on it.
function showDataNotice() {
  if (!DATA_RESTORED_FROM) return;
  const when = new Date(DATA_RESTORED_FROM);
  const el = $('dataNotice');
  el.textContent = DATA_RESTORED_FROM === 'none' || Number.isNaN(when.getTime())
    ? '⚠️ Your saved progress was damaged and no backup of it could be used, so it starts anew. ' +
      'The damaged file is kept in the data folder.'
    : '🛟 Your saved progress was damaged and has been restored from its backup of ' + when.toLocaleString() +
      '. What you earned after that is lost; the damaged file is kept in the data folder.';
  el.hidden = false;
}

async function doJoin(asGuest) {
  let name = asGuest ? storedName : $('username').value.trim();
  if (!name) name = storedName || 'Guest' + Math.floor(Math.random() * 9999);
  state.me.name = name;
  if ($('worldSel').value) ROOM = $('worldSel').value;
  $('roomname').textContent = worldName(ROOM);
  $('join').style.display = 'none';
  // The hidden join screen must not keep the focus: Space on its button would join again.
  if (document.activeElement) document.activeElement.blur();

  await startAccount(name, state.me.color);
  localAvatar = buildAvatar(state.me);
  localAvatar.visible = false;
  scene.add(localAvatar);
  initNet();
  broadcastState();
  // Sharing from the start (--lan): the announcement names the room the player went into.
  if (lanState.sharing) launcherCall('share?room=' + encodeURIComponent(ROOM)).catch(() => {});
  requestPointer();
  toast('Welcome, ' + escapeHtml(name) + (isTouchDevice()
    ? '! Stick to move (push far to run) · drag to look · ⤒ jump · 💬 chat'
    : '! WASD move · Space jump · Enter chat · F5 camera'));
  if (state.account) watchEarningsReports();
  setInterval(tickEconomy, 1000);
}
