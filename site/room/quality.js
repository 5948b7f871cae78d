/* ==================== Graphics quality ==================== */
// `standard` is the room's own look. `low` draws fewer pixels without antialiasing and sees less
// far (camera, fog and the avatars' levels of detail); `high` draws more pixels and keeps detail
// further. `auto` starts from what the device is and steps down while frames are slow.
const QUALITY_LEVELS = {
  low: { pixelRatio: 0.5, antialias: false, far: 150, fogNear: 30, fogFar: 110, lod: 0.5 },
  standard: { pixelRatio: 1, antialias: true, far: 500, fogNear: 55, fogFar: 200, lod: 1 },
  high: { pixelRatio: 1.5, antialias: true, far: 500, fogNear: 70, fogFar: 240, lod: 1.5 },
};
const QUALITY_ORDER = ['low', 'standard', 'high'];
const MAX_PIXEL_RATIO = { low: 2, standard: 2, high: 3 };
const AUTO_SLOW_FRAME_MS = 40;     // frames slower than 25 a second, on average ...
const AUTO_WINDOW_MS = 3000;       // ... over this long, step auto down one level

let qualityShown = null;           // the level the renderer is set up for
let autoLevel = null;              // the level auto chose, once it has
const frameWatch = { since: 0, frames: 0, last: 0 };
const AUTO_PAUSE_MS = 1000;        // a longer gap is a hidden tab or a stall, not slow drawing

function autoStart() {
  const weak = (navigator.hardwareConcurrency || 4) <= 2 || (navigator.deviceMemory || 8) <= 2 ||
    matchMedia('(pointer: coarse)').matches;
  return weak ? 'low' : 'standard';
}

function qualityLevelName() {
  const q = state.settings.quality;
  if (q !== 'auto') return q;
  if (!autoLevel) autoLevel = autoStart();
  return autoLevel;
}

function qualityLevel() {
  return QUALITY_LEVELS[qualityLevelName()];
}

function makeRenderer(antialias) {
  const r = new THREE.WebGLRenderer({ antialias });
  r.outputEncoding = THREE.sRGBEncoding;
  r.toneMapping = THREE.ACESFilmicToneMapping;
  r.toneMappingExposure = 1.05;
  return r;
}

function applyQuality() {
  if (!renderer) return;
  const name = qualityLevelName();
  if (name === qualityShown) return;
  const q = QUALITY_LEVELS[name];
  // Antialiasing is fixed when a WebGL context is made: a change of it takes a new renderer.
  if (renderer.getContextAttributes().antialias !== q.antialias) {
    const old = renderer;
    renderer = makeRenderer(q.antialias);
    old.domElement.replaceWith(renderer.domElement);
    old.dispose();
    bindCanvas();
    if (isTouchDevice()) bindTouchLook();
  }
  renderer.setPixelRatio(Math.min(devicePixelRatio, MAX_PIXEL_RATIO[name]) * q.pixelRatio);
  renderer.setSize(innerWidth, innerHeight);
  camera.far = q.far;
  camera.updateProjectionMatrix();
  scene.fog.near = q.fogNear;
  scene.fog.far = q.fogFar;
  scene.traverse((o) => {
    if (o.isLOD) o.levels.forEach((l, i) => { l.distance = AVATAR_LEVELS[i].from * q.lod; });
  });
  qualityShown = name;
}

// Called every frame: under `auto`, a stretch of slow frames steps the level down.
function watchFrames(now) {
  const paused = now - frameWatch.last > AUTO_PAUSE_MS;
  frameWatch.last = now;
  if (state.settings.quality !== 'auto' || paused) { frameWatch.since = now; frameWatch.frames = 0; return; }
  frameWatch.frames++;
  if (now - frameWatch.since < AUTO_WINDOW_MS) return;
  const mean = (now - frameWatch.since) / frameWatch.frames;
  frameWatch.since = now;
  frameWatch.frames = 0;
  const at = QUALITY_ORDER.indexOf(qualityLevelName());
  if (mean > AUTO_SLOW_FRAME_MS && at > 0) {
    autoLevel = QUALITY_ORDER[at - 1];
    applyQuality();
  }
}
