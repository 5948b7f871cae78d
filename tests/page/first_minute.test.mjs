// What a new player meets in the first minute, and the settings panel, in real Chromium in local
// mode: the click-to-play prompt, the help panel, the tips card, the key legend's plate, and each
// setting applied at once and kept in this browser.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { newContext, screenshot } from '../harness/browser.mjs';
import { useRoom, openRoom, openPage, join, waitForWorld } from '../harness/room_page.mjs';

const env = useRoom();
const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).hidden &&
  getComputedStyle(document.getElementById(i)).display !== 'none', id);

describe('the first minute', () => {
  let room;
  before(async () => { room = await openRoom(env, { viewport: { width: 1280, height: 720 } }); await join(room.page); });
  after(() => room.close());

  it('"Click to play" shows with the pointer free and hides on pointer lock, under an open panel and while typing', async () => {
    const seen = {};
    await room.page.waitForFunction(() => !pointerLocked);
    await room.page.evaluate(() => dismissTips());
    seen.free = await shown(room.page, 'clickToPlay');
    await room.page.click('#clickToPlay');
    await room.page.waitForFunction(() => pointerLocked);
    await room.page.waitForTimeout(100);
    seen.locked = await shown(room.page, 'clickToPlay');
    // What Esc does to the lock (headless Chromium does not free it on a sent key).
    await room.page.evaluate(() => document.exitPointerLock());
    await room.page.waitForFunction(() => !pointerLocked);
    await room.page.waitForTimeout(100);
    seen.afterEsc = await shown(room.page, 'clickToPlay');
    await room.page.keyboard.press('KeyB');
    await room.page.waitForTimeout(100);
    seen.panel = await shown(room.page, 'clickToPlay');
    await room.page.keyboard.press('Escape');
    await room.page.focus('#chatinput');
    await room.page.waitForTimeout(100);
    seen.typing = await shown(room.page, 'clickToPlay');
    await room.page.evaluate(() => document.activeElement.blur());
    assert.deepEqual(seen, { free: true, locked: false, afterEsc: true, panel: false, typing: false });
  });

  for (const key of ['KeyH', 'F1']) {
    it(`${key} opens the help panel, which lists the movement keys; the ❔ button does too`, async () => {
      await room.page.keyboard.press(key);
      // Open and on screen: the panel has a size and is what lies at the window's middle.
      const text = await room.page.evaluate(() => {
        const r = $('helpPanel').getBoundingClientRect();
        const onTop = $('helpPanel').contains(document.elementFromPoint(innerWidth / 2, innerHeight / 2));
        return $('helpPanel').classList.contains('open') && r.width > 0 && onTop ? $('helpBody').textContent : '';
      });
      for (const k of ['W', 'A', 'S', 'D', 'Shift', 'Space', 'Q', 'V', 'T', 'Esc', 'Mouse', 'NEARBY', 'coins']) {
        assert.ok(text.includes(k), `help lacks ${k}`);
      }
      await room.page.keyboard.press('Escape');
      await room.page.click('#btnHelp');
      assert.equal(await room.page.evaluate(() => $('helpPanel').classList.contains('open')), true);
      await room.page.keyboard.press('Escape');
    });
  }

  it('the key legend reads at 4.5:1 or better over white and over black', async () => {
    const ratios = await room.page.evaluate(() => {
      const parse = (c) => c.match(/[\d.]+/g).map(Number);
      const lum = ([r, g, b]) => {
        const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const css = getComputedStyle($('keybinds'));
      const [r, g, b, a = 1] = parse(css.backgroundColor);
      const text = lum(parse(css.color));
      return [255, 0].map((under) => {
        const plate = lum([r, g, b].map((v) => v * a + under * (1 - a)));
        return (Math.max(text, plate) + 0.05) / (Math.min(text, plate) + 0.05);
      });
    });
    for (const r of ratios) assert.ok(r >= 4.5, `contrast ${r.toFixed(2)}`);
  });

  it('looks right at 1280x720 with the prompt showing', async () => {
    await room.page.evaluate(() => { camMode = 1; });
    await room.page.waitForTimeout(300);
    await screenshot(room.page, 'first-minute-prompt');
    await room.page.evaluate(() => { camMode = 0; });
  });
});

describe('the tips card', () => {
  const dismissals = [
    { by: 'a game key', act: (page) => page.keyboard.press('KeyW') },
    // The card lets the click through: the chat tab under it is chosen as well.
    { by: 'a click', act: (page) => page.click('.ctab[data-scope="nearby"]'), after: (page) =>
      page.evaluate(() => chatScope === 'nearby') },
  ];
  for (const d of dismissals) {
    it(`shows on the first visit of a browser, goes with ${d.by} and stays away after a reload`, async () => {
      const context = await newContext(env.browser, { withhold: ['supabase'] });
      try {
        const first = await openPage(env.browser, { context });
        await join(first.page);
        const shownFirst = await shown(first.page, 'tipsCard');
        if (!d.after) await screenshot(first.page, 'first-minute-tips');
        await d.act(first.page);
        const afterAct = await shown(first.page, 'tipsCard');
        const passedThrough = d.after ? await d.after(first.page) : true;
        await first.page.reload();
        await first.page.waitForFunction(() => typeof doJoin === 'function');
        await join(first.page);
        assert.deepEqual([shownFirst, afterAct, passedThrough, await shown(first.page, 'tipsCard')], [true, false, true, false]);
      } finally { await context.close(); }
    });
  }
});

describe('settings', () => {
  let room;
  before(async () => {
    room = await openRoom(env, { before: () => {
      // The browser's speech, recorded: what is spoken and how loud.
      window.spoken = [];
      Object.defineProperty(window, 'speechSynthesis', { value: {
        speak: (u) => spoken.push({ text: u.text, volume: u.volume }), getVoices: () => [], cancel() {},
        addEventListener() {}, onvoiceschanged: null,
      } });
    } });
    await waitForWorld(room.page);
    await join(room.page);
  });
  after(() => room.close());

  // Mouse movement of (dx, dy) pixels with the pointer held by the page: the yaw and pitch turned.
  const look = (page, dx, dy) => page.evaluate(([x, y]) => {
    pointerLocked = true;
    state.me.yaw = 0; pitch = 0;
    document.dispatchEvent(new MouseEvent('mousemove', { movementX: x, movementY: y }));
    pointerLocked = false;
    return { yaw: state.me.yaw, pitch };
  }, [dx, dy]);

  const cases = [
    { title: 'sensitivity scales the yaw turned per pixel', set: { sensitivity: 2 }, move: [10, 0], want: { yaw: -0.05, pitch: 0 } },
    { title: 'without invert Y the mouse up looks up', set: { invertY: false }, move: [0, -10], want: { yaw: 0, pitch: 0.025 } },
    { title: 'invert Y flips the pitch', set: { invertY: true }, move: [0, -10], want: { yaw: 0, pitch: -0.025 } },
  ];
  for (const c of cases) {
    it(c.title, async () => {
      await room.page.evaluate((s) => { for (const [k, v] of Object.entries(s)) setSetting(k, v); }, c.set);
      const got = await look(room.page, ...c.move);
      assert.ok(Math.abs(got.yaw - c.want.yaw) < 1e-9 && Math.abs(got.pitch - c.want.pitch) < 1e-9, JSON.stringify(got));
      await room.page.evaluate(() => { setSetting('sensitivity', 1); setSetting('invertY', false); });
    });
  }

  it('the panel\'s field of view slider changes the camera at once, within 60 to 100°', async () => {
    await room.page.keyboard.press('KeyO');
    const got = [];
    for (const v of ['90', '40']) {
      await room.page.$eval('#set-fov', (el, x) => { el.value = x; el.dispatchEvent(new Event('input')); }, v);
      got.push(await room.page.evaluate(() => [camera.fov, state.settings.fov, $('set-fov').nextElementSibling.textContent,
        $('set-fov').getBoundingClientRect().width > 0]));
    }
    await screenshot(room.page, 'settings-panel');
    await room.page.keyboard.press('Escape');
    assert.deepEqual(got, [[90, 90, '90°', true], [60, 60, '60°', true]]);
  });

  it('master volume 0 silences the read-aloud of one\'s own lines; the toggle turns it off', async () => {
    const got = await room.page.evaluate(() => {
      spoken.length = 0;
      setSetting('volume', 0); sendChat('quiet');
      setSetting('volume', 1); setSetting('tts', false); sendChat('not read');
      setSetting('tts', true); sendChat('loud');
      return spoken;
    });
    assert.deepEqual(got, [{ text: 'quiet', volume: 0 }, { text: 'loud', volume: 1 }]);
  });

  it('HUD size and high contrast apply to the HUD at once', async () => {
    const got = await room.page.evaluate(() => {
      setSetting('hudScale', 1.5); setSetting('highContrast', true);
      const out = [getComputedStyle($('hotbar')).zoom, document.body.classList.contains('hc'),
        getComputedStyle($('playercard')).backgroundColor];
      return out;
    });
    await screenshot(room.page, 'settings-hud-150-contrast');
    await room.page.evaluate(() => { setSetting('hudScale', 1); setSetting('highContrast', false); });
    assert.deepEqual(got, ['1.5', true, 'rgb(0, 0, 0)']);
  });

  it('a stored value out of range or of the wrong kind is taken as the default or the nearest bound', async () => {
    const got = await room.page.evaluate(() => takeSettings({ fov: 500, quality: 'ultra', tts: 'yes', hudScale: 0.1, friends: [1] }));
    assert.deepEqual([got.fov, got.quality, got.tts, got.hudScale, got.friends], [100, 'standard', true, 0.75, [1]]);
  });

  it('low quality lowers the pixel ratio, turns antialiasing off and shortens the distances; standard restores them', async () => {
    const read = () => room.page.evaluate(() => ({
      ratio: renderer.getPixelRatio(), aa: renderer.getContextAttributes().antialias, far: camera.far,
      fog: scene.fog.far, lod: localAvatar.getObjectByProperty('isLOD', true)?.levels.map((l) => l.distance),
      canvas: renderer.domElement.parentElement?.id,
    }));
    const standard = await read();
    await room.page.evaluate(() => setSetting('quality', 'low'));
    const low = await read();
    await room.page.evaluate(() => setSetting('quality', 'standard'));
    const back = await read();
    assert.deepEqual(back, standard);
    assert.ok(low.ratio < standard.ratio && low.far < standard.far && low.fog < standard.fog, JSON.stringify(low));
    assert.deepEqual([standard.aa, low.aa, low.canvas], [true, false, 'game']);
    if (standard.lod) assert.ok(low.lod.every((d, i) => d <= standard.lod[i]) && low.lod.some((d, i) => d < standard.lod[i]));
    // The new canvas still catches the pointer on a click.
    assert.equal(await room.page.evaluate(() => document.querySelectorAll('#game canvas').length), 1);
  });

  it('auto steps down a level after a stretch of slow frames', async () => {
    const got = await room.page.evaluate(() => {
      setSetting('quality', 'auto');
      const before = qualityLevelName();
      let t = performance.now() + 1e6;
      frameWatch.since = t; frameWatch.frames = 0; frameWatch.last = t;
      for (let i = 0; i < 80; i++) { t += 60; watchFrames(t); }   // 60 ms frames for 4.8 s
      const after = qualityLevelName();
      setSetting('quality', 'standard');
      return [before, after];
    });
    assert.deepEqual(got, ['standard', 'low']);
  });

  it('settings are kept in this browser across a reload', async () => {
    await room.page.evaluate(() => { setSetting('fov', 95); setSetting('invertY', true); setSetting('quality', 'low'); });
    await room.page.reload();
    await room.page.waitForFunction(() => typeof doJoin === 'function' && !!camera);
    const got = await room.page.evaluate(() => [state.settings.fov, state.settings.invertY, state.settings.quality, camera.fov,
      renderer.getContextAttributes().antialias]);
    assert.deepEqual(got, [95, true, 'low', 95, false]);
  });
});
