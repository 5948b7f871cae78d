// The heads-up display in real Chromium: player card figures, compass strip, minimap pixels
// read back from its canvas, the hotbar keys, and screenshots of what a player sees.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../harness/browser.mjs';
import { useRoom, openRoom, join, waitForWorld, waitForChar, unexpected, LOCAL_MODE } from '../harness/room_page.mjs';

const env = useRoom();

describe('before joining', () => {
  it('the HUD shows its starting texts and the hotbar has slot 1 selected', async () => {
    const room = await openRoom(env);
    try {
      const got = await room.page.evaluate(() => ({
        name: document.getElementById('pcName').textContent,
        level: document.querySelector('.pclevel').textContent,
        coins: document.getElementById('coincount').textContent,
        gems: document.getElementById('gemcount').textContent,
        count: document.getElementById('pcount').textContent,
        room: document.getElementById('roomname').textContent,
        slots: [...document.querySelectorAll('#hotbar .slot')].map((s) => [s.dataset.slot, s.querySelector('.k').textContent,
          s.textContent.slice(1), s.classList.contains('sel')]),
      }));
      assert.deepEqual(got, {
        name: 'Player', level: 'Level 1', coins: '500', gems: '0', count: '1', room: '🌐 Lobby-1',
        slots: [['1', '1', '👋', true], ['2', '2', '💃', false], ['3', '3', '🙌', false], ['4', '4', '🪑', false],
          ['5', '5', '📻', false], ['6', '6', '🏀', false], ['7', '7', '🎥', false], ['8', '8', '🕊️', false]],
      });
    } finally { await room.close(); }
  });
});

describe('after joining', () => {
  let room;
  before(async () => {
    room = await openRoom(env);
    await join(room.page, { name: 'Hudson' });
    await room.page.evaluate(() => document.exitPointerLock());
  });
  after(() => room.close());

  const levels = [
    { xp: 0, level: '1', width: 0 },
    { xp: 7, level: '1', width: 0.6 },
    { xp: 1199, level: '1', width: 99.9 },
    { xp: 1200, level: '2', width: 0 },
    { xp: 7 * 171, level: '1', width: 99.8 },
    { xp: 7 * 172, level: '2', width: 0.3 },
  ];
  for (const c of levels) {
    it(`XP ${c.xp} shows level ${c.level} and an XP bar ${c.width.toFixed(1)}% wide`, async () => {
      const got = await room.page.evaluate((xp) => {
        state.xp = xp;
        updateHUD();
        const out = [document.getElementById('pcLevel').textContent, document.getElementById('pcXpFill').style.width];
        state.xp = 0;
        return out;
      }, c.xp);
      assert.deepEqual([got[0], got[1].endsWith('%') && parseFloat(got[1])], [c.level, c.width]);
    });
  }

  it('updateCoins shows whole balances, and 0 gems when the balance has no value', async () => {
    const got = await room.page.evaluate(() => {
      const saved = [state.coins, state.gems];
      state.coins = 123.9; state.gems = undefined;
      updateCoins();
      const out = [document.getElementById('coincount').textContent, document.getElementById('gemcount').textContent];
      [state.coins, state.gems] = saved;
      updateCoins();
      return out;
    });
    assert.deepEqual(got, ['123', '0']);
  });

  const headings = [
    { yaw: 0, shift: -1290, under: 'N' },
    { yaw: -Math.PI / 2, shift: -1650, under: 'E' },
    { yaw: Math.PI / 2, shift: -2370, under: 'W' },
    { yaw: Math.PI, shift: -2010, under: 'S' },
    { yaw: -Math.PI / 4, shift: -1470, under: 'NE' },
    { yaw: 2 * Math.PI, shift: -1290, under: 'N' },
  ];
  for (const c of headings) {
    it(`at yaw ${c.yaw.toFixed(3)} the strip moves ${c.shift} px and ${c.under} stands under the centre mark`, async () => {
      const got = await room.page.evaluate((yaw) => {
        state.me.yaw = yaw;
        updateHUD();
        const strip = document.getElementById('compassStrip');
        const shift = new DOMMatrix(getComputedStyle(strip).transform).m41;
        const win = document.getElementById('compass').getBoundingClientRect();
        const mark = document.getElementById('compassMark').getBoundingClientRect();
        const centre = mark.left + mark.width / 2;
        const under = [...strip.querySelectorAll('.card')].find((el) => {
          const r = el.getBoundingClientRect();
          return Math.abs(r.left + r.width / 2 - centre) < r.width / 2;
        });
        state.me.yaw = 0;
        return { shift, under: under && under.textContent, markCentred: Math.abs(centre - (win.left + win.width / 2)) < 0.5 };
      }, c.yaw);
      assert.ok(Math.abs(got.shift - c.shift) < 1e-6, `shift ${got.shift}`);
      assert.equal(got.under, c.under);
      assert.equal(got.markCentred, true);
    });
  }

  it('past heading 322.5° the right half of the compass window still shows marks', async () => {
    const got = await room.page.evaluate(() => {
      state.me.yaw = -350 * Math.PI / 180;
      updateHUD();
      const win = document.getElementById('compass').getBoundingClientRect();
      const right = [...document.querySelectorAll('#compassStrip span')].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.left > win.left + win.width / 2 + 10 && r.right < win.right;
      }).map((el) => el.textContent);
      state.me.yaw = 0;
      return right;
    });
    assert.ok(got.includes('N'), `marks on the right: ${got.join(' ')}`);
  });

  it('the minimap draws remote players in their colours, the default colour, skips the far ones, and the player on top', async () => {
    const px = await room.page.evaluate(() => {
      const me = state.me.pos;
      Object.assign(me, { x: 10, y: 0, z: 10 });
      const at = (dx, dz) => ({ x: me.x + dx, y: 0, z: me.z + dz });
      const fakes = {
        east10: { data: { pos: at(10, 0), color: '#ff0000' } },
        north10: { data: { pos: at(0, 10) } },
        west20: { data: { pos: at(-20, 0), color: '#00ff00' } },
        far: { data: { pos: at(48.5, 0), color: '#ff00ff' } },
        under: { data: { pos: at(0, 0), color: '#0000ff' } },
      };
      Object.assign(remote, fakes);
      drawMinimap();
      for (const id in fakes) delete remote[id];
      const ctx = document.getElementById('miniCanvas').getContext('2d');
      const read = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
      return {
        east: read(89, 75), north: read(75, 89), west: read(47, 75), far: read(142, 75),
        centre: read(75, 75), disc: read(75, 120), outside: read(2, 2),
      };
    });
    assert.deepEqual(px.east, [255, 0, 0, 255]);
    assert.deepEqual(px.north, [92, 196, 255, 255]);
    assert.deepEqual(px.west, [0, 255, 0, 255]);
    assert.deepEqual(px.centre, [255, 255, 255, 255]);
    // The disc is translucent, so its read-back colour may round by one.
    const disc = (p) => p.slice(0, 3).every((v, i) => Math.abs(v - [30, 44, 34][i]) <= 1) && Math.abs(p[3] - 217) <= 1;
    assert.ok(disc(px.far), `far player not drawn: ${px.far}`);
    assert.ok(disc(px.disc), `disc: ${px.disc}`);
    assert.deepEqual(px.outside, [0, 0, 0, 0]);
  });

  // The player at (10, 15), off the inn's corner (its floor 12.4 m square about the origin), a
  // player 10 m further along +z; where the inn's middle, the empty spot across from it
  // (20, 30) and that player land on the map, fixed and turning.
  const views = [
    { title: 'fixed, +z down', turns: false, yaw: 0, inn: [61, 54], away: [89, 96], ahead: [75, 89] },
    { title: 'turning, facing +z', turns: true, yaw: 0, inn: [89, 96], away: [61, 54], ahead: [75, 61] },
    { title: 'turning, facing +x', turns: true, yaw: Math.PI / 2, inn: [54, 89], away: [96, 61], ahead: [89, 75] },
  ];
  for (const v of views) {
    it(`the minimap draws the inn under the players, ${v.title}`, async () => {
      await waitForWorld(room.page);
      const px = await room.page.evaluate((c) => {
        Object.assign(state.me.pos, { x: 10, y: 0, z: 15 });
        state.me.yaw = c.yaw;
        state.settings.minimapTurns = c.turns;
        remote.ahead = { data: { pos: { x: 10, y: 0, z: 25 }, color: '#ff0000' } };
        drawMinimap();
        delete remote.ahead;
        state.settings.minimapTurns = SETTING_DEFAULTS.minimapTurns;
        const ctx = document.getElementById('miniCanvas').getContext('2d');
        const read = ([x, y]) => [...ctx.getImageData(x, y, 1, 1).data];
        return { inn: read(c.inn), away: read(c.away), ahead: read(c.ahead) };
      }, v);
      const disc = (p) => p.slice(0, 3).every((x, i) => Math.abs(x - [30, 44, 34][i]) <= 1);
      assert.ok(!disc(px.inn) && px.inn[0] > px.inn[2] + 40, `the inn's wood: ${px.inn}`);
      assert.ok(disc(px.away), `nothing where the inn is not: ${px.away}`);
      assert.deepEqual(px.ahead, [255, 0, 0, 255]);
    });
  }

  it('the minimap draws the fence and the trails', async () => {
    await waitForWorld(room.page);
    const px = await room.page.evaluate(() => {
      // On the front fence (z = 20) at x = 10, with the main trail (x within 2 m) running on.
      Object.assign(state.me.pos, { x: 10, y: 0, z: 25 });
      state.me.yaw = 0;
      drawMinimap();
      const ctx = document.getElementById('miniCanvas').getContext('2d');
      const read = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
      return { fence: read(75, 68), trail: read(75 - 14, 75), grass: read(75, 82) };
    });
    const disc = (p) => p.slice(0, 3).every((x, i) => Math.abs(x - [30, 44, 34][i]) <= 1);
    assert.ok(!disc(px.fence), `fence: ${px.fence}`);
    assert.ok(!disc(px.trail), `trail: ${px.trail}`);
    assert.ok(disc(px.grass), `grass: ${px.grass}`);
    await screenshot(room.page, 'page-minimap');
  });

  it('the minimap is redrawn on every fourth HUD update', async () => {
    const draws = await room.page.evaluate(() => {
      const ctx = document.getElementById('miniCanvas').getContext('2d');
      const calls = [];
      _hudFrame = 0;
      for (let i = 0; i < 9; i++) {
        ctx.clearRect(0, 0, 150, 150);
        updateHUD();
        calls.push(ctx.getImageData(75, 75, 1, 1).data[3] > 0);
      }
      return calls;
    });
    assert.deepEqual(draws, [true, false, false, false, true, false, false, false, true]);
  });

  const presses = [
    { keys: ['Digit3'], sel: 3 },
    { keys: ['Digit8'], sel: 8 },
    { keys: ['Digit2', 'Digit9'], sel: 2 },
    { keys: ['Digit5', 'Digit0'], sel: 5 },
    { keys: ['Digit6', 'Numpad4'], sel: 6 },
    { keys: ['Digit1'], sel: 1 },
  ];
  for (const c of presses) {
    it(`keys ${c.keys.join(', ')} leave slot ${c.sel} selected`, async () => {
      for (const k of c.keys) await room.page.keyboard.press(k);
      const sel = await room.page.evaluate(() =>
        [hotSel, [...document.querySelectorAll('#hotbar .slot.sel')].map((s) => Number(s.dataset.slot))]);
      assert.deepEqual(sel, [c.sel, [c.sel]]);
    });
  }

  it('clicking a slot selects it and clicking the selected slot keeps it selected', async () => {
    await room.page.click('#hotbar .slot[data-slot="4"]');
    await room.page.click('#hotbar .slot[data-slot="4"]');
    const sel = await room.page.evaluate(() =>
      [hotSel, [...document.querySelectorAll('#hotbar .slot.sel')].map((s) => Number(s.dataset.slot))]);
    assert.deepEqual(sel, [4, [4]]);
    assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
  });
});

describe('what a player sees', () => {
  it('the join screen, the room at spawn in the three cameras and the HUD render without errors', async () => {
    const room = await openRoom(env, { viewport: { width: 1280, height: 720 } });
    try {
      await waitForWorld(room.page);
      await waitForChar(room.page);
      await room.page.waitForFunction(() => Object.keys(assetTemplates).length === 8);
      await screenshot(room.page, 'room-join');
      await join(room.page, { name: 'Looker' });
      await room.page.evaluate(() => {
        document.exitPointerLock();
        Object.assign(state.me.cosmetics, { hat: 'hat_top', cape: 'cape_gal', wings: 'wing_fairy', pet: 'pet_penguin' });
      });
      const views = [
        { name: 'spawn-camera-0', at: { x: -1.4, y: 3.725, z: -4.2 }, yaw: 0, mode: 0 },
        { name: 'spawn-camera-1', at: { x: -1.4, y: 3.725, z: -4.2 }, yaw: 0, mode: 1 },
        { name: 'spawn-camera-2', at: { x: -1.4, y: 3.725, z: -4.2 }, yaw: 0, mode: 2 },
        { name: 'yard-camera-2', at: { x: 2, y: 0, z: 12 }, yaw: 0.6, mode: 2 },
      ];
      for (const v of views) {
        await room.page.evaluate((v) => {
          Object.assign(state.me.pos, v.at);
          state.me.yaw = v.yaw; pitch = -0.15; camMode = v.mode;
          document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
        }, v);
        await room.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await screenshot(room.page, `room-${v.name}`);
      }
      assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
    } finally { await room.close(); }
  });
});
