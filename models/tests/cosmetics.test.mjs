// The five pets and three wing sets against their tables: node order, shapes and their
// vertex counts, centres, sizes, node scales and rotations, materials with their factors,
// and each model's extent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSiteModel, placedMeshes, extent } from './glb.mjs';
import { near, nearAll, assertShape, assertMaterial, localBox, ringRadius, ringAngles, expectedAngles } from './expect.mjs';

const sph = (r, scale) => ({ shape: 'sphere', r, scale });
const cone = (n, r, h) => ({ shape: `cone${n}`, r, h, first: { 3: -90, 4: 0, 8: 0, 10: 18 }[n] });
const cyl = (r, h) => ({ shape: 'cyl16', r, h, first: 0 });
const rbox = (size) => ({ shape: 'rbox', size });
const srbox = (size) => ({ shape: 'rboxSmooth', size });

const LEFT_FEATHER = [0, -0.2164, 0, 0.9763], RIGHT_FEATHER = [0, 0.2164, 0, 0.9763];
const LEFT_MEMB = [0.1228, 0.6964, -0.6964, 0.1228], RIGHT_MEMB = [0.1228, -0.6964, 0.6964, 0.1228];
const FEATHER = [0.5, 1.6, 0.25];

// file: materials in order, extent [min, max], nodes [name, material, centre, shape, rotation]
const MODELS = {
  'asset_pet_cat.glb': {
    materials: ['CatFur', 'EyeW', 'EyeB', 'CatPink'],
    extent: [[-0.3, 0, -0.375], [0.3, 0.95, 0.375]],
    nodes: [
      ['body', 'CatFur', [0, 0.3, 0], sph(0.3, [1, 1, 1.25])],
      ['head', 'CatFur', [0, 0.62, -0.05], sph(0.24)],
      ['ear', 'CatFur', [-0.14, 0.86, -0.05], cone(4, 0.1, 0.18)],
      ['ear.001', 'CatFur', [0.14, 0.86, -0.05], cone(4, 0.1, 0.18)],
      ['tail', 'CatFur', [0, 0.42, 0.3], cyl(0.05, 0.5)],
      ['eyeW', 'EyeW', [-0.11, 0.6, -0.24], sph(0.07)],
      ['eyeP', 'EyeB', [-0.11, 0.6, -0.282], sph(0.035)],
      ['eyeW.001', 'EyeW', [0.11, 0.6, -0.24], sph(0.07)],
      ['eyeP.001', 'EyeB', [0.11, 0.6, -0.282], sph(0.035)],
      ['nose', 'CatPink', [0, 0.56, -0.28], sph(0.04)],
    ],
  },
  'asset_pet_dragon.glb': {
    materials: ['DragBody', 'DragBelly', 'DragWing', 'EyeW', 'EyeB'],
    extent: [[-0.353, 0.04, -0.386], [0.353, 0.93, 0.44]],
    nodes: [
      ['body', 'DragBody', [0, 0.34, 0], sph(0.3, [1, 1, 1.2])],
      ['belly', 'DragBelly', [0, 0.3, -0.16], sph(0.2, [1, 1, 0.8])],
      ['head', 'DragBody', [0, 0.66, -0.12], sph(0.22)],
      ['horn', 'DragBelly', [-0.09, 0.86, -0.05], cone(8, 0.05, 0.14)],
      ['horn.001', 'DragBelly', [0.09, 0.86, -0.05], cone(8, 0.05, 0.14)],
      ['tail', 'DragBody', [0, 0.34, 0.34], cone(10, 0.1, 0.5)],
      ['wing', 'DragWing', [-0.34, 0.5, 0.05], rbox([0.025, 0.2, 0.2])],
      ['wing.001', 'DragWing', [0.34, 0.5, 0.05], rbox([0.025, 0.2, 0.2])],
      ['eyeW', 'EyeW', [-0.1, 0.64, -0.32], sph(0.06)],
      ['eyeP', 'EyeB', [-0.1, 0.64, -0.356], sph(0.03)],
      ['eyeW.001', 'EyeW', [0.1, 0.64, -0.32], sph(0.06)],
      ['eyeP.001', 'EyeB', [0.1, 0.64, -0.356], sph(0.03)],
    ],
  },
  'asset_pet_penguin.glb': {
    materials: ['PgBlack', 'PgWhite', 'EyeW', 'EyeB', 'PgOrange'],
    extent: [[-0.34, -0.065, -0.306], [0.34, 0.94, 0.306]],
    nodes: [
      ['body', 'PgBlack', [0, 0.36, 0], sph(0.34, [1, 1.25, 0.9])],
      ['belly', 'PgWhite', [0, 0.32, -0.14], sph(0.24, [1, 1.1, 0.6])],
      ['head', 'PgBlack', [0, 0.72, 0], sph(0.22)],
      ['eyeW', 'EyeW', [-0.09, 0.68, -0.2], sph(0.055)],
      ['eyeP', 'EyeB', [-0.09, 0.68, -0.233], sph(0.0275)],
      ['eyeW.001', 'EyeW', [0.09, 0.68, -0.2], sph(0.055)],
      ['eyeP.001', 'EyeB', [0.09, 0.68, -0.233], sph(0.0275)],
      ['beak', 'PgOrange', [0, 0.66, -0.22], cone(8, 0.06, 0.14)],
      ['foot', 'PgOrange', [-0.1, 0.03, -0.12], cone(8, 0.08, 0.06)],
      ['foot.001', 'PgOrange', [0.1, 0.03, -0.12], cone(8, 0.08, 0.06)],
    ],
  },
  'asset_pet_robot.glb': {
    materials: ['RbBody', 'RbGlow'],
    extent: [[-0.2, 0.14, -0.175], [0.2, 1.09, 0.17]],
    nodes: [
      ['body', 'RbBody', [0, 0.36, 0], srbox([0.4, 0.44, 0.34])],
      ['head', 'RbBody', [0, 0.72, 0], srbox([0.34, 0.28, 0.3])],
      ['screen', 'RbGlow', [0, 0.74, -0.16], rbox([0.24, 0.16, 0.03])],
      ['ant', 'RbBody', [0, 0.94, 0], cyl(0.02, 0.16)],
      ['antb', 'RbGlow', [0, 1.04, 0], sph(0.05)],
    ],
  },
  'asset_pet_slime.glb': {
    materials: ['SlimeBody', 'EyeW', 'EyeB'],
    extent: [[-0.42, -0.017, -0.439], [0.42, 0.748, 0.42]],
    nodes: [
      ['body', 'SlimeBody', [0, 0.34, 0], sph(0.42, [1, 0.85, 1])],
      ['blob', 'SlimeBody', [0, 0.62, 0], sph(0.16, [1, 0.8, 1])],
      ['eyeW', 'EyeW', [-0.14, 0.42, -0.34], sph(0.09)],
      ['eyeP', 'EyeB', [-0.14, 0.42, -0.394], sph(0.045)],
      ['eyeW.001', 'EyeW', [0.14, 0.42, -0.34], sph(0.09)],
      ['eyeP.001', 'EyeB', [0.14, 0.42, -0.394], sph(0.045)],
    ],
  },
  'asset_wing_angel.glb': {
    materials: ['AngelFeather'],
    extent: [[-0.765, -0.08, 0.001], [0.765, 1.054, 0.099]],
    nodes: [
      ['feather', 'AngelFeather', [-0.28, 0.15, 0.05], sph(0.144, FEATHER), LEFT_FEATHER],
      ['feather.001', 'AngelFeather', [-0.5, 0.35, 0.05], sph(0.16, FEATHER), LEFT_FEATHER],
      ['feather.002', 'AngelFeather', [-0.66, 0.6, 0.05], sph(0.136, FEATHER), LEFT_FEATHER],
      ['feather.003', 'AngelFeather', [-0.72, 0.9, 0.05], sph(0.096, FEATHER), LEFT_FEATHER],
      ['feather.004', 'AngelFeather', [0.28, 0.15, 0.05], sph(0.144, FEATHER), RIGHT_FEATHER],
      ['feather.005', 'AngelFeather', [0.5, 0.35, 0.05], sph(0.16, FEATHER), RIGHT_FEATHER],
      ['feather.006', 'AngelFeather', [0.66, 0.6, 0.05], sph(0.136, FEATHER), RIGHT_FEATHER],
      ['feather.007', 'AngelFeather', [0.72, 0.9, 0.05], sph(0.096, FEATHER), RIGHT_FEATHER],
    ],
  },
  'asset_wing_bat.glb': {
    materials: ['BatMemb', 'BatBone'],
    extent: [[-0.885, -0.05, -0.185], [0.885, 0.904, 0.35]],
    nodes: [
      ['memb', 'BatMemb', [-0.3, 0.2, 0.05], cone(3, 0.22, 0.5), LEFT_MEMB],
      ['memb.001', 'BatMemb', [-0.55, 0.45, 0.05], cone(3, 0.198, 0.45), LEFT_MEMB],
      ['memb.002', 'BatMemb', [-0.7, 0.75, 0.05], cone(3, 0.154, 0.35), LEFT_MEMB],
      ['bone', 'BatBone', [-0.4, 0.4, 0.05], cyl(0.02, 0.9)],
      ['memb.003', 'BatMemb', [0.3, 0.2, 0.05], cone(3, 0.22, 0.5), RIGHT_MEMB],
      ['memb.004', 'BatMemb', [0.55, 0.45, 0.05], cone(3, 0.198, 0.45), RIGHT_MEMB],
      ['memb.005', 'BatMemb', [0.7, 0.75, 0.05], cone(3, 0.154, 0.35), RIGHT_MEMB],
      ['bone.001', 'BatBone', [0.4, 0.4, 0.05], cyl(0.02, 0.9)],
    ],
  },
  'asset_wing_fairy.glb': {
    materials: ['FairyWing'],
    extent: [[-0.508, 0.06, 0.023], [0.508, 0.83, 0.057]],
    nodes: [
      ['fw', 'FairyWing', [-0.34, 0.55, 0.04], sph(0.28, [0.6, 1, 0.06])],
      ['fw2', 'FairyWing', [-0.3, 0.22, 0.04], sph(0.2, [0.6, 0.8, 0.06])],
      ['fw.001', 'FairyWing', [0.34, 0.55, 0.04], sph(0.28, [0.6, 1, 0.06])],
      ['fw2.001', 'FairyWing', [0.3, 0.22, 0.04], sph(0.2, [0.6, 0.8, 0.06])],
    ],
  },
};

// name: [r, g, b, alpha, metallic, roughness, emissive or undefined, blended]
const MATERIALS = {
  CatFur: [0.10, 0.10, 0.12, 1, 0, 0.6], CatPink: [0.95, 0.55, 0.60, 1, 0, 0.6],
  EyeW: [0.98, 0.98, 0.98, 1, 0, 0.6], EyeB: [0.05, 0.05, 0.06, 1, 0, 0.6],
  DragBody: [0.85, 0.20, 0.16, 1, 0, 0.6], DragBelly: [0.98, 0.85, 0.50, 1, 0, 0.6],
  DragWing: [0.50, 0.10, 0.10, 1, 0, 0.6], PgBlack: [0.12, 0.13, 0.18, 1, 0, 0.6],
  PgWhite: [0.97, 0.97, 0.98, 1, 0, 0.6], PgOrange: [0.98, 0.60, 0.15, 1, 0, 0.6],
  RbBody: [0.85, 0.90, 0.95, 1, 0.7, 0.3], RbGlow: [0.20, 0.85, 0.90, 1, 0, 0.6, [0.2222, 0.9444, 1.0]],
  SlimeBody: [0.30, 0.62, 0.95, 0.92, 0, 0.25, undefined, true],
  AngelFeather: [0.98, 0.98, 1.00, 1, 0, 0.4], BatMemb: [0.35, 0.12, 0.50, 1, 0, 0.6],
  BatBone: [0.12, 0.10, 0.15, 1, 0, 0.6],
  FairyWing: [0.60, 0.85, 1.00, 0.55, 0, 0.1, [0.24, 0.34, 0.40], true],
};

function checkPiece(mesh, [name, material, centre, form, rotation]) {
  assert.equal(mesh.material.name, material, name);
  nearAll(mesh.node.translation, centre, `${name} centre`, 1e-9);
  assertShape(mesh, form.shape);
  if (rotation) nearAll(mesh.node.rotation, rotation, `${name} rotation`, 1e-4);
  else assert.equal(mesh.node.rotation, undefined, name);
  if (form.scale) nearAll(mesh.node.scale, form.scale, `${name} scale`, 1e-9);
  else assert.equal(mesh.node.scale, undefined, name);
  const box = localBox(mesh);
  if (form.shape === 'sphere') {
    nearAll(box.min, [-form.r, -form.r, -form.r], `${name} sphere`);
    nearAll(box.max, [form.r, form.r, form.r], `${name} sphere`);
  } else if (form.shape.startsWith('rbox')) {
    nearAll(box.size, form.size, `${name} size`);
    nearAll(box.centre, [0, 0, 0], `${name} centred`);
  } else {
    near(ringRadius(mesh), form.r, `${name} radius`);
    near(box.size[1], form.h, `${name} height`);
    near(box.centre[1], 0, `${name} centred at half height`);
    const sides = form.shape === 'cyl16' ? 16 : Number(form.shape.slice(4));
    assert.deepEqual(ringAngles(mesh), expectedAngles(sides, form.first), `${name} ring`);
    if (form.shape.startsWith('cone')) assert.ok(mesh.local.some(([x, y, z]) => x === 0 && z === 0 && Math.abs(y - form.h / 2) < 1e-6), `${name} apex up`);
  }
}

for (const [file, expected] of Object.entries(MODELS)) {
  const model = loadSiteModel(file);
  const meshes = placedMeshes(model);

  test(`${file}: root nodes in order, each piece's shape, centre, size, scale and rotation`, () => {
    assert.deepEqual(model.json.nodes.map((n) => n.name), expected.nodes.map((n) => n[0]));
    assert.deepEqual(model.json.scenes[0].nodes, [...model.json.nodes.keys()]);
    expected.nodes.forEach((row, k) => checkPiece(meshes[k], row));
  });

  test(`${file}: materials in order with their factors`, () => {
    assert.deepEqual(model.json.materials.map((m) => m.name), expected.materials);
    for (const m of model.json.materials) {
      const [r, g, b, alpha, metallic, roughness, emissive, blended] = MATERIALS[m.name];
      assertMaterial(m, { rgb: [r, g, b], alpha, metallic, roughness, emissive, blended });
    }
  });

  test(`${file}: extent as stated`, () => {
    const { min, max } = extent(meshes.flatMap((m) => m.positions));
    nearAll(min, expected.extent[0], `${file} min`, 1.5e-3);
    nearAll(max, expected.extent[1], `${file} max`, 1.5e-3);
  });
}

test('the robot declares its glow strength 1.8 as a used, not required, extension', () => {
  const { json } = loadSiteModel('asset_pet_robot.glb');
  assert.deepEqual(json.extensionsUsed, ['KHR_materials_emissive_strength']);
  assert.equal(json.extensionsRequired, undefined);
  const glow = json.materials.find((m) => m.name === 'RbGlow');
  assert.equal(glow.extensions.KHR_materials_emissive_strength.emissiveStrength, 1.8);
  for (const file of Object.keys(MODELS).filter((f) => f !== 'asset_pet_robot.glb'))
    assert.equal(loadSiteModel(file).json.extensionsUsed, undefined, file);
});

test('pets stand on their origin (robot hovers 0.14 above it) and face -z with eyes, nose and beak in front', () => {
  const lowest = { cat: [0, 0.07], dragon: [0, 0.07], penguin: [-0.065, -0.065], robot: [0.14, 0.14], slime: [-0.017, -0.017] };
  for (const [pet, [lo, hi]] of Object.entries(lowest)) {
    const meshes = placedMeshes(loadSiteModel(`asset_pet_${pet}.glb`));
    const y = extent(meshes.flatMap((m) => m.positions)).min[1];
    assert.ok(y >= lo - 1e-3 && y <= hi + 1e-3, `${pet} lowest point ${y}`);
    for (const m of meshes.filter((x) => /^(eye|nose|beak|screen)/.test(x.node.name)))
      assert.ok(m.node.translation[2] < 0, `${pet} ${m.node.name} faces -z`);
    for (const m of meshes.filter((x) => x.node.name === 'tail'))
      assert.ok(m.node.translation[2] > 0, `${pet} tail at +z`);
  }
});

test('bat membranes point their apex toward -z and 20° inward, with one base corner straight up', () => {
  const meshes = placedMeshes(loadSiteModel('asset_wing_bat.glb'));
  for (const m of meshes.filter((x) => x.node.name.startsWith('memb'))) {
    const side = Math.sign(m.node.translation[0]);
    const world = (p) => m.positions[m.local.indexOf(p)];
    const t = m.node.translation;
    const apex = world(m.local.find(([x, y, z]) => x === 0 && z === 0 && y > 0));
    const toApex = [0, 1, 2].map((k) => apex[k] - t[k]);
    const length = Math.hypot(...toApex);
    nearAll(toApex.map((c) => c / length), [-side * 0.342, 0, -0.940], `${m.node.name} axis`, 1e-3);
    const baseCentre = [0, 1, 2].map((k) => t[k] - toApex[k]);
    const top = m.local.filter(([, y]) => y < 0).map(world).reduce((a, b) => (a[1] > b[1] ? a : b));
    const radius = ringRadius(m);
    nearAll(top, [baseCentre[0], baseCentre[1] + radius, baseCentre[2]], `${m.node.name} top corner`);
  }
});
