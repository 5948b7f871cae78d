// The world model against its tables: node list and order, every piece's material, shape,
// centre and size, the fence and tree sets, the materials and the totals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSiteModel, placedMeshes, extent } from './glb.mjs';
import {
  near, nearAll, assertShape, assertMaterial, localBox, ringRadius, ringAngles, expectedAngles, assertRound, counts,
} from './expect.mjs';

const model = loadSiteModel('radidezez_world.glb');
const meshes = placedMeshes(model);
const byName = new Map(meshes.map((m) => [m.node.name, m]));

const MATERIALS = [
  ['Grass', 0.30, 0.52, 0.24], ['WoodFloor', 0.56, 0.39, 0.23], ['Wall', 0.82, 0.74, 0.57],
  ['WoodDark', 0.34, 0.22, 0.13], ['Roof', 0.30, 0.16, 0.14], ['BedWood', 0.40, 0.26, 0.15],
  ['BedFabric', 0.86, 0.26, 0.32], ['Bar', 0.38, 0.24, 0.12], ['Stool', 0.52, 0.32, 0.16],
  ['Fence', 0.46, 0.31, 0.17], ['Trunk', 0.35, 0.24, 0.14], ['Trail', 0.46, 0.34, 0.20],
  ['Foliage', 0.16, 0.40, 0.19],
];

// [name, material, centre, size] of every box but the fence rails and trees.
const BOXES = [
  ['Ground', 'Grass', [0, -0.1, 0], [240, 0.2, 240]],
  ['Inn_FloorG', 'WoodFloor', [0, 0.05, 0], [12.4, 0.2, 12.4]],
  ['Inn_WallBack', 'Wall', [0, 1.8, -6], [12.4, 3.6, 0.3]],
  ['Inn_WallLeft', 'Wall', [-6, 1.8, 0], [0.3, 3.6, 12.4]],
  ['Inn_WallRight', 'Wall', [6, 1.8, 0], [0.3, 3.6, 12.4]],
  ['Inn_WallFrontL', 'Wall', [-4.2, 1.8, 6], [3.6, 3.6, 0.3]],
  ['Inn_WallFrontR', 'Wall', [4.2, 1.8, 6], [3.6, 3.6, 0.3]],
  ['Inn_LintelFront', 'Wall', [0, 3.3, 6], [3.2, 0.6, 0.3]],
  ['Inn_Slab', 'WoodFloor', [0, 3.6, -3], [12.4, 0.25, 6.4]],
  ['Up_WallBack', 'Wall', [0, 5, -6], [12.4, 2.8, 0.3]],
  ['Up_WallLeft', 'Wall', [-6, 5, -3], [0.3, 2.8, 6.4]],
  ['Up_WallRight', 'Wall', [6, 5, -3], [0.3, 2.8, 6.4]],
  ['Up_RailL', 'WoodDark', [-3.5, 4.1, 0], [5, 1, 0.2]],
  ['Up_RailR', 'WoodDark', [4.5, 4.1, 0], [3, 1, 0.2]],
  ['Inn_Roof', 'Roof', [0, 6.55, -3], [13.2, 0.3, 7.2]],
  ['Inn_RoofFront', 'Roof', [0, 5.4, 3], [13.2, 0.3, 6.2]],
  ...[...Array(9).keys()].map((k) => [`Stair_${k}`, 'WoodDark', [4.3, 0.22 + 0.4 * k, 4.5 - (2 * k) / 3], [2.4, 0.36, 0.9]]),
  ['Bed_Frame', 'BedWood', [-3.5, 3.95, -4.2], [2.4, 0.5, 3.4]],
  ['Bed_Mattress', 'BedFabric', [-3.5, 4.3, -4.2], [2.2, 0.35, 3.2]],
  ['Bed_Pillow', 'Wall', [-3.5, 4.55, -5.4], [1.6, 0.3, 0.8]],
  ['Nightstand', 'BedWood', [-1.6, 4, -5.4], [0.8, 0.8, 0.8]],
  ['BarCounter', 'Bar', [3.2, 0.9, 3.4], [5.2, 1.7, 1.2]],
  ['BarTop', 'WoodDark', [3.2, 1.78, 3.4], [5.6, 0.15, 1.5]],
  ['BarShelf', 'WoodDark', [5.4, 1.6, 4.6], [1, 2.6, 0.4]],
  ...[0, 1, 2, 3, 4, 5].map((k) => {
    const a = ([0, -60, -120, 180, 120, 60][k] * Math.PI) / 180;
    return [`Log_${k}`, 'Trunk', [-10 + 2.4 * Math.cos(a), 0.35, -8 + 2.4 * Math.sin(a)], [1.6, 0.5, 0.5]];
  }),
  ['Bench1', 'WoodDark', [10, 0.45, -10], [3, 0.5, 0.7]],
  ['Bench2', 'WoodDark', [12, 0.45, 8], [0.7, 0.5, 3]],
  ['Trail_Main', 'Trail', [0, 0.02, 40], [4, 0.04, 44]],
  ['Trail_A', 'Trail', [-24, 0.02, 58], [40, 0.04, 4]],
  ['Trail_B', 'Trail', [26, 0.02, 66], [4, 0.04, 52]],
];

const TABLES = [[-3.5, 2], [-3.2, 4.6], [0.2, 4.7]];
const STOOL_OFFSETS = [[1.5, 0], [0, -1.5], [-1.5, 0], [0, 1.5]];

// [name, material, centre, radius, height] of every 10-sided cylinder but the fence posts.
const CYLINDERS = [
  ...[0, 1, 2, 3].map((k) => [`BarStool_${k}`, 'Stool', [1.4 + 1.2 * k, 0.75, 2.4], 0.28, 1.5]),
  ...[0, 1, 2, 3].map((k) => [`BarStoolTop_${k}`, 'BedFabric', [1.4 + 1.2 * k, 1.55, 2.4], 0.34, 0.12]),
  ...TABLES.map(([x, z], t) => [`Table_${t}`, 'WoodDark', [x, 0.75, z], 0.7, 1.5]),
  ...TABLES.map(([x, z], t) => [`TableTop_${t}`, 'WoodFloor', [x, 1.55, z], 1.0, 0.14]),
  ...TABLES.flatMap(([x, z], t) => STOOL_OFFSETS.map(([dx, dz], s) =>
    [`Stool_${t}_${s}`, 'Stool', [x + dx, 0.55, z + dz], 0.24, 1.1])),
  ['FirePit', 'WoodDark', [-10, 0.15, -8], 1.1, 0.3],
];

const int = (v) => String(Math.trunc(v) + 0);

// The fence sides in node order: [from x, from z, to x, to z, rail name, rail centre, rail size].
const FENCE = [
  [-20, 20, -20, -20, 'FRail_-20_-20_-20_20', [-20, 1, 0], [0.12, 0.14, 40.2]],
  [20, 20, 20, -20, 'FRail_20_-20_20_20', [20, 1, 0], [0.12, 0.14, 40.2]],
  [-20, -20, 20, -20, 'FRail_-20_20_20_20', [0, 1, -20], [40.2, 0.14, 0.12]],
  [-20, 20, -4, 20, 'FRail_-20_-20_-4_-20', [-12, 1, 20], [16.2, 0.14, 0.12]],
  [4, 20, 20, 20, 'FRail_4_-20_20_-20', [12, 1, 20], [16.2, 0.14, 0.12]],
];

function fencePieces() {
  const seen = new Set();
  const pieces = [];
  for (const [x0, z0, x1, z1, rail, centre, size] of FENCE) {
    const n = Math.round(Math.hypot(x1 - x0, z1 - z0) / 2) + 1;
    for (let k = 0; k < n; k++) {
      const x = x0 + ((x1 - x0) * k) / (n - 1), z = z0 + ((z1 - z0) * k) / (n - 1);
      let name = `FPost_${int(x)}_${int(-z)}`;
      if (seen.has(name)) name += '.001';
      seen.add(name);
      pieces.push({ name, post: [x, 0.7, z] });
    }
    pieces.push({ name: rail, centre, size });
  }
  return pieces;
}

const TREES_LISTED = [
  ['TreeT_-24_12', -24.842, -12.605, 1.467],
  ['TreeT_-92_89', -92.294, -89.469, 1.255],
  ['TreeT_-30_-85', -30.39, 85.011, 0.800],
  ['TreeT_38_27', 38.283, -27.954, 1.495],
  ['TreeT_-33_-66', -33.472, 66.339, 1.256],
];

const TRAILS = [[-2, 2, 18, 62], [-44, -4, 56, 60], [24, 28, 40, 92]];

function trees() {
  const out = [];
  for (let k = model.json.nodes.findIndex((n) => n.name.startsWith('TreeT_')); k < model.json.nodes.length; k += 2) {
    const trunk = byName.get(model.json.nodes[k].name), crown = byName.get(model.json.nodes[k + 1].name);
    out.push({ trunk, crown, x: trunk.node.translation[0], z: trunk.node.translation[2], s: localBox(trunk).size[1] / 2.8 });
  }
  return out;
}

test('the world lists 325 root nodes in the documented order, each with a translation and no rotation or scale', () => {
  const expected = [
    ...BOXES.slice(0, 16).map((b) => b[0]), ...BOXES.slice(16, 25).map((b) => b[0]),
    'Bed_Frame', 'Bed_Mattress', 'Bed_Pillow', 'Nightstand', 'BarCounter', 'BarTop', 'BarShelf',
    ...CYLINDERS.slice(0, 26).map((c) => c[0]),
    ...fencePieces().map((p) => p.name),
    'FirePit', 'Fire', 'Log_0', 'Log_1', 'Log_2', 'Log_3', 'Log_4', 'Log_5', 'Bench1', 'Bench2',
    'Trail_Main', 'Trail_A', 'Trail_B',
  ];
  const names = model.json.nodes.map((n) => n.name);
  assert.deepEqual(names.slice(0, expected.length), expected);
  assert.equal(names.length, 325);
  assert.deepEqual(model.json.scenes[0].nodes, [...Array(325).keys()]);
  for (const node of model.json.nodes) {
    assert.equal(node.translation?.length, 3, node.name);
    assert.equal(node.rotation, undefined, node.name);
    assert.equal(node.scale, undefined, node.name);
    assert.equal(node.children, undefined, node.name);
  }
});

test('the world totals 325 meshes, 14728 vertices and 8178 triangles', () => {
  assert.equal(meshes.length, 325);
  assert.equal(meshes.reduce((s, m) => s + m.local.length, 0), 14728);
  assert.equal(meshes.reduce((s, m) => s + m.indices.length / 3, 0), 8178);
});

test('the thirteen world materials have their colours, metallic 0, roughness 0.85, opaque, no emission', () => {
  assert.deepEqual(model.json.materials.map((m) => m.name), MATERIALS.map((m) => m[0]));
  for (const [name, r, g, b] of MATERIALS)
    assertMaterial(model.json.materials.find((x) => x.name === name), { rgb: [r, g, b], roughness: 0.85 });
});

test('every box piece has its material, centre and size', () => {
  for (const [name, material, centre, size] of BOXES) {
    const mesh = byName.get(name);
    assert.ok(mesh, name);
    assertShape(mesh, 'box');
    assert.equal(mesh.material.name, material, name);
    nearAll(mesh.node.translation, centre, `${name} centre`);
    nearAll(localBox(mesh).size, size, `${name} size`);
    nearAll(localBox(mesh).centre, [0, 0, 0], `${name} centred`);
  }
});

test('every 10-sided cylinder has its material, centre, radius and height, with two vertices on the z axis', () => {
  for (const [name, material, centre, radius, height] of CYLINDERS) {
    const mesh = byName.get(name);
    assertShape(mesh, 'cyl10');
    assert.equal(mesh.material.name, material, name);
    nearAll(mesh.node.translation, centre, `${name} centre`);
    assertRound(mesh, radius, height);
    assert.deepEqual(ringAngles(mesh), expectedAngles(10, 18), `${name} ring`);
  }
});

test('the fire is a 10-sided cone over the pit, y 0.15 to 1.25', () => {
  const fire = byName.get('Fire');
  assertShape(fire, 'cone10flat');
  assert.equal(fire.material.name, 'BedFabric');
  nearAll(fire.node.translation, [-10, 0.7, -8], 'Fire centre');
  assertRound(fire, 0.6, 1.1);
  assert.deepEqual(ringAngles(fire), expectedAngles(10, 18));
  const { max } = extent(fire.positions);
  near(max[1], 1.25, 'apex');
});

test('the fence has 81 posts every 2 m on the yard square, a gap of 8 m at the front, and five rails end post to end post', () => {
  const pieces = fencePieces();
  assert.equal(pieces.filter((p) => p.post).length, 81);
  for (const p of pieces) {
    const mesh = byName.get(p.name);
    assert.ok(mesh, p.name);
    assert.equal(mesh.material.name, 'Fence', p.name);
    if (p.post) {
      assertShape(mesh, 'cyl10');
      nearAll(mesh.node.translation, p.post, p.name);
      assertRound(mesh, 0.12, 1.4);
    } else {
      assertShape(mesh, 'box');
      nearAll(mesh.node.translation, p.centre, p.name);
      nearAll(localBox(mesh).size, p.size, p.name);
    }
  }
  const front = meshes.filter((m) => m.node.name.startsWith('FPost_') && m.node.translation[2] === 20);
  assert.ok(front.every((m) => Math.abs(m.node.translation[0]) >= 4));
});

test('84 trees: trunk then crown at the same spot, named by their ground position, measures from one size factor', () => {
  const all = trees();
  assert.equal(all.length, 84);
  assert.equal(all[0].trunk.node.name, 'TreeT_-33_-66');
  const names = new Set();
  for (const { trunk, crown, x, z, s } of all) {
    const suffix = `${int(x)}_${int(-z)}`;
    assert.equal(trunk.node.name, `TreeT_${suffix}`);
    assert.equal(crown.node.name, `TreeF_${suffix}`);
    assert.ok(!names.has(suffix), `two trees named ${suffix}`);
    names.add(suffix);
    assertShape(trunk, 'cyl8');
    assertShape(crown, 'cone9flat');
    assert.equal(trunk.material.name, 'Trunk');
    assert.equal(crown.material.name, 'Foliage');
    assert.ok(s >= 0.8 - 1e-4 && s <= 1.5, `${trunk.node.name} size ${s}`);
    nearAll(trunk.node.translation, [x, 1.4 * s, z], trunk.node.name);
    nearAll(crown.node.translation, [x, 3.7 * s, z], crown.node.name);
    assertRound(trunk, 0.3 * s, 2.8 * s);
    assertRound(crown, 1.6 * s, 3.4 * s);
    assert.deepEqual(ringAngles(trunk), expectedAngles(8, 0));
    assert.deepEqual(ringAngles(crown), expectedAngles(9, -90));
    assert.ok(Math.abs(x) <= 94.3 && Math.abs(z) <= 94.3, `${trunk.node.name} beyond the wilderness`);
    assert.ok(Math.abs(x) >= 24.8 || Math.abs(z) >= 24.8, `${trunk.node.name} in the central square`);
    for (const [x0, x1, z0, z1] of TRAILS)
      assert.ok(!(x >= x0 && x <= x1 && z >= z0 && z <= z1), `${trunk.node.name} over a trail`);
  }
});

test('the listed trees are the nearest, farthest, smallest, largest and first as stated', () => {
  const all = trees();
  for (const [name, x, z, s] of TREES_LISTED) {
    const tree = all.find((t) => t.trunk.node.name === name);
    assert.ok(tree, name);
    near(tree.x, x, name, 1e-3);
    near(tree.z, z, name, 1e-3);
    near(tree.s, s, name, 6e-4);
  }
  const by = (f) => [...all].sort((a, b) => f(a) - f(b));
  const distance = (t) => Math.hypot(t.x, t.z);
  assert.equal(by(distance)[0].trunk.node.name, 'TreeT_-24_12');
  near(distance(by(distance)[0]), 27.86, 'nearest distance', 5e-3);
  assert.equal(by(distance).at(-1).trunk.node.name, 'TreeT_-92_89');
  near(distance(by(distance).at(-1)), 128.54, 'farthest distance', 5e-3);
  assert.equal(by((t) => t.s)[0].trunk.node.name, 'TreeT_-30_-85');
  assert.equal(by((t) => t.s).at(-1).trunk.node.name, 'TreeT_38_27');
  near(Math.max(...all.map((t) => extent(t.crown.positions).max[1])), 8.074, 'highest apex', 5e-4);
});

test('the whole world spans x and z -120 to 120 and y -0.2 to 8.074', () => {
  const { min, max } = extent(meshes.flatMap((m) => m.positions));
  nearAll(min, [-120, -0.2, -120], 'min', 5e-4);
  nearAll(max, [120, 8.074, 120], 'max', 5e-4);
});

test('every mesh of the world is one of its five shapes', () => {
  const known = new Set(['24,12', '60,36', '40,18', '48,28', '36,16']);
  for (const m of meshes) assert.ok(known.has(counts(m).join(',')), m.node.name);
});
