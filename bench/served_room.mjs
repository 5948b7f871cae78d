// The room as a browser on any device gets it from kelto-backend:
//  1. over a throttled link (Chromium's network emulation: 10 Mbit/s, 40 ms round trip, cache
//     off), the bytes transferred and the time from navigation to the first frame drawn with the
//     world model in the scene (goals: at most 500 KB and 3 s); medians over the rounds;
//  2. serving the world model compressed (gzip, as both can), against nginx with gzip_static on
//     the same .glb and .glb.gz: wrk requests/s, the backend's over nginx's (goal: at least 1.0).
// Prints figures and ratios; asserts nothing. Needs nginx-light and wrk. Its ports are free
// ones, so it needs no lock:
//   node bench/served_room.mjs [--rounds 5]
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { startBackend } from '../tests/harness/backend.mjs';
import { startNginxSite } from '../tests/harness/nginx.mjs';
import { BIN_DIR, SITE_DIR } from '../tests/harness/paths.mjs';

const ROUNDS = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 5;
const LINK = { offline: false, latency: 40, downloadThroughput: 10e6 / 8, uploadThroughput: 10e6 / 8 };
const WORLD = 'radidezez_world.glb';
const WRK = ['-t1', '-c16', '-d4s', '-H', 'Accept-Encoding: gzip'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const work = mkdtempSync(path.join(os.tmpdir(), 'kd-bench-served-'));
chmodSync(work, 0o755);  // nginx's workers read the files as another user
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

// One cold load over the throttled link: bytes on the wire and ms to the first world frame.
async function coldLoad(browser, url) {
  const context = await newContext(browser, { viewport: { width: 1280, height: 720 } });
  try {
    // The first frame drawn once the world model is in the scene, on the page's own clock.
    await context.addInitScript(() => {
      const look = () => {
        if (typeof worldColliders !== 'undefined' && worldColliders.length > 1) {
          requestAnimationFrame(() => { window.firstWorldFrame = performance.now(); });
        } else {
          requestAnimationFrame(look);
        }
      };
      requestAnimationFrame(look);
    });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    await cdp.send('Network.emulateNetworkConditions', LINK);
    let bytes = 0;
    cdp.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; });
    await page.goto(url);
    await page.waitForFunction(() => window.firstWorldFrame !== undefined, null, { timeout: 60000 });
    return { bytes, ms: await page.evaluate(() => window.firstWorldFrame) };
  } finally { await context.close(); }
}

function wrk(url) {
  const out = execFileSync('wrk', [...WRK, url], { encoding: 'utf8' });
  const errors = out.match(/Non-2xx or 3xx responses: (\d+)/);
  if (errors) throw new Error(`${url}: ${errors[1]} failed responses`);
  return Number(out.match(/Requests\/sec:\s+([\d.]+)/)[1]);
}

// nginx on a site file of its own: the world model and its .gz, gzip_static on.
function startNginx() {
  const root = path.join(work, 'site');
  mkdirSync(root);
  copyFileSync(path.join(SITE_DIR, WORLD), path.join(root, WORLD));
  copyFileSync(path.join(BIN_DIR, '..', 'served_site', `${WORLD}.gz`), path.join(root, `${WORLD}.gz`));
  const siteFile = path.join(work, 'site.conf');
  writeFileSync(siteFile, `types { model/gltf-binary glb; }
sendfile on;
keepalive_requests 1000000;
gzip_static on;
server { listen @LISTEN@; root ${root}; }
`);
  return startNginxSite({ siteFile, edits: (port) => [['@LISTEN@', `127.0.0.1:${port}`]] });
}

// Its request log goes to a file: through a pipe to this process, which waits on wrk, it
// would stall the server.
const backend = await startBackend({ logFile: path.join(work, 'backend.log') });
const browser = await launchBrowser();
try {
  const loads = [];
  for (let i = 0; i < ROUNDS; i++) loads.push(await coldLoad(browser, `${backend.url}/radidezez-prototype.html`));
  const kb = median(loads.map((l) => l.bytes)) / 1000;
  const s = median(loads.map((l) => l.ms)) / 1000;
  console.log(`cold load over 10 Mbit/s, 40 ms (median of ${ROUNDS}): ${kb.toFixed(0)} KB transferred ` +
    `(goal <= 500), first world frame at ${s.toFixed(2)} s (goal <= 3)`);
} finally {
  await browser.close();
}

const nginx = await startNginx();
const nginxUrl = `http://127.0.0.1:${nginx.port}`;
const probe = await fetch(`${nginxUrl}/${WORLD}`);
if (!probe.ok) throw new Error(`nginx answered ${probe.status}: ${await probe.text()}`);
const ours = [], theirs = [];
for (let i = 0; i < ROUNDS; i++) {
  ours.push(wrk(`${backend.url}/${WORLD}`));
  theirs.push(wrk(`${nginxUrl}/${WORLD}`));
}
const [b, n] = [median(ours), median(theirs)];
console.log(`${WORLD} gzip, wrk ${WRK.join(' ')} (median of ${ROUNDS}): backend ${b.toFixed(0)} req/s, ` +
  `nginx gzip_static ${n.toFixed(0)} req/s, ratio ${(b / n).toFixed(2)} (goal >= 1.0)`);
await nginx.dispose();
await backend.dispose();
