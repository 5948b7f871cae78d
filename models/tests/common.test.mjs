// What every one of the ten model files shares: the container, one scene, one material per
// mesh, the vertex attributes with a bounded POSITION, 16-bit indices, metal-rough
// double-sided materials and nothing the page does not use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MODEL_FILES, loadSiteModel, readAccessor } from './glb.mjs';

for (const file of MODEL_FILES) {
  test(`${file} is one JSON chunk and one BIN chunk holding every buffer byte`, () => {
    const model = loadSiteModel(file);
    assert.deepEqual(model.chunks.map((c) => c.type), [0x4e4f534a, 0x004e4942]);
    assert.equal(model.json.asset.version, '2.0');
    assert.equal(model.json.buffers.length, 1);
    assert.equal(model.json.buffers[0].uri, undefined);
    assert.ok(model.json.buffers[0].byteLength <= model.bin.byteLength);
    assert.ok(model.bin.byteLength - model.json.buffers[0].byteLength < 4);
  });

  test(`${file} has one scene "Scene" and no textures, animations, skins, cameras or lights`, () => {
    const { json } = loadSiteModel(file);
    assert.equal(json.scene, 0);
    assert.equal(json.scenes.length, 1);
    assert.equal(json.scenes[0].name, 'Scene');
    for (const key of ['textures', 'images', 'samplers', 'animations', 'skins', 'cameras'])
      assert.equal(json[key], undefined, key);
    assert.equal(json.extensionsRequired, undefined);
  });

  test(`${file}: each mesh is one triangle primitive with POSITION (min, max), NORMAL, TEXCOORD_0, 16-bit indices and one material`, () => {
    const model = loadSiteModel(file);
    const meshOwners = new Map();
    for (const node of model.json.nodes) {
      if (node.mesh === undefined) continue;
      assert.ok(!meshOwners.has(node.mesh), `${node.name} shares mesh ${node.mesh} with ${meshOwners.get(node.mesh)}`);
      meshOwners.set(node.mesh, node.name);
    }
    assert.equal(meshOwners.size, model.json.meshes.length);
    for (const mesh of model.json.meshes) {
      assert.equal(mesh.primitives.length, 1);
      const p = mesh.primitives[0];
      assert.ok(p.mode === undefined || p.mode === 4, 'triangles');
      assert.deepEqual(Object.keys(p.attributes).sort(), ['NORMAL', 'POSITION', 'TEXCOORD_0']);
      assert.equal(typeof p.material, 'number');
      const indices = model.json.accessors[p.indices];
      assert.equal(indices.componentType, 5123, 'unsigned short indices');
      assert.equal(indices.count % 3, 0);
      const position = model.json.accessors[p.attributes.POSITION];
      const values = readAccessor(model, p.attributes.POSITION);
      for (let k = 0; k < 3; k++) {
        assert.equal(position.min[k], Math.min(...values.map((v) => v[k])), `${mesh.name} min`);
        assert.equal(position.max[k], Math.max(...values.map((v) => v[k])), `${mesh.name} max`);
      }
      for (const n of readAccessor(model, p.attributes.NORMAL))
        assert.ok(Math.abs(Math.hypot(...n) - 1) < 1e-4, `${mesh.name}: normal ${n} is not unit length`);
      for (const i of readAccessor(model, p.indices)) assert.ok(i < position.count, `${mesh.name}: index ${i}`);
    }
  });

  test(`${file}: every material is metal-rough and double-sided, without textures`, () => {
    const { json } = loadSiteModel(file);
    for (const m of json.materials) {
      assert.equal(m.doubleSided, true, m.name);
      assert.equal(m.pbrMetallicRoughness.baseColorFactor.length, 4, m.name);
      assert.equal(typeof m.pbrMetallicRoughness.metallicFactor, 'number', m.name);
      assert.equal(typeof m.pbrMetallicRoughness.roughnessFactor, 'number', m.name);
      assert.equal(m.pbrMetallicRoughness.baseColorTexture, undefined, m.name);
      assert.equal(m.normalTexture, undefined, m.name);
    }
  });
}
