// Room page core in headless Chromium, served by the real launcher (port 8000), world loaded:
//  1. the cost of one groundHeightAt call (goal: at most 50 µs), over points in the inn, on the
//     stair, in the yard and in the wilderness;
//  2. draw calls of one avatar alone in view: bare, dressed as the crowd is (hat, cape, wings,
//     pet; goal: at most 6) and wearing all six slots; triangles of the dressed one at each level
//     of detail;
//  3. frame time with no avatars, with 30 and with 100 avatars built by buildAvatar and added to
//     the scene (goals: 30 avatars at most 1.3 times the empty room, 100 at most 1.6): the interval between
//     animation frames and the time the page spends in one renderer.render call. Two layouts:
//     the crowd spread over the yard around the player, and packed in a grid in front of the
//     camera. Empty and crowded rooms alternate within each round (crowds hidden or shown) so
//     machine load drifts into all alike; figures are medians over the rounds. Every shown avatar
//     walks on the spot (its limbs swing as at 5 m/s), and the table is made at quality
//     `standard` and again at `high` (sun shadows, fire, grain, wilderness);
//  4. the limb animation's cost per avatar per frame (goal: at most 5 µs).
// Prints figures and ratios; asserts nothing. Run it under the port lock:
//   flock /tmp/kd-port8000.lock node bench/page_room.mjs [--rounds 5]
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { startLauncher, SITE_URL } from '../tests/harness/launcher.mjs';

const GROUND_CALLS = 20000;
const CROWDS = [30, 100];
const FRAMES = 40;
const RENDERS = 30;
const ROUNDS = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;
const VIEWPORT = { width: 640, height: 360 };
const DRESS = { hat: 'hat_top', cape: 'cape_red', wings: 'wing_angel', pet: 'pet_cat' };
const FULL_DRESS = { ...DRESS, glow: 'glow_gold', mount: 'mount_goat' };

async function groundCost(page) {
  return page.evaluate((n) => {
    const points = [[-1.4, 3.8, -4.2], [0, 0.15, 0], [4.3, 0.8, 3.6], [0, 0, 10], [80, 0, 0], [-30, 0, 60],
      [4.3, 2.8, 0.15], [15, 0, -15]];
    for (let i = 0; i < 500; i++) groundHeightAt(...points[i % points.length]);   // warm up
    const t0 = performance.now();
    for (let i = 0; i < n; i++) groundHeightAt(...points[i % points.length]);
    return (performance.now() - t0) * 1000 / n;
  }, GROUND_CALLS);
}

// Draw calls of one avatar rendered alone in a scene of its own, the camera 4 m in front of it.
function avatarCalls(page, cosmetics) {
  return page.evaluate((cos) => {
    const alone = new THREE.Scene();
    alone.add(buildAvatar({ color: '#ff6c8a', cosmetics: cos }));
    const cam = new THREE.PerspectiveCamera(72, innerWidth / innerHeight, 0.1, 500);
    cam.position.set(0, 1.2, 4);
    cam.lookAt(0, 1, 0);
    renderer.render(alone, cam);
    return renderer.info.render.calls;
  }, cosmetics);
}

// Triangles and draw calls of one dressed avatar rendered alone at each level of detail: the
// camera 4 m (near), 8 m (wings and pet coarse), 18 m (middle) and 45 m (far) in front of it.
const LEVEL_DISTANCES = { near: 4, 'wings and pet coarse': 8, middle: 18, far: 45 };
function levelFigures(page) {
  return page.evaluate(([cos, distances]) => distances.map((d) => {
    const alone = new THREE.Scene();
    alone.add(buildAvatar({ color: '#ff6c8a', cosmetics: cos }));
    const cam = new THREE.PerspectiveCamera(72, innerWidth / innerHeight, 0.1, 500);
    cam.position.set(0, 1.2, d);
    cam.lookAt(0, 1, 0);
    renderer.render(alone, cam);
    return { d, triangles: renderer.info.render.triangles, calls: renderer.info.render.calls };
  }), [DRESS, Object.values(LEVEL_DISTANCES)]);
}

// Mean interval between animation frames, and the median time of one render call.
function frameFigures(page) {
  return page.evaluate(([frames, renders]) => new Promise((resolve) => {
    const stamps = [];
    const step = (t) => {
      stamps.push(t);
      if (stamps.length <= frames) { requestAnimationFrame(step); return; }
      const times = [];
      for (let i = 0; i < renders; i++) {
        const t0 = performance.now();
        renderer.render(scene, camera);
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      resolve({ frameMs: (stamps[frames] - stamps[0]) / frames, renderMs: times[Math.floor(renders / 2)],
        calls: renderer.info.render.calls });
    };
    requestAnimationFrame(step);
  }), [FRAMES, RENDERS]);
}

// One group per crowd size, every other avatar dressed. Each frame the shown crowd's avatars
// are posed as walking at 5 m/s, each on a point of its own that moves while the avatar stays
// where the layout put it.
function buildCrowds(page) {
  return page.evaluate(([sizes, dress]) => {
    window.benchCrowds = {};
    for (const n of sizes) {
      const g = new THREE.Group();
      for (let i = 0; i < n; i++) {
        const a = buildAvatar({ color: COLORS[i % COLORS.length], cosmetics: i % 2 ? dress : {} });
        a.userData.walkAt = { x: 0, y: 0, z: 0 };
        g.add(a);
      }
      g.visible = false;
      scene.add(g);
      benchCrowds[n] = g;
    }
    let last = performance.now();
    const walk = (now) => {
      const dt = Math.min((now - last) / 1000, MAX_DT);
      last = now;
      for (const g of Object.values(benchCrowds)) {
        if (!g.visible) continue;
        g.children.forEach((a, i) => {
          a.userData.walkAt.z += WALK_SPEED * dt;
          animateAvatar(a, 'bench_' + i, a.userData.walkAt, dt, null, now);
        });
      }
      requestAnimationFrame(walk);
    };
    requestAnimationFrame(walk);
  }, [CROWDS, DRESS]);
}

// The limb animation's cost: `frames` frames of 1/60 s for 100 walking avatars, in µs per
// avatar per frame.
function animationCost(page, frames = 300) {
  return page.evaluate((n) => {
    const crowd = benchCrowds[100].children, at = crowd.map(() => ({ x: 0, y: 0, z: 0 }));
    const t0 = performance.now();
    for (let f = 0; f < n; f++) {
      for (let i = 0; i < crowd.length; i++) {
        at[i].z += WALK_SPEED / 60;
        animateAvatar(crowd[i], 'cost_' + i, at[i], 1 / 60, null, t0 + f * 16.7);
      }
    }
    return (performance.now() - t0) * 1000 / (n * crowd.length);
  }, frames);
}

const LAYOUTS = {
  // spread over the yard, on a spiral around the player at the inn's door
  spread: (i) => [Math.cos(i * 2.4) * (3 + i * 0.55), 0, 4 + Math.sin(i * 2.4) * (3 + i * 0.55)],
  // rows of 6, 1.6 m apart, from 12 m in front of the camera: 30 avatars reach 18 m, 100 reach 38 m
  packed: (i) => [(i % 6) * 1.6 - 4, 0, 12 + Math.floor(i / 6) * 1.6],
};

// Places every crowd in `layout` and shows only the crowd of `shown` avatars (0: none).
function arrange(page, layout, shown) {
  return page.evaluate(([src, shown]) => {
    const at = (0, eval)(src);
    for (const [n, g] of Object.entries(benchCrowds)) {
      g.children.forEach((a, i) => a.position.set(...at(i)));
      g.visible = Number(n) === shown;
    }
  }, [LAYOUTS[layout].toString(), shown]);
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function compare(page, layout) {
  const runs = Object.fromEntries([0, ...CROWDS].map((n) => [n, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const n of [0, ...CROWDS]) {
      await arrange(page, layout, n);
      runs[n].push(await frameFigures(page));
    }
  }
  return Object.fromEntries(Object.entries(runs).map(([n, fs]) => [n, {
    frameMs: median(fs.map((f) => f.frameMs)), renderMs: median(fs.map((f) => f.renderMs)), calls: fs.at(-1).calls,
  }]));
}

const launcher = await startLauncher();
const browser = await launchBrowser();
try {
  const context = await newContext(browser, { viewport: VIEWPORT, withhold: ['supabase'] });
  const page = await context.newPage();
  await page.goto(`${SITE_URL}/radidezez-prototype.html`);
  await page.waitForFunction(() => worldColliders.length > 1 && charTemplate !== null &&
    Object.keys(assetTemplates).length === 8, null, { timeout: 60000 });
  await page.click('#guestBtn');
  await page.waitForFunction(() => localAvatar !== null);
  // Stand in the yard looking at where the crowd will be, in the third-person view.
  await page.evaluate(() => {
    document.exitPointerLock();
    Object.assign(state.me.pos, { x: 0, y: 0, z: 4 });
    state.me.yaw = 0; pitch = -0.1; camMode = 1;
    document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
  });

  const perCall = await groundCost(page);
  console.log(`groundHeightAt: ${perCall.toFixed(2)} µs per call over ${GROUND_CALLS} calls ` +
    `(goal ≤ 50 µs: ${perCall <= 50 ? 'met' : 'NOT met'}), ${await page.evaluate(() => worldColliders.length)} colliders`);

  const calls = { bare: await avatarCalls(page, {}), dressed: await avatarCalls(page, DRESS),
    full: await avatarCalls(page, FULL_DRESS) };
  console.log(`draw calls of one avatar: bare ${calls.bare}, dressed (${Object.values(DRESS).join(', ')}) ` +
    `${calls.dressed} (goal ≤ 6: ${calls.dressed <= 6 ? 'met' : 'NOT met'}), all six slots ${calls.full}`);

  const levels = await levelFigures(page);
  console.log(`one dressed avatar by level: ${levels.map((l, i) => `${Object.keys(LEVEL_DISTANCES)[i]} (${l.d} m) ` +
    `${l.triangles} triangles in ${l.calls} draw calls`).join(', ')}`);

  await buildCrowds(page);
  const perAvatar = await animationCost(page);
  console.log(`limb animation: ${perAvatar.toFixed(2)} µs per avatar per frame ` +
    `(goal ≤ 5 µs: ${perAvatar <= 5 ? 'met' : 'NOT met'})`);
  console.log(`viewport ${VIEWPORT.width}x${VIEWPORT.height}, SwiftShader WebGL, third-person camera at the inn's door, ` +
    `medians over ${ROUNDS} rounds, every other avatar dressed and walking`);
  const standardEmpty = {};   // by layout: the empty room's frame interval at standard
  for (const quality of ['standard', 'high']) {
    await page.evaluate((q) => { state.settings.quality = q; }, quality);
    console.log(`quality ${quality}:`);
    for (const layout of Object.keys(LAYOUTS)) {
      const figures = await compare(page, layout);
      const empty = figures[0];
      if (quality === 'standard') standardEmpty[layout] = empty.frameMs;
      const dearer = quality === 'standard' ? '' : `, ${(empty.frameMs / standardEmpty[layout]).toFixed(2)}× standard's`;
      console.log(`${layout}: empty room frame interval ${empty.frameMs.toFixed(1)} ms${dearer}, render call ` +
        `${empty.renderMs.toFixed(2)} ms, ${empty.calls} draw calls`);
      for (const n of CROWDS) {
        const crowd = figures[n];
        const ratioFrame = crowd.frameMs / empty.frameMs;
        const limit = n === 30 ? 1.3 : 1.6;
        // The goals hold at standard; high says what it costs on top.
        const goal = quality === 'standard' ? ` (goal ≤ ${limit}: ${ratioFrame <= limit ? 'met' : 'NOT met'})` :
          `, ${(crowd.frameMs / standardEmpty[layout]).toFixed(2)}× standard's empty room`;
        console.log(`  ${n} avatars: frame interval ${crowd.frameMs.toFixed(1)} ms, ratio ${ratioFrame.toFixed(2)}${goal}; ` +
          `render call ${crowd.renderMs.toFixed(2)} ms, ratio ${(crowd.renderMs / empty.renderMs).toFixed(2)}; ` +
          `${crowd.calls} draw calls`);
      }
    }
  }
  await context.close();
} finally {
  await browser.close();
  await launcher.stop();
}
