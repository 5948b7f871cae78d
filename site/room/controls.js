/* ==================== Controls ==================== */

function isTextField(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
}

function requestPointer() {
  const p = renderer.domElement.requestPointerLock();
  // Newer browsers return a promise that rejects when the lock is refused; the pointer stays free.
  if (p && p.catch) p.catch((err) => console.warn('pointer lock refused', err));
}

function releasePointer() {
  if (document.pointerLockElement) document.exitPointerLock();
}

const PANEL_KEYS = {
  KeyB: 'shopPanel', KeyC: 'customPanel', KeyF: 'friendsPanel', KeyP: 'playersPanel', KeyH: 'helpPanel', F1: 'helpPanel',
  KeyO: 'settingsPanel',
};

function onKeyDown(e) {
  // Typed text never drives the game (chat field, name field, friend field); judged by the
  // key's target, so the Enter that joins from the name field does not also open the chat.
  if (isTextField(e.target)) return;
  keys[e.code] = true;
  dismissTips();
  if (e.code === 'Space' && !e.repeat) pressJump();
  if (PANEL_KEYS[e.code]) {
    e.preventDefault();   // F1 is the browser's own help otherwise
    togglePanel(PANEL_KEYS[e.code]);
  } else if (e.code === 'F5' || e.code === 'KeyV') {
    e.preventDefault();
    cycleCamera();
  } else if (/^Digit[1-8]$/.test(e.code)) {
    selectSlot(Number(e.code.slice(5)));
  } else if (e.code === 'Enter' || e.code === 'NumpadEnter') {
    focusChat();
  } else if (e.code === VOICE_KEY && !e.repeat) {
    pushToTalk(true);
  }
}

function onKeyUp(e) {
  keys[e.code] = false;
  if (e.code === VOICE_KEY) pushToTalk(false);
}

// Space (or the jump button) pressed: twice quickly toggles flight for a player who owns it.
function pressJump() {
  jumpPressed = true;
  const now = performance.now();
  if (now - lastSpace < DOUBLE_SPACE_MS && state.owned.fly) toggleFly();
  lastSpace = now;
}

function turnView(dx, dy, rate) {
  state.me.yaw -= dx * rate;
  pitch = Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, pitch - dy * rate));
}

function onMouseMove(e) {
  if (!pointerLocked) return;
  const dy = state.settings.invertY ? -e.movementY : e.movementY;
  turnView(e.movementX, dy, LOOK_RATE * state.settings.sensitivity);
}

function bindControls() {
  const inRoom = { signal: roomLife.signal };
  document.addEventListener('keydown', onKeyDown, inRoom);
  document.addEventListener('keyup', onKeyUp, inRoom);
  document.addEventListener('mousemove', onMouseMove, inRoom);
  bindCanvas();
  document.addEventListener('pointerlockchange', () => {
    pointerLocked = document.pointerLockElement === renderer.domElement;
  }, inRoom);
  whenLeavingRoom(releasePointer);
}

// The canvas's own handler, again for each new renderer (a change of graphics quality).
function bindCanvas() {
  // A touch screen has no pointer to lock: a tap on the view is the start of a drag.
  renderer.domElement.addEventListener('click', () => { if (!anyPanelOpen() && !isTouchDevice()) requestPointer(); });
}

function toggleFly() {
  if (!state.owned.fly) { toast('🕊️ Buy Flight in the shop to fly!'); return; }
  if (!state.flying && state.energy <= 0) { toast('⚡ No energy to fly — rest a moment'); return; }
  state.flying = !state.flying;
  if (state.flying) {
    vel.y = 0;
    toast('🕊️ Flight ON — Space up · Q down');
  } else {
    toast('Flight OFF');
  }
}

function cycleCamera() {
  camMode = (camMode + 1) % 3;
  toast(CAMERA_TOASTS[camMode]);
}
