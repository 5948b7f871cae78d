// Room page core in headless Chromium, served by the real launcher (port 8000), world loaded:
//  1. the cost of one groundHeightAt call (goal: at most 50 µs), over points in the inn, on the
//     stair, in the yard and in the wilderness;
//  2. frame time with no avatars and with 30 avatars built by buildAvatar and added to the
//     scene (goal: at most 1.3 times the empty room): the interval between animation frames
//     and the time the page spends in one renderer.render call. Two layouts: the crowd spread
//     over the yard around the player, and all 30 packed close in front of the camera. The
//     empty and crowded rooms alternate (the crowd hidden or shown) so machine load drifts
//     into both alike.
// Prints figures and ratios; asserts nothing. Run it under the port lock:
//   flock /tmp/kd-port8000.lock node bench/page_room.mjs
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { startLauncher, SITE_URL } from '../tests/harness/launcher.mjs';

const GROUND_CALLS = 20000;
const CROWD = 30;
const FRAMES = 40;
const RENDERS = 30;
const ROUNDS = 2;
const VIEWPORT = { width: 640, height: 360 };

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

// Thirty avatars in one group, every other one dressed (hat, cape, wings, pet).
function buildCrowd(page) {
  return page.evaluate((n) => {
    const dress = { hat: 'hat_top', cape: 'cape_red', wings: 'wing_angel', pet: 'pet_cat' };
    window.benchCrowd = new THREE.Group();
    for (let i = 0; i < n; i++) {
      benchCrowd.add(buildAvatar({ color: COLORS[i % COLORS.length], cosmetics: i % 2 ? dress : {} }));
    }
    scene.add(benchCrowd);
  }, CROWD);
}

const LAYOUTS = {
  // spread over the yard, on a spiral around the player at the inn's door
  spread: (i) => [Math.cos(i * 2.4) * (3 + i * 0.55), 0, 4 + Math.sin(i * 2.4) * (3 + i * 0.55)],
  // a 6 × 5 grid 8 to 14 m in front of the camera, all in view
  packed: (i) => [(i % 6) * 1.6 - 4, 0, 12 + Math.floor(i / 6) * 1.6],
};

function arrange(page, layout, shown) {
  return page.evaluate(([src, shown]) => {
    const at = (0, eval)(src);
    benchCrowd.children.forEach((g, i) => g.position.set(...at(i)));
    benchCrowd.visible = shown;
  }, [LAYOUTS[layout].toString(), shown]);
}

async function compare(page, layout) {
  const sums = { empty: { frameMs: 0, renderMs: 0, calls: 0 }, crowd: { frameMs: 0, renderMs: 0, calls: 0 } };
  for (let round = 0; round < ROUNDS; round++) {
    for (const which of ['empty', 'crowd']) {
      await arrange(page, layout, which === 'crowd');
      const f = await frameFigures(page);
      sums[which].frameMs += f.frameMs / ROUNDS;
      sums[which].renderMs += f.renderMs / ROUNDS;
      sums[which].calls = f.calls;
    }
  }
  return sums;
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

  await buildCrowd(page);
  console.log(`viewport ${VIEWPORT.width}x${VIEWPORT.height}, SwiftShader WebGL, third-person camera at the inn's door`);
  for (const layout of Object.keys(LAYOUTS)) {
    const { empty, crowd } = await compare(page, layout);
    const ratioFrame = crowd.frameMs / empty.frameMs;
    const ratioRender = crowd.renderMs / empty.renderMs;
    console.log(`${layout}: frame interval empty ${empty.frameMs.toFixed(1)} ms, ${CROWD} avatars ` +
      `${crowd.frameMs.toFixed(1)} ms, ratio ${ratioFrame.toFixed(2)} (goal ≤ 1.3: ${ratioFrame <= 1.3 ? 'met' : 'NOT met'}); ` +
      `render call empty ${empty.renderMs.toFixed(2)} ms, crowd ${crowd.renderMs.toFixed(2)} ms, ratio ${ratioRender.toFixed(2)}; ` +
      `draw calls ${empty.calls} and ${crowd.calls}`);
  }
  await context.close();
} finally {
  await browser.close();
  await launcher.stop();
}
