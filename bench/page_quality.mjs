// Graphics quality in headless Chromium (SwiftShader), served by the real launcher, world loaded,
// the CPU throttled 4x: frame time at `low` against `standard` (goal: at most 0.5x), looking at
// the inn from the yard in the behind camera at 1280x720. Rounds alternate the two levels so
// machine load drifts into both alike; figures are medians over the rounds of the interval between
// animation frames (SwiftShader draws in the GPU process, so a render call's own time says little).
// Prints figures and ratios; asserts nothing. Run it under the port lock:
//   flock /tmp/kd-port8000.lock node bench/page_quality.mjs [--rounds 5]
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { startLauncher, SITE_URL } from '../tests/harness/launcher.mjs';

const ROUNDS = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;
const FRAMES = 30;
const VIEWPORT = { width: 1280, height: 720 };
const CPU_SLOWDOWN = 4;

function frameInterval(page) {
  return page.evaluate((frames) => new Promise((resolve) => {
    const stamps = [];
    const step = (t) => {
      stamps.push(t);
      if (stamps.length <= frames) requestAnimationFrame(step);
      else resolve((stamps[frames] - stamps[0]) / frames);
    };
    requestAnimationFrame(step);
  }), FRAMES);
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

const launcher = await startLauncher();
const browser = await launchBrowser();
try {
  const context = await newContext(browser, { viewport: VIEWPORT, withhold: ['supabase'] });
  const page = await context.newPage();
  await page.goto(`${SITE_URL}/radidezez-prototype.html`);
  await page.waitForFunction(() => worldColliders.length > 1 && charTemplate !== null, null, { timeout: 60000 });
  await page.click('#guestBtn');
  await page.waitForFunction(() => localAvatar !== null);
  await page.evaluate(() => {
    document.exitPointerLock();
    dismissTips();
    Object.assign(state.me.pos, { x: 2, y: 0, z: 16 });
    state.me.yaw = Math.PI; pitch = -0.05; camMode = 1;
    document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  const runs = { standard: [], low: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const level of Object.keys(runs)) {
      await page.evaluate((q) => setSetting('quality', q), level);
      await page.waitForTimeout(300);
      runs[level].push(await frameInterval(page));
    }
  }
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const fig = Object.fromEntries(Object.entries(runs).map(([k, ms]) => [k, median(ms)]));
  const ratio = fig.low / fig.standard;
  console.log(`viewport ${VIEWPORT.width}x${VIEWPORT.height}, SwiftShader WebGL, CPU ${CPU_SLOWDOWN}x slower, ` +
    `medians over ${ROUNDS} rounds: frame interval standard ${fig.standard.toFixed(1)} ms, low ${fig.low.toFixed(1)} ms, ` +
    `ratio ${ratio.toFixed(2)} (goal ≤ 0.5: ${ratio <= 0.5 ? 'met' : 'NOT met'})`);
  await context.close();
} finally {
  await browser.close();
  await launcher.stop();
}
