// Avatars in real Chromium with the real models: the character clone with its own shirt
// colour, the block figure, and every cosmetic attachment with its fallbacks.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoom, join, assertNear, waitForChar, waitForAssets, unexpectedErrors } from './room.mjs';

const env = useRoom();

// Page-side description of one attachment: its kind, shape parameters, colour and placement.
const DESCRIBE = `(o) => {
  if (!o) return null;
  const mesh = o.isMesh ? o : null;
  return {
    kind: o.isPointLight ? 'light' : o.isMesh ? o.geometry.type : 'group',
    shape: mesh ? mesh.geometry.parameters : null,
    color: o.isPointLight ? o.color.getHex() : mesh ? mesh.material.color.getHex() : null,
    intensity: o.isPointLight ? o.intensity : undefined,
    distance: o.isPointLight ? o.distance : undefined,
    at: o.position.toArray().map((v) => +v.toFixed(6)),
    scale: +o.scale.x.toFixed(6),
    turn: +o.rotation.y.toFixed(6),
  };
}`;

function dress(page, cosmetics, slotKey) {
  return page.evaluate(([cos, key, describe]) => {
    const g = buildBoxAvatar({ color: '#6c7bff', cosmetics: cos });
    return (0, eval)(describe)(g.userData[key]);
  }, [cosmetics, slotKey, DESCRIBE]);
}

describe('with every model loaded', () => {
  let room;
  before(async () => {
    room = await openRoom(env);
    await waitForChar(room.page);
    await waitForAssets(room.page);
  });
  after(() => room.close());

  it('a model avatar tints only its three shirt meshes, each avatar its own copy, the template untouched', async () => {
    const got = await room.page.evaluate(() => {
      const meshes = (root) => { const out = []; root.traverse((o) => { if (o.isMesh) out.push(o); }); return out; };
      const tpl = meshes(charTemplate);
      const red = buildAvatar({ color: '#ff0000', cosmetics: {} });
      const green = buildAvatar({ color: '#00ff00', cosmetics: {} });
      const r = meshes(red.userData.model), g = meshes(green.userData.model);
      return {
        hasModel: !!red.userData.model && !red.userData.legL,
        unturned: red.userData.model.rotation.y,
        tinted: r.filter((m, i) => m.material !== tpl[i].material).map((m) => m.name || m.parent.name),
        redShirts: r.filter((m) => m.material.name === 'Shirt_TINT').map((m) => m.material.color.getHex()),
        greenShirts: g.filter((m) => m.material.name === 'Shirt_TINT').map((m) => m.material.color.getHex()),
        sharedBetween: r.filter((m, i) => m.material.name === 'Shirt_TINT' && m.material === g[i].material).length,
        ownCopies: new Set(r.filter((m) => m.material.name === 'Shirt_TINT').map((m) => m.material)).size,
        template: tpl.filter((m) => m.material.name === 'Shirt_TINT').map((m) => m.material.color.toArray().map((v) => +v.toFixed(2))),
        sharedGeometry: r.every((m, i) => m.geometry === tpl[i].geometry),
      };
    });
    assert.equal(got.hasModel, true);
    assert.equal(got.unturned, 0);
    assert.equal(got.tinted.length, 3);
    assert.deepEqual(got.redShirts, [0xff0000, 0xff0000, 0xff0000]);
    assert.deepEqual(got.greenShirts, [0x00ff00, 0x00ff00, 0x00ff00]);
    assert.equal(got.sharedBetween, 0);
    assert.equal(got.ownCopies, 3);
    assert.deepEqual(got.template, [[0.42, 0.48, 1], [0.42, 0.48, 1], [0.42, 0.48, 1]]);
    assert.equal(got.sharedGeometry, true);
  });

  const colourless = [
    { title: 'a record without a colour', rec: { cosmetics: {} } },
    { title: 'a record with an empty colour', rec: { color: '', cosmetics: {} } },
  ];
  for (const c of colourless) {
    it(`${c.title} gets the shirt colour #6c7bff on both bodies`, async () => {
      const got = await room.page.evaluate((rec) => {
        const shirts = [];
        buildAvatar(rec).traverse((o) => { if (o.isMesh && o.material.name === 'Shirt_TINT') shirts.push(o.material.color.getHex()); });
        return { model: shirts, block: buildBoxAvatar(rec).children[0].material.color.getHex() };
      }, c.rec);
      assert.deepEqual(got, { model: [0x6c7bff, 0x6c7bff, 0x6c7bff], block: 0x6c7bff });
    });
  }

  it('the block figure is 2.0 m tall, faces +z and keeps its legs for the walk bob', async () => {
    const got = await room.page.evaluate(() => {
      const g = buildBoxAvatar({ color: '#ff9a5c', cosmetics: {} });
      const box = new THREE.Box3().setFromObject(g);
      const eyes = g.children.filter((m) => m.material.type === 'MeshBasicMaterial');
      return {
        min: box.min.y, max: box.max.y, pieces: g.children.length,
        eyesZ: eyes.map((m) => m.position.z), eyeColor: eyes[0].material.color.getHex(),
        sharedEyeMaterial: eyes[0].material === eyes[1].material,
        legs: [g.userData.legL.position.x, g.userData.legR.position.x],
        body: g.children[0].material.color.getHex(), head: g.children[1].material.color.getHex(),
      };
    });
    assertNear(got.min, 0, 1e-6, 'feet');
    assertNear(got.max, 2.0, 1e-6, 'top');
    assert.deepEqual({ ...got, min: 0, max: 0 }, {
      min: 0, max: 0, pieces: 8, eyesZ: [0.31, 0.31], eyeColor: 0x222222, sharedEyeMaterial: true,
      legs: [-0.22, 0.22], body: 0xff9a5c, head: 0xf2c9a0,
    });
  });

  const attachments = [
    { slot: 'hat', id: 'hat_crown', key: 'hatMesh', want: { kind: 'CylinderGeometry', color: 0xffd35c, at: [0, 2.08, 0],
      shape: { radiusTop: 0.34, radiusBottom: 0.3, height: 0.28, radialSegments: 8 } } },
    { slot: 'hat', id: 'hat_party', key: 'hatMesh', want: { kind: 'ConeGeometry', color: 0xff6c8a, at: [0, 2.08, 0],
      shape: { radius: 0.3, height: 0.6, radialSegments: 12 } } },
    { slot: 'hat', id: 'hat_unknown', key: 'hatMesh', want: { kind: 'ConeGeometry', color: 0xff6c8a, at: [0, 2.08, 0] } },
    { slot: 'hat', id: 'hat_top', key: 'hatMesh', want: { kind: 'group', at: [0, 2.08, 0] } },
    { slot: 'cape', id: 'cape_red', key: 'capeMesh', want: { kind: 'BoxGeometry', color: 0xe0466a, at: [0, 0.95, -0.28],
      shape: { width: 0.7, height: 0.9, depth: 0.06 } } },
    { slot: 'cape', id: 'cape_gal', key: 'capeMesh', want: { kind: 'BoxGeometry', color: 0x8a5cff, at: [0, 0.95, -0.28] } },
    { slot: 'cape', id: 'cape_other', key: 'capeMesh', want: { kind: 'BoxGeometry', color: 0xe0466a } },
    { slot: 'mount', id: 'mount_skate', key: 'mountMesh', want: { kind: 'BoxGeometry', color: 0xffb15c, at: [0, 0.05, 0],
      shape: { width: 1.4, height: 0.12, depth: 0.5 } } },
    { slot: 'mount', id: 'mount_goat', key: 'mountMesh', want: { kind: 'BoxGeometry', color: 0xdddddd, at: [0, 0.3, 0],
      shape: { width: 0.9, height: 0.6, depth: 1.4 } } },
    { slot: 'mount', id: 'mount_car', key: 'mountMesh', want: { kind: 'BoxGeometry', color: 0xff5c5c, at: [0, 0.3, 0],
      shape: { width: 1.6, height: 0.6, depth: 2.6 } } },
    { slot: 'mount', id: 'mount_other', key: 'mountMesh', want: { kind: 'BoxGeometry', color: 0xff5c5c } },
    { slot: 'glow', id: 'glow_gold', key: 'glowLight', want: { kind: 'light', color: 0xffd35c, intensity: 1.1, distance: 5, at: [0, 1.2, 0] } },
    { slot: 'glow', id: 'glow_cyan', key: 'glowLight', want: { kind: 'light', color: 0x5cc4ff } },
    { slot: 'glow', id: 'glow_rain', key: 'glowLight', want: { kind: 'light', color: 0xffffff } },
    { slot: 'glow', id: 'glow_unknown', key: 'glowLight', want: { kind: 'light', color: 0xffd35c } },
    { slot: 'glow', id: 'fly', key: 'glowLight', want: { kind: 'light', color: 0xffd35c }, note: 'an item without a colour' },
    ...['wing_angel', 'wing_bat', 'wing_fairy'].map((id) =>
      ({ slot: 'wings', id, key: 'wingsMesh', want: { kind: 'group', at: [0, 1.35, -0.3], scale: 1.15, turn: 0 } })),
    ...['pet_slime', 'pet_cat', 'pet_dragon', 'pet_robot', 'pet_penguin'].map((id) =>
      ({ slot: 'pet', id, key: 'petMesh', want: { kind: 'group', at: [0.7, 0, 0.35], scale: 0.9, turn: -0.5 } })),
    { slot: 'wings', id: 'wing_unknown', key: 'wingsMesh', want: null },
    { slot: 'pet', id: 'pet_unknown', key: 'petMesh', want: null },
  ];
  for (const a of attachments) {
    it(`${a.slot} ${a.id}${a.note ? ` (${a.note})` : ''} gives ${a.want ? JSON.stringify(a.want.kind) : 'nothing'}`, async () => {
      const got = await dress(room.page, { [a.slot]: a.id }, a.key);
      if (a.want === null) { assert.equal(got, null); return; }
      for (const [k, v] of Object.entries(a.want)) {
        if (k === 'shape') for (const [p, pv] of Object.entries(v)) assertNear(got.shape[p], pv, 1e-9, p);
        else assert.deepEqual(got[k], v, k);
      }
    });
  }

  it('the top hat is a brim and a crown 0.28 above it, both black', async () => {
    const got = await room.page.evaluate(() => {
      const hat = buildBoxAvatar({ cosmetics: { hat: 'hat_top' } }).userData.hatMesh;
      return hat.children.map((m) => ({ ...m.geometry.parameters, y: m.position.y, color: m.material.color.getHex() }));
    });
    assert.deepEqual(got.map((p) => [p.radiusTop, p.height, p.radialSegments, p.y, p.color]),
      [[0.42, 0.06, 12, 0, 0x111111], [0.26, 0.5, 12, 0.28, 0x111111]]);
  });

  it('wing and pet attachments are clones of their models, not the templates', async () => {
    const got = await room.page.evaluate(() => {
      const g = buildAvatar({ cosmetics: { wings: 'wing_bat', pet: 'pet_robot' } });
      const count = (o) => { let n = 0; o.traverse(() => n++); return n; };
      return {
        wingsClone: g.userData.wingsMesh !== assetTemplates.wing_bat,
        petClone: g.userData.petMesh !== assetTemplates.pet_robot,
        wingsNodes: count(g.userData.wingsMesh) === count(assetTemplates.wing_bat),
        templatePlace: assetTemplates.pet_robot.position.toArray(),
      };
    });
    assert.deepEqual(got, { wingsClone: true, petClone: true, wingsNodes: true, templatePlace: [0, 0, 0] });
  });

  it('re-dressing replaces every attachment: a new hat replaces the old one and null removes it', async () => {
    const got = await room.page.evaluate(() => {
      const hats = (g) => g.children.filter((c) => c === g.userData.hatMesh).length;
      const g = buildAvatar({ cosmetics: {} });
      const bare = g.children.length;
      const out = [];
      applyCosmetics(g, { cosmetics: { hat: 'hat_top' } }); out.push([g.children.length - bare, hats(g)]);
      const first = g.userData.hatMesh;
      applyCosmetics(g, { cosmetics: { hat: 'hat_crown' } });
      out.push([g.children.length - bare, hats(g), g.children.includes(first)]);
      applyCosmetics(g, { cosmetics: { hat: 'hat_party', cape: 'cape_gal', glow: 'glow_rain', mount: 'mount_goat', wings: 'wing_fairy', pet: 'pet_cat' } });
      out.push([g.children.length - bare]);
      applyCosmetics(g, { cosmetics: { hat: null, cape: 'cape_gal' } }); out.push([g.children.length - bare, g.userData.hatMesh]);
      applyCosmetics(g, {}); out.push([g.children.length - bare]);
      return out;
    });
    assert.deepEqual(got, [[1, 1], [1, 1, false], [6], [1, null], [0]]);
  });

  it('builds avatars without console errors', () => {
    assert.deepEqual(unexpectedErrors(room.errors), []);
  });
});

describe('models that arrive late', () => {
  let room;
  before(async () => {
    room = await openRoom(env, { hold: ['radidezez_char.glb', 'asset_wing_angel.glb'] });
  });
  after(() => room.close());

  it('wings equipped before their model loaded stay invisible until the avatar is re-dressed', async () => {
    await room.page.evaluate(() => { window.early = buildBoxAvatar({ cosmetics: { wings: 'wing_angel' } }); });
    assert.equal(await room.page.evaluate(() => early.userData.wingsMesh), null);
    room.release('asset_wing_angel.glb');
    await room.page.waitForFunction(() => !!assetTemplates.wing_angel, null, { timeout: 30000 });
    assert.equal(await room.page.evaluate(() => early.userData.wingsMesh), null);
    const redressed = await room.page.evaluate(() => {
      applyCosmetics(early, { cosmetics: { wings: 'wing_angel' } });
      return !!early.userData.wingsMesh;
    });
    assert.equal(redressed, true);
  });

  it('an own avatar built before the character model arrived stays a block figure', async () => {
    await join(room.page);
    assert.equal(await room.page.evaluate(() => !!localAvatar.userData.legL), true);
    room.release('radidezez_char.glb');
    await waitForChar(room.page);
    // A few frames of the loop run with the model there before the own avatar is looked at.
    const frame = await room.page.evaluate(() => renderer.info.render.frame);
    await room.page.waitForFunction((f) => renderer.info.render.frame >= f + 3, frame);
    const got = await room.page.evaluate(() => ({
      own: !!localAvatar.userData.legL,
      next: !!buildAvatar({ cosmetics: {} }).userData.model,
    }));
    assert.deepEqual(got, { own: true, next: true });
  });
});
