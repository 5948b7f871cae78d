// A page in a crowded room: above the server's interest threshold the far players' states reach
// it about once a second, gathered into `states` messages, and it must still keep every far
// player in its room and move each of them on its minimap. The crowd is supabase-js peers in
// Node walking as pages do (a state every 80 ms); the server is told that rooms of more than
// three are crowded and that near means the one nearest within 10 m, so the whole crowd
// stands far from the page yet inside the minimap's reach.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from '../harness/browser.mjs';
import { startStack } from './stack.mjs';
import { joinPeer } from './peer.mjs';
import { openPage, joinOnline, unexpected } from '../harness/room_page.mjs';

const INTEREST = ['--realtime-interest-threshold', '3', '--realtime-interest-near', '1', '--realtime-interest-radius', '10'];
const PAGE_GAP_MS = 80;
// Where each peer starts (metres from the page, which stands at the origin) and its colour on
// the minimap; each walks 1 m a second along x.
const CROWD = [
  { x: 20, z: 0, color: '#ff0000' },
  { x: -25, z: 10, color: '#00ff00' },
  { x: 0, z: -30, color: '#0000ff' },
  { x: 15, z: 25, color: '#ffff00' },
  { x: -20, z: -20, color: '#ff00ff' },
];
const WALK_MS = 6000;

let browser, stack;
before(async () => {
  browser = await launchBrowser();
  stack = await startStack({ args: INTEREST });
});
after(async () => { await browser?.close(); await stack?.stop(); });

test('a page above the threshold moves every far player on its minimap', async (t) => {
  const { page, errors, context } = await openPage(browser, { viewport: { width: 1280, height: 720 } });
  t.after(() => context.close());
  await joinOnline(page, { name: 'Watcher' });
  // Held at the origin, so the peers' distances stay as set out.
  await page.evaluate(() => {
    state.flying = true;
    Object.assign(state.me.pos, { x: 0, y: 1, z: 0 });
    window.gatheredStates = 0;
    const unpack = onPeerStates;
    onPeerStates = (pl) => { gatheredStates += pl.states.length; unpack(pl); };
    // Every position each remote player is drawn at on the minimap, frame by frame.
    window.drawn = {};
    const draw = drawMinimap;
    drawMinimap = () => {
      for (const id in remote) {
        const at = remote[id].shown || remote[id].data.pos;
        (drawn[id] ??= new Set()).add(at.x.toFixed(2));
      }
      draw();
    };
  });

  const peers = [];
  t.after(async () => { for (const p of peers) await p.close().catch(() => {}); });
  for (const [i, spot] of CROWD.entries()) {
    const id = `p_crowd_${i}`;
    peers.push(Object.assign(await joinPeer({ id, track: { id, name: `Crowd ${i}`, color: spot.color } }), spot));
  }
  const end = Date.now() + WALK_MS;
  await Promise.all(peers.map(async (p, i) => {
    await new Promise((r) => setTimeout(r, i * 13));
    const start = Date.now();
    while (Date.now() < end) {
      const x = p.x + (Date.now() - start) / 1000;
      p.send('state', p.state({ color: p.color, pos: { x, y: 0, z: p.z } })).catch(() => {});
      await new Promise((r) => setTimeout(r, PAGE_GAP_MS));
    }
  }));

  const seen = await page.evaluate((ids) => ({
    count: $('pcount').textContent,
    kept: ids.filter((id) => id in remote),
    gathered: gatheredStates,
    drawnAt: Object.fromEntries(ids.map((id) => [id, drawn[id] ? drawn[id].size : 0])),
  }), peers.map((p) => p.id));
  assert.equal(seen.count, String(1 + CROWD.length));
  assert.deepEqual(seen.kept, peers.map((p) => p.id), 'every far player stays in the room');
  // About one state a second from each of five peers, never their 12.5.
  assert.ok(seen.gathered >= CROWD.length * 3, `${seen.gathered} gathered states`);
  assert.ok(seen.gathered <= CROWD.length * (WALK_MS / 1000 + 2), `${seen.gathered} gathered states: not far at all`);
  for (const [id, places] of Object.entries(seen.drawnAt)) assert.ok(places >= 4, `${id} drawn at ${places} places`);

  // Each dot is where its player is drawn, in its colour.
  const dots = await page.evaluate((crowd) => {
    drawMinimap();
    const cv = $('miniCanvas'), ctx = cv.getContext('2d'), me = state.me.pos;
    return crowd.map(({ id }) => {
      const e = remote[id], at = e.shown || e.data.pos;
      const px = ctx.getImageData(Math.round(cv.width / 2 + (at.x - me.x) * MINI_SCALE),
        Math.round(cv.height / 2 + (at.z - me.z) * MINI_SCALE), 1, 1).data;
      return '#' + [px[0], px[1], px[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
    });
  }, peers.map((p) => ({ id: p.id })));
  assert.deepEqual(dots, CROWD.map((c) => c.color));
  await screenshot(page, 'room-crowd-minimap');
  assert.deepEqual(unexpected(errors), []);
});
