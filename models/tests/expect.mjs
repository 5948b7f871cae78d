// Shared assertions for the model tests: closeness, shape identification by vertex and
// triangle counts, and a piece's local measures read back from its vertices.
import assert from 'node:assert/strict';

export const EPS = 1e-4;

export function near(actual, expected, what, eps = EPS) {
  assert.ok(Math.abs(actual - expected) <= eps, `${what}: ${actual} is not ${expected}`);
}

export function nearAll(actual, expected, what, eps = EPS) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  expected.forEach((e, k) => near(actual[k], e, `${what}[${k}]`, eps));
}

// Vertex and triangle counts of each shape as the models define them.
export const SHAPE_COUNTS = {
  box: [24, 12],
  cyl10: [60, 36],
  cone10flat: [40, 18],
  cyl8: [48, 28],
  cone9flat: [36, 16],
  sphere: [271, 440],
  cyl16: [66, 60],
  cone3: [7, 4],
  cone4: [9, 6],
  cone8: [17, 14],
  cone10: [21, 18],
  rbox: [216, 108],
};

export function counts(mesh) {
  return [mesh.local.length, mesh.indices.length / 3];
}

export function assertShape(mesh, shape) {
  if (shape === 'rboxSmooth') {
    assert.ok([79, 82].includes(mesh.local.length), `${mesh.node.name}: smooth rounded box has ${mesh.local.length} vertices`);
    assert.equal(mesh.indices.length / 3, 108, `${mesh.node.name}: triangles`);
    return;
  }
  assert.deepEqual(counts(mesh), SHAPE_COUNTS[shape], `${mesh.node.name}: counts of a ${shape}`);
}

// The local bounding box of a mesh's vertices.
export function localBox(mesh) {
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  for (const p of mesh.local) for (let k = 0; k < 3; k++) {
    min[k] = Math.min(min[k], p[k]);
    max[k] = Math.max(max[k], p[k]);
  }
  return { min, max, size: max.map((m, k) => m - min[k]), centre: max.map((m, k) => (m + min[k]) / 2) };
}

// Largest distance of a vertex from the local y axis.
export function ringRadius(mesh) {
  return Math.max(...mesh.local.map(([x, , z]) => Math.hypot(x, z)));
}

// The distinct angles (degrees in [0, 360), from +x toward +z) of the vertices on the outer ring.
export function ringAngles(mesh) {
  const r = ringRadius(mesh);
  const angles = new Set();
  for (const [x, , z] of mesh.local) {
    if (Math.abs(Math.hypot(x, z) - r) > 1e-4 * Math.max(1, r)) continue;
    angles.add(Math.round((((Math.atan2(z, x) * 180) / Math.PI) + 360) % 360 * 10) / 10 % 360);
  }
  return [...angles].sort((a, b) => a - b);
}

export function expectedAngles(sides, first) {
  const out = [];
  for (let k = 0; k < sides; k++) out.push(Math.round((((first + (k * 360) / sides) % 360) + 360) % 360 * 10) / 10 % 360);
  return out.sort((a, b) => a - b);
}

// Checks a vertical cylinder or cone piece: ring radius, height and centring on the node.
export function assertRound(mesh, radius, height) {
  const box = localBox(mesh);
  near(ringRadius(mesh), radius, `${mesh.node.name} radius`);
  near(box.size[1], height, `${mesh.node.name} height`);
  near(box.centre[1], 0, `${mesh.node.name} centred at half height`);
}

// Checks a material's factors: [r, g, b] with alpha, metallic, roughness, emissive colour (or
// none) and whether it is blended (otherwise opaque).
export function assertMaterial(m, { rgb, alpha = 1, metallic = 0, roughness, emissive, blended = false }) {
  nearAll(m.pbrMetallicRoughness.baseColorFactor, [...rgb, alpha], m.name, 1e-9);
  assert.equal(m.pbrMetallicRoughness.metallicFactor, metallic, m.name);
  assert.equal(m.pbrMetallicRoughness.roughnessFactor, roughness, m.name);
  if (emissive) nearAll(m.emissiveFactor, emissive, m.name, 1e-9);
  else assert.equal(m.emissiveFactor, undefined, m.name);
  assert.equal(m.alphaMode ?? 'OPAQUE', blended ? 'BLEND' : 'OPAQUE', m.name);
  assert.equal(m.doubleSided, true, m.name);
}
