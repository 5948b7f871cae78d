/* ==================== Join screen ==================== */

function worldName(id) {
  const w = WORLDS.find((it) => it.id === id);
  return w ? w.name : id;
}

const LAST_VISIT = 'kd-last-visit';   // local mode: the name and colour of the last join
let colorPicked = false;               // the player chose a swatch (or it shows their stored colour)

// Selects the swatch of `col` (a colour outside the palette is still the player's colour).
function pickColor(col, byPlayer) {
  state.me.color = col;
  if (byPlayer) colorPicked = true;
  $('swatches').querySelectorAll('.sw').forEach((o) => o.classList.toggle('sel', o.dataset.color === col.toLowerCase()));
}

function prefillLastVisit() {
  let last = null;
  try { last = JSON.parse(localStorage.getItem(LAST_VISIT) || 'null'); } catch (e) { /* none kept */ }
  if (!last || typeof last !== 'object') return;
  if (typeof last.name === 'string' && !$('username').value) $('username').value = last.name.slice(0, 16);
  const col = peerColor(last.color);
  if (col) { pickColor(col, false); colorPicked = true; }
}

function keepLastVisit() {
  try { localStorage.setItem(LAST_VISIT, JSON.stringify({ name: $('username').value.trim(), color: state.me.color })); }
  catch (e) { /* not kept */ }
}

function buildJoinScreen() {
  const sw = $('swatches');
  COLORS.forEach((col, i) => {
    const el = document.createElement('div');
    el.className = 'sw' + (i === 0 ? ' sel' : '');
    el.style.background = col;
    el.dataset.color = col.toLowerCase();
    el.addEventListener('click', () => pickColor(col, true));
    sw.appendChild(el);
  });
  prefillLastVisit();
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

  const account = await startAccount(name, state.me.color);
  if (!account) keepLastVisit();
  spawnPlayer();
  localAvatar = buildAvatar(state.me);
  localAvatar.visible = false;
  scene.add(localAvatar);
  initNet();
  broadcastState();
  // Sharing from the start (--lan): the announcement names the room the player went into.
  if (lanState.sharing) launcherCall('share?room=' + encodeURIComponent(ROOM)).catch(() => {});
  requestPointer();
  showTipsOnce();
  toast('Welcome, ' + escapeHtml(name) + (isTouchDevice()
    ? '! Stick to move (push far to run) · drag to look · ⤒ jump · 💬 chat'
    : '! WASD move · Space jump · Enter chat · F5 camera'));
  if (state.account) watchEarningsReports();
  roomInterval(tickEconomy, 1000);
}
