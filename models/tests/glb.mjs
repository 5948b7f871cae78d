// A small glTF binary reader for the model tests, independent of the generator: it parses
// the container, reads accessors (interleaved or not) and places every mesh in the scene
// frame through its node's translation, rotation and scale (and those of its parents).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { SITE_DIR } from '../../tests/harness/paths.mjs';

// The ten model files of the site.
export const MODEL_FILES = ['radidezez_world.glb', 'radidezez_char.glb', 'asset_pet_cat.glb', 'asset_pet_dragon.glb',
  'asset_pet_penguin.glb', 'asset_pet_robot.glb', 'asset_pet_slime.glb', 'asset_wing_angel.glb',
  'asset_wing_bat.glb', 'asset_wing_fairy.glb'];

const GLB_MAGIC = 0x46546c67;
const CHUNK_JSON = 0x4e4f534a;
const CHUNK_BIN = 0x004e4942;
const COMPONENTS = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 };
const READERS = {
  5126: [4, (view, at) => view.getFloat32(at, true)],
  5123: [2, (view, at) => view.getUint16(at, true)],
  5125: [4, (view, at) => view.getUint32(at, true)],
};

export function parseGlb(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, true) !== GLB_MAGIC) throw new Error('not a glTF binary');
  if (view.getUint32(8, true) !== bytes.byteLength) throw new Error('length field does not match the file');
  const chunks = [];
  for (let at = 12; at < bytes.byteLength;) {
    const length = view.getUint32(at, true);
    chunks.push({ type: view.getUint32(at + 4, true), data: bytes.subarray(at + 8, at + 8 + length) });
    at += 8 + length;
  }
  const json = JSON.parse(new TextDecoder().decode(chunks[0].data));
  return { json, chunks, bin: chunks[1]?.data };
}

export function loadSiteModel(file) {
  return parseGlb(new Uint8Array(readFileSync(path.join(SITE_DIR, file))));
}

// The accessor's values as an array of tuples (or of numbers for SCALAR).
export function readAccessor(model, index) {
  const acc = model.json.accessors[index];
  const bv = model.json.bufferViews[acc.bufferView];
  const [size, read] = READERS[acc.componentType];
  const n = COMPONENTS[acc.type];
  const stride = bv.byteStride ?? size * n;
  const view = new DataView(model.bin.buffer, model.bin.byteOffset, model.bin.byteLength);
  const out = [];
  for (let i = 0; i < acc.count; i++) {
    const at = (bv.byteOffset ?? 0) + (acc.byteOffset ?? 0) + i * stride;
    const tuple = [];
    for (let c = 0; c < n; c++) tuple.push(read(view, at + c * size));
    out.push(n === 1 ? tuple[0] : tuple);
  }
  return out;
}

// --- transforms: column-major 4x4 like glTF ---
function multiply(a, b) {
  const out = new Array(16).fill(0);
  for (let r = 0; r < 4; r++) for (let c = 0; c < 4; c++)
    for (let k = 0; k < 4; k++) out[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
  return out;
}

export function nodeMatrix(node) {
  const [tx, ty, tz] = node.translation ?? [0, 0, 0];
  const [x, y, z, w] = node.rotation ?? [0, 0, 0, 1];
  const [sx, sy, sz] = node.scale ?? [1, 1, 1];
  return [
    (1 - 2 * (y * y + z * z)) * sx, (2 * (x * y + z * w)) * sx, (2 * (x * z - y * w)) * sx, 0,
    (2 * (x * y - z * w)) * sy, (1 - 2 * (x * x + z * z)) * sy, (2 * (y * z + x * w)) * sy, 0,
    (2 * (x * z + y * w)) * sz, (2 * (y * z - x * w)) * sz, (1 - 2 * (x * x + y * y)) * sz, 0,
    tx, ty, tz, 1,
  ];
}

export function transformPoint(m, [x, y, z]) {
  return [m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
    m[2] * x + m[6] * y + m[10] * z + m[14]];
}

// Every node with a mesh, with its world matrix and its mesh's positions and triangles.
export function placedMeshes(model) {
  const out = [];
  const visit = (index, parent) => {
    const node = model.json.nodes[index];
    const matrix = multiply(parent, nodeMatrix(node));
    if (node.mesh !== undefined) {
      const primitive = model.json.meshes[node.mesh].primitives[0];
      const local = readAccessor(model, primitive.attributes.POSITION);
      out.push({
        node, index, matrix, primitive, local,
        positions: local.map((p) => transformPoint(matrix, p)),
        indices: readAccessor(model, primitive.indices),
        material: model.json.materials[primitive.material],
      });
    }
    for (const child of node.children ?? []) visit(child, matrix);
  };
  const identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
  for (const root of model.json.scenes[model.json.scene].nodes) visit(root, identity);
  return out;
}

export function extent(points) {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const p of points) for (let k = 0; k < 3; k++) {
    min[k] = Math.min(min[k], p[k]);
    max[k] = Math.max(max[k], p[k]);
  }
  return { min, max };
}

// Heights at which a vertical line through (x, z) crosses the placed meshes' triangles,
// highest first, each with the node it belongs to.
export function verticalHits(meshes, x, z) {
  const hits = [];
  for (const mesh of meshes) {
    const p = mesh.positions;
    for (let t = 0; t < mesh.indices.length; t += 3) {
      const [a, b, c] = [p[mesh.indices[t]], p[mesh.indices[t + 1]], p[mesh.indices[t + 2]]];
      const d = (b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2]);
      if (Math.abs(d) < 1e-12) continue;  // a vertical face: a downward ray runs along it
      const u = ((x - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (z - a[2])) / d;
      const v = ((b[0] - a[0]) * (z - a[2]) - (x - a[0]) * (b[2] - a[2])) / d;
      if (u < -1e-9 || v < -1e-9 || u + v > 1 + 1e-9) continue;
      hits.push({ y: a[1] + u * (b[1] - a[1]) + v * (c[1] - a[1]), name: mesh.node.name });
    }
  }
  return hits.sort((h1, h2) => h2.y - h1.y);
}
