/* ==================== Name tags, chat bubbles and object labels ==================== */

const _labelVec = new THREE.Vector3();

// The name tag's shine of a glow, or null for an id that is no glow.
function glowCss(id) {
  const look = lookOf(id, 'glow');
  return look ? look.tag : null;
}

// Labels (name tags, bubbles, object labels) are written only when they change: one that stays
// hidden or in place costs no style or layout work, so players out of sight cost nothing here.
const TAG_RANGE = 80;          // m from the camera; farther players' figures are a few pixels tall
const LABEL_MARGIN_PX = 160;   // beside or below the window by more than this, no label reaches into it
const labelAt = new WeakMap(); // label element -> the transform last written, '' while hidden

// Screen point of a label's anchor, or null when no label there can be seen: behind the camera
// or past its far plane, out of range, above the window (labels hang above their anchor) or
// too far beside or below it.
function screenPoint(x, y, z) {
  _labelVec.set(x, y, z);
  if (_labelVec.distanceToSquared(camera.position) > TAG_RANGE * TAG_RANGE) return null;
  _labelVec.project(camera);
  if (!(_labelVec.z < 1)) return null;
  const sx = (_labelVec.x * 0.5 + 0.5) * window.innerWidth, sy = (-_labelVec.y * 0.5 + 0.5) * window.innerHeight;
  if (sy < 0 || sy > window.innerHeight + LABEL_MARGIN_PX) return null;
  if (sx < -LABEL_MARGIN_PX || sx > window.innerWidth + LABEL_MARGIN_PX) return null;
  return { x: sx, y: sy };
}

function moveLabel(el, x, y) {
  const at = 'translate(' + x + 'px,' + y + 'px) translate(-50%,-100%)';
  const was = labelAt.get(el);
  if (was === at) return;
  if (!was) el.style.display = '';
  el.style.transform = at;
  labelAt.set(el, at);
}

function hideLabel(el) {
  if (labelAt.get(el) === '') return;
  el.style.display = 'none';
  labelAt.set(el, '');
}

function placeLabel(el, x, y, z) {
  const s = screenPoint(x, y, z);
  if (s) moveLabel(el, s.x, s.y);
  else hideLabel(el);
  return s;
}

function isMutualFriend(name) {
  return state.friends.some((f) => f.name === name && f.mutual);
}

function tagHtml(d) {
  return escapeHtml(d.name) + (isMutualFriend(d.name) ? '<span class="badge">friend</span>' : '');
}

function updateTag(e, now) {
  const d = e.data;
  const s = placeLabel(e.tagEl, e.shown.x, e.shown.y + 2.35, e.shown.z);
  if (!s) { hideLabel(e.bubbleEl); return; }
  const html = (e.speaking ? '<span class="speaking">🔊</span>' : '') + tagHtml(d);
  if (e.tagHtml !== html) { e.tagEl.innerHTML = html; e.tagHtml = html; }
  const shine = d.cosmetics ? glowCss(d.cosmetics.glow) : null;
  const shadow = shine ? '0 0 10px ' + shine + ',0 1px 3px #000' : '0 1px 3px #000, 0 0 6px #000';
  // Style writes only on change: thirty tags a frame add up.
  if (e.tagColor !== d.color) { e.tagEl.style.color = d.color || ''; e.tagColor = d.color; }
  if (e.tagShadow !== shadow) { e.tagEl.style.textShadow = shadow; e.tagShadow = shadow; }
  if (now < (d.chatUntil || 0)) {
    if (e.bubbleEl.textContent !== d.chat) e.bubbleEl.textContent = d.chat;
    moveLabel(e.bubbleEl, s.x, s.y - 24);
  } else {
    hideLabel(e.bubbleEl);
  }
}
