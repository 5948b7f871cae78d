/* ==================== Touch controls ==================== */
// On a touch screen there are no keys to hold and no pointer to lock: a thumb stick moves
// (pushed far it runs), a drag anywhere else on the 3D view turns it, and buttons stand in for
// Space, F5, Enter and T. They set the same inputs the keys do, so movement has one path.

const TOUCH_STICK_RADIUS = 48;     // px the knob travels from the stick's centre
const TOUCH_RUN_PUSH = 0.85;       // share of the radius past which the player runs
const TOUCH_LOOK_RATE = 0.005;     // rad per pixel dragged on the view

// Where the stick points (x right, y forward, each -1..1) and whether it is pushed far.
const touchInput = { x: 0, y: 0, run: false };

function isTouchDevice() {
  return navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches;
}

// The stick follows one finger; released, it springs back and the player stops.
function bindTouchStick() {
  const stick = $('touchStick');
  const knob = stick.querySelector('.knob');
  let finger = null;
  const follow = (e) => {
    const box = stick.getBoundingClientRect();
    let dx = e.clientX - (box.left + box.width / 2), dy = e.clientY - (box.top + box.height / 2);
    const dist = Math.hypot(dx, dy);
    if (dist > TOUCH_STICK_RADIUS) { dx *= TOUCH_STICK_RADIUS / dist; dy *= TOUCH_STICK_RADIUS / dist; }
    touchInput.x = dx / TOUCH_STICK_RADIUS;
    touchInput.y = -dy / TOUCH_STICK_RADIUS;
    touchInput.run = dist >= TOUCH_STICK_RADIUS * TOUCH_RUN_PUSH;
    knob.style.transform = `translate(${dx}px, ${dy}px)`;
  };
  const release = (e) => {
    if (e.pointerId !== finger) return;
    finger = null;
    Object.assign(touchInput, { x: 0, y: 0, run: false });
    knob.style.transform = '';
  };
  stick.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    finger = e.pointerId;
    stick.setPointerCapture(e.pointerId);
    follow(e);
  });
  stick.addEventListener('pointermove', (e) => { if (e.pointerId === finger) follow(e); });
  stick.addEventListener('pointerup', release);
  stick.addEventListener('pointercancel', release);
}

// A drag on the view turns it, like the mouse does under pointer lock.
function bindTouchLook() {
  const view = renderer.domElement;
  let finger = null, lastX = 0, lastY = 0;
  view.addEventListener('pointerdown', (e) => {
    if (e.pointerType === 'mouse' || finger !== null) return;
    finger = e.pointerId;
    lastX = e.clientX;
    lastY = e.clientY;
    view.setPointerCapture(e.pointerId);
  });
  view.addEventListener('pointermove', (e) => {
    if (e.pointerId !== finger) return;
    turnView(e.clientX - lastX, e.clientY - lastY, TOUCH_LOOK_RATE);
    lastX = e.clientX;
    lastY = e.clientY;
  });
  const release = (e) => { if (e.pointerId === finger) finger = null; };
  view.addEventListener('pointerup', release);
  view.addEventListener('pointercancel', release);
}

// A button held like a key: pressed while a finger is on it.
function bindHeld(id, down, up) {
  const btn = $(id);
  btn.addEventListener('pointerdown', (e) => { e.preventDefault(); btn.setPointerCapture(e.pointerId); down(); });
  btn.addEventListener('pointerup', up);
  btn.addEventListener('pointercancel', up);
}

function bindTouchControls() {
  if (!isTouchDevice()) return;
  document.body.classList.add('touch');
  bindTouchStick();
  bindTouchLook();
  bindHeld('touchJump', () => { keys.Space = true; pressJump(); }, () => { keys.Space = false; });
  bindHeld('touchTalk', () => pushToTalk(true), () => pushToTalk(false));
  $('touchCam').addEventListener('click', cycleCamera);
  $('touchChat').addEventListener('click', focusChat);
}
