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

// The catalog's look of item `id` when it is worn in `slot`, or null: an id that is no such
// item (a peer may send any) draws nothing.
function lookOf(id, slot) {
  const item = catalogItem(id);
  return item && item.type === slot ? item.look : null;
}

const LOOK_SHAPES = {
  box: (s) => new THREE.BoxGeometry(s[0], s[1], s[2]),
  cylinder: (s) => new THREE.CylinderGeometry(s[0], s[1], s[2], s[3]),
  cone: (s) => new THREE.ConeGeometry(s[0], s[1], s[2]),
};

// A look's parts as one geometry: the part itself when it is alone and not moved.
function lookGeometry(look) {
  const shape = (p) => LOOK_SHAPES[p.shape](p.size);
  if (look.parts.length === 1 && !look.parts[0].at) return shape(look.parts[0]);
  return mergeGeometries(look.parts.map((p) => ({
    geometry: shape(p), matrix: new THREE.Matrix4().makeTranslation(...(p.at || [0, 0, 0])),
  })), false);
}

// A hat or mount of `id` as its look describes it, placed at (x, y, z) plus the look's offset.
function lookMesh(id, slot, x, y, z) {
  const look = lookOf(id, slot);
  if (!look) return null;
  const at = look.at || [0, 0, 0];
  return placed(cosmetic(id, () => lookGeometry(look), hexToInt(look.color)), x + at[0], y + at[1], z + at[2]);
}

function buildHat(id) {
  return lookMesh(id, 'hat', 0, HAT_Y, 0);
}

function buildMount(id) {
  return lookMesh(id, 'mount', 0, 0, 0);
}

function buildCape(id) {
  const look = lookOf(id, 'cape');
  if (!look) return null;
  return placed(cosmetic('cape', () => new THREE.BoxGeometry(0.7, 0.9, 0.06), hexToInt(look.color)), 0, 0.95, -0.28);
}

function buildGlow(id) {
  const look = lookOf(id, 'glow');
  if (!look) return null;
  const light = new THREE.PointLight(hexToInt(look.light), 1.1, 5);
  light.position.y = 1.2;
  return light;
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
  if (!obj) return;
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
  if (c.glow) attach(g, 'glowLight', buildGlow(c.glow));
  if (c.wings && assetTemplates[c.wings]) attach(g, 'wingsMesh', buildWings(c.wings, assetTemplates));
  if (c.pet && assetTemplates[c.pet]) attach(g, 'petMesh', buildPet(c.pet, assetTemplates));
  dressForLook(g);
}
