// The vote to kick as the room sees it, with the server counting: every page but the target's
// shows the vote with Yes and No, the target sees a vote on it runs, a second Yes votes the
// target out on every page, and a vote nobody joins fails on every page when its window
// (shortened here to 15 s) passes. No page claims a kick the server did not make.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, join, joinOnline, myId, waitForRemote, waitForNoRemote, unexpected } from '../harness/room_page.mjs';

// How long a voted-out account stays out of the room, shortened from ten minutes.
const BAN_MS = 12000;

let browser, stack;
before(async () => {
  browser = await launchBrowser();
  stack = await startStack({ args: ['--realtime-vote-window', '15000', '--realtime-vote-ban', String(BAN_MS)] });
});
after(async () => { await browser?.close(); await stack?.stop(); });

// Three players who all see each other; every banner text each page shows is logged.
async function room(names) {
  const ps = [];
  for (const name of names) {
    const p = await openPage(browser);
    await joinOnline(p.page, { name });
    p.id = await myId(p.page);
    ps.push(p);
  }
  for (const p of ps) {
    for (const o of ps) if (o !== p) await waitForRemote(p.page, o.id);
    await p.page.evaluate(() => {
      window.bannerLog = [];
      new MutationObserver(() => { if ($('votebanner').textContent) bannerLog.push($('votebanner').textContent); })
        .observe($('votebanner'), { childList: true, subtree: true });
    });
  }
  return ps;
}

const banner = (p) => p.page.evaluate(() => ({ text: $('votebanner').firstChild.textContent,
  said: document.querySelector('#votebanner .voting')?.textContent, open: $('votebanner').classList.contains('open'),
  yes: !!$('voteYes'), no: !!$('voteNo') }));
const logged = (p, text) => p.page.waitForFunction((t) => bannerLog.some((l) => l.includes(t)), text, { timeout: 30000 });

test('A starts, B says yes, C is voted out on every page', async (t) => {
  const ps = await room(['Ann', 'Ben', '<i>Cal</i>']);
  const [ann, ben, cal] = ps;
  t.after(async () => { for (const p of ps) await p.close().catch(() => {}); });

  await ann.page.evaluate(() => togglePanel('playersPanel'));
  await ann.page.click(`[data-kick="${cal.id}"]`);
  await ben.page.waitForFunction(() => !!$('voteYes'), null, { timeout: 30000 });
  await cal.page.waitForFunction(() => $('votebanner').textContent.includes('A vote to kick you'), null, { timeout: 30000 });

  const shown = { ann: await banner(ann), ben: await banner(ben), cal: await banner(cal) };
  assert.match(shown.ben.text, /^⚖️ Ann wants <i>Cal<\/i> out — 1\/2 · \d+ s left$/);
  assert.deepEqual([shown.ben.open, shown.ben.yes, shown.ben.no], [true, true, true]);
  assert.match(shown.ann.text, /^⚖️ Ann wants <i>Cal<\/i> out — 1\/2 · \d+ s left$/);
  assert.deepEqual([shown.ann.said, shown.ann.yes], ['You voted yes', false], 'the starter has voted');
  assert.match(shown.cal.text, /^⚖️ A vote to kick you is running — 1\/2 · \d+ s left$/);
  assert.deepEqual([shown.cal.yes, shown.cal.no], [false, false], 'the target gets no say');
  assert.ok((await ann.page.evaluate(() => bannerLog)).every((l) => !l.includes('kicked') && !l.includes('voted out')),
    'starting a vote announces no result');

  await ben.page.click('#voteYes');
  await cal.page.waitForFunction(() => votedOut, null, { timeout: 30000 });
  for (const p of [ann, ben]) {
    await logged(p, '✅ <i>Cal</i> was voted out of the room.');
    await waitForNoRemote(p.page, cal.id);
  }
  const outAt = Date.now();
  assert.equal(await cal.page.textContent('h2'), 'You were voted out of the room');
  assert.match(await cal.page.textContent('#votedOut p'),
    /^The room agreed to remove you\. You may come back to 🍺 The Tavern at .+ \(in 1 minute\); the other rooms are open now\.$/);
  assert.deepEqual(await ann.page.evaluate(() => !!state.achievements.mod), true, 'the starter is the moderator');
  for (const p of ps) assert.deepEqual(unexpected(p.errors), []);

  // Choosing the same room again: the server refuses the account until the time has passed.
  await cal.page.click('#rejoinBtn');
  await cal.page.waitForFunction(() => typeof doJoin === 'function' && !!$('joinBtn'));
  await join(cal.page, { name: '<i>Cal</i>' });
  await cal.page.waitForSelector('#votedOut', { timeout: 30000 });
  assert.match(await cal.page.textContent('#votedOut p'), /You may come back to 🍺 The Tavern at /);
  assert.ok(Date.now() - outAt < BAN_MS, 'refused while the ban holds');
  await cal.page.waitForTimeout(Math.max(0, BAN_MS - (Date.now() - outAt)) + 500);
  await cal.page.reload();
  await joinOnline(cal.page, { name: '<i>Cal</i>' });
  await waitForRemote(ann.page, await myId(cal.page));
});

test('a vote nobody joins fails when its time is up, and every page says so', async (t) => {
  const ps = await room(['Dee', 'Eli', 'Fay']);
  const [dee, eli, fay] = ps;
  t.after(async () => { for (const p of ps) await p.close().catch(() => {}); });
  await dee.page.evaluate((id) => startVote(id), fay.id);
  await eli.page.waitForFunction(() => !!$('voteNo'), null, { timeout: 30000 });
  await eli.page.click('#voteNo');
  assert.equal((await banner(eli)).said, 'You voted no');
  for (const p of ps) await logged(p, '❌ The vote to kick Fay failed.');
  for (const p of [dee, eli]) assert.ok(await p.page.evaluate((id) => id in remote, fay.id), 'Fay is still there');
  assert.equal(await fay.page.evaluate(() => votedOut), false);
  assert.ok((await dee.page.evaluate(() => bannerLog)).every((l) => !l.includes('voted out')));
});
