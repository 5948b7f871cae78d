// The room rules as players meet them: a hostile supabase-js member in Node, and a bare HTTP
// broadcast with only the publishable key, try to speak for the pages' players, to kick one
// alone and to flood the room with made-up players. The pages show nothing of it; the
// spoofer is closed; a page whose socket drops gets its own player back, and one refused it
// says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack, SB_URL, SB_KEY } from '../harness/stack.mjs';
import { joinPeer } from '../harness/peer.mjs';
import { openPage, joinOnline, myId, waitForRemote, waitForToast, unexpected } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack(); });
after(async () => { await browser?.close(); await stack?.stop(); });

async function player(name) {
  const p = await openPage(browser);
  await joinOnline(p.page, { name });
  p.id = await myId(p.page);
  return p;
}

const FAR = { x: 40, y: 0, z: 40 };

function httpBroadcast(event, payload) {
  return fetch(`${SB_URL}/realtime/v1/api/broadcast`, {
    method: 'POST',
    headers: { apikey: SB_KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ messages: [{ topic: 'radidezez:the-tavern', event, payload }] }),
  });
}

test('a hostile member speaks only for itself and cannot kick alone', async (t) => {
  const ann = await player('Ann');
  const ben = await player('Ben');
  t.after(async () => { for (const p of [ann, ben]) await p.context.close().catch(() => {}); });
  const evil = await joinPeer();
  t.after(() => evil.close());
  await evil.channel.track({ id: evil.id, name: 'Evil', color: '#ff0000' });
  await evil.send('state', evil.state({ name: 'Evil' }));
  await waitForRemote(ben.page, evil.id);
  await waitForRemote(ben.page, ann.id);

  // Each attack once, then made-up players until the server closes the spoofer: once it is
  // closed, everything it sent before was read by the server.
  await evil.channel.track({ id: ann.id, name: 'Ann', color: '#ff0000' });
  await evil.send('state', evil.state({ id: ann.id, name: 'Ann', pos: FAR }));
  await evil.send('chat', { id: ann.id, name: 'Ann', text: 'spoofed line', color: '#ff0000' });
  await evil.send('friend_req', { from: 'Ann', to: 'Ben' });
  await evil.send('chat', { id: evil.id, name: 'Ann', text: 'spoofed under her name', color: '#ff0000' });
  await evil.send('kick', { target: ben.id });
  const overHttp = [
    await httpBroadcast('state', { id: ann.id, name: 'Ann', color: '#ff0000', pos: FAR, yaw: 0, cosmetics: {} }),
    await httpBroadcast('chat', { id: ann.id, name: 'Ann', text: 'spoofed over http', color: '#ff0000' }),
    await httpBroadcast('kick', { target: ben.id }),
  ];
  for (let i = 0; i < 25; i++) await evil.send('state', evil.state({ id: 'p_made_up' + i, pos: FAR }));
  for (let i = 0; evil.closes.length === 0 && i < 100; i++) await ben.page.waitForTimeout(100);
  assert.equal(evil.closes[0]?.[0], 1008, `closed as a spoofer: ${JSON.stringify(evil.closes)}`);
  assert.deepEqual(overHttp.map((r) => r.status), [202, 202, 202], 'the fallback answers as usual');

  // A line from Ann behind it all: when Ben reads it, anything relayed earlier has arrived.
  await ann.page.evaluate(() => sendChat('the real Ann'));
  await ben.page.waitForFunction(() => $('chatlog').textContent.includes('the real Ann'));

  await t.test('nothing spoken for Ann, Ben or a made-up player reaches the pages', async () => {
    const seen = await ben.page.evaluate((annId) => ({
      annPos: remote[annId].data.pos, log: $('chatlog').textContent, requests: state.friends,
      madeUp: Object.keys(remote).filter((id) => id.startsWith('p_made_up')), out: votedOut,
    }), ann.id);
    assert.notDeepEqual(seen.annPos, FAR);
    assert.doesNotMatch(seen.log, /spoofed/);
    assert.deepEqual([seen.requests, seen.madeUp, seen.out], [[], [], false]);
  });

  await t.test('the pages stay clean', async () => {
    for (const p of [ann, ben]) assert.deepEqual(unexpected(p.errors), []);
  });
});

test('a page whose socket drops gets its own player back', async (t) => {
  const ann = await player('Ann');
  const ben = await player('Ben');
  t.after(async () => { for (const p of [ann, ben]) await p.context.close().catch(() => {}); });
  await waitForRemote(ben.page, ann.id);
  await ann.page.evaluate(() => {
    window.droppedConn = sb.realtime.conn;
    droppedConn.close();
  });
  // supabase-js reconnects and rejoins with the same presence key and the same account.
  await ann.page.waitForFunction(() => sb.realtime.conn !== droppedConn && rt.state === 'joined' &&
    state.me.id in rt.presenceState(), null, { timeout: 30000 });
  await ann.page.evaluate(() => { state.me.pos.x = 7.5; });
  await ben.page.waitForFunction((id) => remote[id]?.data.pos.x === 7.5 && id in rt.presenceState(), ann.id, { timeout: 15000 });
  await ann.page.evaluate(() => sendChat('back again'));
  await ben.page.waitForFunction(() => $('chatlog').textContent.includes('back again'));
});

test('a page refused its player on rejoining says so and stops speaking as it', async (t) => {
  const ann = await player('Ann');
  const holder = await joinPeer();
  t.after(async () => { await holder.close(); await ann.context.close().catch(() => {}); });
  // The rejoin asks for a key another connection holds, as after a long sleep when someone
  // else has taken the page's id meanwhile.
  await ann.page.evaluate((key) => {
    rt.joinPush.payload.config.presence.key = key;
    sb.realtime.conn.close();
  }, holder.id);
  await waitForToast(ann.page, 'Another connection holds your player in this room');
  assert.equal(await ann.page.evaluate(() => netReady), false);
});
