// Walking, running, jumping, flying, the bounds, the ground under the feet and the three
// cameras, driven through the page's own updateMovement in real Chromium with the real models.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoom, join, simulate, assertNear, waitForWorld, unexpected, LOCAL_MODE } from '../harness/room_page.mjs';

const env = useRoom();
const OPEN_GRASS = { x: 60, y: 0, z: 60 };

describe('with the world loaded', () => {
  let room;
  before(async () => {
    room = await openRoom(env);
    await waitForWorld(room.page);
    await join(room.page);
  });
  after(() => room.close());

  describe('energy', () => {
    // Steps of 0.1 s from a full bar (100): sprinting spends 20 a second, flight 8.
    const run = (o) => room.page.evaluate(({ hold, flying, steps }) => {
      for (const k in keys) keys[k] = false;
      Object.assign(state.me.pos, { x: 60, y: 0, z: 60 });
      state.me.yaw = 0;
      state.owned = { fly: true };
      state.flying = flying;
      state.energy = ENERGY_MAX;
      hold.forEach((k) => { keys[k] = true; });
      const seen = [];
      for (let i = 0; i < steps; i++) {
        const z = state.me.pos.z;
        updateMovement(0.1);
        seen.push({ energy: Math.round(state.energy * 10) / 10, speed: Math.round((state.me.pos.z - z) * 100) / 10,
          flying: state.flying });
      }
      hold.forEach((k) => { keys[k] = false; });
      return { seen, flying: state.flying };
    }, { flying: false, ...o });

    it('falls while sprinting, and at zero the sprint is a walk until it refills', async () => {
      const { seen } = await run({ hold: ['KeyW', 'ShiftLeft'], steps: 52 });
      assert.deepEqual(seen[0], { energy: 98, speed: 8, flying: false });
      assert.deepEqual(seen[49], { energy: 0, speed: 8, flying: false }, 'five seconds of sprint');
      assert.deepEqual(seen[50], { energy: 1.3, speed: 5, flying: false }, 'empty: a walk, which refills');
      assert.equal(seen[51].speed, 8, 'a little energy sprints again');
    });

    it('refills walking and standing; flight spends it and ends at zero', async () => {
      const walk = await run({ hold: ['KeyW'], steps: 3 });
      assert.deepEqual(walk.seen.map((s) => s.energy), [100, 100, 100], 'full stays full');
      const flight = await run({ hold: ['KeyW'], flying: true, steps: 127 });
      assert.equal(flight.seen[0].energy, 99.2);
      const landed = flight.seen.findIndex((s) => !s.flying);
      assert.ok(landed === 124 || landed === 125, `flight ends after 12.5 s, not at step ${landed}`);
      assert.equal(flight.seen[landed].energy, 0, 'out of energy, out of the air');
    });
  });

  describe('walking speeds over one second', () => {
    const S = Math.SQRT1_2 * 5;
    const cases = [
      { title: 'W walks forward at 5 m/s', hold: ['KeyW'], d: [0, 5] },
      { title: 'S walks backward', hold: ['KeyS'], d: [0, -5] },
      { title: 'D steps right, toward -x at yaw 0', hold: ['KeyD'], d: [-5, 0] },
      { title: 'A steps left', hold: ['KeyA'], d: [5, 0] },
      { title: 'W and D together are as fast as W alone', hold: ['KeyW', 'KeyD'], d: [-S, S] },
      { title: 'W and S cancel', hold: ['KeyW', 'KeyS'], d: [0, 0] },
      { title: 'left Shift runs at 8 m/s', hold: ['KeyW', 'ShiftLeft'], d: [0, 8] },
      { title: 'left Shift with super sprint runs at 12 m/s', hold: ['KeyW', 'ShiftLeft'], owned: { sprint2: true }, d: [0, 12] },
      { title: 'right Shift changes nothing', hold: ['KeyW', 'ShiftRight'], owned: { sprint2: true }, d: [0, 5] },
      { title: 'forward at yaw π/2 is +x', hold: ['KeyW'], yaw: Math.PI / 2, d: [5, 0] },
    ];
    for (const c of cases) {
      it(c.title, async () => {
        const end = await simulate(room.page, { at: OPEN_GRASS, hold: c.hold, owned: c.owned, yaw: c.yaw ?? 0 });
        assertNear(end.x - OPEN_GRASS.x, c.d[0], 1e-9, 'dx');
        assertNear(end.z - OPEN_GRASS.z, c.d[1], 1e-9, 'dz');
        assertNear(end.y, 0, 1e-6, 'y');
      });
    }
  });

  it('a one-second stall moves the player by 0.05 s worth of motion only', async () => {
    const dz = await room.page.evaluate(async () => {
      Object.assign(state.me.pos, { x: 60, y: 0, z: 60 });
      state.me.yaw = 0;
      keys.KeyW = true;
      const z0 = state.me.pos.z;
      const until = performance.now() + 1000;
      while (performance.now() < until) { /* stall the page */ }
      // The frame loop's callback was requested before this one, so it runs first.
      await new Promise((r) => requestAnimationFrame(r));
      keys.KeyW = false;
      return state.me.pos.z - z0;
    });
    assertNear(dz, 0.25, 1e-9, 'dz');
  });

  describe('jumping and falling', () => {
    // One jump lasts 2 × 8 / 22 ≈ 0.73 s; the step counts cover the first jump only. In small
    // steps the held Space launches again while the feet are within 0.06 m of the ground, so
    // the jump tends to 0.06 m above 8² / (2 × 22) ≈ 1.45 m.
    const cases = [
      { title: 'a jump rises about 1.52 m at 60 frames a second', dt: 1 / 60, steps: 40, apex: 1.52, eps: 0.01 },
      { title: 'in small steps a jump tends to 1.45 m above the 0.06 m take-off band', dt: 0.001, steps: 700,
        apex: 0.06 + 64 / 44, eps: 0.005 },
    ];
    for (const c of cases) {
      it(c.title, async () => {
        const end = await simulate(room.page, { at: OPEN_GRASS, hold: ['Space'], dt: c.dt, steps: c.steps });
        assertNear(end.maxY, c.apex, c.eps, 'apex');
        assert.equal(end.takeoffs, 1);
      });
    }

    it('holding Space jumps again at each landing', async () => {
      const end = await simulate(room.page, { at: OPEN_GRASS, hold: ['Space'], dt: 1 / 60, steps: 150 });
      assert.ok(end.takeoffs >= 3, `${end.takeoffs} take-offs`);
    });

    it('a fall ends on the ground at rest', async () => {
      const end = await simulate(room.page, { at: { ...OPEN_GRASS, y: 30 }, steps: 60 });
      assertNear(end.y, 0, 1e-6, 'y');
      assert.equal(await room.page.evaluate(() => vel.y), 0);
    });
  });

  describe('the ±110 m bounds', () => {
    const cases = [
      { at: { x: 109, y: 0, z: 0 }, yaw: Math.PI / 2, axis: 'x', limit: 110 },
      { at: { x: -109, y: 0, z: 0 }, yaw: -Math.PI / 2, axis: 'x', limit: -110 },
      { at: { x: 0, y: 0, z: 109 }, yaw: 0, axis: 'z', limit: 110 },
      { at: { x: 0, y: 0, z: -109 }, yaw: Math.PI, axis: 'z', limit: -110 },
      { at: { x: 109, y: 20, z: 0 }, yaw: Math.PI / 2, axis: 'x', limit: 110, flying: true },
    ];
    for (const c of cases) {
      it(`walking${c.flying ? ' (flying)' : ''} out along ${c.limit > 0 ? '+' : '-'}${c.axis} stops at ${c.limit}`, async () => {
        const end = await simulate(room.page, { at: c.at, yaw: c.yaw, hold: ['KeyW', 'ShiftLeft'],
          flying: c.flying, owned: { fly: true } });
        assertNear(end[c.axis], c.limit, 1e-9, c.axis);
      });
    }
  });

  describe('flight', () => {
    const cases = [
      { title: 'holding Space rises to 40 and never turns flight off', at: { ...OPEN_GRASS, y: 1 }, hold: ['Space'], steps: 200, y: 40 },
      { title: 'holding Q sinks to 0', at: { ...OPEN_GRASS, y: 10 }, hold: ['KeyQ'], steps: 200, y: 0 },
      { title: 'Space and Q together hold the height', at: { ...OPEN_GRASS, y: 10 }, hold: ['Space', 'KeyQ'], steps: 40, y: 10 },
      { title: 'flying forward keeps the height without gravity', at: { ...OPEN_GRASS, y: 20 }, hold: ['KeyW'], steps: 20, y: 20, dz: 5 },
      { title: 'left Shift speeds up rising to 8 m/s', at: { ...OPEN_GRASS, y: 1 }, hold: ['Space', 'ShiftLeft'], steps: 20, y: 9 },
    ];
    for (const c of cases) {
      it(c.title, async () => {
        const end = await simulate(room.page, { at: c.at, hold: c.hold, steps: c.steps, flying: true, owned: { fly: true } });
        assertNear(end.y, c.y, 1e-9, 'y');
        if (c.dz) assertNear(end.z - c.at.z, c.dz, 1e-9, 'dz');
        assert.equal(end.flying, true);
      });
    }

    it('toggleFly explains how to get flight, then turns it on and off with its toasts', async () => {
      const got = await room.page.evaluate(() => {
        const lastToast = () => [...document.querySelectorAll('#toasts .toast')].pop().textContent;
        const out = [];
        state.owned = { fly: false };
        toggleFly(); out.push([state.flying, lastToast()]);
        state.owned.fly = true;
        vel.y = -7;
        toggleFly(); out.push([state.flying, lastToast(), vel.y]);
        Object.assign(state.me.pos, { x: 60, y: 20, z: 60 });
        toggleFly(); out.push([state.flying, lastToast()]);
        updateMovement(0.05);
        out.push(state.me.pos.y);
        state.owned = { fly: false };
        return out;
      });
      assert.deepEqual(got.slice(0, 3), [
        [false, '🕊️ Buy Flight in the shop to fly!'],
        [true, '🕊️ Flight ON — Space up · Q down', 0],
        [false, 'Flight OFF'],
      ]);
      assertNear(got[3], 20 - 22 * 0.05 * 0.05, 1e-9, 'first step of the fall from rest');
    });

    const doubleSpace = [
      { title: 'two presses of Space within 300 ms toggle flight when it is owned', fly: true, flying: true, toasts: 1 },
      { title: 'two presses of Space without flight only jump, with no toast', fly: false, flying: false, toasts: 0 },
    ];
    for (const c of doubleSpace) {
      it(c.title, async () => {
        // The page's clock is held while the keys go in: on a loaded machine two presses sent
        // one after the other can arrive more than 300 ms apart, which is not what is tested.
        await room.page.evaluate((fly) => {
          state.owned = { fly }; state.flying = false; lastSpace = 0;
          document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
          const held = performance.now();
          window.realNow = performance.now;
          performance.now = () => held;
        }, c.fly);
        await room.page.keyboard.press('Space');
        await room.page.keyboard.press('Space');
        const got = await room.page.evaluate(() => {
          performance.now = realNow;
          const out = { flying: state.flying,
            toasts: [...document.querySelectorAll('#toasts .toast')].filter((t) => t.textContent.includes('Fli')).length };
          state.owned = { fly: false }; state.flying = false;
          return out;
        });
        assert.deepEqual(got, { flying: c.flying, toasts: c.toasts });
      });
    }

    it('the held Space key repeating does not toggle flight', async () => {
      await room.page.evaluate(() => { state.owned = { fly: true }; state.flying = true; lastSpace = 0; });
      await room.page.keyboard.down('Space');
      await room.page.keyboard.down('Space');
      await room.page.keyboard.down('Space');
      await room.page.keyboard.up('Space');
      const flying = await room.page.evaluate(() => {
        const f = state.flying; state.owned = { fly: false }; state.flying = false; return f;
      });
      assert.equal(flying, true);
    });

    it('the fly button without flight shows the buy toast', async () => {
      await room.page.evaluate(() => { state.owned = { fly: false }; });
      await room.page.evaluate(() => document.getElementById('btnFly').click());
      const last = await room.page.evaluate(() => [...document.querySelectorAll('#toasts .toast')].pop().textContent);
      assert.equal(last, '🕊️ Buy Flight in the shop to fly!');
    });
  });

  describe('ground heights in the world', () => {
    const cases = [
      { title: 'the spawn point stands over the upper floor', at: [-1.4, 3.8, -4.2], h: 3.725 },
      { title: 'under the upper floor the ground floor counts', at: [0, 0.15, -3], h: 0.15 },
      { title: 'the inn floor at its centre', at: [0, 0.15, 0], h: 0.15 },
      { title: 'the grass in the yard', at: [0, 0, 10], h: 0 },
      { title: 'the grass in the wilderness', at: [80, 0, 0], h: 0 },
      { title: 'a walker on step 1 meets the bar top first', at: [4.3, 0.8, 3.6], h: 1.855 },
      { title: 'from step 6 the slab edge is within reach', at: [4.3, 2.8, 0.15], h: 3.725 },
      { title: 'the ground-floor wall footprint gives the floor top', at: [-6, 0.15, 0], h: 0.15 },
      { title: 'a surface exactly 1.2 m above the feet counts', at: [60, -1.2, 60], h: 0 },
    ];
    for (const c of cases) {
      it(c.title, async () => {
        assertNear(await room.page.evaluate((p) => groundHeightAt(...p), c.at), c.h, 1e-6, 'height');
      });
    }

    it('dropping from the spawn point lands on the upper floor', async () => {
      const end = await simulate(room.page, { at: { x: -1.4, y: 3.8, z: -4.2 }, steps: 20 });
      assertNear(end.y, 3.725, 1e-6, 'y');
    });

    it('walking into the stair from the front climbs it, over the bar top, onto the upper floor', async () => {
      const end = await simulate(room.page, { at: { x: 4.3, y: 0.15, z: 5.5 }, yaw: Math.PI, hold: ['KeyW'], steps: 36 });
      assertNear(end.z, -3.5, 1e-9, 'z');
      assertNear(end.y, 3.725, 1e-6, 'y');
    });

    it('walking under the upper floor stays downstairs', async () => {
      const end = await simulate(room.page, { at: { x: 0, y: 0.15, z: 3 }, yaw: Math.PI, hold: ['KeyW'], steps: 20 });
      assertNear(end.z, -2, 1e-9, 'z');
      assertNear(end.y, 0.15, 1e-6, 'y');
    });

    it('every world mesh is a collider with its bounding box computed once', async () => {
      const got = await room.page.evaluate(() => ({
        count: worldColliders.length,
        boxes: worldColliders.slice(1).every((m) => m.geometry.boundingBox !== null),
        first: worldColliders[0].geometry.parameters,
      }));
      assert.equal(got.count, 326);
      assert.equal(got.boxes, true);
      assert.deepEqual(got.first, { width: 240, height: 1, depth: 240, widthSegments: 1, heightSegments: 1, depthSegments: 1 });
    });
  });

  describe('walls and ceilings', () => {
    // The bedroom upstairs: its floor's top, the inner faces of its walls, the railing along the
    // opening and the roof's underside.
    const BEDROOM = { floor: 3.725, x: 5.85, back: -5.85, rail: -0.1, roof: 6.4 };
    const R = 0.3, HEAD = 1.75, EPS = 1e-3;
    const inBedroom = (p) => p.y >= BEDROOM.floor - EPS && Math.abs(p.x) <= BEDROOM.x - R + EPS &&
      p.z >= BEDROOM.back + R - EPS && p.z <= BEDROOM.rail - R + EPS;
    const SPAWN = { x: -1.4, y: 3.725, z: -4.2 };
    for (const key of ['KeyS', 'KeyW', 'KeyA', 'KeyD']) {
      it(`holding ${key.slice(3)} for 3 s from the spawn point keeps the player in the bedroom`, async () => {
        const end = await simulate(room.page, { at: SPAWN, hold: [key], steps: 60 });
        assert.ok(inBedroom(end), JSON.stringify(end));
      });
    }

    const rising = [
      { title: 'jumping under the bedroom roof keeps the head below it', at: { x: 0, y: 3.725, z: -3 }, hold: ['Space'] },
      { title: 'jumping from the bed keeps the head below the roof', at: { x: -3.5, y: 4.475, z: -4 }, hold: ['Space'] },
      { title: 'flying up in the bedroom stops the head at the roof', at: { x: 0, y: 3.725, z: -3 }, hold: ['Space'], flying: true },
    ];
    for (const c of rising) {
      it(c.title, async () => {
        const end = await simulate(room.page, { at: c.at, hold: c.hold, flying: c.flying, owned: { fly: true }, steps: 80 });
        assert.ok(end.maxY + HEAD <= BEDROOM.roof + EPS, `head reached ${end.maxY + HEAD}`);
        assert.ok(end.maxY > c.at.y + 0.1, `rose only to ${end.maxY}`);
      });
    }

    const outside = [
      { title: 'walking from the yard into the front wall stops outside it', at: { x: -3, y: 0, z: 12 }, yaw: Math.PI,
        axis: 'z', min: 6.15 + R },
      { title: 'walking from the yard into the side wall stops outside it', at: { x: 10, y: 0, z: 0 }, yaw: -Math.PI / 2,
        axis: 'x', min: 6.15 + R },
    ];
    for (const c of outside) {
      it(c.title, async () => {
        const end = await simulate(room.page, { at: c.at, yaw: c.yaw, hold: ['KeyW', 'ShiftLeft'], steps: 60 });
        assert.ok(end[c.axis] >= c.min - EPS, `${c.axis} ${end[c.axis]}`);
        assertNear(end.y, 0, 1e-6, 'y');
      });
    }

    it('walking diagonally into a wall slides along it', async () => {
      const end = await simulate(room.page, { at: { x: 0, y: 3.725, z: -4 }, yaw: Math.PI * 0.75, hold: ['KeyW'], steps: 20 });
      assert.ok(end.z >= BEDROOM.back + R - EPS, `z ${end.z}`);
      assert.ok(end.x > 2, `slid only to x ${end.x}`);
    });

    it('the bar and its stools, too high to climb from the floor, stop the player', async () => {
      const end = await simulate(room.page, { at: { x: 2, y: 0.15, z: 0 }, hold: ['KeyW'], steps: 30 });
      assert.ok(end.z <= 2.8 - R + EPS, `z ${end.z}`);
      assertNear(end.y, 0.15, 1e-6, 'y');
    });

    it('third person with the back to a wall keeps the camera in the room and eases back out in the open', async () => {
      const got = await room.page.evaluate(() => {
        for (const k in keys) keys[k] = false;
        Object.assign(state.me.pos, { x: 0, y: 3.725, z: -5.3 });
        state.flying = false; vel.y = 0; pitch = 0; camMode = 1;
        state.me.yaw = 0;
        for (let i = 0; i < 10; i++) updateMovement(1 / 60);
        const nearWall = camera.position.z;
        state.me.yaw = Math.PI;   // the back to the room now
        updateMovement(1 / 60);
        const firstStep = camera.position.distanceTo(eyePos);
        for (let i = 0; i < 120; i++) updateMovement(1 / 60);
        const out = { nearWall, firstStep, eased: camera.position.distanceTo(eyePos) };
        camMode = 0;
        return out;
      });
      assert.ok(got.nearWall >= -5.85 + 0.25 - 1e-3, `camera z ${got.nearWall} behind the wall`);
      assert.ok(got.firstStep < 1.5, `jumped out to ${got.firstStep} at once`);
      assertNear(got.eased, Math.hypot(4.5, 0.6), 1e-6, 'distance once clear');
    });
  });

  describe('cameras', () => {
    // In the yard, with nothing near: the camera stands where the mode puts it.
    const CLEAR = { x: 10, y: 0, z: 14 };
    // Camera position and look target for feet at P, yaw, pitch, mode.
    function expected(P, yaw, pitch, mode) {
      const d = [Math.sin(yaw) * Math.cos(pitch), Math.sin(pitch), Math.cos(yaw) * Math.cos(pitch)];
      const eye = [P.x, P.y + 1.62, P.z];
      if (mode === 0) return { pos: eye, dir: d };
      const k = mode === 1 ? -4.5 : 4.5;
      const pos = [eye[0] + k * d[0], eye[1] + k * d[1] + 0.6, eye[2] + k * d[2]];
      const to = eye.map((e, i) => e - pos[i]);
      const n = Math.hypot(...to);
      return { pos, dir: to.map((v) => v / n) };
    }
    const cases = [
      { mode: 0, yaw: 0, pitch: 0, shown: false },
      { mode: 1, yaw: 0, pitch: 0, shown: true },
      { mode: 2, yaw: 0, pitch: 0, shown: true },
      { mode: 0, yaw: 1.1, pitch: -0.7, shown: false },
      { mode: 1, yaw: Math.PI / 2, pitch: 0.5, shown: true, underGround: true },
      { mode: 2, yaw: -2.5, pitch: 1.3, shown: true },
      { mode: 1, yaw: 0.4, pitch: -1.3, shown: true },
    ];
    for (const c of cases) {
      it(`mode ${c.mode} at yaw ${c.yaw.toFixed(2)} and pitch ${c.pitch} places the camera and ${c.shown ? 'shows' : 'hides'} the own avatar`, async () => {
        const got = await room.page.evaluate((c) => {
          for (const k in keys) keys[k] = false;
          Object.assign(state.me.pos, c.at);
          state.flying = false; vel.y = 0;
          state.me.yaw = c.yaw; pitch = c.pitch; camMode = c.mode;
          // Two seconds of frames: time for a camera pulled in by the case before to ease out.
          for (let i = 0; i < 120; i++) updateMovement(1 / 60);
          const dir = new THREE.Vector3();
          camera.getWorldDirection(dir);
          const out = { pos: camera.position.toArray(), dir: dir.toArray(), shown: localAvatar.visible,
            avatarAt: localAvatar.position.toArray(), avatarYaw: localAvatar.rotation.y };
          camMode = 0; pitch = 0;
          return out;
        }, { ...c, at: CLEAR });
        const want = expected(CLEAR, c.yaw, c.pitch, c.mode);
        want.dir.forEach((v, i) => assertNear(got.dir[i], v, 1e-6, `look ${'xyz'[i]}`));
        if (c.underGround) {
          // Behind and below the head the full distance would be under the grass: the camera
          // stays on the same line, pulled in above the ground.
          assert.ok(got.pos[1] >= 0.25 - 1e-6, `camera y ${got.pos[1]}`);
          assert.ok(Math.hypot(got.pos[0] - CLEAR.x, got.pos[2] - CLEAR.z) < Math.hypot(want.pos[0] - CLEAR.x, want.pos[2] - CLEAR.z));
        } else {
          want.pos.forEach((v, i) => assertNear(got.pos[i], v, 1e-6, `camera ${'xyz'[i]}`));
        }
        assert.equal(got.shown, c.shown);
        [CLEAR.x, CLEAR.y, CLEAR.z].forEach((v, i) => assertNear(got.avatarAt[i], v, 1e-6, `avatar ${'xyz'[i]}`));
        assertNear(got.avatarYaw, c.yaw, 1e-9, 'avatar yaw');
      });
    }

    it('the own avatar shows a newly equipped hat in the next frame and drops it when unequipped', async () => {
      const got = await room.page.evaluate(() => {
        const out = [];
        state.me.cosmetics.hat = 'hat_crown';
        updateMovement(0);
        out.push(!!localAvatar.userData.hatMesh);
        state.me.cosmetics.hat = null;
        updateMovement(0);
        out.push(!!localAvatar.userData.hatMesh);
        return out;
      });
      assert.deepEqual(got, [true, false]);
    });

    it('the own avatar is built from the character model when it had loaded at joining', async () => {
      assert.equal(await room.page.evaluate(() => !!localAvatar.userData.model), true);
      assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
    });
  });
});

describe('before the world model arrives', () => {
  let room;
  before(async () => { room = await openRoom(env, { hold: ['radidezez_world.glb'] }); });
  after(() => room.close());

  const cases = [
    { at: [-1.4, 3.8, -4.2], h: -0.1 },
    { at: [0, 0.15, 0], h: -0.1 },
    { at: [100, 30, -100], h: -0.1 },
    { at: [0, -1.3, 0], h: -0.1, note: 'exactly 1.2 m above the feet' },
    { at: [0, -1.31, 0], h: 0, note: '1.21 m above the feet: no ground' },
  ];
  for (const c of cases) {
    it(`the ground at (${c.at.join(', ')}) is ${c.h}${c.note ? ` (${c.note})` : ''}`, async () => {
      assertNear(await room.page.evaluate((p) => groundHeightAt(...p), c.at), c.h, 1e-9, 'height');
    });
  }

  it('a player who joined early drops to the fallback floor and is lifted downstairs when the world arrives', async () => {
    await join(room.page);
    const fell = await simulate(room.page, { at: { x: -1.4, y: 3.8, z: -4.2 }, steps: 40 });
    assertNear(fell.y, -0.1, 1e-9, 'on the fallback floor');
    room.release('radidezez_world.glb');
    await waitForWorld(room.page);
    const lifted = await room.page.evaluate(() => {
      Object.assign(state.me.pos, { x: -1.4, y: -0.1, z: -4.2 });
      vel.y = 0;
      updateMovement(0.05);
      return state.me.pos.y;
    });
    assertNear(lifted, 0.15, 1e-6, 'on the ground floor');
  });
});
