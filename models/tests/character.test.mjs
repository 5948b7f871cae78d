// The character figure against its table: the node tree and joints, the rounded-box parts
// and where they span in the model, the five materials and which meshes carry the shirt tint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSiteModel, placedMeshes, extent } from './glb.mjs';
import { near, nearAll, assertShape, assertMaterial } from './expect.mjs';

const model = loadSiteModel('radidezez_char.glb');
const meshes = placedMeshes(model);
const byName = new Map(meshes.map((m) => [m.node.name, m]));

// [node, parent, joint, material, spans {x, y, z} as [from, to] where stated]
const PARTS = [
  ['ArmL', 'RadidEzez', [-0.52, 1.59, 0], 'Shirt_TINT', { x: [-0.575, -0.465], y: [1.005, 1.395] }],
  ['ArmR', 'RadidEzez', [0.52, 1.59, 0], 'Shirt_TINT', { x: [0.465, 0.575], y: [1.005, 1.395] }],
  ['FootL', 'RadidEzez', [-0.2, 0.08, 0.06], 'Shoe', { x: [-0.27, -0.13], y: [0.035, 0.125], z: [-0.05, 0.17] }],
  ['FootR', 'RadidEzez', [0.2, 0.08, 0.06], 'Shoe', { x: [0.13, 0.27], y: [0.035, 0.125], z: [-0.05, 0.17] }],
  ['Head', 'RadidEzez', [0, 1.95, 0], 'Skin', { x: [-0.15, 0.15], y: [1.805, 2.095], z: [-0.145, 0.145] }],
  ['Eye0', 'Head', null, 'Eye', {}],
  ['Eye1', 'Head', null, 'Eye', {}],
  ['Hips', 'RadidEzez', [0, 0.72, 0], 'Pants', { y: [0.645, 0.795] }],
  ['LegL', 'RadidEzez', [-0.2, 0.73, 0], 'Pants', { x: [-0.265, -0.135], y: [0.265, 0.575] }],
  ['LegR', 'RadidEzez', [0.2, 0.73, 0], 'Pants', { x: [0.135, 0.265], y: [0.265, 0.575] }],
  ['Torso', 'RadidEzez', [0, 1.15, 0], 'Shirt_TINT', { x: [-0.175, 0.175], y: [0.95, 1.35] }],
];

const MATERIALS = [
  ['Shirt_TINT', 0.42, 0.48, 1.0], ['Shoe', 0.12, 0.12, 0.14], ['Eye', 0.10, 0.10, 0.10],
  ['Skin', 0.94, 0.78, 0.63], ['Pants', 0.22, 0.24, 0.35],
];

const SIZES = {
  ArmL: [0.11, 0.39, 0.12], ArmR: [0.11, 0.39, 0.12], FootL: [0.14, 0.09, 0.22], FootR: [0.14, 0.09, 0.22],
  Head: [0.3, 0.29, 0.29], Eye0: [0.05, 0.06, 0.03], Eye1: [0.05, 0.06, 0.03], Hips: [0.31, 0.15, 0.18],
  LegL: [0.13, 0.31, 0.15], LegR: [0.13, 0.31, 0.15], Torso: [0.35, 0.4, 0.19],
};

const nodeNamed = (name) => model.json.nodes.find((n) => n.name === name);
const childNames = (name) => (nodeNamed(name).children ?? []).map((k) => model.json.nodes[k].name);

test('the scene\'s only root is RadidEzez, without a mesh, holding the parts in order; the eyes hang from the head', () => {
  const roots = model.json.scenes[0].nodes.map((k) => model.json.nodes[k].name);
  assert.deepEqual(roots, ['RadidEzez']);
  assert.equal(nodeNamed('RadidEzez').mesh, undefined);
  assert.deepEqual(childNames('RadidEzez'), ['ArmL', 'ArmR', 'FootL', 'FootR', 'Head', 'Hips', 'LegL', 'LegR', 'Torso']);
  assert.deepEqual(childNames('Head'), ['Eye0', 'Eye1']);
  assert.equal(model.json.nodes.length, 12);
});

test('each part sits at its joint, translation only, as a flat rounded box of its size', () => {
  for (const [name, , joint, material, spans] of PARTS) {
    const mesh = byName.get(name);
    assert.ok(mesh, name);
    assert.equal(mesh.node.rotation, undefined, name);
    assert.equal(mesh.node.scale, undefined, name);
    if (joint) nearAll(mesh.node.translation, joint, `${name} joint`);
    assert.equal(mesh.material.name, material, name);
    assertShape(mesh, 'rbox');
    const { min, max } = extent(mesh.positions);
    nearAll(max.map((m, k) => m - min[k]), SIZES[name], `${name} size`);
    for (const [axis, k] of [['x', 0], ['y', 1], ['z', 2]]) {
      if (!spans[axis]) continue;
      near(min[k], spans[axis][0], `${name} ${axis} from`);
      near(max[k], spans[axis][1], `${name} ${axis} to`);
    }
  }
});

test('limbs hang below their joints: arms from 0.195 to 0.585, legs from 0.155 to 0.465', () => {
  for (const [name, top, bottom] of [['ArmL', 0.195, 0.585], ['ArmR', 0.195, 0.585], ['LegL', 0.155, 0.465], ['LegR', 0.155, 0.465]]) {
    const ys = byName.get(name).local.map((p) => p[1]);
    near(Math.max(...ys), -top, `${name} top`);
    near(Math.min(...ys), -bottom, `${name} bottom`);
  }
});

test('the eyes sit on the head\'s +z face, one at -x and one at +x, within the face', () => {
  const head = extent(byName.get('Head').positions);
  const [left, right] = ['Eye0', 'Eye1'].map((n) => extent(byName.get(n).positions));
  assert.ok(left.max[0] < 0 && right.min[0] > 0, 'Eye0 at -x, Eye1 at +x');
  for (const eye of [left, right]) {
    assert.ok(eye.min[2] < head.max[2] && eye.max[2] > head.max[2], 'eye straddles the front face');
    assert.ok(eye.min[0] > head.min[0] && eye.max[0] < head.max[0], 'eye within the face\'s width');
    assert.ok(eye.min[1] > head.min[1] && eye.max[1] < head.max[1], 'eye within the face\'s height');
  }
});

test('Shirt_TINT is on the torso and both arms only; the five materials have their colours and roughness 0.75', () => {
  assert.deepEqual(meshes.filter((m) => m.material.name === 'Shirt_TINT').map((m) => m.node.name).sort(),
    ['ArmL', 'ArmR', 'Torso']);
  assert.deepEqual(model.json.materials.map((m) => m.name), MATERIALS.map((m) => m[0]));
  for (const [name, r, g, b] of MATERIALS)
    assertMaterial(model.json.materials.find((x) => x.name === name), { rgb: [r, g, b], roughness: 0.75 });
});

test('the figure stands with its soles 0.035 above the origin, faces +z and tops out at the head, 2.095', () => {
  const { min, max } = extent(meshes.flatMap((m) => m.positions));
  near(min[1], 0.035, 'soles');
  near(max[1], 2.095, 'head top');
  const feet = extent([...byName.get('FootL').positions, ...byName.get('FootR').positions]);
  assert.ok(feet.max[2] > -feet.min[2], 'the feet reach further toward +z');
});
