/* ==================== UI plumbing: toasts, panels, escaping ==================== */

const PANELS = ['shopPanel', 'customPanel', 'friendsPanel', 'playersPanel', 'helpPanel', 'settingsPanel'];

function toast(html) {
  const el = document.createElement('div');
  el.className = 'toast';
  el.innerHTML = html;
  $('toasts').appendChild(el);
  setTimeout(() => {
    el.style.transition = 'opacity .4s';
    el.style.opacity = '0';
    setTimeout(() => el.remove(), 400);
  }, 2600);
}

function anyPanelOpen() {
  return PANELS.some((id) => $(id).classList.contains('open'));
}

function closePanels() {
  PANELS.forEach((p) => $(p).classList.remove('open'));
}

function togglePanel(id, forceClose) {
  const open = !forceClose && !$(id).classList.contains('open');
  closePanels();
  if (!open) return;
  $(id).classList.add('open');
  releasePointer();
  renderPanelBody(id);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(s) {
  if (s === undefined || s === null || s === '') return '';
  return String(s).replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}

function bindUI() {
  const toolbar = [
    ['btnShop', () => togglePanel('shopPanel')],
    ['btnCustom', () => togglePanel('customPanel')],
    ['btnFriends', () => togglePanel('friendsPanel')],
    ['btnPlayers', () => togglePanel('playersPanel')],
    ['btnFly', () => toggleFly()],
    ['btnHelp', () => togglePanel('helpPanel')],
    ['btnSettings', () => togglePanel('settingsPanel')],
    ['voiceBtn', () => toggleVoice()],
  ];
  for (const [id, act] of toolbar) {
    const b = $(id);
    b.addEventListener('click', act);
    // A clicked button must not keep the focus, or the next Space (jump) would click it again.
    b.addEventListener('mousedown', (e) => e.preventDefault());
  }
  document.querySelectorAll('[data-close]').forEach((b) =>
    b.addEventListener('click', () => togglePanel(b.closest('.panel').id, true)));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closePanels();
  }, { signal: roomLife.signal });
}
