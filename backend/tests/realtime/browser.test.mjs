// The room through Chromium's own WebSocket (its handshake offers compression and sends an
// Origin): two browser contexts with the pinned supabase-js UMD join one room, see each
// other's presence and broadcasts (never their own) and the leave of the one that goes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launchBrowser, newContext, watchErrors, CDN_FILES } from '../../../tests/harness/browser.mjs';
import { startBackend, PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { waitFor } from '../../../tests/harness/room_clients.mjs';

const PAGE = `<!doctype html><html><body><script src="${CDN_FILES.supabase[0]}" crossorigin="anonymous"></script></body></html>`;

let backend, browser, site, siteUrl;
before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  site = http.createServer((req, res) => { res.setHeader('content-type', 'text/html'); res.end(PAGE); });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  siteUrl = `http://127.0.0.1:${site.address().port}/`;
});
after(async () => {
  await browser?.close();
  site?.close();
  await backend?.dispose();
});

async function member(id) {
  const page = await (await newContext(browser)).newPage();
  const errors = watchErrors(page);
  await page.goto(siteUrl);
  await page.evaluate(async ({ url, key, id }) => {
    const sb = supabase.createClient(url, key, { db: { schema: 'radidezez' }, realtime: { params: { eventsPerSecond: 20 } } });
    await sb.auth.signInAnonymously();
    window.seen = [];
    const ch = sb.channel('radidezez:the-tavern', { config: { presence: { key: id }, broadcast: { self: false } } });
    ch.on('broadcast', { event: 'state' }, (m) => seen.push(['state', m.payload.id]));
    ch.on('presence', { event: 'leave' }, ({ key, leftPresences }) => seen.push(['leave', key, leftPresences[0].name]));
    // Like the page: a newcomer hears everyone's state at once.
    ch.on('presence', { event: 'join' }, ({ key }) => {
      seen.push(['join', key]);
      ch.send({ type: 'broadcast', event: 'state', payload: { id } });
    });
    ch.subscribe(async (status) => {
      seen.push(['status', status]);
      if (status === 'SUBSCRIBED') {
        await ch.track({ id, name: `name ${id.slice(-1)}`, color: '#ff8800' });
        ch.send({ type: 'broadcast', event: 'state', payload: { id } });
      }
    });
    window.leave = () => sb.removeChannel(ch);
  }, { url: backend.url, key: PUBLISHABLE_KEY, id });
  return { page, errors, seen: () => page.evaluate(() => window.seen) };
}

const has = (list, ...entry) => list.some((e) => JSON.stringify(e) === JSON.stringify(entry));

test('two browser pages share a room through the server', async () => {
  const a = await member('p_browser_a');
  await waitFor('a subscribed', async () => has(await a.seen(), 'status', 'SUBSCRIBED'));
  const b = await member('p_browser_b');
  let seenA = [];
  let seenB = [];
  await waitFor('presence and state both ways', async () => {
    [seenA, seenB] = [await a.seen(), await b.seen()];
    return has(seenA, 'join', 'p_browser_b') && has(seenB, 'join', 'p_browser_a') &&
      has(seenA, 'state', 'p_browser_b') && has(seenB, 'state', 'p_browser_a');
  }, 15000);
  assert.ok(!has(seenA, 'state', 'p_browser_a') && !has(seenB, 'state', 'p_browser_b'), 'no page hears itself');

  await b.page.evaluate(() => window.leave());
  await waitFor('a sees b leave with its record', async () => has(await a.seen(), 'leave', 'p_browser_b', 'name b'));
  assert.deepEqual([...a.errors, ...b.errors], []);
});
