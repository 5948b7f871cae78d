// The live room: several pages, each in its own browser context with its own account, playing
// together through the real backend. Presence, state, chat, friend requests and the vote.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshot } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { joinPeer } from '../harness/peer.mjs';
import { openPage, joinOnline, myId, waitForRemote, waitForNoRemote, waitForToast, unexpected, settled } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack(); });
after(async () => { await browser?.close(); await stack?.stop(); });

async function player(name, room = 'the-tavern') {
  const p = await openPage(browser);
  await joinOnline(p.page, { name, room });
  p.id = await myId(p.page);
  p.name = name;
  return p;
}

// Puts a page's player at a spot, facing +z, held there (no gravity) for stable views.
const standAt = (page, x, z, yaw = 0) => page.evaluate(([px, pz, py]) => {
  state.flying = true;
  Object.assign(state.me.pos, { x: px, y: 1, z: pz });
  state.me.yaw = py;
}, [x, z, yaw]);

test('pages in one room see each other, talk, befriend and vote', async (t) => {
  const ann = await player('Ann');
  const ben = await player('Ben');
  const cid = await player('Cid', 'party-hall');
  t.after(async () => { for (const p of [ann, ben, cid]) await p.context.close().catch(() => {}); });
  await standAt(ann.page, 0, 0);
  await standAt(ben.page, 0, 6, Math.PI);

  await t.test('each sees the other with avatar, tag and count; another room stays apart', async () => {
    await waitForRemote(ann.page, ben.id);
    await waitForRemote(ben.page, ann.id);
    // The frame loop writes the tag the frame after the avatar joins the scene.
    const seen = await settled(() => ann.page.evaluate((id) => ({
      count: $('pcount').textContent, inScene: scene.children.includes(remote[id].group),
      tag: remote[id].tagEl.textContent, tagShown: remote[id].tagEl.style.display !== 'none',
      bubble: remote[id].bubbleEl.style.display,
    }), ben.id), (s) => s.tagShown);
    assert.deepEqual(seen, { count: '2', inScene: true, tag: 'Ben', tagShown: true, bubble: 'none' });
    await cid.page.waitForTimeout(500);
    assert.deepEqual(await cid.page.evaluate(() => [Object.keys(remote).length, $('pcount').textContent]), [0, '1']);
    assert.equal(await ann.page.evaluate((id) => id in remote, cid.id), false);
    await ann.page.setViewportSize({ width: 720, height: 450 });
    await ann.page.evaluate(() => { camMode = 1; });
    await ann.page.waitForTimeout(500);
    await screenshot(ann.page, 'social-two-players');
    await ann.page.evaluate(() => { camMode = 0; });
  });

  await t.test('movement, colour and cosmetics changes arrive', async () => {
    await ben.page.evaluate(() => { state.me.pos.x = 2.5; state.me.yaw = 2; });
    await ann.page.waitForFunction((id) => remote[id].data.pos.x === 2.5 && remote[id].data.yaw === 2, ben.id);
    await ben.page.evaluate(() => buy(catalogItem('hat_top')));
    await ann.page.waitForFunction((id) => remote[id].data.cosmetics.hat === 'hat_top' && !!remote[id].group.userData.hatMesh, ben.id);
    await ben.page.evaluate(() => { togglePanel('customPanel'); });
    await ben.page.click('#csw .sw[data-col="#5cd6a0"]');
    await ann.page.waitForFunction((id) => remote[id].data.color === '#5cd6a0' &&
      remote[id].tagEl.style.color === 'rgb(92, 214, 160)', ben.id);
    await ben.page.evaluate(() => { closePanels(); state.me.pos.x = 0; });
  });

  await t.test('a chat line shows in the log and as a bubble for 4000 ms', async () => {
    // The page's clock when the line reached the log, taken in the task that received it: the
    // test's own reads come later by however long a loaded machine takes.
    await ann.page.evaluate(() => {
      window.lineAt = null;
      new MutationObserver(() => { lineAt ??= $('chatlog').textContent.includes('hi <b>Ann</b>') ? performance.now() : null; })
        .observe($('chatlog'), { childList: true, subtree: true, characterData: true });
    });
    await ben.page.evaluate(() => sendChat('hi <b>Ann</b>'));
    // The frame loop shows the bubble.
    await ann.page.waitForFunction((id) => lineAt !== null && remote[id].bubbleEl.style.display === '', ben.id);
    const shown = await ann.page.evaluate((id) => {
      const e = remote[id];
      return { left: e.data.chatUntil - lineAt, bubble: e.bubbleEl.textContent,
        line: [...document.querySelectorAll('#chatlog .cmsg')].at(-1).textContent };
    }, ben.id);
    assert.ok(shown.left > 3900 && shown.left <= 4000, `bubble time left when the line arrived: ${shown.left}`);
    assert.equal(shown.bubble, 'hi <b>Ann</b>');
    assert.equal(shown.line, 'Ben hi <b>Ann</b>');
    await screenshot(ann.page, 'social-chat-bubble');
    await ann.page.setViewportSize({ width: 480, height: 270 });
    await ann.page.waitForFunction((id) => performance.now() > remote[id].data.chatUntil &&
      remote[id].bubbleEl.style.display === 'none', ben.id, { timeout: 8000 });
    assert.equal(await cid.page.evaluate(() => $('chatlog').textContent), '', 'other rooms hear nothing');
  });

  await t.test('two players asking for one name do not both get it; a line under another name is dropped', async () => {
    const twin = await player('Ann');
    await waitForToast(twin.page, '🪪 Ann is taken in this room — here you are Ann 2');
    assert.equal(await twin.page.evaluate(() => state.me.name), 'Ann 2');
    await ben.page.waitForFunction((id) => remote[id]?.data.name === 'Ann 2', twin.id);
    await twin.page.evaluate(() => sendChat('a line as Ann 2'));
    await ben.page.waitForFunction(() => $('chatlog').textContent.includes('Ann 2 a line as Ann 2'));

    const impostor = await joinPeer({ id: 'p_impostor', track: { id: 'p_impostor', name: 'Imp' } });
    await impostor.send('chat', { id: 'p_impostor', name: 'Ann', text: 'spoofed as Ann' });
    await impostor.send('chat', { id: 'p_impostor', name: 'Imp', text: 'under its own name' });
    await ben.page.waitForFunction(() => $('chatlog').textContent.includes('Imp under its own name'));
    assert.doesNotMatch(await ben.page.textContent('#chatlog'), /spoofed as Ann/);
    await impostor.close();
    await twin.context.close();
    await waitForNoRemote(ben.page, twin.id);
  });

  await t.test('a friend request shows Accept on the other page; nothing is mutual until it is pressed', async () => {
    await ann.page.evaluate(() => addFriend('Ben'));
    await waitForToast(ann.page, 'Request sent to Ben (mutual once they accept)');
    await waitForToast(ben.page, '👋 Ann wants to be friends — open Friends (F) to accept');
    const names = (p) => p.page.evaluate(() => state.friends.map((f) => [f.name, f.mutual, f.incoming]));
    assert.deepEqual(await names(ann), [['Ben', false, false]]);
    assert.deepEqual(await names(ben), [['Ann', false, true]]);
    await ben.page.evaluate(() => togglePanel('friendsPanel'));
    assert.equal(await ben.page.textContent('#friendsBody .friend-row'), 'Ann· wants to be friendsAcceptDecline');
    await ben.page.click('#friendsBody [data-accept]');
    await waitForToast(ben.page, '🤝 Ann — mutual friends!');
    await waitForToast(ann.page, '🤝 Ben accepted — mutual friends!');
    assert.deepEqual(await names(ann), [['Ben', true, false]]);
    assert.deepEqual(await names(ben), [['Ann', true, false]]);
    await ben.page.evaluate(() => closePanels());
    await ann.page.waitForFunction((id) => remote[id].tagEl.querySelector('.badge')?.textContent === 'friend', ben.id);
    await ann.page.click('.ctab[data-scope="friends"]');
    assert.match(await ann.page.textContent('#chatlog'), /Ben hi <b>Ann<\/b>/);
    await ann.page.evaluate(() => { addChat('Stranger', 'not a friend', null); togglePanel('friendsPanel'); });
    assert.doesNotMatch(await ann.page.textContent('#chatlog'), /not a friend/);
    const row = await ann.page.$eval('#friendsBody .friend-row', (r) => ({ text: r.textContent, dot: r.querySelector('.dot').style.background }));
    assert.deepEqual(row, { text: 'BenmutualRemove', dot: 'rgb(76, 175, 80)' });
    await ann.page.setViewportSize({ width: 720, height: 450 });
    await screenshot(ann.page, 'social-friends');
    await ann.page.setViewportSize({ width: 480, height: 270 });
    await ann.page.evaluate(() => closePanels());
  });

  await t.test('an emote from the hotbar plays on the other page\'s avatar, by key or by click', async () => {
    // What Ben's page keeps for Ann's avatar: the emote it plays and the line its bubble says.
    const played = (name, text) => ben.page.waitForFunction(([id, n, t]) =>
      remote[id].data.emote?.name === n && remote[id].data.chat === t, [ann.id, name, text]);
    // Keys drive the game only while no text field has the focus.
    await ann.page.evaluate(() => document.activeElement?.blur());
    await ann.page.keyboard.press('Digit2');
    await played('dance', '💃 dances');
    assert.equal(await ann.page.evaluate(() => state.me.emote.name), 'dance');
    // At 480x270 the chat box covers the hotbar; at 720p the slot is there to click.
    await ann.page.setViewportSize({ width: 1280, height: 720 });
    await ann.page.click('#hotbar .slot[data-slot="1"]');
    await played('wave', '👋 waves');
    await ann.page.setViewportSize({ width: 480, height: 270 });
  });

  await t.test('a closed page is removed on presence leave; a silent one is swept after 4-6 s', async () => {
    // Ann's page notes how long each removed player had been silent, on its own clock.
    await ann.page.evaluate(() => {
      window.removals = {};
      const remove = removeRemote;
      removeRemote = (id) => {
        const e = remoteEntry(id);
        if (e) removals[id] = performance.now() - e.lastSeen;
        remove(id);
      };
    });
    const silence = (id) => ann.page.evaluate((i) => removals[i], id);
    const dee = await player('Dee');
    await waitForRemote(ann.page, dee.id);
    await dee.context.close();
    await waitForNoRemote(ann.page, dee.id, 10000);
    const deeSilent = await silence(dee.id);
    assert.ok(deeSilent < 4000, `removed after ${deeSilent} ms of silence: by the leave, before any sweep could`);

    await ben.page.evaluate(() => { netReady = false; });
    await waitForNoRemote(ann.page, ben.id, 15000);
    const benSilent = await silence(ben.id);
    assert.ok(benSilent > 4000 && benSilent <= 7500, `swept after ${benSilent} ms of silence`);
    await ben.page.evaluate(() => { netReady = true; });
    await waitForRemote(ann.page, ben.id);
  });

  await t.test('two votes remove the player, one alone does not; the voted-out page leaves and sends nothing more', async () => {
    const eve = await player('Eve');
    t.after(() => eve.context.close().catch(() => {}));
    const watcher = await joinPeer({ room: 'the-tavern' });
    t.after(() => watcher.close());
    await waitForRemote(ann.page, eve.id);
    await waitForRemote(eve.page, ben.id);
    await ann.page.evaluate(() => { $('toasts').innerHTML = ''; togglePanel('playersPanel'); });
    const rows = await ann.page.$$eval('#playersBody .player-row', (rs) => rs.map((r) => r.querySelector('b').textContent));
    assert.deepEqual(rows.slice().sort(), ['Ann', 'Ben', 'Eve']);
    await ann.page.setViewportSize({ width: 720, height: 450 });
    await screenshot(ann.page, 'social-players');
    const banner = await ann.page.evaluate((id) => {
      $('playersBody').querySelector(`[data-kick="${id}"]`).click();
      return $('votebanner').textContent;
    }, ben.id);
    assert.equal(banner, '', 'the page claims nothing before the server has counted the vote');
    assert.equal(await ann.page.evaluate(() => anyPanelOpen()), false);
    await ann.page.waitForFunction(() => /^⚖️ Ann wants Ben out — 1\/2 · \d+ s leftYou voted yes$/.test($('votebanner').textContent));
    await screenshot(ann.page, 'social-vote-banner');
    await ann.page.setViewportSize({ width: 480, height: 270 });
    // One page's vote is not the room's: Ben plays on while Ann's later states reach him.
    const afterVote = await ben.page.evaluate(() => performance.now());
    await ben.page.waitForFunction(([id, t]) => remote[id] && remote[id].lastSeen > t + 500, [ann.id, afterVote]);
    assert.equal(await ben.page.$('#votedOut'), null, 'one vote alone kicks nobody');
    await eve.page.evaluate((id) => startVote(id), ben.id);
    await ben.page.waitForSelector('#votedOut');
    await ann.page.waitForFunction(() => $('votebanner').textContent === '✅ Ben was voted out of the room.');
    assert.equal(await ben.page.textContent('#votedOut h2'), 'You were voted out of the room');
    await screenshot(ben.page, 'social-voted-out');
    assert.equal(await ben.page.evaluate(() => netReady), false);
    // States already in flight may bring Ben back for a moment; his leave or the sweep ends it.
    await waitForNoRemote(ann.page, ben.id, 12000);
    await waitForNoRemote(eve.page, ben.id, 12000);
    assert.equal(await ann.page.evaluate(() => state.achievements.mod), true, 'the Moderator award');
    const heard = watcher.received.length;
    await ben.page.waitForTimeout(1500);
    const fromBen = watcher.received.slice(heard).filter((m) => m.payload?.id === ben.id);
    assert.deepEqual(fromBen, [], 'nothing sent after the voted-out screen');
    await ann.page.waitForFunction(() => !$('votebanner').classList.contains('open'), null, { timeout: 4000 });
  });

  // With several pages on two cores, supabase-js's own auth lock (navigator.locks with a
  // timeout) can give up and leave its AbortError unhandled; the page is not affected.
  for (const p of [ann, cid]) assert.deepEqual(unexpected(p.errors, ['signal is aborted without reason']), []);
});
