/* ==================== Avatars and cosmetics ==================== */

const HAT_Y = 2.08;

// Geometries (by shape) and Lambert materials (by colour) of the built-in cosmetics, made once
// and shared by every avatar that wears them; attachments are only ever detached, never
// disposed, so sharing them is safe.
const cosmeticShapes = {};
const cosmeticMaterials = {};


function bodyColor(data) {
  return hexToInt(data.color || DEFAULT_COLOR);
}

function buildAvatar(data) {
  if (charTemplate) {
    try {
      const g = new THREE.Group();
      const model = riggedClone(charTemplate);
      model.rotation.y = 0;
      const tint = bodyColor(data);
      model.traverse((o) => {
        if (!o.isMesh || !o.material || o.material.name !== TINT_MATERIAL) return;
        o.material = o.material.clone();
        o.material.color.setHex(tint);
      });
      g.userData.model = model;
      if (coarseCharTemplate) g.add(lodOf(g, tint));
      g.add(model);
      applyCosmetics(g, data);
      return g;
    } catch (err) {
      console.warn('model avatar failed, using blocks', err);
    }
  }
  return buildBoxAvatar(data);
}

function lambert(color) {
  return new THREE.MeshLambertMaterial({ color });
}

function placed(mesh, x, y, z) {
  mesh.position.set(x, y, z);
  return mesh;
}

function box(sx, sy, sz, material, x, y, z) {
  return placed(new THREE.Mesh(new THREE.BoxGeometry(sx, sy, sz), material), x, y, z);
}

function buildBoxAvatar(data) {
  const g = new THREE.Group();
  const body = bodyColor(data);
  const eyes = new THREE.MeshBasicMaterial({ color: 0x222222 });
  g.add(box(0.8, 0.9, 0.45, lambert(body), 0, 0.95, 0));
  g.add(box(0.6, 0.6, 0.6, lambert(0xf2c9a0), 0, 1.7, 0));
  g.add(box(0.1, 0.12, 0.05, eyes, -0.14, 1.75, 0.31));
  g.add(box(0.1, 0.12, 0.05, eyes, 0.14, 1.75, 0.31));
  g.userData.legL = box(0.3, 0.6, 0.35, lambert(0x3949ab), -0.22, 0.3, 0);
  g.userData.legR = box(0.3, 0.6, 0.35, lambert(0x3949ab), 0.22, 0.3, 0);
  g.add(g.userData.legL, g.userData.legR);
  g.add(box(0.22, 0.7, 0.3, lambert(body), -0.55, 0.95, 0));
  g.add(box(0.22, 0.7, 0.3, lambert(body), 0.55, 0.95, 0));
  applyCosmetics(g, data);
  return g;
}

// A cosmetic piece: the shared geometry `shape` (made by `make` the first time) in the shared
// Lambert material of `color`.
function cosmetic(shape, make, color) {
  const geometry = cosmeticShapes[shape] || (cosmeticShapes[shape] = make());
  const material = cosmeticMaterials[color] || (cosmeticMaterials[color] = lambert(color));
  return new THREE.Mesh(geometry, material);
}

// The top hat's brim and crown, the crown's centre 0.28 above the brim's, as one geometry.
function topHatGeometry() {
  const up = new THREE.Matrix4().makeTranslation(0, 0.28, 0);
  return mergeGeometries([
    { geometry: new THREE.CylinderGeometry(0.42, 0.42, 0.06, 12), matrix: new THREE.Matrix4() },
    { geometry: new THREE.CylinderGeometry(0.26, 0.26, 0.5, 12), matrix: up },
  ], false);
}

function buildHat(id) {
  if (id === 'hat_top') return placed(cosmetic('hat_top', topHatGeometry, 0x111111), 0, HAT_Y, 0);
  if (id === 'hat_crown') {
    return placed(cosmetic('hat_crown', () => new THREE.CylinderGeometry(0.34, 0.3, 0.28, 8), 0xffd35c), 0, HAT_Y, 0);
  }
  return placed(cosmetic('hat_party', () => new THREE.ConeGeometry(0.3, 0.6, 12), 0xff6c8a), 0, HAT_Y, 0);
}

function buildCape(id) {
  const cape = cosmetic('cape', () => new THREE.BoxGeometry(0.7, 0.9, 0.06), id === 'cape_gal' ? 0x8a5cff : 0xe0466a);
  return placed(cape, 0, 0.95, -0.28);
}

function buildMount(id) {
  if (id === 'mount_skate') return placed(cosmetic(id, () => new THREE.BoxGeometry(1.4, 0.12, 0.5), 0xffb15c), 0, 0.05, 0);
  if (id === 'mount_goat') return placed(cosmetic(id, () => new THREE.BoxGeometry(0.9, 0.6, 1.4), 0xdddddd), 0, 0.3, 0);
  return placed(cosmetic('mount_car', () => new THREE.BoxGeometry(1.6, 0.6, 2.6), 0xff5c5c), 0, 0.3, 0);
}

function glowColor(id) {
  if (id === 'glow_rain') return 0xffffff;
  const item = CATALOG.find((it) => it.id === id);
  return item && /^#[0-9a-f]{6}$/i.test(item.color || '') ? hexToInt(item.color) : 0xffd35c;
}

function cloneAsset(key, x, y, z, scale, templates) {
  const m = templates[key].clone(true);
  m.position.set(x, y, z);
  m.scale.setScalar(scale);
  return m;
}

// Wings and pets from `templates`: the loaded models, or their coarse copies.
function buildWings(id, templates) {
  return cloneAsset(id, 0, 1.35, -0.30, 1.15, templates);
}

function buildPet(id, templates) {
  const pet = cloneAsset(id, 0.7, 0, 0.35, 0.9, templates);
  pet.rotation.y = -0.5;
  return pet;
}

function attach(g, slotKey, obj) {
  g.add(obj);
  g.userData[slotKey] = obj;
}

function applyCosmetics(g, data) {
  for (const k of SLOT_ATTACHMENTS) {
    if (g.userData[k]) g.remove(g.userData[k]);
    g.userData[k] = null;
  }
  const c = data.cosmetics || {};
  if (g.userData.levels) dressCoarse(g.userData.levels, c);
  if (c.hat) attach(g, 'hatMesh', buildHat(c.hat));
  if (c.cape) attach(g, 'capeMesh', buildCape(c.cape));
  if (c.mount) attach(g, 'mountMesh', buildMount(c.mount));
  if (c.glow) {
    const light = new THREE.PointLight(glowColor(c.glow), 1.1, 5);
    light.position.y = 1.2;
    attach(g, 'glowLight', light);
  }
  if (c.wings && assetTemplates[c.wings]) attach(g, 'wingsMesh', buildWings(c.wings, assetTemplates));
  if (c.pet && assetTemplates[c.pet]) attach(g, 'petMesh', buildPet(c.pet, assetTemplates));
  dressForLook(g);
}
