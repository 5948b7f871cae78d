// Avatars in crowds, in real Chromium with the real models: a near avatar looks exactly as it
// did before avatars had levels of detail (a picture of it, kept in near_avatar.png, taken
// before they had any), a far one turns coarser and back as the camera moves, a hundred players
// all count in the pill, the Players panel and the minimap, and a player heard once a second
// glides instead of jumping and is not swept as stale.
// KD_WRITE_PICTURE=1 writes the picture anew (only ever from a page whose near avatars are
// known to be right).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { useRoom, openRoomWithModels, join, holdRemotes } from '../harness/room_page.mjs';

const PICTURE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'near_avatar.png');
const DRESS = { hat: 'hat_top', cape: 'cape_red', glow: null, mount: null, wings: 'wing_angel', pet: 'pet_cat' };

const env = useRoom();

// One avatar alone in a scene of its own (fixed lights and sky), 4 m in front of a fixed
// camera, drawn by a renderer set up as the page's, without antialiasing; a PNG data URL.
function portrait(page, cosmetics) {
  return page.evaluate((cos) => {
    const w = 320, h = 240;
    const r = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
    r.setPixelRatio(1);
    r.setSize(w, h);
    r.outputEncoding = renderer.outputEncoding;
    r.toneMapping = renderer.toneMapping;
    r.toneMappingExposure = renderer.toneMappingExposure;
    const s = new THREE.Scene();
    s.background = new THREE.Color(0x335577);
    s.add(new THREE.HemisphereLight(0xffffff, 0x445544, 0.9));
    const sun = new THREE.DirectionalLight(0xffffff, 0.8);
    sun.position.set(3, 6, 5);
    s.add(sun);
    const g = buildAvatar({ color: '#ff6c8a', cosmetics: cos });
    g.rotation.y = 0.6;
    s.add(g);
    const cam = new THREE.PerspectiveCamera(50, w / h, 0.1, 100);
    cam.position.set(0, 1.4, 4);
    cam.lookAt(0, 1.1, 0);
    r.render(s, cam);
    const url = r.domElement.toDataURL('image/png');
    r.forceContextLoss();
    r.dispose();
    return url;
  }, cosmetics);
}

// Pixels of two PNG data URLs of the same size that differ by more than `tolerance` in a channel.
function differingPixels(page, a, b, tolerance = 2) {
  return page.evaluate(async ([a, b, tol]) => {
    const pixels = async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return ctx.getImageData(0, 0, c.width, c.height);
    };
    const [pa, pb] = [await pixels(a), await pixels(b)];
    if (pa.width !== pb.width || pa.height !== pb.height) return -1;
    let n = 0;
    for (let i = 0; i < pa.data.length; i += 4) {
      for (let k = 0; k < 3; k++) {
        if (Math.abs(pa.data[i + k] - pb.data[i + k]) > tol) { n++; break; }
      }
    }
    return n;
  }, [a, b, tolerance]);
}

describe('avatars at every distance', () => {
  let room;
  before(async () => {
    room = await openRoomWithModels(env);
  });
  after(() => room.close());

  it('a near avatar, dressed, looks exactly as before avatars had levels of detail', async () => {
    const now = await portrait(room.page, DRESS);
    if (process.env.KD_WRITE_PICTURE) fs.writeFileSync(PICTURE, Buffer.from(now.split(',')[1], 'base64'));
    const then = 'data:image/png;base64,' + fs.readFileSync(PICTURE).toString('base64');
    fs.mkdirSync('test-output', { recursive: true });
    fs.writeFileSync('test-output/lod-near-avatar.png', Buffer.from(now.split(',')[1], 'base64'));
    assert.equal(await differingPixels(room.page, now, then), 0, 'see test-output/lod-near-avatar.png');
  });
});

// A player of the room as a peer's state makes it.
const peer = (id, pos, cosmetics = DRESS) => ({ id, name: id, color: '#ff8800', pos, yaw: 0, cosmetics });

// What the page shows of the avatar of `id` after a few frames: its level, the triangles the
// renderer draws for it, whether a pet and wings are drawn, and whether its tag is shown.
function drawnAvatar(page, id) {
  return page.evaluate((i) => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    const e = remote[i];
    const drawn = [];
    const walk = (o) => { if (!o.visible) return; if (o.isMesh) drawn.push(o); o.children.forEach(walk); };
    walk(e.group);
    // A pet or wings drawn: the near attachment, or its coarse copy.
    const has = (slot) => drawn.some((m) => {
      for (let o = m; o !== e.group; o = o.parent) {
        if (o === e.group.userData[slot + 'Mesh'] || o.userData.coarseAttachment === slot) return true;
      }
      return false;
    });
    resolve({
      level: e.group.userData.lod.getCurrentLevel(),
      triangles: drawn.reduce((n, m) => n + (m.geometry.index ? m.geometry.index.count : m.geometry.attributes.position.count) / 3, 0),
      pet: has('pet'), wings: has('wings'),
      tag: e.tagEl.style.display !== 'none' && e.tagEl.textContent === i,
    });
  }))), id);
}

describe('a crowd in the room', () => {
  let room;
  before(async () => {
    room = await openRoomWithModels(env);
    await join(room.page, { name: 'Watcher' });
    // First person, facing +z, so the camera stands where the player does.
    await room.page.evaluate(() => { camMode = 0; pitch = 0; });
  });
  after(() => room.close());

  it('a player heard every 2 s glides between its states and is not swept as stale between them', async () => {
    const at = (x) => peer('p_slow', { x, y: 0, z: 20 });
    // Before any test holds its players fresh: the page's own sweep must keep this one.
    await room.page.evaluate((p) => upsertRemote(p), at(0));
    await new Promise((r) => setTimeout(r, 2000));
    await room.page.evaluate((p) => upsertRemote(p), at(10));
    const xs = [];
    for (let i = 0; i < 6; i++) {
      xs.push(await room.page.evaluate(() => remote.p_slow.group.position.x));
      await new Promise((r) => setTimeout(r, 300));
    }
    for (let i = 1; i < xs.length; i++) assert.ok(xs[i] >= xs[i - 1], `moves one way: ${xs}`);
    assert.ok(xs.some((x) => x > 1 && x < 9), `passes between the two places: ${xs}`);
    assert.ok(xs.at(-1) > 7, `reaches the new place: ${xs}`);
    // Four of its gaps, not four seconds.
    await new Promise((r) => setTimeout(r, 5000));
    assert.equal(await room.page.evaluate(() => 'p_slow' in remote), true);
  });

  it('a far avatar turns coarser and back as the camera moves, its tag shown all along', async () => {
    await holdRemotes(room.page);
    await room.page.evaluate((p) => upsertRemote(p), peer('p_far', { x: 0, y: 0, z: 60 }));
    const seen = [];
    for (const d of [4, 8, 18, 45, 4]) {
      await room.page.evaluate((z) => { Object.assign(state.me.pos, { x: 0, y: 0, z }); state.me.yaw = 0; }, 60 - d);
      seen.push({ d, ...await drawnAvatar(room.page, 'p_far') });
    }
    const [near, detail, mid, far, back] = seen;
    assert.deepEqual(seen.map((s) => s.level), [0, 1, 2, 3, 0]);
    assert.deepEqual(seen.map((s) => [s.pet, s.wings]),
      [[true, true], [true, true], [true, true], [false, false], [true, true]]);
    assert.ok(seen.every((s) => s.tag), JSON.stringify(seen));
    assert.ok(detail.triangles < near.triangles / 2 && mid.triangles < detail.triangles &&
      far.triangles < mid.triangles, JSON.stringify(seen));
    assert.equal(back.triangles, near.triangles);
    console.log(`triangles of a dressed avatar (hat, cape, angel wings, cat): near ${near.triangles}, ` +
      `wings and pet coarse ${detail.triangles}, middle ${mid.triangles}, far ${far.triangles}`);
    await room.page.evaluate(() => removeRemote('p_far'));
  });

  it('a hundred players at every level all count in the pill, the Players panel and the minimap', async () => {
    // On a spiral from 2 m to 44 m around the player, all within the minimap's reach.
    const crowd = Array.from({ length: 100 }, (_, i) => {
      const r = 2 + i * 0.42, a = i * 2.4;
      return peer(`p_${i}`, { x: Math.cos(a) * r, y: 0, z: 4 + Math.sin(a) * r });
    });
    await room.page.evaluate((ps) => {
      for (const id of Object.keys(remote)) removeRemote(id);
      Object.assign(state.me.pos, { x: 0, z: 4 });
      ps.forEach(upsertRemote);
    }, crowd);
    await room.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const got = await room.page.evaluate(() => {
      let dots = 0;
      const draw = dot;
      dot = (ctx, x, y, r, color) => { if (r === 3) dots++; draw(ctx, x, y, r, color); };
      drawMinimap();
      dot = draw;
      togglePanel('playersPanel');
      const rows = document.querySelectorAll('#playersBody .player-row').length;
      togglePanel('playersPanel', true);
      const levels = AVATAR_LEVELS.map(() => 0);
      for (const id in remote) levels[remote[id].group.userData.lod.getCurrentLevel()]++;
      return { count: $('pcount').textContent, rows, dots, levels };
    });
    assert.equal(got.count, '101');
    assert.equal(got.rows, 101);
    assert.equal(got.dots, 100);
    assert.ok(got.levels.every((n) => n > 0), `avatars per level ${got.levels}`);
    await room.page.screenshot({ path: 'test-output/lod-crowd.png' });
    await room.page.evaluate(() => { for (const id of Object.keys(remote)) removeRemote(id); });
  });

  it('past 200 players the nearest 200 are drawn, and every player still counts', async () => {
    // 300 players on a line going away from the player, joining farthest first, so that the
    // first 200 to arrive are the ones that should not stay drawn.
    const crowd = Array.from({ length: 300 }, (_, i) => peer(`p_${299 - i}`, { x: 0, y: 0, z: 4 + (299 - i) * 0.5 }));
    const drawn = () => room.page.evaluate(() => {
      refreshDrawn();
      const ids = Object.keys(remote).filter((id) => remote[id].group);
      return { count: $('pcount').textContent, drawn: ids.length, tags: document.querySelectorAll('#hud .nametag').length,
        farthestDrawn: Math.max(...ids.map((id) => Number(id.slice(2)))) };
    });
    await room.page.evaluate((ps) => {
      for (const id of Object.keys(remote)) removeRemote(id);
      Object.assign(state.me.pos, { x: 0, z: 4 });
      ps.forEach(upsertRemote);
    }, crowd);
    assert.deepEqual(await drawn(), { count: '301', drawn: 200, tags: 200, farthestDrawn: 199 });
    // The farthest walks up to the player: drawn at the next choice, in place of the 200th.
    await room.page.evaluate((p) => upsertRemote(p), peer('p_299', { x: 1, y: 0, z: 4 }));
    const after = await drawn();
    assert.deepEqual(after, { count: '301', drawn: 200, tags: 200, farthestDrawn: 299 });
    assert.equal(await room.page.evaluate(() => !!remote.p_199.group), false, 'the 200th nearest gave way');
    await room.page.evaluate(() => { for (const id of Object.keys(remote)) removeRemote(id); });
  });

});
