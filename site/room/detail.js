/* ==================== Levels of detail ==================== */

// Levels of detail, nearest first. Wings and pets are the dense models (thousands of triangles
// in a hand's breadth), so past LOD_DETAIL_M they are drawn from coarse copies, every piece a
// plain box or a low ellipsoid fitted to its bounds; past LOD_MID_M the character is too (its
// rounded corners are under a pixel there); past LOD_FAR_M wings and pets are left out. Name
// tags, bubbles, lights and everything the room counts stay as they are at every level.
const LOD_DETAIL_M = 6;
const LOD_MID_M = 10;
const LOD_FAR_M = 28;
const AVATAR_LEVELS = [
  { from: 0, body: 'near', small: 'near' },
  { from: LOD_DETAIL_M, body: 'near', small: 'coarse' },
  { from: LOD_MID_M, body: 'coarse', small: 'coarse' },
  { from: LOD_FAR_M, body: 'coarse', small: null },
];
const SMALL_ATTACHMENTS = ['wingsMesh', 'petMesh'];
const COARSE_TINT = TINT_MATERIAL + ' (coarse)';
const FACE_NEAR = 0.8;             // a vertex this far out from the centre on an axis is on that face
const COARSE_SMALL_M = 0.1;        // pieces smaller than this are boxes whatever their shape
const coarseGeometries = new Map();

// A coarse stand-in for a geometry: its bounding box, or an ellipsoid of 6 x 4 faces filling
// it when it is rounder than a box; the geometry itself when the stand-in would cost more.
function coarseGeometry(geometry) {
  if (coarseGeometries.has(geometry)) return coarseGeometries.get(geometry);
  geometry.computeBoundingBox();
  const bounds = geometry.boundingBox, size = new THREE.Vector3(), centre = new THREE.Vector3();
  bounds.getSize(size);
  bounds.getCenter(centre);
  // Vertices near the faces of the bounds, counted once per axis: every vertex of a box lies on
  // at least one face, while a sphere's mostly lie between them.
  const pos = geometry.attributes.position, v = new THREE.Vector3();
  let onFaces = 0;
  for (let i = 0; i < pos.count; i++) {
    v.fromBufferAttribute(pos, i).sub(centre);
    onFaces += (Math.abs(v.x) > FACE_NEAR * size.x / 2) + (Math.abs(v.y) > FACE_NEAR * size.y / 2) +
      (Math.abs(v.z) > FACE_NEAR * size.z / 2);
  }
  const boxy = onFaces >= pos.count || Math.max(size.x, size.y, size.z) < COARSE_SMALL_M;
  const coarse = boxy ? new THREE.BoxGeometry(1, 1, 1) : new THREE.SphereGeometry(0.5, 6, 4);
  coarse.scale(size.x || 1e-4, size.y || 1e-4, size.z || 1e-4);
  coarse.translate(centre.x, centre.y, centre.z);
  const triangles = (g) => (g.index ? g.index.count : g.attributes.position.count) / 3;
  const out = triangles(coarse) < triangles(geometry) ? coarse : geometry;
  coarseGeometries.set(geometry, out);
  return out;
}

// A loaded model made coarse, then merged like the template itself. Its shirt material is a
// copy under a name of its own, so the character's own tint rule never reaches it. The models'
// materials are two-sided; a stand-in is a closed solid, so its faces turned away are culled
// rather than drawn and hidden (unless a mirroring node would turn it inside out).
function coarseTemplate(root, rigged = false) {
  const copy = root.clone(true);
  const oneSided = new Map();
  copy.updateMatrixWorld(true);
  copy.traverse((o) => {
    if (!o.isMesh) return;
    const coarse = coarseGeometry(o.geometry);
    if (coarse !== o.geometry && o.matrixWorld.determinant() > 0) {
      if (!oneSided.has(o.material)) oneSided.set(o.material, Object.assign(o.material.clone(), { side: THREE.FrontSide }));
      o.material = oneSided.get(o.material);
    }
    o.geometry = coarse;
  });
  const template = mergedTemplate(copy, rigged);
  template.traverse((o) => {
    if (!o.isMesh || o.material.name !== TINT_MATERIAL) return;
    o.material = o.material.clone();
    o.material.name = COARSE_TINT;
  });
  return template;
}

// The levels of a model avatar `g` (its near model in userData.model): a THREE.LOD, first among g's children, that the renderer
// updates for its camera before it reaches the rest of g. g's own model and attachments are
// drawn as they always were where a level wants them near; each level's group holds the
// coarse copies it wants instead (its body in userData.coarseModels, attachments marked
// userData.coarseAttachment).
function lodOf(g, tint) {
  const lod = new THREE.LOD();
  const shirt = new THREE.MeshStandardMaterial();
  const levels = AVATAR_LEVELS.map(() => new THREE.Group());
  g.userData.coarseModels = [];
  AVATAR_LEVELS.forEach((detail, i) => {
    lod.addLevel(levels[i], detail.from);
    if (detail.body !== 'coarse') return;
    // The coarse body moves on the near model's skeleton, so every level strikes the same pose.
    const body = coarseCharTemplate.clone(true);
    const ownBones = limbsOf(body);
    if (ownBones) body.remove(ownBones.root);
    if (g.userData.model.userData.skeleton) bindSkin(body, g.userData.model.userData.skeleton);
    body.traverse((o) => {
      if (!o.isMesh || o.material.name !== COARSE_TINT) return;
      if (shirt.name !== COARSE_TINT) { shirt.copy(o.material); shirt.color.setHex(tint); }
      o.material = shirt;
    });
    levels[i].add(body);
    g.userData.coarseModels.push(body);
  });
  lod.update = function (cam) {
    THREE.LOD.prototype.update.call(this, cam);
    const detail = AVATAR_LEVELS[this.getCurrentLevel()], u = g.userData;
    const nearBody = detail.body === 'near';
    if (u.model) u.model.visible = nearBody;
    for (const k of SLOT_ATTACHMENTS) {
      if (!u[k] || k === 'glowLight') continue;
      u[k].visible = SMALL_ATTACHMENTS.includes(k) ? detail.small === 'near' : nearBody;
    }
  };
  g.userData.lod = lod;
  g.userData.levels = levels;
  return lod;
}

// The coarse levels' attachments: hat, cape and mount as near (they are few triangles) where
// the body is coarse, wings and pets from the coarse models where a level wants them coarse.
// The glow light is g's own at every level: a light that came and went would rebuild every shader.
function dressCoarse(levels, c) {
  for (const level of levels) {
    for (const o of [...level.children]) if (o.userData.coarseAttachment) level.remove(o);
  }
  const add = (level, slot, o) => { o.userData.coarseAttachment = slot; level.add(o); };
  AVATAR_LEVELS.forEach((detail, i) => {
    if (detail.body === 'coarse') {
      if (c.hat) add(levels[i], 'hat', buildHat(c.hat));
      if (c.cape) add(levels[i], 'cape', buildCape(c.cape));
      if (c.mount) add(levels[i], 'mount', buildMount(c.mount));
    }
    if (detail.small !== 'coarse') return;
    if (c.wings && coarseAssetTemplates[c.wings]) add(levels[i], 'wings', buildWings(c.wings, coarseAssetTemplates));
    if (c.pet && coarseAssetTemplates[c.pet]) add(levels[i], 'pet', buildPet(c.pet, coarseAssetTemplates));
  });
}
