// The room page's shell in real Chromium: joining, toasts, panels, the key rules, and playing
// on when an outside resource is missing.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoom, join, simulate, unexpected, LOCAL_MODE, assertNear, ROOM_URL } from '../harness/room_page.mjs';
import { newContext, watchErrors } from '../harness/browser.mjs';

const env = useRoom();

describe('joining', () => {
  const cases = [
    { title: 'a typed name is used as given', name: 'Ada', expect: /^Ada$/ },
    { title: 'surrounding spaces are trimmed', name: '  Bo  ', expect: /^Bo$/ },
    { title: 'an empty name becomes a guest name', name: '', expect: /^Guest\d{1,4}$/ },
    { title: 'a name of spaces becomes a guest name', name: '   ', expect: /^Guest\d{1,4}$/ },
    { title: 'the guest button ignores the typed name', name: 'Ada', guest: true, expect: /^Guest\d{1,4}$/ },
  ];
  for (const c of cases) {
    it(c.title, async () => {
      const room = await openRoom(env, c.opts);
      try {
        await join(room.page, { name: c.name, guest: c.guest });
        const got = await room.page.evaluate(() => ({
          name: state.me.name,
          joinShown: getComputedStyle(document.getElementById('join')).display !== 'none',
          welcome: [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent)
            .find((t) => t.startsWith('Welcome')),
          card: (updateHUD(), document.getElementById('pcName').textContent),
          pill: document.getElementById('roomname').textContent,
        }));
        assert.match(got.name, c.expect);
        assert.ok(Number(got.name.slice(5)) < 9999 || !got.name.startsWith('Guest'));
        assert.equal(got.joinShown, false);
        assert.equal(got.welcome, `Welcome, ${got.name}! WASD move · Space jump · Enter chat · F5 camera`);
        assert.equal(got.card, got.name);
        assert.equal(got.pill, '🍺 The Tavern');
        assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
      } finally { await room.close(); }
    });
  }

  it('Enter in the name field joins, and the next keys walk instead of typing into the chat', async () => {
    const room = await openRoom(env);
    try {
      await room.page.fill('#username', 'Kai');
      await room.page.press('#username', 'Enter');
      await room.page.waitForFunction(() => state.me.name === 'Kai' && localAvatar !== null);
      await room.page.keyboard.down('w');
      const got = await room.page.evaluate(() => ({ focus: document.activeElement.id, walking: keys.KeyW }));
      await room.page.keyboard.up('w');
      assert.deepEqual(got, { focus: '', walking: true });
      assert.equal(await room.page.inputValue('#chatinput'), '');
    } finally { await room.close(); }
  });

  it('markup in a name shows literally in the welcome toast and the player card', async () => {
    const room = await openRoom(env);
    const name = '<img src=x>&"\'';
    try {
      await join(room.page, { name });
      const got = await room.page.evaluate(() => (updateHUD(), {
        toast: [...document.querySelectorAll('#toasts .toast')].map((t) => t.textContent)
          .find((t) => t.startsWith('Welcome')),
        card: document.getElementById('pcName').textContent,
        images: document.querySelectorAll('#toasts img, #hud img').length,
      }));
      assert.ok(got.toast.startsWith(`Welcome, ${name}!`));
      assert.equal(got.card, name);
      assert.equal(got.images, 0);
    } finally { await room.close(); }
  });

  const rooms = [
    { value: 'party-hall', pill: '🎉 Party Hall' },
    { value: 'back-room', pill: 'back-room', unlisted: true },
  ];
  for (const r of rooms) {
    it(`room ${r.value} sets ROOM and the room pill shows ${r.pill}`, async () => {
      const room = await openRoom(env);
      try {
        const before = await room.page.textContent('#roomname');
        assert.equal(before, '🌐 Lobby-1');
        await room.page.evaluate((r) => {
          const sel = document.getElementById('worldSel');
          if (r.unlisted) sel.add(new Option(r.value, r.value));
          sel.value = r.value;
        }, r);
        await join(room.page);
        assert.equal(await room.page.evaluate(() => ROOM), r.value);
        assert.equal(await room.page.textContent('#roomname'), r.pill);
      } finally { await room.close(); }
    });
  }

  it('the join screen lists the ten colours and four rooms, and a swatch sets the colour', async () => {
    const room = await openRoom(env);
    try {
      const got = await room.page.evaluate(() => ({
        swatches: [...document.querySelectorAll('#swatches .sw')].map((s) => s.style.background),
        selected: document.querySelectorAll('#swatches .sw.sel').length,
        rooms: [...document.querySelectorAll('#worldSel option')].map((o) => [o.value, o.textContent]),
        chosen: document.getElementById('worldSel').value,
      }));
      assert.equal(got.swatches.length, 10);
      assert.equal(got.selected, 1);
      assert.deepEqual(got.rooms, [['the-tavern', '🍺 The Tavern'], ['sunset-meadow', '🌅 Sunset Meadow'],
        ['party-hall', '🎉 Party Hall'], ['kelto-lobby', '🌐 Kelto Lobby']]);
      assert.equal(got.chosen, 'the-tavern');
      await room.page.click('#swatches .sw:nth-child(3)');
      await join(room.page);
      const after = await room.page.evaluate(() => (updateHUD(), {
        color: state.me.color,
        sel: [...document.querySelectorAll('#swatches .sw')].findIndex((s) => s.classList.contains('sel')),
        card: document.getElementById('pcAvatar').style.background,
      }));
      assert.equal(after.color, '#5cd6a0');
      assert.equal(after.sel, 2);
      assert.equal(after.card, 'rgb(92, 214, 160)');
    } finally { await room.close(); }
  });

  it('a fresh page has its starting records', async () => {
    const room = await openRoom(env);
    try {
      const got = await room.page.evaluate(() => ({
        coins: state.coins, gems: state.gems, xp: state.xp, owned: state.owned, equipped: state.equipped,
        friends: state.friends, pos: state.me.pos, yaw: state.me.yaw, id: state.me.id, color: state.me.color,
        cosmetics: state.me.cosmetics, room: ROOM,
      }));
      assert.deepEqual({ ...got, id: undefined }, {
        coins: 500, gems: 0, xp: 0, owned: { fly: false }, equipped: {}, friends: [],
        pos: { x: -1.4, y: 3.8, z: -4.2 }, yaw: 0, id: undefined, color: '#6c7bff',
        cosmetics: { hat: null, cape: null, glow: null, mount: null, wings: null, pet: null }, room: 'the-tavern',
      });
      assert.match(got.id, /^p_[0-9a-z]{1,6}$/);
      const other = await openRoom(env);
      try {
        assert.notEqual(await other.page.evaluate(() => state.me.id), got.id);
      } finally { await other.close(); }
    } finally { await room.close(); }
  });
});

describe('toasts and escaping', () => {
  it('a burst of toasts stacks downwards and each is gone 3 s after it was shown', async () => {
    const room = await openRoom(env);
    try {
      const mine = (page) => page.$$eval('#toasts .toast', (els) => els
        .filter((e) => ['one', 'two', 'three'].includes(e.textContent))
        .map((e) => [e.textContent, e.getBoundingClientRect().top]));
      // Lifetimes on the page's own clock: the test's reads come late on a loaded machine.
      const shownAt = await room.page.evaluate(() => {
        window.goneAt = {};
        new MutationObserver((ms) => ms.forEach((m) => m.removedNodes.forEach((el) => { goneAt[el.textContent] = performance.now(); })))
          .observe(document.getElementById('toasts'), { childList: true });
        const at = performance.now();
        toast('one'); toast('two'); toast('<b>three</b>');
        return at;
      });
      const tops = await mine(room.page);
      assert.deepEqual(tops.map((t) => t[0]), ['one', 'two', 'three']);
      assert.ok(tops[0][1] < tops[1][1] && tops[1][1] < tops[2][1]);
      assert.equal(await room.page.locator('#toasts .toast b').count(), 1);
      await room.page.waitForFunction(() => ['one', 'two', 'three'].every((t) => t in goneAt), null, { timeout: 15000 });
      const lives = Object.values(await room.page.evaluate(() => goneAt)).map((t) => Math.round(t - shownAt));
      assert.ok(lives.length === 3 && lives.every((ms) => ms >= 2995 && ms < 4500), `gone after ${lives.join(', ')} ms`);
    } finally { await room.close(); }
  });

  it('escapeHtml makes text safe for markup', async () => {
    const room = await openRoom(env);
    try {
      const cases = [
        [null, ''], [undefined, ''], ['', ''], ['plain', 'plain'],
        [`a&b<c>"d'e`, 'a&amp;b&lt;c&gt;&quot;d&#39;e'], ['&amp;', '&amp;amp;'], [42, '42'],
      ];
      const got = await room.page.evaluate((cs) => cs.map(([s]) => escapeHtml(s)), cases);
      assert.deepEqual(got, cases.map((c) => c[1]));
    } finally { await room.close(); }
  });
});

describe('panels and keys', () => {
  const openPanel = (page) => page.evaluate(() =>
    [...document.querySelectorAll('.panel.open')].map((p) => p.id));

  const sequences = [
    { keys: ['b'], open: ['shopPanel'] },
    { keys: ['b', 'b'], open: [] },
    { keys: ['b', 'c'], open: ['customPanel'] },
    { keys: ['f'], open: ['friendsPanel'] },
    { keys: ['p'], open: ['playersPanel'] },
    { keys: ['p', 'Escape'], open: [] },
    { keys: ['c', 'f', 'p', 'b'], open: ['shopPanel'] },
  ];
  it('B, C, F, P toggle one panel at a time and Escape closes it', async () => {
    const room = await openRoom(env);
    try {
      await join(room.page);
      for (const s of sequences) {
        for (const k of s.keys) await room.page.keyboard.press(k);
        assert.deepEqual(await openPanel(room.page), s.open, `keys ${s.keys.join(',')}`);
        await room.page.keyboard.press('Escape');
      }
    } finally { await room.close(); }
  });

  it('the tool buttons toggle their panels and × closes them', async () => {
    // A window where toasts do not cover the tool buttons.
    const room = await openRoom(env, { viewport: { width: 1024, height: 600 } });
    try {
      await join(room.page);
      // Under the pointer lock every click goes to the 3D view.
      await room.page.evaluate(() => document.exitPointerLock());
      const buttons = [['#btnShop', 'shopPanel'], ['#btnCustom', 'customPanel'],
        ['#btnFriends', 'friendsPanel'], ['#btnPlayers', 'playersPanel']];
      for (const [btn, id] of buttons) {
        await room.page.click(btn);
        assert.deepEqual(await openPanel(room.page), [id]);
        await room.page.click(`#${id} [data-close]`);
        assert.deepEqual(await openPanel(room.page), []);
      }
      await room.page.click('#btnShop');
      await room.page.click('#btnShop');
      assert.deepEqual(await openPanel(room.page), []);
      // The clicked button keeps no focus, so Space jumps instead of clicking it again.
      await room.page.click('#btnShop');
      await room.page.keyboard.press('Escape');
      await room.page.keyboard.press('Space');
      assert.deepEqual(await openPanel(room.page), []);
    } finally { await room.close(); }
  });

  it('the panels carry their titles and body ids', async () => {
    const room = await openRoom(env);
    try {
      const got = await room.page.$$eval('.panel', (ps) =>
        ps.map((p) => [p.id, p.querySelector('h2').textContent, p.querySelector('.pbody').id]));
      assert.deepEqual(got, [
        ['shopPanel', '🛒 Shop', 'shopBody'], ['customPanel', '🎨 Customize your look', 'customBody'],
        ['friendsPanel', '👥 Friends', 'friendsBody'], ['playersPanel', '⚖️ Players in room', 'playersBody'],
      ]);
    } finally { await room.close(); }
  });

  it('F5 never reloads and F5 and V step the camera 0, 1, 2, 0 with their toasts', async () => {
    const room = await openRoom(env);
    try {
      await join(room.page);
      await room.page.evaluate(() => { window.sameDocument = true; });
      const seen = [];
      for (const k of ['F5', 'v', 'F5']) {
        await room.page.keyboard.press(k);
        seen.push(await room.page.evaluate(() =>
          [camMode, [...document.querySelectorAll('#toasts .toast')].pop().textContent]));
      }
      assert.deepEqual(seen, [[1, '🎥 Third person (behind)'], [2, '🤳 Third person (front)'], [0, '👁️ First person']]);
      assert.equal(await room.page.evaluate(() => window.sameDocument), true);
    } finally { await room.close(); }
  });

  it('keys typed into the chat field neither move the player nor toggle panels', async () => {
    const room = await openRoom(env);
    try {
      await join(room.page);
      await room.page.focus('#chatinput');
      await room.page.keyboard.down('w');
      const held = await room.page.evaluate(() => !!keys.KeyW);
      await room.page.keyboard.up('w');
      await room.page.keyboard.type('bcfpv12');
      await room.page.keyboard.press('F5');
      const got = await room.page.evaluate(() => ({
        value: document.getElementById('chatinput').value, open: document.querySelectorAll('.panel.open').length,
        camMode, hotSel,
      }));
      assert.equal(held, false);
      assert.deepEqual(got, { value: 'wbcfpv12', open: 0, camMode: 0, hotSel: 1 });
    } finally { await room.close(); }
  });

  it('a click on the view takes the pointer lock, but not while a panel is open', async () => {
    const room = await openRoom(env);
    try {
      await join(room.page);
      await room.page.evaluate(() => document.exitPointerLock());
      await room.page.keyboard.press('b');
      await room.page.mouse.click(30, 200);
      assert.equal(await room.page.evaluate(() => document.pointerLockElement), null);
      await room.page.keyboard.press('Escape');
      await room.page.mouse.click(30, 200);
      await room.page.waitForFunction(() => pointerLocked);
      await room.page.keyboard.press('p');
      await room.page.waitForFunction(() => !pointerLocked);
    } finally { await room.close(); }
  });

  it('mouse movement turns the view only under the pointer lock, and pitch stops at ±1.3', async () => {
    const room = await openRoom(env);
    try {
      await join(room.page);
      const got = await room.page.evaluate(() => {
        const move = (mx, my) => document.dispatchEvent(new MouseEvent('mousemove', { movementX: mx, movementY: my }));
        const out = [];
        pointerLocked = false; state.me.yaw = 0; pitch = 0;
        move(100, 100); out.push([state.me.yaw, pitch]);
        pointerLocked = true;
        move(100, 0); out.push([state.me.yaw, pitch]);
        move(0, -100); out.push([state.me.yaw, pitch]);
        move(0, -10000); out.push([state.me.yaw, pitch]);
        move(0, 10000); out.push([state.me.yaw, pitch]);
        pointerLocked = !!document.pointerLockElement;
        return out;
      });
      assert.deepEqual(got.map(([y, p]) => [+y.toFixed(6), +p.toFixed(6)]),
        [[0, 0], [-0.25, 0], [-0.25, 0.25], [-0.25, 1.3], [-0.25, -1.3]]);
    } finally { await room.close(); }
  });
});

describe('the window', () => {
  it('resizing keeps the view undistorted', async () => {
    const room = await openRoom(env);
    try {
      await room.page.setViewportSize({ width: 500, height: 400 });
      await room.page.waitForFunction(() => Math.abs(camera.aspect - 500 / 400) < 1e-9);
      const got = await room.page.evaluate(() => {
        const size = renderer.getSize(new THREE.Vector2());
        return { size: [size.x, size.y], css: [renderer.domElement.clientWidth, renderer.domElement.clientHeight] };
      });
      assert.deepEqual(got, { size: [500, 400], css: [500, 400] });
    } finally { await room.close(); }
  });
});

describe('links to a room', () => {
  const cases = [
    { title: 'a room of the list is picked', query: '?room=party-hall', picked: 'party-hall' },
    { title: 'another room of the list is picked', query: '?room=sunset-meadow', picked: 'sunset-meadow' },
    { title: 'an unknown room leaves the first one', query: '?room=nowhere', picked: 'the-tavern' },
    { title: 'markup as a room leaves the first one', query: '?room=%3Cb%3Ex', picked: 'the-tavern' },
  ];
  for (const c of cases) {
    it(c.title, async () => {
      const context = await newContext(env.browser, { withhold: ['supabase'] });
      try {
        const page = await context.newPage();
        await page.goto(ROOM_URL + c.query);
        await page.waitForFunction(() => document.querySelectorAll('#swatches .sw').length > 0);
        assert.equal(await page.inputValue('#worldSel'), c.picked);
      } finally { await context.close(); }
    });
  }

  it('"Copy invite link" copies this page\'s address with the room, and the link opens that room', async () => {
    const room = await openRoom(env);
    try {
      await room.context.grantPermissions(['clipboard-read', 'clipboard-write']);
      await join(room.page, { room: 'party-hall' });
      await room.page.evaluate(() => togglePanel('playersPanel'));
      await room.page.click('#inviteBtn');
      await room.page.locator('#toasts .toast', { hasText: '🔗 Invite link copied' }).waitFor();
      const link = await room.page.evaluate(() => navigator.clipboard.readText());
      assert.equal(link, `${ROOM_URL}?room=party-hall`);
      assert.equal(await room.page.textContent('#inviteText'), link);
      const friend = await room.context.newPage();
      await friend.goto(link);
      await friend.waitForFunction(() => document.querySelectorAll('#swatches .sw').length > 0);
      await join(friend, { name: 'Friend' });
      assert.equal(await friend.evaluate(() => ROOM), 'party-hall');
    } finally { await room.close(); }
  });

  it('where the clipboard is refused the link is selected to copy, not said copied', async () => {
    const room = await openRoom(env, {
      before: () => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError')); },
    });
    try {
      await join(room.page, { room: 'party-hall' });
      await room.page.evaluate(() => togglePanel('playersPanel'));
      await room.page.click('#inviteBtn');
      await room.page.locator('#toasts .toast', { hasText: 'Copy the selected link' }).waitFor();
      const got = await room.page.evaluate(() => ({
        selected: String(getSelection()),
        copied: [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent.includes('copied')),
      }));
      assert.deepEqual(got, { selected: `${ROOM_URL}?room=party-hall`, copied: false });
    } finally { await room.close(); }
  });
});

describe('missing outside resources', () => {
  const cases = [
    { title: 'without the glTF loader the page joins and plays on the fallback floor with a block avatar',
      opts: { withhold: ['gltfLoader', 'supabase'] }, warnings: ['GLTFLoader unavailable for world', 'GLTFLoader unavailable'],
      ground: -0.1, block: true },
    { title: 'without the world model the page joins and plays on the fallback floor',
      opts: { block: ['radidezez_world.glb'] }, warnings: ['world model failed to load'], ground: -0.1 },
    { title: 'without the character model every avatar is a block figure',
      opts: { block: ['radidezez_char.glb'] }, warnings: ['character model failed to load, using blocks'], block: true },
    { title: 'without supabase-js the page joins and plays',
      opts: { withhold: ['supabase'] }, warnings: [] },
    { title: 'with supabase-js but no backend the page joins and plays', opts: { withhold: [] }, warnings: [] },
  ];
  for (const c of cases) {
    it(c.title, async () => {
      const room = await openRoom(env, c.opts);
      try {
        for (const w of c.warnings) await waitForWarning(room, w);
        await join(room.page);
        if (c.block) assert.equal(await room.page.evaluate(() => !!localAvatar.userData.legL), true);
        if (c.ground !== undefined) {
          assertNear(await room.page.evaluate(() => groundHeightAt(-1.4, 3.8, -4.2)), c.ground, 1e-9);
        }
        const moved = await simulate(room.page, { at: { x: 50, y: 0, z: 50 }, hold: ['KeyW'], steps: 20 });
        assert.ok(Math.abs(moved.z - 55) < 1e-9, `walked to z ${moved.z}`);
        assert.deepEqual(unexpected(room.errors, LOCAL_MODE), []);
      } finally { await room.close(); }
    });
  }

  it('the libraries come from the page\'s own server: nothing is asked of the internet', async () => {
    const room = await openRoom(env, { withhold: [] });
    try {
      const asked = await room.page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
      const libraries = ['three-0.128.0.min.js', 'GLTFLoader-0.128.0.js', 'supabase-js-2.90.1.js'].map((f) => new URL(f, ROOM_URL).href);
      for (const url of libraries) assert.ok(asked.includes(url), `${url} not loaded; asked ${asked}`);
      assert.deepEqual(asked.filter((url) => new URL(url).origin !== new URL(ROOM_URL).origin &&
        !url.startsWith('http://localhost:54321')), []);
      await join(room.page);
    } finally { await room.close(); }
  });

  describe('without three.js the boot error says which file failed and what to try', () => {
    const cases = [
      { title: 'no answer', answer: (route) => route.abort('failed'), why: 'three-0.128.0.min.js: no answer from localhost:8000' },
      { title: 'not found', answer: (route) => route.fulfill({ status: 404, body: 'gone' }),
        why: 'three-0.128.0.min.js: the server answered 404' },
      { title: 'other bytes', answer: (route) => route.fulfill({ status: 200, body: 'var THREE = {};' }),
        why: 'three-0.128.0.min.js: its bytes are not the pinned library (damaged or replaced)' },
    ];
    for (const c of cases) {
      it(c.title, async () => {
        const context = await newContext(env.browser);
        try {
          await context.route('**/three-0.128.0.min.js', c.answer);
          const page = await context.newPage();
          const errors = watchErrors(page);
          await page.goto(ROOM_URL);
          await page.locator('#bootErrorWhy').filter({ hasText: 'three-0.128.0.min.js:' }).waitFor();
          const got = await page.evaluate(() => ({
            why: document.getElementById('bootErrorWhy').textContent,
            join: getComputedStyle(document.getElementById('join')).display,
            text: document.getElementById('bootError').innerText,
          }));
          assert.equal(got.why, c.why);
          assert.equal(got.join, 'none');
          assert.match(got.text, /The room could not start[\s\S]*What to try: reload the page/);
          // The loader that needs three.js fails as it runs; the page stops at its own check.
          const expected = ['THREE is not defined', 'three.js did not load', 'Failed to load resource', 'integrity'];
          assert.deepEqual(unexpected(errors, expected), []);
        } finally { await context.close(); }
      });
    }
  });

  it('a cosmetic model that fails leaves only its own item without a look', async () => {
    const room = await openRoom(env, { block: ['asset_pet_cat.glb'] });
    try {
      await waitForWarning(room, 'asset pet_cat failed');
      await room.page.waitForFunction(() => Object.keys(assetTemplates).length === 7, null, { timeout: 30000 });
      const keys = await room.page.evaluate(() => Object.keys(assetTemplates).sort());
      assert.deepEqual(keys, ['pet_dragon', 'pet_penguin', 'pet_robot', 'pet_slime', 'wing_angel', 'wing_bat', 'wing_fairy']);
    } finally { await room.close(); }
  });
});

async function waitForWarning(room, text) {
  const deadline = Date.now() + 30000;
  while (!room.warnings.some((w) => w.startsWith(text))) {
    if (Date.now() > deadline) throw new Error(`no console warning "${text}"; got ${JSON.stringify(room.warnings)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
