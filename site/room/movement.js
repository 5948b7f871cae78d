/* ==================== Movement and camera ==================== */

// Left Shift or the touch controls' run, while there is energy.
function sprinting() { return (!!keys.ShiftLeft || !!touchInput.run) && state.energy > 0; }

function moveSpeed() {
  if (!sprinting()) return WALK_SPEED;
  return state.owned.sprint2 ? SPRINT2_SPEED : RUN_SPEED;
}

// Sprinting while moving and flying spend energy; anything else refills it. Flight ends when
// it runs out.
function spendEnergy(moving, dt) {
  let rate = ENERGY_REFILL_PER_S;
  if (state.flying) rate = -ENERGY_FLIGHT_PER_S;
  else if (moving && sprinting()) rate = -ENERGY_SPRINT_PER_S;
  const e = state.energy + rate * dt;
  state.energy = clamp(e, 0, ENERGY_MAX);
  if (state.flying && state.energy === 0) {
    state.flying = false;
    toast('⚡ Out of energy — flight ends; walk or rest to refill');
  }
}

function clamp(v, lo, hi) {
  return Math.max(lo, Math.min(hi, v));
}

function updateMovement(dt) {
  const p = state.me.pos;
  const speed = moveSpeed();
  // Keys give whole steps, the touch stick any direction; the direction is normalised below.
  const fwd = (keys.KeyW ? 1 : 0) - (keys.KeyS ? 1 : 0) + touchInput.y;
  const strafe = (keys.KeyD ? 1 : 0) - (keys.KeyA ? 1 : 0) + touchInput.x;
  const s = Math.sin(state.me.yaw), c = Math.cos(state.me.yaw);
  let mx = fwd * s - strafe * c, mz = fwd * c + strafe * s;
  const len = Math.hypot(mx, mz);
  if (len > 0) { mx /= len; mz /= len; }
  spendEnergy(len > 0, dt);

  if (state.flying) {
    moveAcross(p, mx * speed * dt, mz * speed * dt, false);
    if (keys.Space) p.y += speed * dt;
    if (keys.KeyQ) p.y -= speed * dt;
    p.y = clamp(p.y, 0, FLY_CEILING);
    holdUnderCeiling(p, true);
  } else {
    const x0 = p.x, z0 = p.z;
    // A step the body's front has met lifts the feet before the centre is over it.
    const stepTop = moveAcross(p, mx * speed * dt, mz * speed * dt, true);
    const gh = Math.max(groundHeightAt(p.x, p.y, p.z), stepTop);
    const grounded = p.y <= gh + GROUND_SNAP;
    vel.y -= GRAVITY * dt;
    // A tap shorter than a frame still jumps: the press is kept until this step has seen it.
    if ((keys.Space || jumpPressed) && grounded) { vel.y = JUMP_SPEED; playSound('jump'); }
    p.y += vel.y * dt;
    const falling = -vel.y;
    if (p.y < gh) { p.y = gh; vel.y = 0; }
    holdUnderCeiling(p, false);
    hearMovement(dt, Math.hypot(p.x - x0, p.z - z0), p.y <= gh + GROUND_SNAP, falling);
  }
  jumpPressed = false;
  p.x = clamp(p.x, -BOUND, BOUND);
  p.z = clamp(p.z, -BOUND, BOUND);

  placeCamera(dt);
  updateLocalAvatar(dt);
}

function placeCamera(dt) {
  const p = state.me.pos;
  const cp = Math.cos(pitch);
  lookDir.set(Math.sin(state.me.yaw) * cp, Math.sin(pitch), Math.cos(state.me.yaw) * cp);
  eyePos.set(p.x, p.y + EYE, p.z);
  if (camMode === 0) {
    camera.position.copy(eyePos);
    camera.lookAt(eyePos.x + lookDir.x, eyePos.y + lookDir.y, eyePos.z + lookDir.z);
  } else {
    const side = camMode === 1 ? -CAM_DIST : CAM_DIST;
    camOffset.copy(lookDir).multiplyScalar(side);
    camOffset.y += CAM_RISE;
    const want = camOffset.length();
    camOffset.divideScalar(want);
    // Pulled in at once in front of whatever is in the way; eased back out once the way is clear.
    const clear = clearCameraDistance(eyePos, camOffset, want);
    camReach = clear < camReach ? clear : Math.min(clear, camReach + CAM_EASE * dt);
    camera.position.copy(eyePos).addScaledVector(camOffset, camReach);
    camera.lookAt(eyePos);
  }
}

function updateLocalAvatar(dt) {
  if (!localAvatar) return;
  const p = state.me.pos;
  localAvatar.visible = camMode !== 0;
  localAvatar.position.set(p.x, p.y, p.z);
  localAvatar.rotation.y = state.me.yaw;
  animateAvatar(localAvatar, state.me.id, p, dt, state.me.emote, performance.now());
  const dressKey = JSON.stringify(state.me.cosmetics) + state.me.color;
  if (dressKey !== localLastCos) {
    applyCosmetics(localAvatar, state.me);
    localLastCos = dressKey;
  }
}
