/* ==================== Sounds ==================== */
// Every sound is made here with Web Audio, from oscillators and noise: steps on grass and on
// wood, jump and landing, clicks, the purchase chime, the level-up sting, the chat blip, and
// the ambience (birds outdoors, the fire's crackle near the fire pit, the bar's murmur in the
// inn). All of it goes through one gain at the settings' `volume` times `effectsVolume`;
// nothing is made at all while that is 0.
const NOISE_S = 2;                   // the shared noise buffer, s
const STEP_M = { walk: 1.5, run: 2.1 };  // metres per step
const INN_HALF = 6.2;                // the inn's floor reaches this far from the origin on x and z
const FIRE_PIT = { x: -10, z: -8 };
const FIRE_HEARD_M = 14;             // the crackle fades out this far from the pit
const CRACKLE_RATE = 9;              // crackles a second at the pit
const BIRD_GAP_S = [1.5, 5];         // between bird calls outdoors
const MURMUR_GAIN = 0.08;
const LAND_SPEED = 6;                // m/s of falling that lands with a thump
// The tones of each sound: [frequency Hz, start s, length s, wave, gain].
const TONES = {
  jump: [[330, 0, 0.12, 'triangle', 0.25, 620]],
  click: [[1400, 0, 0.03, 'square', 0.08]],
  chime: [[880, 0, 0.35, 'sine', 0.25], [1320, 0.09, 0.35, 'sine', 0.22], [1760, 0.18, 0.5, 'sine', 0.2]],
  levelup: [[523, 0, 0.14, 'square', 0.12], [659, 0.12, 0.14, 'square', 0.12], [784, 0.24, 0.14, 'square', 0.12],
    [1047, 0.36, 0.45, 'square', 0.14]],
  blip: [[740, 0, 0.06, 'sine', 0.18], [990, 0.05, 0.06, 'sine', 0.14]],
};
// The noise bursts of each sound: [lowpass Hz, length s, gain].
const BURSTS = {
  step_grass: [1200, 0.07, 0.22],
  step_wood: [520, 0.05, 0.5],
  land: [260, 0.14, 0.6],
  crackle: [3200, 0.025, 0.35],
};
let audio = null;                    // { ctx, out, noise, murmur } once a sound was wanted
const hearing = { stepped: 0, birdIn: 2, grounded: true };

function effectsGain() {
  const s = state.settings;
  return clamp(Number(s.volume), 0, 1) * clamp(Number(s.effectsVolume), 0, 1) || 0;
}

// The page's audio, made the first time a sound is wanted and the volume is up; null when
// muted or when the browser has no Web Audio.
function audioOut() {
  const gain = effectsGain();
  if (audio) audio.out.gain.value = gain;
  if (gain === 0) return null;
  if (!audio) {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return null;
    const ctx = new Context();
    const out = ctx.createGain();
    out.connect(ctx.destination);
    const noise = ctx.createBuffer(1, Math.floor(ctx.sampleRate * NOISE_S), ctx.sampleRate);
    const samples = noise.getChannelData(0);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.random() * 2 - 1;
    audio = { ctx, out, noise, murmur: null };
    out.gain.value = gain;
  }
  if (audio.ctx.state === 'suspended') audio.ctx.resume().catch(() => {});
  return audio;
}

function playTone(a, [freq, start, length, wave, gain, slideTo]) {
  const t = a.ctx.currentTime + start;
  const osc = a.ctx.createOscillator(), env = a.ctx.createGain();
  osc.type = wave;
  osc.frequency.setValueAtTime(freq, t);
  if (slideTo) osc.frequency.exponentialRampToValueAtTime(slideTo, t + length);
  env.gain.setValueAtTime(gain, t);
  env.gain.exponentialRampToValueAtTime(0.001, t + length);
  osc.connect(env).connect(a.out);
  osc.start(t);
  osc.stop(t + length);
}

function playBurst(a, [cutoff, length, gain], level = 1) {
  const t = a.ctx.currentTime;
  const src = a.ctx.createBufferSource(), filter = a.ctx.createBiquadFilter(), env = a.ctx.createGain();
  src.buffer = a.noise;
  filter.type = 'lowpass';
  filter.frequency.value = cutoff;
  env.gain.setValueAtTime(gain * level, t);
  env.gain.exponentialRampToValueAtTime(0.001, t + length);
  src.connect(filter).connect(env).connect(a.out);
  src.start(t, Math.random() * (NOISE_S - length), length);
}

// Plays the sound `name` (a key of TONES or BURSTS) at `level` (0..1) of its own gain.
function playSound(name, level = 1) {
  const a = audioOut();
  if (!a) return;
  if (TONES[name]) TONES[name].forEach((tone) => playTone(a, tone));
  else playBurst(a, BURSTS[name], level);
}

function inInn(p) {
  return Math.abs(p.x) < INN_HALF && Math.abs(p.z) < INN_HALF;
}

// One's own steps, jumps and landings, after each movement step of `dt` s: a step every
// STEP_M of ground covered, on wood in the inn and on grass outside.
function hearMovement(dt, moved, grounded, fallSpeed) {
  if (state.flying) { hearing.grounded = false; return; }
  if (!grounded) {
    hearing.grounded = false;
    return;
  }
  if (!hearing.grounded && fallSpeed > LAND_SPEED) playSound('land');
  hearing.grounded = true;
  hearing.stepped += moved;
  const stride = moved / dt > (WALK_SPEED + RUN_SPEED) / 2 ? STEP_M.run : STEP_M.walk;
  if (hearing.stepped < stride) return;
  hearing.stepped = 0;
  playSound(inInn(state.me.pos) ? 'step_wood' : 'step_grass');
}

// The ambience where the player stands, once a frame: the murmur loops while in the inn,
// crackles come faster nearer the fire pit, birds call now and then outdoors.
function updateAmbience(dt) {
  const a = audioOut();
  if (!a) return;
  const p = state.me.pos, indoors = inInn(p);
  if (!a.murmur) a.murmur = startMurmur(a);
  a.murmur.gain.setTargetAtTime(indoors ? MURMUR_GAIN : 0, a.ctx.currentTime, 0.4);
  const fire = 1 - Math.hypot(p.x - FIRE_PIT.x, p.z - FIRE_PIT.z) / FIRE_HEARD_M;
  if (fire > 0 && Math.random() < CRACKLE_RATE * dt * fire) playSound('crackle', fire);
  if (indoors) return;
  hearing.birdIn -= dt;
  if (hearing.birdIn > 0) return;
  hearing.birdIn = BIRD_GAP_S[0] + Math.random() * (BIRD_GAP_S[1] - BIRD_GAP_S[0]);
  const pitch = 2200 + Math.random() * 1600;
  for (let k = 0; k < 2 + Math.floor(Math.random() * 3); k++) {
    playTone(a, [pitch, k * 0.11, 0.08, 'sine', 0.05, pitch * 1.35]);
  }
}

// The bar's murmur: noise through a low band, looping, silent until the player is indoors.
function startMurmur(a) {
  const src = a.ctx.createBufferSource(), band = a.ctx.createBiquadFilter(), gain = a.ctx.createGain();
  src.buffer = a.noise;
  src.loop = true;
  band.type = 'bandpass';
  band.frequency.value = 420;
  band.Q.value = 0.8;
  gain.gain.value = 0;
  src.connect(band).connect(gain).connect(a.out);
  src.start();
  return gain;
}

// Every button, slot and swatch of the page clicks.
function bindClickSounds() {
  document.addEventListener('click', (e) => {
    if (e.target.closest && e.target.closest('button, .slot, .sw')) playSound('click');
  }, true);
}
