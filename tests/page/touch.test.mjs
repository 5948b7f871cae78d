// The room page on touch screens and small windows in real Chromium: the thumb stick, the view
// drag and the jump button driven by touches, and the HUD laid out without overlaps from a
// small phone to a large monitor (screenshots in test-output/room-layout-*.png).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newContext, screenshot } from '../harness/browser.mjs';
import { useRoom, openPage, join, unexpected, LOCAL_MODE } from '../harness/room_page.mjs';

const env = useRoom();

const PHONE = { hasTouch: true, isMobile: true };

async function openTouchRoom(viewport, { touch = true } = {}) {
  const context = await newContext(env.browser, { viewport, withhold: ['supabase'], ...(touch ? PHONE : {}) });
  return openPage(env.browser, { context });
}

// Touches as the screen sends them (Chromium turns them into pointer events of type touch).
async function drag(page, from, to, { steps = 8, holdMs = 0 } = {}) {
  const cdp = await page.context().newCDPSession(page);
  const at = (t) => [{ x: from.x + (to.x - from.x) * t, y: from.y + (to.y - from.y) * t }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(0) });
  for (let i = 1; i <= steps; i++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(i / steps) });
  if (holdMs) await new Promise((r) => setTimeout(r, holdMs));
  const held = await page.evaluate(() => ({ ...touchInput, speed: moveSpeed() }));
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
  return held;
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The player on open ground facing +z, standing still.
const placePlayer = (page) => page.evaluate(() => {
  Object.assign(state.me.pos, { x: 50, y: 0, z: 50 });
  state.me.yaw = 0;
  pitch = 0;
  vel.y = 0;
});

for (const viewport of [{ width: 390, height: 844 }, { width: 844, height: 390 }]) {
  describe(`touch controls at ${viewport.width}x${viewport.height}`, () => {
    let room;
    before(async () => {
      room = await openTouchRoom(viewport);
      await join(room.page);
    });
    after(() => room.close());

    it('shows the stick and the buttons, hides the key legend, never locks the pointer and welcomes with touches', async () => {
      await room.page.touchscreen.tap(viewport.width / 2, viewport.height / 3);
      const got = await room.page.evaluate(() => ({
        welcome: [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent).find((t) => t.startsWith('Welcome')),
        touch: document.body.classList.contains('touch'),
        shown: ['touchStick', 'touchJump', 'touchCam', 'touchChat', 'touchTalk', 'keybinds']
          .map((id) => [id, getComputedStyle(document.getElementById(id)).display !== 'none']),
        locked: document.pointerLockElement !== null,
        touchAction: getComputedStyle(renderer.domElement).touchAction,
      }));
      assert.match(got.welcome, /^Welcome, Guest\d+! Stick to move \(push far to run\) · drag to look · ⤒ jump · 💬 chat$/);
      delete got.welcome;
      assert.deepEqual(got, {
        touch: true, locked: false, touchAction: 'none',
        shown: [['touchStick', true], ['touchJump', true], ['touchCam', true], ['touchChat', true], ['touchTalk', true],
          ['keybinds', false]],
      });
    });

    it('the stick moves the player where it points, running when pushed far, and stops on release', async () => {
      const cases = [
        { title: 'a small push forward walks', push: { x: 0, y: -20 }, speed: 'WALK_SPEED', axis: 'z', sign: 1 },
        { title: 'a far push forward runs', push: { x: 0, y: -70 }, speed: 'RUN_SPEED', axis: 'z', sign: 1 },
        { title: 'a push to the right strafes right', push: { x: 30, y: 0 }, speed: 'WALK_SPEED', axis: 'x', sign: -1 },
      ];
      const stick = await centreOf(room.page, '#touchStick');
      for (const c of cases) {
        await placePlayer(room.page);
        const held = await drag(room.page, stick, { x: stick.x + c.push.x, y: stick.y + c.push.y }, { holdMs: 600 });
        const after = await room.page.evaluate(() => ({ pos: { ...state.me.pos }, input: { ...touchInput } }));
        const speeds = await room.page.evaluate(() => ({ WALK_SPEED, RUN_SPEED }));
        assert.equal(held.speed, speeds[c.speed], `${c.title}: speed`);
        const moved = after.pos[c.axis] - 50;
        assert.ok(moved * c.sign > 0.2, `${c.title}: moved ${moved} along ${c.axis}`);
        const other = c.axis === 'z' ? after.pos.x - 50 : after.pos.z - 50;
        assert.ok(Math.abs(other) < Math.abs(moved) / 4, `${c.title}: drifted ${other}`);
        assert.deepEqual(after.input, { x: 0, y: 0, run: false }, `${c.title}: released`);
      }
    });

    it('a drag on the view turns it, and a drag across the stick does not', async () => {
      await placePlayer(room.page);
      const from = { x: viewport.width / 2, y: viewport.height / 3 };
      await drag(room.page, from, { x: from.x + 100, y: from.y + 40 });
      const turned = await room.page.evaluate(() => ({ yaw: state.me.yaw, pitch }));
      assert.ok(Math.abs(turned.yaw - -0.5) < 1e-9, `yaw ${turned.yaw}`);
      assert.ok(Math.abs(turned.pitch - -0.2) < 1e-9, `pitch ${turned.pitch}`);
      await placePlayer(room.page);
      const stick = await centreOf(room.page, '#touchStick');
      await drag(room.page, stick, { x: stick.x + 30, y: stick.y });
      assert.equal(await room.page.evaluate(() => state.me.yaw), 0);
    });

    it('the jump button jumps; tapped twice quickly it flies for a player who owns flight', async () => {
      await placePlayer(room.page);
      await room.page.waitForFunction(() => state.me.pos.y < 0.5 && vel.y === 0);
      await room.page.tap('#touchJump');
      await room.page.waitForFunction(() => state.me.pos.y > 0.3, null, { timeout: 10000 });
      await room.page.waitForFunction(() => vel.y === 0);
      assert.equal(await room.page.evaluate(() => state.flying), false);
      await room.page.evaluate(() => { state.owned.fly = true; lastSpace = 0; });
      // Both taps sent at once: two round trips of a busy machine could outlast the double tap.
      const jump = await centreOf(room.page, '#touchJump');
      const cdp = await room.page.context().newCDPSession(room.page);
      await Promise.all([0, 1].flatMap(() => [
        cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [jump] }),
        cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] }),
      ]));
      await cdp.detach();
      assert.equal(await room.page.evaluate(() => state.flying), true);
      assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
    });
  });
}

// Every box a player reads or taps, with the viewports it must fit: a small phone either way
// up, a phone, and windows from small to a large monitor (without touch: the key legend shows).
const HUD_BOXES = ['#playercard', '#worldpill .pill:first-child', '#roomname', '#minimap', '#statbars',
  '#hotbar', '#chatwrap', '#toolbar', '#compass', '#touchStick', '#touchButtons', '#keybinds'];
const LAYOUTS = [
  { width: 360, height: 640, touch: true },
  { width: 640, height: 360, touch: true },
  { width: 390, height: 844, touch: true },
  { width: 844, height: 390, touch: true },
  { width: 720, height: 450, touch: false },
  { width: 1280, height: 720, touch: false },
  { width: 2560, height: 1440, touch: false },
];

describe('the HUD lays out without overlaps', () => {
  for (const layout of LAYOUTS) {
    const name = `${layout.width}x${layout.height}${layout.touch ? ' touch' : ''}`;
    it(name, async () => {
      const room = await openTouchRoom({ width: layout.width, height: layout.height }, { touch: layout.touch });
      try {
        await join(room.page);
        const boxes = await room.page.evaluate((selectors) => selectors.map((s) => {
          const el = document.querySelector(s);
          const r = el.getBoundingClientRect();
          return { s, shown: getComputedStyle(el).display !== 'none' && r.width > 0, x: r.left, y: r.top, r: r.right, b: r.bottom };
        }).filter((b) => b.shown), HUD_BOXES);
        const shown = boxes.map((b) => b.s);
        for (const s of HUD_BOXES.slice(0, 9)) assert.ok(shown.includes(s), `${s} is not shown`);
        for (const b of boxes) {
          assert.ok(b.x >= 0 && b.y >= 0 && b.r <= layout.width && b.b <= layout.height, `${b.s} leaves the view: ${JSON.stringify(b)}`);
        }
        const overlaps = [];
        for (let i = 0; i < boxes.length; i++) {
          for (let j = i + 1; j < boxes.length; j++) {
            const [a, c] = [boxes[i], boxes[j]];
            if (a.x < c.r && c.x < a.r && a.y < c.b && c.y < a.b) overlaps.push(`${a.s} and ${c.s}`);
          }
        }
        await screenshot(room.page, `room-layout-${layout.width}x${layout.height}`);
        assert.deepEqual(overlaps, []);
      } finally { await room.close(); }
    });
  }

  it('a panel fits a small phone and scrolls', async () => {
    const room = await openTouchRoom({ width: 360, height: 640 });
    try {
      await join(room.page);
      await room.page.evaluate(() => togglePanel('shopPanel'));
      const got = await room.page.evaluate(() => {
        const r = document.getElementById('shopPanel').getBoundingClientRect();
        const body = document.getElementById('shopBody');
        return { inside: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
          scrolls: body.scrollHeight > body.clientHeight && getComputedStyle(body).overflowY === 'auto' };
      });
      assert.deepEqual(got, { inside: true, scrolls: true });
      await screenshot(room.page, 'room-layout-360x640-shop');
    } finally { await room.close(); }
  });
});
