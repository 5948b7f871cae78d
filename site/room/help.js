/* ==================== First minute: click to play, the help panel, the tips card ==================== */
const TIPS_SEEN = 'kd-tips-seen';

// The prompt shows whenever a joined player has a free pointer and nothing else to do.
function updateClickToPlay() {
  const show = state.me.name !== '' && !pointerLocked && !anyPanelOpen() && !isTextField(document.activeElement) &&
    !votedOut && $('tipsCard').hidden && !isTouchDevice();   // touch plays with no pointer to lock
  const el = $('clickToPlay');
  if (el.hidden === show) el.hidden = !show;
}

function showTipsOnce() {
  let seen = false;
  try { seen = localStorage.getItem(TIPS_SEEN) === '1'; } catch (e) { /* storage off: show them */ }
  if (!seen) $('tipsCard').hidden = false;
}

function dismissTips() {
  if ($('tipsCard').hidden) return;
  $('tipsCard').hidden = true;
  try { localStorage.setItem(TIPS_SEEN, '1'); } catch (e) { /* shown again next visit */ }
}

function bindFirstMinute() {
  $('clickToPlay').addEventListener('click', () => requestPointer());
  // Any click dismisses the card and still does what it does: the card lets clicks through.
  document.addEventListener('pointerdown', () => dismissTips(), true);
}
