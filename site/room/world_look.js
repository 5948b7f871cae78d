/* ==================== The world's look by quality ==================== */
// At every quality each drawn avatar has a soft round shadow under it (one instanced mesh for
// all). At 'high' the scene gains the rest: sun shadows cast by the avatars and the world, a
// living fire (a light that breathes and flickers, and sparks), surfaces with a grain made
// here (grass, wood, stone), a fuller wilderness (trees, rocks and flowers) and hills along the world's
// edge where the player is stopped. Anything below 'high' keeps the scene as it always was.
const BLOB_MAX = DRAWN_MAX + 1;          // every drawn remote avatar and one's own
const BLOB_RADIUS = 0.55;
const BLOB_LIFT = 0.03;                  // above the ground under the feet, m
const SHADOW_MAP_PX = 2048;
const SHADOW_REACH_M = 30;               // the sun's shadows reach this far around the player
const SUN_AWAY = new THREE.Vector3(30, 60, 20);   // where the sun stands from what it lights
const FIRE_AT = new THREE.Vector3(-10, 0.7, -8);  // the fire pit's flame
const FIRE_LIGHT = { color: 0xff8a3c, intensity: 1.6, distance: 14 };
const SPARKS = 40, SPARK_RISE = 1.6, SPARK_LIFE_S = 1.4;
const FLOWER_COLOURS = [0xffd35c, 0xff6c8a, 0xffffff, 0xb06cff];
const WILD_TREES = 120, WILD_ROCKS = 90, WILD_FLOWERS = 260, WILD_INNER_M = 24, EDGE_HILL_STEP_M = 9;
const GRAINS = {
  Grass: { base: 0xffffff, spots: 0x9fbf8a, repeat: 6 },
  WoodFloor: { base: 0xffffff, stripes: 0xb89068, repeat: 2 },
  WoodDark: { base: 0xffffff, stripes: 0xa88462, repeat: 1 },
  Bar: { base: 0xffffff, stripes: 0xa88462, repeat: 1 },
  Stool: { base: 0xffffff, stripes: 0xb89068, repeat: 1 },
  Wall: { base: 0xffffff, spots: 0xcfc6b4, repeat: 3 },
};
let worldLook = 'standard';
let blobs = null;                        // the instanced round shadows
const highLook = { parts: null, fireLight: null, sparks: null, grains: new Map() };

// The round shadows: a disc whose alpha fades to its rim, drawn before the avatars, one mesh.
function initBlobs() {
  const c = document.createElement('canvas');
  c.width = c.height = 64;
  const g = c.getContext('2d'), fade = g.createRadialGradient(32, 32, 0, 32, 32, 32);
  fade.addColorStop(0, 'rgba(0,0,0,0.45)');
  fade.addColorStop(1, 'rgba(0,0,0,0)');
  g.fillStyle = fade;
  g.fillRect(0, 0, 64, 64);
  const disc = new THREE.PlaneGeometry(BLOB_RADIUS * 2, BLOB_RADIUS * 2).rotateX(-Math.PI / 2);
  const material = new THREE.MeshBasicMaterial({ map: new THREE.CanvasTexture(c), transparent: true, depthWrite: false });
  blobs = new THREE.InstancedMesh(disc, material, BLOB_MAX);
  blobs.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
  blobs.frustumCulled = false;
  blobs.count = 0;
  scene.add(blobs);
}

// Puts a round shadow under each avatar drawn this frame, at the height its feet stand on.
function placeBlobs() {
  if (!blobs) return;
  const m = new THREE.Matrix4();
  let n = 0;
  const put = (g, groundY) => { m.makeTranslation(g.position.x, groundY + BLOB_LIFT, g.position.z); blobs.setMatrixAt(n++, m); };
  if (localAvatar && localAvatar.visible) put(localAvatar, state.flying ? -1e3 : localAvatar.position.y);
  for (const id in remote) {
    const e = remote[id];
    if (e.group && n < BLOB_MAX) put(e.group, e.group.position.y);
  }
  blobs.count = n;
  blobs.instanceMatrix.needsUpdate = true;
}

// A grain texture: white with darker spots or stripes, multiplied into a material's colour.
function grainTexture(grain) {
  const c = document.createElement('canvas');
  c.width = c.height = 128;
  const g = c.getContext('2d');
  g.fillStyle = '#' + grain.base.toString(16).padStart(6, '0');
  g.fillRect(0, 0, 128, 128);
  g.fillStyle = '#' + (grain.spots || grain.stripes).toString(16).padStart(6, '0');
  for (let i = 0; i < 220; i++) {
    g.globalAlpha = 0.15 + Math.random() * 0.35;
    if (grain.stripes) g.fillRect(0, Math.random() * 128, 128, 1 + Math.random() * 2);
    else g.fillRect(Math.random() * 128, Math.random() * 128, 2 + Math.random() * 5, 2 + Math.random() * 5);
  }
  const t = new THREE.CanvasTexture(c);
  t.wrapS = t.wrapT = THREE.RepeatWrapping;
  t.repeat.set(grain.repeat, grain.repeat);
  t.encoding = THREE.sRGBEncoding;
  return t;
}

// Trees, rocks, flowers and edge hills, each kind one instanced mesh, placed the same on every page.
function wildernessParts() {
  let seed = 7;
  const rand = () => { seed = (seed * 16807) % 2147483647; return seed / 2147483647; };
  const spot = () => {
    for (;;) {
      const x = (rand() * 2 - 1) * BOUND, z = (rand() * 2 - 1) * BOUND;
      if (Math.max(Math.abs(x), Math.abs(z)) > WILD_INNER_M) return [x, z];
    }
  };
  const m = new THREE.Matrix4(), q = new THREE.Quaternion(), s = new THREE.Vector3(), p = new THREE.Vector3();
  const instanced = (geometry, color, count, place) => {
    const mesh = new THREE.InstancedMesh(geometry, new THREE.MeshLambertMaterial({ color }), count);
    for (let i = 0; i < count; i++) { place(i); mesh.setMatrixAt(i, m.compose(p, q, s)); }
    return mesh;
  };
  const rocks = instanced(new THREE.DodecahedronGeometry(0.6), 0x8a8d90, WILD_ROCKS, () => {
    const [x, z] = spot(), k = 0.5 + rand() * 1.6;
    p.set(x, 0.15 * k, z); s.set(k, k * (0.5 + rand() * 0.4), k); q.setFromAxisAngle(THREE.Object3D.DefaultUp, rand() * 6.3);
  });
  const flowers = instanced(new THREE.ConeGeometry(0.12, 0.3, 5), 0xffffff, WILD_FLOWERS, () => {
    const [x, z] = spot();
    p.set(x, 0.15, z); s.set(1, 1, 1); q.identity();
  });
  const petal = new THREE.Color();
  for (let i = 0; i < WILD_FLOWERS; i++) flowers.setColorAt(i, petal.setHex(FLOWER_COLOURS[Math.floor(rand() * FLOWER_COLOURS.length)]));
  const trees = [];
  for (let i = 0; i < WILD_TREES; i++) trees.push([...spot(), 0.7 + rand() * 0.8]);
  const trunks = instanced(new THREE.CylinderGeometry(0.22, 0.3, 2, 6), 0x5a3d24, WILD_TREES, (i) => {
    const [x, z, k] = trees[i];
    p.set(x, k, z); s.set(k, k, k); q.identity();
  });
  const crowns = instanced(new THREE.ConeGeometry(1.6, 3.6, 7), 0x3f7a3a, WILD_TREES, (i) => {
    const [x, z, k] = trees[i];
    p.set(x, k * 3.6, z); s.set(k, k, k); q.identity();
  });
  const perSide = Math.ceil((BOUND * 2) / EDGE_HILL_STEP_M) + 1;
  const hills = instanced(new THREE.SphereGeometry(1, 10, 6), 0x557a45, perSide * 4, (i) => {
    const side = Math.floor(i / perSide), along = -BOUND + (i % perSide) * EDGE_HILL_STEP_M, out = BOUND + 7;
    const [x, z] = [[along, -out], [along, out], [-out, along], [out, along]][side];
    const r = 7 + rand() * 4;
    p.set(x, -1, z); s.set(r, 3 + rand() * 4, r); q.identity();
  });
  return [rocks, flowers, trunks, crowns, hills];
}

function sparkPoints() {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(SPARKS * 3), 3));
  const points = new THREE.Points(geometry, new THREE.PointsMaterial({
    color: 0xffb347, size: 0.09, transparent: true, opacity: 0.9, depthWrite: false, blending: THREE.AdditiveBlending,
  }));
  points.userData.ages = Array.from({ length: SPARKS }, (_, i) => (i / SPARKS) * SPARK_LIFE_S);
  points.frustumCulled = false;
  return points;
}

// Sets the scene to the look of the player's quality setting, when that changed.
function applyWorldLook() {
  const look = state.settings.quality === 'high' ? 'high' : 'standard';
  if (look === worldLook) return;
  worldLook = look;
  const high = look === 'high';
  if (high && !highLook.parts) {
    highLook.parts = wildernessParts();
    highLook.fireLight = new THREE.PointLight(FIRE_LIGHT.color, FIRE_LIGHT.intensity, FIRE_LIGHT.distance);
    highLook.fireLight.position.copy(FIRE_AT);
    highLook.sparks = sparkPoints();
    highLook.parts.push(highLook.fireLight, highLook.sparks);
    const s = sun.shadow;
    s.mapSize.set(SHADOW_MAP_PX, SHADOW_MAP_PX);
    Object.assign(s.camera, { left: -SHADOW_REACH_M, right: SHADOW_REACH_M, top: SHADOW_REACH_M, bottom: -SHADOW_REACH_M, far: 200 });
    s.camera.updateProjectionMatrix();
    s.bias = -0.0005;
    scene.add(sun.target);
  }
  for (const part of highLook.parts || []) (high ? scene.add(part) : scene.remove(part));
  renderer.shadowMap.enabled = high;
  renderer.shadowMap.type = THREE.PCFSoftShadowMap;
  sun.castShadow = high;
  dressForLook(scene);
}

// Meshes under `root` (the world, an avatar) as the current look wants them: shadows and grain.
function dressForLook(root) {
  const high = worldLook === 'high';
  root.traverse((o) => {
    if (!o.isMesh || o === blobs || o.castShadow === high) return;
    o.castShadow = o.receiveShadow = high;
    for (const m of [].concat(o.material)) grain(m, high);
  });
}

// A world material's grain on or off; the shaders are rebuilt either way (shadows change them).
function grain(material, on) {
  const kind = GRAINS[material.name];
  if (kind) {
    if (!highLook.grains.has(material.name)) highLook.grains.set(material.name, grainTexture(kind));
    material.map = on ? highLook.grains.get(material.name) : null;
  }
  material.needsUpdate = true;
}

// Once a frame at 'high': the sun's shadows follow the player, the fire breathes, sparks rise.
function updateWorldLook(dt, now) {
  placeBlobs();
  if (worldLook !== 'high') return;
  const p = state.me.pos;
  sun.target.position.set(p.x, 0, p.z);
  sun.position.copy(sun.target.position).add(SUN_AWAY);
  const t = now / 1000;
  highLook.fireLight.intensity = FIRE_LIGHT.intensity * (0.8 + 0.15 * Math.sin(t * 2.1) + 0.08 * Math.sin(t * 13.7) * Math.sin(t * 7.3));
  const pos = highLook.sparks.geometry.attributes.position, ages = highLook.sparks.userData.ages;
  for (let i = 0; i < SPARKS; i++) {
    ages[i] += dt;
    if (ages[i] > SPARK_LIFE_S) ages[i] -= SPARK_LIFE_S;
    const k = ages[i] / SPARK_LIFE_S, swirl = i * 2.4 + t * 1.5;
    pos.setXYZ(i, FIRE_AT.x + Math.cos(swirl) * 0.35 * k, FIRE_AT.y + k * SPARK_RISE * 1.5, FIRE_AT.z + Math.sin(swirl) * 0.35 * k);
  }
  pos.needsUpdate = true;
}
