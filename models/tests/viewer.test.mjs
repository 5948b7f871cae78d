// The ten models as three.js r128's GLTFLoader shows them in headless Chromium: each loads
// without errors, keeps the names the room page relies on and fills the view. Screenshots
// of every model, a dressed avatar and the world from the yard, bar room and bedroom go to
// test-output/ for a person to look at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, newContext, watchErrors, screenshot } from '../../tests/harness/browser.mjs';
import { SITE_DIR } from '../../tests/harness/paths.mjs';
import { MODEL_FILES } from './glb.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const VIEWPORT = { width: 480, height: 360 };

// Pets face -z, so they are seen from the front-left; wings from behind the wearer (-z);
// the figure from its front (+z).
const SMALL_MODELS = [
  ['radidezez_char.glb', [0.5, 0.35, 1]],
  ['asset_pet_cat.glb', [-0.6, 0.4, -1]],
  ['asset_pet_dragon.glb', [-0.6, 0.4, -1]],
  ['asset_pet_penguin.glb', [-0.6, 0.3, -1]],
  ['asset_pet_robot.glb', [-0.6, 0.3, -1]],
  ['asset_pet_slime.glb', [-0.6, 0.4, -1]],
  ['asset_wing_angel.glb', [0.3, 0.2, -1]],
  ['asset_wing_bat.glb', [0.3, 0.2, -1]],
  ['asset_wing_fairy.glb', [0.3, 0.2, -1]],
];

// World viewpoints: [name, eye, target].
const WORLD_VIEWS = [
  ['world-yard', [9, 3.2, 19], [0, 2.5, 2]],
  ['world-bar-room', [-4.5, 1.9, -2.5], [3.5, 1.3, 3.5]],
  ['world-bedroom', [1.6, 5.3, -0.8], [-3.5, 4, -4.6]],
  ['world-overview', [70, 70, 110], [0, 0, 10]],
];

let server, baseUrl, browser, context, page, errors;

function serve(req, res) {
  const name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname.slice(1));
  const file = name === 'viewer.html' ? path.join(HERE, 'viewer.html')
    : MODEL_FILES.includes(name) ? path.join(SITE_DIR, name) : null;
  if (!file) { res.writeHead(404).end(); return; }
  readFile(file).then((body) => {
    res.writeHead(200, { 'content-type': name.endsWith('.html') ? 'text/html' : 'model/gltf-binary' }).end(body);
  }, () => res.writeHead(500).end());
}

before(async () => {
  server = createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
  context = await newContext(browser, { viewport: VIEWPORT });
  page = await context.newPage();
  errors = watchErrors(page);
  await page.goto(`${baseUrl}/viewer.html`);
  await page.waitForFunction(() => typeof THREE !== 'undefined' && typeof THREE.GLTFLoader === 'function');
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

test('each pet, wing set and the figure loads and fills the view', async () => {
  for (const [file, dir] of SMALL_MODELS) {
    const facts = await page.evaluate(([f, d]) => showModel(f, d), [file, dir]);
    assert.ok(facts.meshes.length > 0, file);
    const covered = await page.evaluate(() => coverage());
    await screenshot(page, `models-${file.replace('.glb', '')}`);
    assert.ok(covered > 0.03, `${file} covers only ${(covered * 100).toFixed(1)} % of the view`);
  }
  assert.deepEqual(errors, []);
});

test('the loaded figure has three Shirt_TINT meshes (torso and arms) among its eleven', async () => {
  const facts = await page.evaluate(() => showModel('radidezez_char.glb', [0.5, 0.35, 1]));
  assert.equal(facts.meshes.length, 11);
  assert.deepEqual(facts.meshes.filter((m) => m.material === 'Shirt_TINT').map((m) => m.name).sort(),
    ['ArmL', 'ArmR', 'Torso']);
});

test('the loader shows both faces of the blended slime and fairy materials and every other material opaque', async () => {
  const blended = { SlimeBody: 0.92, FairyWing: 0.55 };
  for (const [file] of SMALL_MODELS) {
    const facts = await page.evaluate((f) => showModel(f, [0, 0, -1]), file);
    for (const m of facts.meshes) {
      assert.equal(m.doubleSided, true, `${file} ${m.name}`);
      assert.equal(m.transparent, m.material in blended, `${file} ${m.name}`);
      if (m.material in blended) assert.ok(Math.abs(m.opacity - blended[m.material]) < 1e-6, `${file} ${m.name}`);
    }
    if (file === 'asset_pet_robot.glb')
      assert.ok(facts.meshes.filter((m) => m.material === 'RbGlow').every((m) => m.emissive !== 0), 'the robot glows');
  }
});

test('a figure dressed with wings and a pet as on an avatar', async () => {
  await page.evaluate(() => showAvatar('asset_wing_angel.glb', 'asset_pet_cat.glb', [1, 0.4, -1.2]));
  await screenshot(page, 'models-avatar-angel-cat');
  await page.evaluate(() => showAvatar('asset_wing_bat.glb', 'asset_pet_dragon.glb', [1.2, 0.4, 1]));
  await screenshot(page, 'models-avatar-bat-dragon');
  assert.deepEqual(errors, []);
});

test('the world loads with 325 meshes, and the page\'s ground query finds the slab at the spawn point', async () => {
  const facts = await page.evaluate(() => showWorld());
  assert.equal(facts.meshes.length, 325);
  const ground = await page.evaluate(() => groundHeightAt(-1.4, 3.8, -4.2));
  assert.equal(ground.name, 'Inn_Slab');
  assert.ok(Math.abs(ground.y - 3.725) < 1e-4, `ground at spawn ${ground.y}`);
  const downstairs = await page.evaluate(() => groundHeightAt(0, 0, 0));
  assert.ok(Math.abs(downstairs.y - 0.15) < 1e-4, `ground at the origin ${downstairs.y}`);
  for (const [name, eye, target] of WORLD_VIEWS) {
    await page.evaluate(([e, t]) => view(e, t), [eye, target]);
    await screenshot(page, `models-${name}`);
  }
  assert.deepEqual(errors, []);
});
