// Arriving in a room and leaving it, as the pages show it through the real backend: each
// newcomer's spawn spot in the bedroom, the chat log's join and leave lines, the Players panel's
// room name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, joinOnline, myId, waitForRemote, waitForWorld, settled } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack(); });
after(async () => { await browser?.close(); await stack?.stop(); });

const notices = (page) => page.$$eval('#chatlog .cmsg.notice', (els) => els.map((e) => e.textContent));

test('five players joining one after another', async (t) => {
  const pages = [];
  t.after(async () => { for (const p of pages) await p.context.close().catch(() => {}); });
  for (const name of ['Ann', 'Ben', 'Cid', 'Dot', 'Eve']) {
    const p = await openPage(browser);
    await waitForWorld(p.page);
    await joinOnline(p.page, { name });
    p.id = await myId(p.page);
    p.name = name;
    // The spot is settled once the players already there are heard.
    for (const before of pages) await waitForRemote(p.page, before.id);
    await p.page.waitForFunction(() => spawnedAt === null, null, { timeout: 15000 });
    pages.push(p);
  }

  await t.test('spawn in the bedroom at least 0.8 m apart, facing into it', async () => {
    const spots = [];
    for (const p of pages) {
      spots.push(await p.page.evaluate(() => ({ ...state.me.pos, yaw: state.me.yaw })));
    }
    for (const s of spots) {
      assert.ok(Math.abs(s.y - 3.725) < 1e-6 && Math.abs(s.x) < 5.85 && s.z > -5.85 && s.z < -0.1, JSON.stringify(s));
      // Facing away from the opening at z 0 (yaw 0 looks toward +z): toward the room's middle.
      const ahead = { x: s.x + Math.sin(s.yaw), z: s.z + Math.cos(s.yaw) };
      assert.ok(Math.hypot(ahead.x - 0.5, ahead.z + 2.8) < Math.hypot(s.x - 0.5, s.z + 2.8) + 1e-9, JSON.stringify(s));
    }
    for (let i = 0; i < spots.length; i++) {
      for (let j = 0; j < i; j++) {
        const gap = Math.hypot(spots[i].x - spots[j].x, spots[i].z - spots[j].z);
        assert.ok(gap >= 0.8, `${pages[i].name} ${gap.toFixed(2)} m from ${pages[j].name}`);
      }
    }
  });

  await t.test('the chat log names those who joined later, never oneself or those already there', async () => {
    const got = [];
    for (const p of pages) got.push(await settled(() => notices(p.page), (n) => n.length >= 4 - pages.indexOf(p)));
    assert.deepEqual(got, [
      ['👋 Ben joined', '👋 Cid joined', '👋 Dot joined', '👋 Eve joined'],
      ['👋 Cid joined', '👋 Dot joined', '👋 Eve joined'],
      ['👋 Dot joined', '👋 Eve joined'],
      ['👋 Eve joined'],
      [],
    ]);
  });

  await t.test('the Players panel names the room', async () => {
    const intro = await pages[0].page.evaluate(() => {
      togglePanel('playersPanel');
      const text = document.querySelector('#playersBody .panel-intro').textContent;
      closePanels();
      return text;
    });
    assert.match(intro, /Everyone currently in 🍺 The Tavern\./);
  });

  await t.test('a player closing the page is told as left on the others', async () => {
    const eve = pages.pop();
    await eve.context.close();
    for (const p of pages) {
      const got = await settled(() => notices(p.page), (n) => n.includes('Eve left'), 20000);
      assert.equal(got.at(-1), 'Eve left');
    }
  });

  await t.test('a player gone silent is told as left once swept', async () => {
    // Heard last long ago, as the sweep sees a player whose link died without a presence leave.
    const dot = pages.at(-1);
    const got = await pages[0].page.evaluate((id) => {
      remote[id].lastSeen = -1e9;
      sweepStale();
      return [...document.querySelectorAll('#chatlog .cmsg.notice')].map((e) => e.textContent);
    }, dot.id);
    assert.equal(got.filter((n) => n === 'Dot left').length, 1);
  });
});
