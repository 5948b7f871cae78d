// Avatars in real Chromium with the real models: the character clone with its own shirt
// colour, the block figure, and every cosmetic attachment as the catalog describes it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoom, openRoomWithModels, join, assertNear, waitForChar, unexpected, LOCAL_MODE } from '../harness/room_page.mjs';
import { pageConstant } from '../harness/paths.mjs';

const env = useRoom();
const CATALOG = pageConstant('CATALOG');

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
    room = await openRoomWithModels(env);
  });
  after(() => room.close());

  it('a model avatar tints only its shirt mesh, each avatar its own copy, the template untouched', async () => {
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
    assert.equal(got.tinted.length, 1);
    assert.deepEqual(got.redShirts, [0xff0000]);
    assert.deepEqual(got.greenShirts, [0x00ff00]);
    assert.equal(got.sharedBetween, 0);
    assert.equal(got.ownCopies, 1);
    assert.deepEqual(got.template, [[0.42, 0.48, 1]]);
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
      assert.deepEqual(got, { model: [0x6c7bff], block: 0x6c7bff });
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

  // Every cosmetic of the catalog drawn as its look says, where its slot sits; an id that is no
  // item of the slot (a peer may send any) draws nothing.
  const hex = (c) => parseInt(c.slice(1), 16);
  const PARAMETERS = {
    box: ['width', 'height', 'depth'], cylinder: ['radiusTop', 'radiusBottom', 'height', 'radialSegments'],
    cone: ['radius', 'height', 'radialSegments'],
  };
  const KEYS = { hat: 'hatMesh', cape: 'capeMesh', mount: 'mountMesh', glow: 'glowLight', wings: 'wingsMesh', pet: 'petMesh' };
  function shaped(look, [x, y, z]) {
    const at = look.at || [0, 0, 0];
    const [part] = look.parts;
    const alone = look.parts.length === 1 && !part.at;
    return {
      kind: alone ? part.shape[0].toUpperCase() + part.shape.slice(1) + 'Geometry' : 'BufferGeometry',
      color: hex(look.color), at: [x + at[0], y + at[1], z + at[2]],
      ...(alone ? { shape: Object.fromEntries(PARAMETERS[part.shape].map((p, i) => [p, part.size[i]])) } : {}),
    };
  }
  const DRAWN = {
    hat: (look) => shaped(look, [0, 2.08, 0]),
    mount: (look) => shaped(look, [0, 0, 0]),
    cape: (look) => ({ kind: 'BoxGeometry', color: hex(look.color), at: [0, 0.95, -0.28], shape: { width: 0.7, height: 0.9, depth: 0.06 } }),
    glow: (look) => ({ kind: 'light', color: hex(look.light), intensity: 1.1, distance: 5, at: [0, 1.2, 0] }),
    wings: () => ({ kind: 'group', at: [0, 1.35, -0.3], scale: 1.15, turn: 0 }),
    pet: () => ({ kind: 'group', at: [0.7, 0, 0.35], scale: 0.9, turn: -0.5 }),
  };
  const attachments = [
    ...CATALOG.filter((item) => item.type in DRAWN)
      .map((item) => ({ slot: item.type, id: item.id, key: KEYS[item.type], want: DRAWN[item.type](item.look) })),
    ...Object.keys(DRAWN).map((slot) => ({ slot, id: slot + '_unknown', key: KEYS[slot], want: null })),
    { slot: 'glow', id: 'fly', key: 'glowLight', want: null, note: 'an item of another slot' },
    { slot: 'hat', id: 'cape_red', key: 'hatMesh', want: null, note: 'an item of another slot' },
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

  it('the top hat is a brim and a crown 0.28 above it in one black mesh', async () => {
    const got = await room.page.evaluate(() => {
      const hat = buildBoxAvatar({ cosmetics: { hat: 'hat_top' } }).userData.hatMesh;
      const pos = hat.geometry.attributes.position;
      // Farthest reach from the axis and the height span of the vertices at or above `floor`.
      const reach = (floor) => {
        let r = 0, lo = Infinity, hi = -Infinity;
        for (let i = 0; i < pos.count; i++) {
          const y = pos.getY(i);
          if (y < floor) continue;
          r = Math.max(r, Math.hypot(pos.getX(i), pos.getZ(i)));
          lo = Math.min(lo, y); hi = Math.max(hi, y);
        }
        return [r, lo, hi].map((v) => +v.toFixed(6));
      };
      return { whole: reach(-Infinity), aboveBrim: reach(0.031), color: hat.material.color.getHex() };
    });
    assert.deepEqual(got, { whole: [0.42, -0.03, 0.53], aboveBrim: [0.26, 0.53, 0.53], color: 0x111111 });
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

  // Each template drawn against its file loaded afresh, from in front and from behind, with the
  // room's two lights, into a small target: the merged meshes must make the same picture. Baked
  // vertices round a little differently, so where two pieces cut into each other a pixel or two
  // may show the other piece; a wrong colour, place or missing piece changes far more.
  it('the merged character, pet and wing templates draw the same picture as their files', async () => {
    const got = await room.page.evaluate(async () => {
      const loader = new THREE.GLTFLoader();
      const size = 96;
      const target = new THREE.WebGLRenderTarget(size, size);
      const picture = (root, from, centre) => {
        const s = new THREE.Scene();
        s.add(new THREE.HemisphereLight(0xbcd8ff, 0x4a5540, 1.15));
        const sun = new THREE.DirectionalLight(0xfff1dd, 1.15);
        sun.position.set(30, 60, 20);
        s.add(sun, root);
        const cam = new THREE.PerspectiveCamera(40, 1, 0.05, 50);
        cam.position.copy(from);
        cam.lookAt(centre);
        const pixels = new Uint8Array(size * size * 4);
        renderer.setRenderTarget(target);
        renderer.render(s, cam);
        renderer.readRenderTargetPixels(target, 0, 0, size, size, pixels);
        renderer.setRenderTarget(null);
        s.remove(root);
        return pixels;
      };
      const files = { radidezez_char: charTemplate };
      for (const key of Object.keys(assetTemplates)) files['asset_' + key] = assetTemplates[key];
      const out = {};
      for (const [file, template] of Object.entries(files)) {
        const gltf = await new Promise((resolve, reject) => loader.load(file + '.glb', resolve, undefined, reject));
        const bounds = new THREE.Box3().setFromObject(gltf.scene);
        const centre = bounds.getCenter(new THREE.Vector3());
        const reach = bounds.getSize(new THREE.Vector3()).length() * 1.6;
        let drawn = 0, differing = 0;
        for (const dir of [[0.5, 0.4, 1], [-0.6, 0.3, -1]]) {
          const from = new THREE.Vector3(...dir).normalize().multiplyScalar(reach).add(centre);
          const a = picture(gltf.scene, from, centre), b = picture(template, from, centre);
          for (let i = 0; i < a.length; i += 4) {
            if (a[i + 3] > 0) drawn++;
            if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]),
              Math.abs(a[i + 3] - b[i + 3])) > 2) differing++;
          }
        }
        out[file] = { drawn, differing };
      }
      target.dispose();
      return out;
    });
    assert.equal(Object.keys(got).length, 9);
    const changed = Object.entries(got).filter(([, p]) => p.drawn === 0 || p.differing > p.drawn / 500);
    assert.deepEqual(changed, []);
  });

  // Draw calls of one avatar alone in view of a camera 4 m in front of it.
  const drawCalls = [
    { title: 'a bare model avatar draws in two calls (shirt and the rest)', cosmetics: {}, most: 2 },
    { title: 'an avatar in hat, cape, wings and pet draws in at most six calls',
      cosmetics: { hat: 'hat_top', cape: 'cape_red', wings: 'wing_angel', pet: 'pet_cat' }, most: 6 },
  ];
  for (const c of drawCalls) {
    it(c.title, async () => {
      const calls = await room.page.evaluate((cos) => {
        const alone = new THREE.Scene();
        alone.add(buildAvatar({ color: '#ff6c8a', cosmetics: cos }));
        const cam = new THREE.PerspectiveCamera(72, 1, 0.1, 50);
        cam.position.set(0, 1.2, 4);
        cam.lookAt(0, 1, 0);
        renderer.render(alone, cam);
        return renderer.info.render.calls;
      }, c.cosmetics);
      assert.ok(calls <= c.most, `${calls} draw calls`);
    });
  }

  it('avatars share cosmetic geometry and materials; re-dressing one leaves the other dressed', async () => {
    const got = await room.page.evaluate(() => {
      const dress = { hat: 'hat_crown', cape: 'cape_gal', mount: 'mount_goat', wings: 'wing_bat', pet: 'pet_dragon' };
      const a = buildAvatar({ cosmetics: dress }), b = buildAvatar({ cosmetics: dress });
      const meshes = (o) => { const out = []; o.traverse((m) => { if (m.isMesh) out.push(m); }); return out; };
      const same = (key) => {
        const ma = meshes(a.userData[key]), mb = meshes(b.userData[key]);
        return ma.length > 0 && ma.every((m, i) => m.geometry === mb[i].geometry && m.material === mb[i].material);
      };
      const shared = Object.fromEntries(['hatMesh', 'capeMesh', 'mountMesh', 'wingsMesh', 'petMesh'].map((k) => [k, same(k)]));
      const capeOf = (id) => buildAvatar({ cosmetics: { cape: id } }).userData.capeMesh;
      const red = capeOf('cape_red'), gal = capeOf('cape_gal');
      const bHat = b.userData.hatMesh;
      applyCosmetics(a, { cosmetics: { hat: 'hat_party' } });
      return {
        shared,
        capes: [red.geometry === gal.geometry, red.material === gal.material, red.material.color.getHex(), gal.material.color.getHex()],
        other: [b.userData.hatMesh === bHat, bHat.material.color.getHex(), bHat.geometry.attributes.position.count > 0,
          a.userData.hatMesh.material.color.getHex()],
      };
    });
    assert.deepEqual(got, {
      shared: { hatMesh: true, capeMesh: true, mountMesh: true, wingsMesh: true, petMesh: true },
      capes: [true, false, 0xe0466a, 0x8a5cff],
      other: [true, 0xffd35c, true, 0xff6c8a],
    });
  });

  it('builds avatars without console errors', () => {
    assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
  });
});

describe('name tags and bubbles', () => {
  let room;
  // Remote players around one standing at the origin and looking along +z, first person.
  const players = [
    { id: 'p_front', at: { x: 0, y: 0, z: 6 }, shown: true, why: 'in front' },
    { id: 'p_behind', at: { x: 0, y: 0, z: -6 }, shown: false, why: 'behind the camera' },
    { id: 'p_beside', at: { x: 30, y: 0, z: 6 }, shown: false, why: 'far beside the window' },
    { id: 'p_far', at: { x: 0, y: 0, z: 100 }, shown: false, why: 'in view but out of range' },
  ];
  before(async () => {
    room = await openRoom(env);
    await waitForChar(room.page);
    await join(room.page);
    await room.page.evaluate((ps) => {
      document.exitPointerLock();
      state.flying = true;
      Object.assign(state.me.pos, { x: 0, y: 0, z: 0 });
      state.me.yaw = 0; pitch = 0; camMode = 0;
      for (const p of ps) {
        upsertRemote({ id: p.id, name: p.id, color: '#ff6c8a', pos: p.at, yaw: 0,
          cosmetics: { hat: null, cape: null, glow: null, mount: null, wings: null, pet: null } });
        remote[p.id].lastSeen = Infinity;   // kept through the stale sweep for the whole suite
        remote[p.id].data.chat = 'hello';
        remote[p.id].data.chatUntil = Infinity;
      }
    }, players);
    const frame = await room.page.evaluate(() => renderer.info.render.frame);
    await room.page.waitForFunction((f) => renderer.info.render.frame >= f + 3, frame);
  });
  after(() => room.close());

  for (const p of players) {
    it(`a player ${p.why} has tag and bubble ${p.shown ? 'shown' : 'hidden'}`, async () => {
      const got = await room.page.evaluate((id) => ({
        tag: remote[id].tagEl.style.display !== 'none', bubble: remote[id].bubbleEl.style.display !== 'none',
      }), p.id);
      assert.deepEqual(got, { tag: p.shown, bubble: p.shown });
    });
  }

  it('the tag in front stands over the player in the middle of the window', async () => {
    const got = await room.page.evaluate(() => {
      const r = remote.p_front.tagEl.getBoundingClientRect();
      return { centre: (r.left + r.right) / 2 - innerWidth / 2, aboveMiddle: r.bottom < innerHeight / 2 };
    });
    assert.ok(Math.abs(got.centre) < 1, `tag centre ${got.centre} px from the middle`);
    assert.equal(got.aboveMiddle, true);
  });

  it('labels of a still view are not written again frame after frame', async () => {
    const writes = await room.page.evaluate(() => new Promise((resolve) => {
      let n = 0;
      const seen = new MutationObserver((records) => { n += records.length; });
      for (const el of document.querySelectorAll('#hud .nametag, #hud .bubble')) seen.observe(el, { attributes: true, childList: true });
      const until = renderer.info.render.frame + 10;
      const wait = () => {
        if (renderer.info.render.frame < until) { requestAnimationFrame(wait); return; }
        seen.disconnect();
        resolve(n);
      };
      wait();
    }));
    assert.equal(writes, 0);
  });

  it('a player walking out of range hides its tag once and shows it again on return', async () => {
    const got = await room.page.evaluate(() => new Promise((resolve) => {
      const e = remote.p_front;
      const frames = (n, then) => {
        const until = renderer.info.render.frame + n;
        const step = () => (renderer.info.render.frame < until ? requestAnimationFrame(step) : then());
        step();
      };
      e.data.pos = { x: 0, y: 0, z: 120 };
      frames(3, () => {
        const away = e.tagEl.style.display;
        e.data.pos = { x: 0, y: 0, z: 6 };
        frames(3, () => resolve([away, e.tagEl.style.display, e.bubbleEl.style.display]));
      });
    }));
    assert.deepEqual(got, ['none', '', '']);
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
