/* ==================== Limb animation ==================== */
// Avatars walk, run, sway, jump and play emotes by turning their limbs about their joints: the
// limb bones of a model avatar (every level of detail moves on them) or the legs of a block
// figure. Each avatar keeps its own gait, in a phase of its own (from its id), paced by how
// fast it is drawn moving; nothing here is sent, so every page animates what it draws.
const STRIDE_PER_M = 1.8;          // gait phase, radians per metre covered
const WALK_SWING = 0.55;           // leg swing at walking pace, rad
const RUN_SWING = 0.9;             // at running pace
const ARM_SHARE = 0.8;             // arms swing this share of the legs' angle, against them
const SPEED_EASE_S = 0.2;          // time constant of the speed and climb estimates
const POSE_EASE_S = 0.12;          // of the swing's size and the jump and emote poses
const STILL_SPEED = 0.3;           // m/s under which an avatar stands
const AIR_CLIMB = 1.5;             // m/s up or down that reads as a jump or a fall
const SWAY_RATE = 1.4;             // rad/s of the idle sway of the whole figure
const SWAY_TILT = 0.025;           // rad
const EMOTE_MS = 3000;             // how long an emote plays
const LIMB_SNAP = 1e-3;            // a swing or weight this close to its target is the target

// Poses by name, each the limbs' angles at time t (s) into it: x swings forward and back
// (negative lifts an arm forward), z out to the side.
const JUMP_POSE = { armL: -2.6, armR: -2.6, legL: -0.6, legR: 0.3, armLz: 0, armRz: 0 };
const EMOTE_POSES = {
  dance: (t) => {
    const s = Math.sin(t * 8);
    return { armL: -2.4 + 0.5 * s, armR: -2.4 - 0.5 * s, legL: 0.35 * s, legR: -0.35 * s, armLz: 0, armRz: 0 };
  },
  wave: (t) => ({ armL: 0, armR: -2.7, legL: 0, legR: 0, armLz: 0, armRz: 0.35 * Math.sin(t * 9) }),
  cheer: (t) => ({ armL: -2.9, armR: -2.9, legL: 0, legR: 0, armLz: -0.3 * Math.abs(Math.sin(t * 10)), armRz: 0.3 * Math.abs(Math.sin(t * 10)) }),
  sit: () => ({ armL: -0.4, armR: -0.4, legL: -1.5, legR: -1.5, armLz: 0, armRz: 0 }),
  hug: () => ({ armL: -1.4, armR: -1.4, legL: 0, legR: 0, armLz: -0.5, armRz: 0.5 }),
  poke: (t) => ({ armL: 0, armR: -1.5 + 0.2 * Math.sin(t * 14), legL: 0, legR: 0, armLz: 0, armRz: 0 }),
};
const LIMB_KEYS = ['armL', 'armR', 'legL', 'legR', 'armLz', 'armRz'];

// A phase in [0, 2π) from an id, so two avatars that walk together do not swing alike.
function gaitPhase(id) {
  let h = 2166136261;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 16777619);
  // Mixed, so ids that differ in their last letter only land far apart.
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  h ^= h >>> 16;
  return ((h >>> 0) % 62832) / 10000;
}

// The limbs of an avatar built by buildAvatar: bones of a model, legs of a block figure.
function avatarRig(g) {
  const u = g.userData;
  if (u.rig !== undefined) return u.rig;
  const limbs = u.model ? limbsOf(u.model) : null;
  u.rig = limbs
    ? { root: limbs.root, armL: limbs.bones[1], armR: limbs.bones[2], legL: limbs.bones[3], legR: limbs.bones[4] }
    : { root: null, armL: null, armR: null, legL: u.legL || null, legR: u.legR || null };
  return u.rig;
}

function newGait(id, p) {
  const phase = gaitPhase(String(id));
  return {
    phase, sway: phase * 1.7, x: p.x, y: p.y, z: p.z, speed: 0, climb: 0, swing: 0, air: 0, act: 0,
    pose: { armL: 0, armR: 0, legL: 0, legR: 0, armLz: 0, armRz: 0 },
  };
}

function eased(value, target, k) {
  const next = value + (target - value) * k;
  return Math.abs(target - next) < LIMB_SNAP ? target : next;
}

// The emote `emote` ({ name, at }) still playing at `now`, as a pose, or null.
function emotePose(emote, now) {
  if (!emote || typeof emote.name !== 'string' || !Object.prototype.hasOwnProperty.call(EMOTE_POSES, emote.name)) return null;
  const into = now - emote.at;
  return into >= 0 && into < EMOTE_MS ? EMOTE_POSES[emote.name](into / 1000) : null;
}

// Follows avatar `g` (of player `id`), drawn at `p` `dt` seconds after it was last posed, and
// poses it; `now` (page time, ms) times its emote.
function animateAvatar(g, id, p, dt, emote, now) {
  const u = g.userData;
  const gait = u.gait || (u.gait = newGait(id, p));
  if (!(dt > 0)) return;
  const k = 1 - Math.exp(-dt / SPEED_EASE_S), kp = 1 - Math.exp(-dt / POSE_EASE_S);
  gait.speed += (Math.hypot(p.x - gait.x, p.z - gait.z) / dt - gait.speed) * k;
  gait.climb += ((p.y - gait.y) / dt - gait.climb) * k;
  gait.x = p.x; gait.y = p.y; gait.z = p.z;
  const moving = gait.speed >= STILL_SPEED;
  const run = clamp((gait.speed - WALK_SPEED) / (RUN_SPEED - WALK_SPEED), 0, 1);
  gait.swing = eased(gait.swing, moving ? WALK_SWING + (RUN_SWING - WALK_SWING) * run : 0, kp);
  if (moving) gait.phase = (gait.phase + gait.speed * dt * STRIDE_PER_M) % (Math.PI * 2);
  gait.air = eased(gait.air, Math.abs(gait.climb) > AIR_CLIMB ? 1 : 0, kp);
  const playing = emotePose(emote, now);
  gait.act = eased(gait.act, playing ? 1 : 0, kp);
  if (playing) gait.last = playing;
  const s = Math.sin(gait.phase) * gait.swing;
  const walk = { armL: -s * ARM_SHARE, armR: s * ARM_SHARE, legL: s, legR: -s, armLz: 0, armRz: 0 };
  const act = gait.last || walk;
  for (const key of LIMB_KEYS) {
    const stride = walk[key] + (JUMP_POSE[key] - walk[key]) * gait.air;
    gait.pose[key] = stride + (act[key] - stride) * gait.act;
  }
  if (gait.act === 0) gait.last = null;
  gait.sway += dt * SWAY_RATE;
  poseRig(avatarRig(g), gait);
}

function poseRig(rig, gait) {
  const pose = gait.pose;
  if (rig.root) rig.root.rotation.z = Math.sin(gait.sway) * SWAY_TILT * (1 - gait.swing / RUN_SWING);
  if (rig.armL) rig.armL.rotation.set(pose.armL, 0, -pose.armLz);
  if (rig.armR) rig.armR.rotation.set(pose.armR, 0, pose.armRz);
  if (rig.legL) rig.legL.rotation.x = pose.legL;
  if (rig.legR) rig.legR.rotation.x = pose.legR;
}
