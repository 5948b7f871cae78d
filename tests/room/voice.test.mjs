// Spatial voice between room pages, with Chromium's fake microphone (a steady tone): near
// players hear each other, a far one is called when it walks up and hung up past 25 m, each
// voice sounds from its avatar, muting, blocking and being voted out end calls on every page, a
// page without a microphone plays on, and floods of offers build nothing past the page's bounds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { SITE_URL } from '../harness/launcher.mjs';
import { startStack, SB_URL, SB_KEY } from '../harness/stack.mjs';
import { joinPeer } from '../harness/peer.mjs';
import { SMALL, openPage, joinOnline, myId, waitForRemote, waitForToast, unexpected } from '../harness/room_page.mjs';

let browser, stack;
before(async () => {
  browser = await launchBrowser({ args: ['--use-fake-device-for-media-stream'] });
  stack = await startStack();
});
after(async () => { await browser?.close(); await stack?.stop(); });

// A player standing (flying, so nothing moves it) at x, z facing +z; `mic` grants the
// microphone as a player answering the browser's prompt would; `before` runs in the page first.
async function player(name, x, z, { mic = true, before = null } = {}) {
  const context = await newContext(browser, { viewport: SMALL });
  if (mic) await context.grantPermissions(['microphone'], { origin: SITE_URL });
  const p = await openPage(browser, { context, before });
  await joinOnline(p.page, { name });
  p.id = await myId(p.page);
  await moveTo(p, x, z);
  return p;
}

const moveTo = (p, x, z) => p.page.evaluate(([x, z]) => {
  state.flying = true;
  Object.assign(state.me.pos, { x, y: 1, z });
  state.me.yaw = 0;
}, [x, z]);

async function voiceOn(p) {
  await p.page.click('#voiceBtn');
  await p.page.waitForFunction(() => voice.on, null, { timeout: 30000 });
}

const callsOf = (p) => p.page.evaluate(() => Object.keys(voice.calls).sort());

function waitForCalls(p, ids, timeout = 30000) {
  return p.page.waitForFunction((want) => JSON.stringify(Object.keys(voice.calls).sort()) === JSON.stringify(want),
    [...ids].sort(), { timeout }).catch(async (e) => {
    throw new Error(`calls of ${p.id}: ${JSON.stringify(await callsOf(p))}, wanted ${JSON.stringify(ids)}: ${e.message}`);
  });
}

// Audio bytes `p` received from `from` so far; -1 without a call.
const bytesFrom = (p, from) => p.page.evaluate(async (id) => {
  const c = voice.calls[id];
  if (!c) return -1;
  let n = 0;
  (await c.pc.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') n += r.bytesReceived; });
  return n;
}, from);

// Audio bytes received from `from` keep growing: the call carries sound.
async function hears(p, from) {
  const deadline = Date.now() + 30000;
  const first = await bytesFrom(p, from);
  for (;;) {
    const now = await bytesFrom(p, from);
    if (first >= 0 && now > first + 2000) return;
    if (Date.now() > deadline) assert.fail(`${p.id} hears nothing from ${from} (${first} then ${now} bytes)`);
    await p.page.waitForTimeout(200);
  }
}

// The call from `from` stays up but no audio bytes arrive for a second.
async function getsNothing(p, from) {
  const deadline = Date.now() + 15000;
  for (let last = await bytesFrom(p, from); ;) {
    await p.page.waitForTimeout(1000);
    const now = await bytesFrom(p, from);
    if (last >= 0 && now === last) return;
    if (Date.now() > deadline) assert.fail(`${p.id} still gets audio from ${from} (${last} then ${now} bytes)`);
    last = now;
  }
}

test('near players hear each other; a far one is called when it walks up and hung up past 25 m', async (t) => {
  const ann = await player('Ann', 0, 0);
  const ben = await player('Ben', 3, 0);
  const cal = await player('Cal', 40, 0);
  t.after(async () => { for (const p of [ann, ben, cal]) await p.close().catch(() => {}); });
  for (const [p, others] of [[ann, [ben, cal]], [ben, [ann, cal]], [cal, [ann, ben]]])
    for (const o of others) await waitForRemote(p.page, o.id);
  for (const p of [ann, ben, cal]) await voiceOn(p);

  await waitForCalls(ann, [ben.id]);
  await waitForCalls(ben, [ann.id]);
  await hears(ann, ben.id);
  await hears(ben, ann.id);
  assert.deepEqual(await callsOf(cal), [], 'nobody calls a player 40 m away');

  await t.test('a player to the left sounds from the left, where its avatar is', async () => {
    await moveTo(ann, 6, 2);  // Ben faces +z, so +x is his left
    await ben.page.waitForFunction((id) => remote[id].data.pos.x === 6, ann.id);
    const heard = await ben.page.evaluate((id) => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const p = voice.calls[id].panner, l = voice.ctx.listener, d = remote[id].data.pos;
      const rel = [p.positionX.value - l.positionX.value, p.positionZ.value - l.positionZ.value];
      // The listener's right is forward × up, in the ground plane (-forward.z, forward.x).
      const right = [-l.forwardZ.value, l.forwardX.value];
      resolve({ panner: [p.positionX.value, p.positionY.value, p.positionZ.value], avatar: [d.x, d.y + 1.5, d.z],
        side: rel[0] * right[0] + rel[1] * right[1] < 0 ? 'left' : 'right' });
    }))), ann.id);
    assert.deepEqual(heard.panner.map((v) => Math.round(v * 1000) / 1000), heard.avatar);
    assert.equal(heard.side, 'left');
  });

  await t.test('walking up starts the calls, walking off ends them only past 25 m', async () => {
    await moveTo(cal, 8, 8);
    await waitForCalls(cal, [ann.id, ben.id]);
    await hears(cal, ann.id);
    await hears(ben, cal.id);
    await moveTo(cal, 27, 1);  // 21 m from Ann, 24 m from Ben: between 20 and 25 m the calls stay
    await cal.page.waitForTimeout(1500);
    assert.deepEqual(await callsOf(cal), [ann.id, ben.id].sort());
    await moveTo(cal, 40, 0);
    await waitForCalls(cal, []);
    await waitForCalls(ann, [ben.id]);
    await waitForCalls(ben, [ann.id]);
  });

  await t.test('muting a player ends its calls and is kept in the account settings', async () => {
    await ann.page.evaluate(() => togglePanel('playersPanel'));
    await ann.page.click('[data-mute="Ben"]');
    await waitForCalls(ann, []);
    await waitForCalls(ben, []);
    const stored = await ann.page.waitForFunction(async () => {
      const { data } = await sb.from('profiles').select('settings').eq('id', state.uid).single();
      return data.settings.muted?.includes('Ben') && data.settings.muted;
    }, null, { polling: 500 });
    assert.deepEqual(await stored.jsonValue(), ['Ben']);
    await ann.page.click('[data-mute="Ben"]');
    await waitForCalls(ann, [ben.id]);
    await hears(ann, ben.id);
  });

  await t.test('push-to-talk: the microphone goes out while T is held, nothing at all while it is up', async () => {
    await ann.page.evaluate(() => togglePanel('playersPanel'));  // left open by the muting
    await ann.page.click('#voiceBtn');  // the open microphone off
    await waitForCalls(ben, []);
    await ann.page.keyboard.down('KeyT');
    await waitForCalls(ben, [ann.id]);
    await hears(ben, ann.id);
    await ann.page.keyboard.up('KeyT');
    await getsNothing(ben, ann.id);
    assert.deepEqual(await callsOf(ben), [ann.id], 'the call stays up');
    assert.equal(await ann.page.textContent('#voiceBtn'), '🔈');
    await hears(ann, ben.id);
    await ann.page.keyboard.down('KeyT');
    await hears(ben, ann.id);
    assert.equal(await ann.page.textContent('#voiceBtn'), '🎙️');
    await ann.page.keyboard.up('KeyT');
  });

  await t.test('the pages stay clean', () => {
    for (const p of [ann, ben, cal]) assert.deepEqual(unexpected(p.errors), []);
  });
});

// Three players a few metres apart, voice on, each in a call with both others.
async function threeInCalls(t, names) {
  const ps = [await player(names[0], 0, 0), await player(names[1], 2, 0), await player(names[2], 0, 2)];
  t.after(async () => { for (const p of ps) await p.close().catch(() => {}); });
  for (const p of ps) for (const o of ps) if (o !== p) await waitForRemote(p.page, o.id);
  for (const p of ps) await voiceOn(p);
  for (const p of ps) await waitForCalls(p, ps.filter((o) => o !== p).map((o) => o.id));
  return ps;
}

test('a voted-out player\'s calls close on every page', async (t) => {
  const [dee, eli, fay] = await threeInCalls(t, ['Dee', 'Eli', 'Fay']);

  await dee.page.evaluate((id) => startVote(id), fay.id);
  await eli.page.click('#voteYes', { timeout: 30000 });
  await fay.page.waitForFunction(() => votedOut, null, { timeout: 30000 });
  await waitForCalls(dee, [eli.id]);
  await waitForCalls(eli, [dee.id]);
  assert.equal(await fay.page.evaluate(() => voice.on || Object.keys(voice.calls).length > 0), false);
});

test('a block ends the call between the two and keeps it ended, while both still talk to others', async (t) => {
  const [gus, hal, ivy] = await threeInCalls(t, ['Gus', 'Hal', 'Ivy']);

  await gus.page.evaluate((id) => blockPlayer(id), hal.id);
  await waitForCalls(gus, [ivy.id]);
  await waitForCalls(hal, [ivy.id]);
  // Hal's page keeps calling a near player with voice on; every try ends at once.
  await gus.page.waitForTimeout(2000);
  assert.deepEqual(await callsOf(gus), [ivy.id]);
  await gus.page.evaluate(() => unblockPlayer(0));
  await waitForCalls(gus, [hal.id, ivy.id]);
});

test('without a microphone: a toast, no error, and the room plays on', async (t) => {
  const gil = await player('Gil', 0, 0, { mic: false });
  const hal = await player('Hal', 1, 0);
  t.after(async () => { for (const p of [gil, hal]) await p.close().catch(() => {}); });
  await gil.page.click('#voiceBtn');
  await waitForToast(gil.page, '🎤 No microphone to use — voice stays off', 30000);
  assert.equal(await gil.page.evaluate(() => voice.on), false);
  await gil.page.evaluate(() => sendChat('still here'));
  await hal.page.waitForFunction(() => $('chatlog').textContent.includes('still here'));
  assert.deepEqual(unexpected(gil.errors), []);
});

// The browser's microphone prompt, held open until the test answers it (answerMic).
function holdMicrophone() {
  const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  window.micPrompts = [];
  navigator.mediaDevices.getUserMedia = (c) => new Promise((resolve, reject) => {
    window.micPrompts.push((grant) => (grant ? open(c).then(resolve, reject)
      : reject(new DOMException('Permission denied', 'NotAllowedError'))));
  });
}

async function answerMic(p, grant) {
  await p.page.waitForFunction(() => micPrompts.length > 0);
  await p.page.evaluate((g) => micPrompts.shift()(g), grant);
}

test('while the browser asks for the microphone the calls are already up', async (t) => {
  const kim = await player('Kim', 0, 0, { before: holdMicrophone });
  const lou = await player('Lou', 2, 0);
  t.after(async () => { for (const p of [kim, lou]) await p.close().catch(() => {}); });
  await waitForRemote(kim.page, lou.id);
  await waitForRemote(lou.page, kim.id);
  await voiceOn(lou);

  await t.test('the near voice is heard at once, and the microphone joins the call when allowed', async () => {
    await kim.page.click('#voiceBtn');
    await waitForCalls(kim, [lou.id]);
    await waitForCalls(lou, [kim.id]);
    await hears(kim, lou.id);
    await answerMic(kim, true);
    await waitForToast(kim.page, '🎙️ Voice on', 30000);
    await hears(lou, kim.id);
  });

  await t.test('refused after the calls went up: a toast, and the calls close on both pages', async () => {
    await kim.page.click('#voiceBtn');
    await waitForCalls(lou, []);
    await kim.page.click('#voiceBtn');
    await waitForCalls(kim, [lou.id]);
    await waitForCalls(lou, [kim.id]);
    await answerMic(kim, false);
    await waitForToast(kim.page, '🎤 No microphone to use — voice stays off', 30000);
    await waitForCalls(kim, []);
    await waitForCalls(lou, []);
    assert.equal(await kim.page.evaluate(() => voice.on), false);
    assert.deepEqual(unexpected(kim.errors), []);
  });
});

test('without TURN servers configured a signed-in page gets an empty list, a stranger a 401', async (t) => {
  const ivy = await player('Ivy', 0, 0);
  t.after(() => ivy.close());
  const got = await ivy.page.evaluate(async ([url, key]) => {
    const { data } = await sb.auth.getSession();
    const ask = (headers) => fetch(url + '/rtc/v1/ice-servers', { headers }).then(async (r) => [r.status, await r.json()]);
    return [await ask({ apikey: key, Authorization: 'Bearer ' + data.session.access_token }), (await ask({ apikey: key }))[0]];
  }, [SB_URL, SB_KEY]);
  assert.deepEqual(got, [[200, []], 401]);
});

// Counts every RTCPeerConnection the page builds.
function countConnections() {
  const Built = window.RTCPeerConnection;
  window.connectionsBuilt = 0;
  window.RTCPeerConnection = class extends Built {
    constructor(...args) {
      super(...args);
      window.connectionsBuilt++;
    }
  };
}

test('offer floods build nothing past the page\'s bounds, and its own calls go on', async (t) => {
  const ann = await player('Ann', 0, 0, { before: countConnections });
  t.after(() => ann.close().catch(() => {}));
  await voiceOn(ann);
  const sdp = await ann.page.evaluate(async () => {
    const pc = new RTCPeerConnection();
    pc.addTransceiver('audio');
    const offer = await pc.createOffer();
    pc.close();
    return offer.sdp;
  });
  // Ids below Ann's, so the flooders are the callers and Ann never calls them herself.
  const cases = [
    { name: 'a far player with voice on', senders: 1, x: 100, voice: true, offers: 90, built: 0 },
    { name: 'a near player with voice off', senders: 1, x: 2, voice: false, offers: 90, built: 0 },
    { name: 'a near player with voice on', senders: 1, x: 2, voice: true, offers: 90, built: 1 },
    { name: 'six near players with voice on', senders: 6, x: 2, voice: true, offers: 30, built: 4 },
  ];
  for (const [n, c] of cases.entries()) {
    const flooders = [];
    for (let i = 0; i < c.senders; i++) {
      const id = `p_000${n}${i}`;
      flooders.push(await joinPeer({ id, track: { id, name: `Flood ${n}${i}`, color: '#ff0000' } }));
    }
    try {
      await ann.page.evaluate(() => { connectionsBuilt = 0; });
      for (const f of flooders) await f.send('state', f.state({ pos: { x: c.x, y: 1, z: 0 }, voice: c.voice }));
      for (const f of flooders) await waitForRemote(ann.page, f.id);
      const most = { settingUp: 0 };
      for (let k = 0; k < c.offers; k++) {
        for (const f of flooders) await f.send('rtc', { from: f.id, to: ann.id, kind: 'offer', sdp });
        if (k % 10 === 0) most.settingUp = Math.max(most.settingUp, await ann.page.evaluate(() => callsSettingUp()));
      }
      // A state behind the flood: once Ann has it, she has read every offer before it.
      for (const f of flooders) await f.send('state', f.state({ pos: { x: c.x, y: 1, z: 0 }, voice: c.voice, yaw: 1.5 }));
      for (const f of flooders) await ann.page.waitForFunction((id) => remote[id]?.data.yaw === 1.5, f.id);
      const seen = await ann.page.evaluate((ids) => ({
        built: connectionsBuilt, calls: Object.keys(voice.calls).filter((id) => ids.includes(id)).length,
      }), flooders.map((f) => f.id));
      assert.deepEqual(seen, { built: c.built, calls: c.built }, c.name);
      assert.ok(most.settingUp <= 4, `${c.name}: ${most.settingUp} calls set up at once`);
    } finally {
      for (const f of flooders) await f.close();
    }
    await waitForCalls(ann, []);
  }

  const ben = await player('Ben', 2, 0);
  t.after(() => ben.close().catch(() => {}));
  await voiceOn(ben);
  await waitForCalls(ann, [ben.id]);
  await hears(ann, ben.id);
  await hears(ben, ann.id);
  assert.deepEqual(unexpected(ann.errors), []);
});
