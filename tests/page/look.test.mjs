// The world's look by quality in real Chromium with the real world model: 'standard' keeps the
// scene as it was (no shadow maps, no fire light, no grain), 'high' turns on the sun's shadows
// for avatars and the world, the breathing fire and its sparks, the grain, wilderness and edge
// hills, and back; every quality puts a round shadow under each drawn avatar.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoom, join, waitForWorld, waitForChar, holdRemotes } from '../harness/room_page.mjs';
import { screenshot } from '../harness/browser.mjs';

const env = useRoom();
const frames = (page, n = 2) => page.evaluate((k) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(k);
}), n);

// What the scene shows of the look now.
const look = (page) => page.evaluate(() => {
  let lights = 0, grained = 0, worldReceives = 0, worldMeshes = 0;
  scene.traverse((o) => {
    if (o.isPointLight && o.parent === scene) lights++;
    if (o.isMesh && o.material.map && GRAINS[o.material.name]) grained++;
  });
  for (const c of worldColliders) { worldMeshes++; if (c.receiveShadow) worldReceives++; }
  const avatar = remote.p_look.group.userData.model.children.find((o) => o.isSkinnedMesh);
  return {
    shadowMap: renderer.shadowMap.enabled, sunCasts: sun.castShadow, avatarCasts: avatar.castShadow,
    worldReceives: worldReceives === worldMeshes, sceneLights: lights, grained: grained > 0,
    sparks: !!highLook.sparks && highLook.sparks.parent === scene,
  };
});

describe('the look by quality', () => {
  let room;
  before(async () => {
    room = await openRoom(env, { viewport: { width: 1280, height: 720 } });
    await waitForWorld(room.page);
    await waitForChar(room.page);
    await join(room.page, { name: 'Looker' });
    await holdRemotes(room.page);
    await room.page.evaluate(() => {
      camMode = 1;
      Object.assign(state.me.pos, { x: -6, y: 0, z: -14 });
      state.me.yaw = Math.PI * 0.75;
      upsertRemote({ id: 'p_look', name: 'Look', color: '#ff8800', pos: { x: -8, y: 0, z: -11 }, yaw: 0, cosmetics: {} });
    });
    await frames(room.page);
  });
  after(() => room.close());

  it('standard keeps the scene as it was: no shadow maps, no fire light, no grain', async () => {
    assert.deepEqual(await look(room.page), {
      shadowMap: false, sunCasts: false, avatarCasts: false, worldReceives: false, sceneLights: 0, grained: false, sparks: false,
    });
  });

  it('every quality puts a round shadow under each drawn avatar, one\'s own in third person too', async () => {
    const got = await room.page.evaluate(() => {
      const at = new THREE.Matrix4(), p = new THREE.Vector3();
      const spots = [];
      for (let i = 0; i < blobs.count; i++) { blobs.getMatrixAt(i, at); spots.push(p.setFromMatrixPosition(at).toArray().map((v) => +v.toFixed(2))); }
      return { count: blobs.count, spots };
    });
    assert.equal(got.count, 2);
    assert.deepEqual(got.spots.map(([x, , z]) => [x, z]).sort(), [[-6, -14], [-8, -11]]);
  });

  it('high turns on the sun\'s shadows for avatars and the world, the fire, the sparks and the grain, and back', async () => {
    const { page } = room;
    await page.evaluate(() => { state.settings.quality = 'high'; });
    await frames(page);
    assert.deepEqual(await look(page), {
      shadowMap: true, sunCasts: true, avatarCasts: true, worldReceives: true, sceneLights: 1, grained: true, sparks: true,
    });
    const breath = [];
    for (let i = 0; i < 6; i++) {
      breath.push(await page.evaluate(() => [highLook.fireLight.intensity, highLook.sparks.geometry.attributes.position.getY(0)]));
      await frames(page, 3);
    }
    assert.ok(new Set(breath.map(([i]) => i)).size > 3, `the fire breathes: ${breath}`);
    assert.ok(new Set(breath.map(([, y]) => y)).size > 3, `sparks rise: ${breath}`);
    await screenshot(page, 'page-look-high');
    await page.evaluate(() => { state.settings.quality = 'standard'; });
    await frames(page);
    assert.deepEqual(await look(page), {
      shadowMap: false, sunCasts: false, avatarCasts: false, worldReceives: false, sceneLights: 0, grained: false, sparks: false,
    });
  });

  it('an avatar that arrives while the look is high casts a shadow too', async () => {
    const { page } = room;
    await page.evaluate(() => { state.settings.quality = 'high'; });
    await frames(page);
    const casts = await page.evaluate(() => {
      upsertRemote({ id: 'p_late', name: 'Late', color: '#00ff88', pos: { x: -9, y: 0, z: -12 }, yaw: 0, cosmetics: { hat: 'hat_top' } });
      const meshes = [];
      remote.p_late.group.traverse((o) => { if (o.isMesh) meshes.push(o.castShadow); });
      removeRemote('p_late');
      state.settings.quality = 'standard';
      return meshes;
    });
    assert.ok(casts.length > 0 && casts.every(Boolean), JSON.stringify(casts));
  });
});
