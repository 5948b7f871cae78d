/* ==================== Page-wide records ==================== */

const state = {
  me: {
    id: 'p_' + Math.random().toString(36).slice(2, 8),
    name: '',
    color: DEFAULT_COLOR,
    pos: { x: -1.4, y: 3.8, z: -4.2 },
    yaw: 0,
    cosmetics: Object.fromEntries(COSMETIC_SLOTS.map((slot) => [slot, null])),
  },
  coins: START_COINS,
  gems: 0,
  xp: 0,
  uid: null,
  account: false,
  settings: { ...SETTING_DEFAULTS },
  owned: { fly: false },
  equipped: {},
  friends: [],
  blocked: [],     // { account, name }, or { id, name } for a player without an account
  playtime: 0,
  flying: false,
  energy: ENERGY_MAX,
  achievements: {},
};
const remote = {};
let ROOM = 'the-tavern';

// movement and camera
const keys = {};
const vel = { x: 0, y: 0, z: 0 };
let pitch = 0;
let camMode = 0;
let localAvatar = null;
let pointerLocked = false;
let lastSpace = 0;
let jumpPressed = false;  // Space or the jump button went down since the last movement step
let localLastCos = '';

// scene
let scene, camera, renderer, clock, sun;
let lastBroadcast = 0;           // page time of the frame loop's last state send attempt

// world and ground query
const worldColliders = [];
const groundRay = new THREE.Raycaster();
const DOWN = new THREE.Vector3(0, -1, 0);
const rayOrigin = new THREE.Vector3();
const rayHits = [];

// avatar templates
let charTemplate = null;
const assetTemplates = {};
let coarseCharTemplate = null;   // the character made coarse by the page (levels of detail)
const coarseAssetTemplates = {}; // the same for each cosmetic model, by asset key

// HUD
let hotSel = 1;
let _hudFrame = 0;

// scratch vectors for the camera
const lookDir = new THREE.Vector3();
const eyePos = new THREE.Vector3();
const camOffset = new THREE.Vector3();   // unit direction from the head to the third-person camera
let camReach = Math.hypot(CAM_DIST, CAM_RISE);   // how far the camera stands from the head now, m

const $ = (id) => document.getElementById(id);

// The page's time in the room. Leaving it for good (voted out, banned) is one teardown: each section
// hands over here how to stop what it started (its timers, listeners, requests and calls),
// and `leaveRoomForGood` runs them all, so nothing keeps running against screens that are gone.
const roomLife = new AbortController();
let votedOut = false;            // left the room for good (voted out or banned): its last screen is all there is

function whenLeavingRoom(stop) {
  roomLife.signal.addEventListener('abort', stop, { once: true });
}

function roomInterval(fn, ms) {
  const id = setInterval(fn, ms);
  whenLeavingRoom(() => clearInterval(id));
  return id;
}

function leaveRoomForGood() {
  votedOut = true;
  roomLife.abort();
}
