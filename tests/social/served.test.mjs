// The room as a browser gets it from a kelto-backend alone, no launcher anywhere: players who
// know only the server's address sign in, buy, see each other and chat, and nothing is asked
// of any other address; a phone plays there by touch; a page over plain http from another
// machine's address says voice needs a secure page. Runs in a private network (its link-local
// address is another machine's, as a browser sees it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { startBackend } from '../harness/backend.mjs';
import { HOST_ADDRESS } from '../harness/neighbour.mjs';
import { openPage, joinOnline, myId, waitForRemote, waitForToast, unexpected } from '../harness/room_page.mjs';

let browser, backend, roomUrl;
before(async () => {
  browser = await launchBrowser();
  backend = await startBackend({ args: ['--realtime-newcomer', '1000'] });
  roomUrl = `${backend.url}/radidezez-prototype.html`;
});
after(async () => { await browser?.close(); await backend?.dispose(); });

async function player(name, context = null) {
  const p = await openPage(browser, { url: roomUrl, context });
  p.asked = [];
  p.page.on('request', (r) => p.asked.push(r.url()));
  await joinOnline(p.page, { name, room: 'party-hall' });
  p.id = await myId(p.page);
  return p;
}

test('two browsers that know only the server play together', async (t) => {
  const ann = await player('Ann');
  const ben = await player('Ben');
  t.after(async () => { for (const p of [ann, ben]) await p.context.close().catch(() => {}); });

  await t.test('both are signed in to the server the page came from and see each other', async () => {
    const signedIn = (p) => p.page.evaluate(() => ({ account: state.account, backend: backendUrl }));
    assert.deepEqual(await signedIn(ann), { account: true, backend: backend.url });
    await waitForRemote(ann.page, ben.id);
    await waitForRemote(ben.page, ann.id);
  });

  await t.test('a purchase is the server\'s, and the other player sees it worn', async () => {
    const stored = () => ben.page.evaluate(async () =>
      (await sb.from('profiles').select('coins').eq('id', state.uid).single()).data.coins);
    const before = await stored();
    await ben.page.evaluate(() => buy(catalogItem('hat_top')));
    await ann.page.waitForFunction((id) => remote[id].data.cosmetics.hat === 'hat_top', ben.id);
    const price = await ben.page.evaluate(() => catalogItem('hat_top').price);
    const after = await stored();
    // Playing earns a coin now and then meanwhile.
    assert.ok(after >= before - price && after < before - price + 5, `${before} - ${price} left ${after}`);
  });

  await t.test('a chat line reaches the other player', async () => {
    await ben.page.evaluate(() => sendChat('hello from the server'));
    await ann.page.waitForFunction(() => $('chatlog').textContent.includes('hello from the server'));
  });

  await t.test('nothing was asked of any address but the server\'s', async () => {
    for (const p of [ann, ben]) {
      assert.deepEqual(p.asked.filter((url) => new URL(url).origin !== backend.url), []);
      assert.deepEqual(unexpected(p.errors), []);
    }
  });
});

test('a phone opens the server\'s address and moves by touch', async () => {
  const context = await newContext(browser, { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  try {
    const p = await player('Pia', context);
    const stick = await p.page.locator('#touchStick').boundingBox();
    const at = { x: stick.x + stick.width / 2, y: stick.y + stick.height / 2 };
    const startZ = await p.page.evaluate(() => { state.me.yaw = 0; return state.me.pos.z; });
    const cdp = await context.newCDPSession(p.page);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: at.x, y: at.y - 30 }] });
    await p.page.waitForFunction((z) => state.me.pos.z > z + 0.5, startZ);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    assert.deepEqual(unexpected(p.errors), []);
  } finally { await context.close(); }
});

test('over plain http from a network address voice says it needs a secure page and stays off', async () => {
  const lan = await startBackend({ args: ['--listen', HOST_ADDRESS] });
  const context = await newContext(browser, { allowHosts: [HOST_ADDRESS] });
  try {
    const p = await openPage(browser, { url: `${lan.url}/radidezez-prototype.html`, context });
    await joinOnline(p.page, { name: 'Lan' });
    assert.equal(await p.page.evaluate(() => isSecureContext), false);
    await p.page.evaluate(() => document.exitPointerLock());
    await p.page.click('#voiceBtn');
    await waitForToast(p.page, '🔇 Voice needs a secure page (https://, or the launcher on this computer): it stays off here');
    assert.equal(await p.page.evaluate(() => voice.on), false);
  } finally {
    await context.close();
    await lan.dispose();
  }
});
