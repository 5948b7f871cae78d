// Voice through a real coturn on loopback: the backend hands signed-in pages TURN credentials
// made from the secret it shares with coturn; two pages forced to relay-only candidates still
// hear each other, and a credential stops working once its time is up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { startCoturn } from '../harness/coturn.mjs';
import { SITE_URL } from '../harness/launcher.mjs';
import { startStack } from '../harness/stack.mjs';
import { SMALL, openPage, joinOnline, myId, waitForRemote, unexpected } from '../harness/room_page.mjs';

const SECRET = 'turn-test-shared-secret-0123456789';
const TTL_S = 15;

let browser, stack, turn;
before(async () => {
  turn = await startCoturn({ secret: SECRET });
  browser = await launchBrowser({ args: ['--use-fake-device-for-media-stream'] });
  stack = await startStack({ args: ['--turn-urls', turn.url, '--turn-ttl', String(TTL_S)], env: { KELTO_TURN_SECRET: SECRET } });
});
after(async () => { await browser?.close(); await stack?.stop(); await turn?.dispose(); });

async function player(name, x) {
  const context = await newContext(browser, { viewport: SMALL });
  await context.grantPermissions(['microphone'], { origin: SITE_URL });
  const p = await openPage(browser, { context });
  await joinOnline(p.page, { name });
  p.id = await myId(p.page);
  await p.page.evaluate((x) => { state.flying = true; Object.assign(state.me.pos, { x, y: 1, z: 0 }); }, x);
  return p;
}

// Gathers candidates with `servers` through the relay alone: their types, and the STUN error
// codes of the attempts that failed.
const gatherRelay = (page, servers) => page.evaluate((iceServers) => new Promise((resolve) => {
  const pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: 'relay' });
  const types = [], errors = [];
  pc.onicecandidate = (e) => {
    if (e.candidate) { types.push(e.candidate.type); return; }
    pc.close();
    resolve({ types, errors });
  };
  pc.onicecandidateerror = (e) => errors.push(e.errorCode);
  pc.createDataChannel('probe');
  pc.createOffer().then((o) => pc.setLocalDescription(o));
}), servers);

test('relay-only pages hear each other through coturn, with credentials that expire', async (t) => {
  const ann = await player('Ann', 0);
  const ben = await player('Ben', 3);
  t.after(async () => { for (const p of [ann, ben]) await p.close().catch(() => {}); });
  await waitForRemote(ann.page, ben.id);
  await waitForRemote(ben.page, ann.id);

  await t.test('audio flows over relayed candidates only', async () => {
    for (const p of [ann, ben]) {
      await p.page.evaluate(() => { voice.policy = 'relay'; });
      await p.page.click('#voiceBtn');
    }
    await ann.page.waitForFunction((id) => voice.calls[id]?.pc.connectionState === 'connected', ben.id, { timeout: 90000 });
    const route = await ann.page.evaluate(async (id) => {
      const stats = await voice.calls[id].pc.getStats();
      let pair = null;
      stats.forEach((r) => { if (r.type === 'transport') pair = stats.get(r.selectedCandidatePairId); });
      return pair && stats.get(pair.localCandidateId).candidateType;
    }, ben.id);
    assert.equal(route, 'relay');
    await ann.page.waitForFunction(async (id) => {
      let n = 0;
      (await voice.calls[id].pc.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') n += r.bytesReceived; });
      return n > 4000;
    }, ben.id, { timeout: 30000, polling: 250 });
  });

  await t.test('a credential works until its expiry and not after', async () => {
    const servers = await ann.page.evaluate(() => fetchIceServers());
    assert.equal(servers.length, 1);
    assert.deepEqual(servers[0].urls, [turn.url]);
    const expiry = Number(servers[0].username.split(':')[0]);
    assert.ok(Math.abs(expiry - Date.now() / 1000 - TTL_S) < 5, `expires in ${TTL_S} s: ${servers[0].username}`);
    assert.ok((await gatherRelay(ann.page, servers)).types.includes('relay'));
    await ann.page.waitForFunction((end) => Date.now() / 1000 > end + 1, expiry, { timeout: (TTL_S + 30) * 1000, polling: 500 });
    const late = await gatherRelay(ann.page, servers);
    assert.deepEqual(late.types, []);
    assert.ok(late.errors.includes(401), `coturn refuses it: ${JSON.stringify(late.errors)}`);
    const fresh = await ann.page.evaluate(() => fetchIceServers());
    assert.ok((await gatherRelay(ann.page, fresh)).types.includes('relay'), 'a fresh one works');
  });

  await t.test('the pages stay clean', () => {
    for (const p of [ann, ben]) assert.deepEqual(unexpected(p.errors), []);
  });
});
