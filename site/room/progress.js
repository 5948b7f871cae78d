/* ==================== Progress: levels, and the burst of a level reached ==================== */
// The account keeps the seconds played (earn_coins credits one with each coin) and the
// achievements paid; XP is XP_PER_SECOND for every second played, so a level is what the
// account has played, and a reload brings it back. A level reached shows a toast and a burst
// over the avatar; the room sees the burst over ours through the `level` of our state.
const XP_PER_SECOND = 7;
const BURST_MS = 1600;
const BURST_SPARKS = 24;
const bursts = [];          // { group, start }
let shownLevel = 1;         // the level the page last showed

function levelOf(xp) { return Math.floor(xp / XP_PER_LEVEL) + 1; }

function takeStoredProgress(row) {
  if (Number.isInteger(row.playtime) && row.playtime >= 0) state.playtime = row.playtime;
  if (row.achievements && typeof row.achievements === 'object') {
    for (const id of Object.keys(row.achievements)) state.achievements[id] = true;
  }
  state.xp = state.playtime * XP_PER_SECOND;
  shownLevel = levelOf(state.xp);
}

// Called after the XP changed: a new level is told and burst once.
function checkLevel() {
  const level = levelOf(state.xp);
  if (level <= shownLevel) return;
  shownLevel = level;
  playSound('levelup');
  toast('⬆️ Level ' + level + '!');
  burstAt(state.me.pos);
  broadcastState();
}

// A ring of sparks that rises from a player's feet and fades.
function burstAt(pos) {
  const group = new THREE.Group();
  const material = new THREE.MeshBasicMaterial({ color: 0xffd54a, transparent: true });
  const geometry = new THREE.SphereGeometry(0.09, 6, 4);
  for (let i = 0; i < BURST_SPARKS; i++) {
    const spark = new THREE.Mesh(geometry, material);
    const a = (i / BURST_SPARKS) * Math.PI * 2;
    spark.userData.dir = new THREE.Vector3(Math.cos(a), 0.6 + (i % 3) * 0.35, Math.sin(a));
    group.add(spark);
  }
  group.position.set(pos.x, pos.y + 1, pos.z);
  scene.add(group);
  bursts.push({ group, start: performance.now() });
}

function updateBursts(now) {
  for (let i = bursts.length - 1; i >= 0; i--) {
    const b = bursts[i];
    const k = (now - b.start) / BURST_MS;
    if (k >= 1) {
      scene.remove(b.group);
      b.group.children[0].geometry.dispose();
      b.group.children[0].material.dispose();
      bursts.splice(i, 1);
      continue;
    }
    for (const spark of b.group.children) spark.position.copy(spark.userData.dir).multiplyScalar(k * 1.8);
    b.group.children[0].material.opacity = 1 - k;
  }
}
