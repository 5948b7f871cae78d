/* ==================== Settings ==================== */

const SB_URL = 'http://localhost:54321';
const SB_KEY = 'sb_publishable_keltodovi_local_default_key0001';
// Filled in by the launcher on every run: the key to its own routes (rooms on the network,
// sharing this room). Empty when another server serves the page.
const LAUNCHER_TOKEN = '';
// Filled in by the launcher when it found the player's data file damaged at start: the time
// (ISO 8601) of the backup it restored, or 'none' when it had to start afresh.
const DATA_RESTORED_FROM = '';

const COLORS = ['#6c7bff', '#ff6c8a', '#5cd6a0', '#ffd35c', '#ff9a5c', '#b06cff', '#5cc4ff', '#ff5c5c', '#8affc1', '#ffffff'];
const DEFAULT_COLOR = COLORS[0];

const WORLDS = [
  { id: 'the-tavern', name: '🍺 The Tavern' },
  { id: 'sunset-meadow', name: '🌅 Sunset Meadow' },
  { id: 'party-hall', name: '🎉 Party Hall' },
  { id: 'kelto-lobby', name: '🌐 Kelto Lobby' },
];

// Written at build time from catalog/catalog.json: the items (a cosmetic with its look), the
// slots they are worn in, the economy's refusal codes by name, a new player's coins and the
// achievements (id: { label, coins }).
const CATALOG = [];
const COSMETIC_SLOTS = [];
const REFUSALS = {};
const START_COINS = 0;
const ACHIEVEMENTS = {};
// What an avatar's group keeps each slot's attachment under (its userData).
const SLOT_ATTACHMENTS = COSMETIC_SLOTS.map((slot) => (slot === 'glow' ? 'glowLight' : slot + 'Mesh'));

// What each hotbar slot does (keys 1–8 and clicks): an emote every page of the room sees,
// placing an owned object, the camera, flight.
const HOTBAR = [
  { icon: '👋', label: 'Wave', emote: 'wave' }, { icon: '💃', label: 'Dance', emote: 'dance' },
  { icon: '🙌', label: 'Cheer', emote: 'cheer' }, { icon: '🪑', label: 'Sit', emote: 'sit' },
  { icon: '📻', label: 'Boombox', item: 'obj_boombox' }, { icon: '🏀', label: 'Hoop', item: 'obj_hoop' },
  { icon: '🎥', label: 'Camera', action: 'camera' }, { icon: '🕊️', label: 'Fly', action: 'fly' },
];

const EYE = 1.62;              // eye height above the feet, m
const MAX_DT = 0.05;           // longest frame step, s
const WALK_SPEED = 5, RUN_SPEED = 8, SPRINT2_SPEED = 12;   // m/s
const GRAVITY = 22, JUMP_SPEED = 8, GROUND_SNAP = 0.06;
const BOUND = 110;             // |x| and |z| limit, m
const FLY_CEILING = 40;
const DOUBLE_SPACE_MS = 300;
const LOOK_RATE = 0.0025;      // rad per pixel of mouse movement
const PITCH_LIMIT = 1.3;
const CAM_DIST = 4.5, CAM_RISE = 0.6;
const STEP_UP = 1.2, RAY_LIFT = 1.5, RAY_REACH = 60;
const FALLBACK_FLOOR_TOP = -0.1;
// The body: a capsule from KNEE above the feet (lower things are steps) to SIDE_TOP walking, to
// BODY_TOP rising.
const BODY_RADIUS = 0.3, KNEE = 0.85, SIDE_TOP = 1.52, BODY_TOP = 1.75;
const STEP_EPS = 0.01;         // a rise smaller than this is the same floor
const GUARD_REACH = 0.5;       // how far past a low obstacle the page looks for a drop behind it, m
const MAX_STEPS_AHEAD = 3, PUSH_PASSES = 3;
const MAX_SUBSTEP = 0.15;      // longest piece of one frame's move looked at against the walls, m
const CEILING_NORMAL = 0.5;    // a push this much downward is a ceiling's
const CAM_RADIUS = 0.25, CAM_PROBE_STEP = 0.2, CAM_MIN_DIST = 0.3;
const CAM_EASE = 3;            // m/s the camera moves back out once the way is clear
const HEIGHT_EPS = 1e-6;       // so a surface exactly STEP_UP above the feet survives float32 model rounding
// The spawn room, the bedroom upstairs: the grid of spots over its floor, the spot tried first,
// the point new players face, the floor's top and how high above it a player counts as in it.
const SPAWN_ROOM = { x0: -5.2, x1: 5.2, z0: -5.3, z1: -0.7, first: { x: -1.4, z: -4.2 }, facing: { x: 0.5, z: -2.8 },
  floor: 3.725 };
const SPAWN_ROOM_HEIGHT = 2.5;
const SPAWN_GRID = 0.9, SPAWN_GAP = 0.8;   // m
const SPAWN_SETTLE_MS = 3000, SPAWN_CHECK_MS = 150;
const XP_PER_LEVEL = 1200;
// Energy: sprinting and flying spend it, walking and standing refill it; without it a player walks.
const ENERGY_MAX = 100;
const ENERGY_SPRINT_PER_S = 20;   // five seconds of sprint
const ENERGY_FLIGHT_PER_S = 8;    // twelve and a half seconds of flight
const ENERGY_REFILL_PER_S = 12.5;
const COMPASS_PX_PER_DEG = 4;
// Marks run past 720° so headings above 322.5° still show marks on the right of the window.
const COMPASS_LAST_MARK = 765;
const MINI_SCALE = 1.4;        // minimap px per metre
const MINI_DEFAULT_DOT = '#5cc4ff';
const CAMERA_TOASTS = ['👁️ First person', '🎥 Third person (behind)', '🤳 Third person (front)'];
// The player's settings as they start; state.settings begins as a copy.
const SETTING_DEFAULTS = {
  volume: 1,              // everything the page plays, 0..1
  voiceVolume: 1,         // other players' voices in calls, 0..1, under `volume`
  effectsVolume: 1,       // the page's own sounds, 0..1, under `volume`
  tts: true,              // one's own chat lines read aloud
  sensitivity: 1,         // mouse look, times LOOK_RATE
  invertY: false,         // the mouse moved up looks down
  fov: 72,                // the camera's vertical field of view, 60..100°
  readAloud: 'near',      // other players' typed lines spoken: 'off', 'near' (READ_ALOUD_M) or 'all'
  minimapTurns: false,    // the minimap turns with the view (else +z is always down)
  quality: 'standard',    // 'low', 'standard', 'high' or 'auto'
  hudScale: 1,            // the HUD's size, 0.75..1.5
  highContrast: false,    // opaque plates and white text on the HUD
};
