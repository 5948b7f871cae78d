// Limbs in real Chromium with the real character model: remote avatars walk by their own speed,
// each in its own phase, stand still when they stand, jump and dance; one's own avatar walks in
// the third-person view; the far level of detail moves on the same limbs.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoomWithModels, join, holdRemotes } from '../harness/room_page.mjs';

const env = useRoom();
const STATE_MS = 80;   // how often a peer's state arrives, as the page sends its own

// Starts peers in the page that send their state every STATE_MS as a peer would: each
// `{ id, at, step }` starts at `at` and moves by `step` (metres per state) each time.
function startPeers(page, peers) {
  return page.evaluate(([ps, gap]) => {
    for (const p of ps) {
      const pos = { ...p.at };
      const send = () => upsertRemote({ id: p.id, name: p.id, color: '#ff8800', pos: { ...pos }, yaw: 0, cosmetics: {} });
      send();
      window['walk_' + p.id] = setInterval(() => {
        pos.x += p.step.x || 0; pos.y += p.step.y || 0; pos.z += p.step.z || 0;
        send();
      }, gap);
    }
  }, [peers, STATE_MS]);
}

function stopPeers(page) {
  return page.evaluate(() => {
    for (const k of Object.keys(window)) if (k.startsWith('walk_')) clearInterval(window[k]);
    for (const id of Object.keys(remote)) removeRemote(id);
  });
}

// The limb angles (x) of the avatars of `ids` (and of one's own for 'me') over `frames` frames.
function sampleLimbs(page, ids, frames = 30) {
  return page.evaluate(([who, n]) => new Promise((resolve) => {
    const rows = [];
    const group = (id) => (id === 'me' ? localAvatar : remote[id].group);
    const read = () => {
      rows.push(Object.fromEntries(who.map((id) => {
        const rig = avatarRig(group(id));
        return [id, ['armL', 'armR', 'legL', 'legR'].map((k) => rig[k].rotation.x)];
      })));
      if (rows.length < n) requestAnimationFrame(read); else resolve(rows);
    };
    requestAnimationFrame(read);
  }), [ids, frames]);
}

const spread = (rows, id, limb) => {
  const v = rows.map((r) => r[id][limb]);
  return Math.max(...v) - Math.min(...v);
};

describe('limbs', () => {
  let room;
  before(async () => {
    room = await openRoomWithModels(env);
    await join(room.page, { name: 'Watcher' });
    await room.page.evaluate(() => { camMode = 0; pitch = 0; Object.assign(state.me.pos, { x: 0, y: 0, z: 0 }); });
    await holdRemotes(room.page);
  });
  after(() => room.close());

  it('a walking avatar swings its arms and legs, one standing does not, two walking are out of phase', async () => {
    await startPeers(room.page, [
      { id: 'p_walk1', at: { x: -2, y: 0, z: 6 }, step: { z: 0.4 } },
      { id: 'p_walk2', at: { x: 2, y: 0, z: 6 }, step: { z: 0.4 } },
      { id: 'p_stand', at: { x: 0, y: 0, z: 5 }, step: {} },
    ]);
    await new Promise((r) => setTimeout(r, 800));
    const rows = await sampleLimbs(room.page, ['p_walk1', 'p_walk2', 'p_stand']);
    await stopPeers(room.page);
    for (const id of ['p_walk1', 'p_walk2']) {
      for (const limb of [0, 1, 2, 3]) assert.ok(spread(rows, id, limb) > 0.3, `${id} limb ${limb} swings: ${JSON.stringify(rows)}`);
      // Arms swing against the legs on the same side.
      assert.ok(rows.every((r) => Math.sign(r[id][0]) !== Math.sign(r[id][2]) || r[id][2] === 0), id);
    }
    assert.deepEqual([...new Set(rows.map((r) => r.p_stand.join()))], ['0,0,0,0'], 'the standing one stays still');
    const apart = Math.max(...rows.map((r) => Math.abs(r.p_walk1[2] - r.p_walk2[2])));
    assert.ok(apart > 0.3, `out of phase: at most ${apart} apart`);
  });

  it('running swings wider than walking', async () => {
    await startPeers(room.page, [
      { id: 'p_walk', at: { x: -2, y: 0, z: 6 }, step: { x: 0.4 } },   // 5 m/s
      { id: 'p_run', at: { x: 2, y: 0, z: 6 }, step: { x: 0.64 } },    // 8 m/s
    ]);
    await new Promise((r) => setTimeout(r, 1000));
    const rows = await sampleLimbs(room.page, ['p_walk', 'p_run'], 60);
    await stopPeers(room.page);
    const widest = (id) => Math.max(...rows.map((r) => Math.abs(r[id][2])));
    assert.ok(widest('p_run') > widest('p_walk') + 0.1, `run ${widest('p_run')}, walk ${widest('p_walk')}`);
  });

  it('a rising avatar raises its arms; a dancing one too, and it stops when the dance is over', async () => {
    await startPeers(room.page, [
      { id: 'p_jump', at: { x: -1, y: 0, z: 5 }, step: { y: 0.4 } },
      { id: 'p_dance', at: { x: 1, y: 0, z: 5 }, step: {} },
    ]);
    await room.page.evaluate(() => { remote.p_dance.data.emote = { name: 'dance', at: performance.now() }; });
    await new Promise((r) => setTimeout(r, 700));
    const during = (await sampleLimbs(room.page, ['p_jump', 'p_dance'], 10)).at(-1);
    assert.ok(during.p_jump[0] < -1.5 && during.p_jump[1] < -1.5, `jump raises the arms: ${during.p_jump}`);
    assert.ok(during.p_dance[0] < -1.5 && during.p_dance[1] < -1.5, `dance raises the arms: ${during.p_dance}`);
    await room.page.evaluate(() => { remote.p_dance.data.emote = { name: 'dance', at: performance.now() - 60000 }; });
    await new Promise((r) => setTimeout(r, 1500));
    const over = (await sampleLimbs(room.page, ['p_dance'], 5)).at(-1);
    await stopPeers(room.page);
    assert.deepEqual(over.p_dance, [0, 0, 0, 0]);
  });

  it('an emote the page does not know leaves the limbs alone', async () => {
    await startPeers(room.page, [{ id: 'p_odd', at: { x: 0, y: 0, z: 5 }, step: {} }]);
    await room.page.evaluate(() => {
      remote.p_odd.data.emote = { name: '__proto__', at: performance.now() };
    });
    const rows = await sampleLimbs(room.page, ['p_odd'], 10);
    await stopPeers(room.page);
    assert.deepEqual([...new Set(rows.map((r) => r.p_odd.join()))], ['0,0,0,0']);
  });

  it('one\'s own avatar walks in the third-person view and stands when the keys are let go', async () => {
    await room.page.evaluate(() => { camMode = 1; keys.KeyW = true; });
    await new Promise((r) => setTimeout(r, 600));
    const walking = await sampleLimbs(room.page, ['me'], 30);
    await room.page.evaluate(() => { keys.KeyW = false; });
    await new Promise((r) => setTimeout(r, 2500));
    const standing = await sampleLimbs(room.page, ['me'], 10);
    await room.page.evaluate(() => { camMode = 0; Object.assign(state.me.pos, { x: 0, y: 0, z: 0 }); });
    assert.ok(spread(walking, 'me', 2) > 0.3, JSON.stringify(walking));
    assert.deepEqual([...new Set(standing.map((r) => r.me.join()))], ['0,0,0,0']);
  });

  it('at 45 m the far level of detail moves on the same limbs', async () => {
    await startPeers(room.page, [{ id: 'p_far', at: { x: 0, y: 0, z: 45 }, step: { x: 0.4 } }]);
    await new Promise((r) => setTimeout(r, 800));
    const rows = await sampleLimbs(room.page, ['p_far'], 20);
    const far = await room.page.evaluate(() => {
      const g = remote.p_far.group, u = g.userData;
      const level = u.lod.getCurrentLevel();
      const shown = u.levels[level];
      const skins = [];
      shown.traverse((o) => { if (o.isSkinnedMesh) skins.push(o); });
      const bones = avatarRig(g);
      return {
        level, nearShown: u.model.visible, skins: skins.length,
        onLimbs: skins.every((s) => s.skeleton.bones.includes(bones.legL) && s.skeleton.bones.includes(bones.armR)),
      };
    });
    await stopPeers(room.page);
    assert.deepEqual(far, { level: 3, nearShown: false, skins: far.skins, onLimbs: true });
    assert.ok(far.skins > 0);
    assert.ok(spread(rows, 'p_far', 2) > 0.3, JSON.stringify(rows));
  });
});
