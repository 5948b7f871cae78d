/* ==================== Model templates: loaded models, merged by material ==================== */

const TINT_MATERIAL = 'Shirt_TINT';   // the character's shirt: each model avatar gets its own copy

function hexToInt(h) {
  return parseInt(String(h).replace(/^#/, ''), 16);
}

// Meshes that draw alike are merged, so an avatar costs a draw call per kind of material, not
// per piece. Materials that differ only in colour are one kind (the colours then ride on the
// vertices). The tint material stays a kind of its own; so does every blended mesh, since the
// renderer orders blended meshes by their own position and a merge would change that order.
function materialKind(mesh) {
  const m = mesh.material;
  if (m.name === TINT_MATERIAL) return m.uuid;
  if (m.transparent) return mesh.uuid;
  const json = m.toJSON();
  delete json.uuid;
  delete json.name;
  delete json.color;
  return JSON.stringify(json) + '|' + Object.keys(mesh.geometry.attributes).sort().join();
}

// One indexed geometry from `parts` ({ geometry, matrix, color, bone }), each part's vertices
// moved by its matrix; with `colored`, each part's colour becomes its vertices' colour; with
// `skinned`, each part's vertices follow its bone alone.
function mergeGeometries(parts, colored, skinned = false) {
  const names = Object.keys(parts[0].geometry.attributes);
  let vertexCount = 0, indexCount = 0;
  for (const p of parts) {
    vertexCount += p.geometry.attributes.position.count;
    indexCount += p.geometry.index ? p.geometry.index.count : p.geometry.attributes.position.count;
  }
  const arrays = {};
  for (const name of names) arrays[name] = new Float32Array(vertexCount * parts[0].geometry.attributes[name].itemSize);
  const colors = colored ? new Float32Array(vertexCount * 3) : null;
  const index = new (vertexCount > 65535 ? Uint32Array : Uint16Array)(indexCount);
  const normalMatrix = new THREE.Matrix3();
  const v = new THREE.Vector3();
  let base = 0, at = 0;
  for (const p of parts) {
    const g = p.geometry, count = g.attributes.position.count;
    normalMatrix.getNormalMatrix(p.matrix);
    for (const name of names) {
      const attr = g.attributes[name], size = attr.itemSize, out = arrays[name];
      const getters = [attr.getX, attr.getY, attr.getZ, attr.getW].slice(0, size);
      for (let i = 0; i < count; i++) {
        if (name === 'position') v.fromBufferAttribute(attr, i).applyMatrix4(p.matrix).toArray(out, (base + i) * 3);
        else if (name === 'normal') v.fromBufferAttribute(attr, i).applyNormalMatrix(normalMatrix).toArray(out, (base + i) * 3);
        else getters.forEach((get, k) => { out[(base + i) * size + k] = get.call(attr, i); });
      }
    }
    if (colors) for (let i = 0; i < count; i++) p.color.toArray(colors, (base + i) * 3);
    for (let i = 0; i < (g.index ? g.index.count : count); i++) index[at++] = base + (g.index ? g.index.getX(i) : i);
    base += count;
  }
  const merged = new THREE.BufferGeometry();
  for (const name of names) merged.setAttribute(name, new THREE.BufferAttribute(arrays[name], parts[0].geometry.attributes[name].itemSize));
  if (colors) merged.setAttribute('color', new THREE.BufferAttribute(colors, 3));
  if (skinned) {
    const bones = new Uint16Array(vertexCount * 4), weights = new Float32Array(vertexCount * 4);
    let first = 0;
    for (const p of parts) {
      const count = p.geometry.attributes.position.count;
      for (let i = first; i < first + count; i++) { bones[i * 4] = p.bone; weights[i * 4] = 1; }
      first += count;
    }
    merged.setAttribute('skinIndex', new THREE.BufferAttribute(bones, 4));
    merged.setAttribute('skinWeight', new THREE.BufferAttribute(weights, 4));
  }
  merged.setIndex(new THREE.BufferAttribute(index, 1));
  merged.computeBoundingSphere();
  return merged;
}

// The character's limbs, which swing about their joints (the limb nodes' origins); each foot
// goes with its leg. Everything else follows the skeleton's root.
const LIMB_BONES = ['ArmL', 'ArmR', 'LegL', 'LegR'];
const LIMB_OF_NODE = { ArmL: 'ArmL', ArmR: 'ArmR', LegL: 'LegL', LegR: 'LegR', FootL: 'LegL', FootR: 'LegR' };
const ROOT_BONE = 'Root';

// The bone a mesh follows: its own limb or its nearest limb ancestor's, else the root (0).
function boneOfMesh(mesh, root) {
  for (let o = mesh; o && o !== root; o = o.parent) {
    if (LIMB_OF_NODE[o.name]) return 1 + LIMB_BONES.indexOf(LIMB_OF_NODE[o.name]);
  }
  return 0;
}

// A root bone at the model's origin and a bone per limb at that limb node's origin, all in the
// model's frame (`toRoot`).
function limbBones(root, toRoot) {
  const bones = [new THREE.Bone()];
  bones[0].name = ROOT_BONE;
  for (const name of LIMB_BONES) {
    const bone = new THREE.Bone();
    bone.name = name;
    const node = root.getObjectByName(name);
    if (node) bone.position.setFromMatrixPosition(new THREE.Matrix4().multiplyMatrices(toRoot, node.matrixWorld));
    bones[0].add(bone);
    bones.push(bone);
  }
  return bones;
}

// A loaded model as a template: one mesh per material kind, in the model's own frame. A kind
// of one mesh keeps that mesh as it is; several are merged, with one material in white that
// takes its colours from the vertices when their materials differed in colour. With `rigged`,
// every kind is one skinned mesh on a skeleton of the limbs (userData.skeleton), so the limbs
// move without costing a draw call each.
function mergedTemplate(root, rigged = false) {
  root.updateMatrixWorld(true);
  const toRoot = new THREE.Matrix4().copy(root.matrixWorld).invert();
  const kinds = new Map();
  root.traverse((o) => {
    if (!o.isMesh) return;
    const kind = materialKind(o);
    if (!kinds.has(kind)) kinds.set(kind, []);
    kinds.get(kind).push(o);
  });
  const template = new THREE.Group();
  const bones = rigged ? limbBones(root, toRoot) : null;
  if (rigged) {
    template.add(bones[0]);
    template.updateMatrixWorld(true);
    template.userData.skeleton = new THREE.Skeleton(bones);
  }
  for (const meshes of kinds.values()) {
    const matrices = meshes.map((m) => new THREE.Matrix4().multiplyMatrices(toRoot, m.matrixWorld));
    if (meshes.length === 1 && !rigged) {
      const mesh = meshes[0].clone(false);
      matrices[0].decompose(mesh.position, mesh.quaternion, mesh.scale);
      template.add(mesh);
      continue;
    }
    const materials = [...new Set(meshes.map((m) => m.material))];
    const colored = materials.length > 1;
    let material = materials[0];
    if (colored || rigged) {
      material = material.clone();
      material.name = materials.map((m) => m.name).join('+');
    }
    if (colored) {
      material.color.set(0xffffff);
      material.vertexColors = true;
    }
    const parts = meshes.map((m, i) => ({
      geometry: m.geometry, matrix: matrices[i], color: m.material.color, bone: rigged ? boneOfMesh(m, root) : 0,
    }));
    const geometry = mergeGeometries(parts, colored, rigged);
    if (!rigged) { template.add(new THREE.Mesh(geometry, material)); continue; }
    material.skinning = true;
    const mesh = new THREE.SkinnedMesh(geometry, material);
    mesh.bind(template.userData.skeleton, new THREE.Matrix4());
    template.add(mesh);
  }
  return template;
}

// The limb bones of a rigged model (a template's clone), by name.
function limbsOf(model) {
  const root = model.children.find((o) => o.isBone && o.name === ROOT_BONE);
  return root ? { root, bones: [root, ...LIMB_BONES.map((n) => root.children.find((b) => b.name === n))] } : null;
}

// Binds every skinned mesh of `model` (a rigged template's clone) to `skeleton`: a clone's
// meshes still point at the template's bones.
function bindSkin(model, skeleton) {
  model.traverse((o) => { if (o.isSkinnedMesh) o.bind(skeleton, new THREE.Matrix4()); });
}

// A rigged template's clone with a skeleton of its own bones (userData.skeleton).
function riggedClone(template) {
  const model = template.clone(true);
  const limbs = limbsOf(model);
  if (!limbs) return model;
  model.userData.skeleton = new THREE.Skeleton(limbs.bones, template.userData.skeleton.boneInverses);
  bindSkin(model, model.userData.skeleton);
  return model;
}

function loadCharTemplate() {
  if (!THREE.GLTFLoader) { console.warn('GLTFLoader unavailable'); return; }
  try {
    new THREE.GLTFLoader().load('radidezez_char.glb', (gltf) => {
      charTemplate = mergedTemplate(gltf.scene, true);
      coarseCharTemplate = coarseTemplate(gltf.scene, true);
      console.log('Kelto Dovi character model loaded');
    }, undefined, (err) => console.warn('character model failed to load, using blocks', err));
  } catch (err) {
    console.warn(err);
  }
}

function loadAssets() {
  if (!THREE.GLTFLoader) return;
  const loader = new THREE.GLTFLoader();
  for (const key of ASSET_KEYS) {
    loader.load('asset_' + key + '.glb', (gltf) => {
      assetTemplates[key] = mergedTemplate(gltf.scene);
      coarseAssetTemplates[key] = coarseTemplate(gltf.scene);
    },
      undefined, (err) => console.warn('asset ' + key + ' failed', err));
  }
}
