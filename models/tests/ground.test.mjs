// The world's ground as the room page finds it: a ray cast straight down from 1.5 m above
// the feet against every triangle of the model, the first hit at most 1.2 m above the feet
// being the ground. These are the places the inn's layout must get right.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadSiteModel, placedMeshes, verticalHits } from './glb.mjs';
import { near } from './expect.mjs';

const meshes = placedMeshes(loadSiteModel('radidezez_world.glb'));
const RAY_START = 1.5, STEP_UP = 1.2, REACH = 60;

// Hits of a downward ray from `top` within the page's reach, highest first.
function rayDown(x, top, z) {
  return verticalHits(meshes, x, z).filter((h) => h.y <= top + 1e-9 && h.y >= top - REACH);
}

function groundHeightAt(x, y, z) {
  const hit = rayDown(x, y + RAY_START, z).find((h) => h.y <= y + STEP_UP + 1e-9);
  return hit ? hit : { y: 0, name: 'none' };
}

test('from the spawn point the ray first meets the slab at 3.725, with nothing else up to 5.3', () => {
  const hits = rayDown(-1.4, 5.3, -4.2);
  assert.equal(hits[0].name, 'Inn_Slab');
  near(hits[0].y, 3.725, 'slab top');
  near(groundHeightAt(-1.4, 3.8, -4.2).y, 3.725, 'ground at spawn');
});

test('ground floor, yard and wilderness: 0.15 at the origin, grass at (0, 10) and (80, 0)', () => {
  const cases = [
    [0, 0, 0.15, 'Inn_FloorG'],
    [0, 10, 0, 'Ground'],
    [80, 0, 0, 'Ground'],
  ];
  for (const [x, z, height, name] of cases) {
    const ground = groundHeightAt(x, 0, z);
    assert.equal(ground.name, name, `(${x}, ${z})`);
    near(ground.y, height, `(${x}, ${z})`);
  }
});

test('a walker on step 1 meets the bar top first and is lifted onto it', () => {
  for (const [x, z] of [[4.3, 3.9], [3.2, 3.6], [5.4, 4.1]]) {
    const hits = rayDown(x, 0.8 + RAY_START, z);
    assert.equal(hits[0].name, 'BarTop', `(${x}, ${z})`);
    near(hits[0].y, 1.855, 'bar top');
    assert.equal(groundHeightAt(x, 0.8, z).name, 'BarTop');
  }
});

test('every point over the stair has a step beneath it, and each step is within reach of the one below', () => {
  for (let x = 3.12; x < 5.5; x += 0.12) {
    for (let z = -1.27; z < 4.95; z += 0.05) {
      const hits = verticalHits(meshes, x, z);
      assert.ok(hits.some((h) => h.name.startsWith('Stair_')), `no step under (${x.toFixed(2)}, ${z.toFixed(2)})`);
    }
  }
  // Walking up the middle of the stair from the floor to the slab's front strip (z 0.1 to 0.2,
  // in front of the rail), the ground never rises more than 1.2 m at once.
  let feet = 0.15;
  for (let z = 5.5; z >= 0.15; z -= 0.05) {
    const next = groundHeightAt(4.3, feet, z).y;
    assert.ok(next - feet <= STEP_UP + 1e-9, `stuck at z ${z.toFixed(2)}`);
    feet = next;
  }
  near(feet, 3.725, 'the stair ends on the upper floor');
});

test('at the slab front edge a walker on step 6 is lifted onto the upper floor', () => {
  const ground = groundHeightAt(4.3, 2.8, 0.15);
  assert.equal(ground.name, 'Inn_Slab');
  near(ground.y, 3.725, 'slab top');
});

test('inside a ground-floor wall the first face met is the floor top at 0.15', () => {
  const walls = [[0, -6], [-6, 0], [6, 0], [-4.2, 6], [4.2, 6], [-6, 5], [5.9, -3]];
  for (const [x, z] of walls) {
    const hits = rayDown(x, 0.15 + RAY_START, z);
    assert.equal(hits[0].name, 'Inn_FloorG', `(${x}, ${z})`);
    near(hits[0].y, 0.15, `(${x}, ${z})`);
  }
});

test('on the ground floor the upper floor overhead is ignored', () => {
  const ground = groundHeightAt(0, 0.15, -3);
  assert.equal(ground.name, 'Inn_FloorG');
});
