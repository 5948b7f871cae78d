// Hostile peers: raw supabase-js clients in Node join a page's room and send malformed and
// hostile payloads. The page keeps running, shows peer text literally and throws nothing.
// The server relays as sent here (its room rules are off), so what is checked is the page's
// own handling. Huge strings stay under the backend's 64 KiB frame limit, which would close the peer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { joinPeer } from '../harness/peer.mjs';
import { openPage, join, joinOnline, myId, waitForRemote, holdRemotes, unexpected } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack({ trusting: true }); });
after(async () => { await browser?.close(); await stack?.stop(); });

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const XSS = (n) => `<img src=x onerror="window.pwned=${n}">`;

test('a hostile peer cannot break, script or mislead the page', async (t) => {
  const { context, page, errors } = await openPage(browser);
  t.after(() => context.close());
  await joinOnline(page, { name: 'Target' });
  const me = await myId(page);
  const evil = await joinPeer({ track: { id: 'p_evil', name: XSS(0), color: 'red' } });
  t.after(() => evil.close());
  // A page builds players only for ids in the room's presence list, so the odd players the
  // checks look at are members of their own.
  const voices = {};
  for (const id of ['p_markup', 'p_huge', 'p_odd']) {
    voices[id] = await joinPeer({ id, track: { id } });
    t.after(() => voices[id].close());
  }
  await page.waitForFunction(() => ['p_markup', 'p_huge', 'p_odd'].every((k) => k in rt.presenceState()));
  await page.evaluate(() => { state.flying = true; Object.assign(state.me.pos, { x: 0, y: 1, z: 0 }); state.me.yaw = 0; });
  // The peer sends each player once; the sweep must not take them while the checks run.
  await holdRemotes(page);
  const framesBefore = await page.evaluate(() => renderer.info.render.frame);

  const spot = { x: 0, y: 0, z: 5 };
  const markup = evil.state({ id: 'p_markup', name: XSS(1), color: 'red', pos: spot,
    cosmetics: { hat: {}, pet: 'constructor', wings: 'toString', glow: '<script>', cape: 7 } });
  const sends = [
    // [event, payload]: malformed state messages, all dropped
    ['state', null], ['state', {}], ['state', { id: 42, pos: spot }], ['state', { id: 'p_nopos', name: 'x' }],
    ['state', { id: 'p_strpos', pos: { x: '1', y: 0, z: 0 } }], ['state', { id: '__proto__', pos: spot }],
    ['state', evil.state({ id: 'constructor', pos: spot })],
    ['state', evil.state({ id: me, name: 'Impostor', pos: spot })],
    // odd but placeable states, kept with their text made harmless
    ['state', markup],
    ['state', evil.state({ id: 'p_huge', name: 'A'.repeat(30000), color: '#12345g', yaw: 'north', pos: spot })],
    ['state', evil.state({ id: 'p_odd', name: 'Odd id', color: '#ff0000; background:url(x)', pos: spot })],
    // chat
    ['chat', null], ['chat', { id: 'p_markup', name: XSS(2), text: '<script>window.pwned=3</script>', color: 'blue' }],
    ['chat', { id: 'p_x', text: { nested: true } }], ['chat', { id: 'p_y', name: 5, text: 'B'.repeat(30000) }],
    ['chat', { id: me, name: 'Impostor', text: 'spoofed as me' }],
    // kicks and friend requests meant for others, or malformed
    ['kick', { target: 'p_someone_else' }], ['kick', {}], ['kick', { target: {} }], ['kick', null],
    ['friend_req', { from: 'Eve', to: 'Someone else' }], ['friend_req', { from: { x: 1 }, to: 'Target' }],
    ['friend_req', { from: XSS(4), to: 'Target' }], ['friend_req', null],
    // an event the page does not know
    ['boom', { id: 'p_boom', pos: spot }],
  ];
  for (const [event, payload] of sends) { await evil.send(event, payload); await pause(60); }
  await waitForRemote(page, 'p_markup');
  await waitForRemote(page, 'p_huge');
  await waitForRemote(page, 'p_odd');
  await page.waitForFunction(() => $('chatlog').textContent.includes('BBBB'));
  await page.waitForTimeout(300);

  await t.test('only placeable states make players; own id and bad ids are ignored', async () => {
    const seen = await page.evaluate(() => ({
      ids: Object.keys(remote).sort(), count: $('pcount').textContent, proto: Object.getPrototypeOf(remote) === Object.prototype,
    }));
    assert.deepEqual(seen, { ids: ['p_huge', 'p_markup', 'p_odd'], count: '4', proto: true });
  });

  await t.test('states for ids with no presence make no players', async () => {
    for (let i = 0; i < 30; i++) await evil.send('state', evil.state({ id: 'p_ghost' + i, pos: spot }));
    // The page handles one peer's messages in order: once this one shows, the ghosts were read.
    await evil.send('state', evil.state({ id: 'p_odd', name: 'Odd id', color: '#ff0000; background:url(x)', pos: { ...spot, x: 1 } }));
    await page.waitForFunction(() => remote.p_odd.data.pos.x === 1);
    assert.deepEqual(await page.evaluate(() => Object.keys(remote).filter((id) => id.startsWith('p_ghost'))), []);
  });

  await t.test('names, colours and cosmetics from peers are checked', async () => {
    const got = await page.evaluate(() => Object.fromEntries(Object.entries(remote).map(([id, e]) => [id, {
      name: e.data.name, color: e.data.color, yaw: e.data.yaw, cosmetics: e.data.cosmetics,
      tag: e.tagEl.textContent, tagColor: e.tagEl.style.color,
    }])));
    assert.deepEqual(got.p_markup.cosmetics, { hat: null, cape: null, glow: '<script>', mount: null, wings: null, pet: null });
    assert.deepEqual([got.p_markup.tag, got.p_markup.color, got.p_markup.tagColor], ['<img src=x onerr', null, '']);
    assert.deepEqual([got.p_huge.name.length, got.p_huge.color, got.p_huge.yaw], [16, null, 0]);
    assert.deepEqual([got.p_odd.tag, got.p_odd.color], ['Odd id', null]);
  });

  await t.test('peer text never becomes markup anywhere', async () => {
    const page_ = await page.evaluate(() => ({
      pwned: window.pwned ?? null,
      injected: document.querySelectorAll('#hud img, #hud script, #toasts img, #chatlog img').length,
      // The peers' own lines; the room's join lines with their names count in `injected`.
      lines: [...document.querySelectorAll('#chatlog .cmsg:not(.notice)')].map((e) => [e.textContent.slice(0, 60), e.querySelector('b').getAttribute('style')]),
    }));
    assert.equal(page_.pwned, null);
    assert.equal(page_.injected, 0);
    assert.deepEqual(page_.lines, [
      ['<img src=x onerr <script>window.pwned=3</script>', null],
      [' ', null],
      ['5 ' + 'B'.repeat(58), null],
    ]);
    assert.equal(await page.evaluate(() => chatMessages.filter((m) => !m.notice)[2].text.length), 500,
      'huge peer lines are cut');
    for (const p of ['players', 'friends']) {
      await page.evaluate((id) => togglePanel(id), p + 'Panel');
      assert.equal(await page.$$eval(`#${p}Body img`, (els) => els.length), 0, p);
    }
    assert.match(await page.textContent('#playersBody'), /<img src=x onerr/);
    await page.evaluate(() => closePanels());
  });

  await t.test('kicks and friend requests for others change nothing', async () => {
    const now = await page.evaluate(() => ({ out: votedOut, friends: state.friends }));
    assert.deepEqual(now, { out: false, friends: [] }, 'a request is only a reason to ask the server');
  });

  await t.test('a leave with a malformed record is ignored; the page keeps rendering without errors', async () => {
    await page.evaluate(() => {
      window.leftIds = [];
      const onLeave = onPresenceLeave;
      onPresenceLeave = (ev) => { leftIds.push(...(ev?.leftPresences ?? []).map((p) => p?.id)); onLeave(ev); };
    });
    await evil.channel.track({ id: { not: 'text' } });
    await evil.channel.untrack();
    await page.waitForFunction(() => leftIds.some((id) => typeof id === 'object' && id !== null), null, { timeout: 10000 });
    assert.ok(await page.evaluate(() => renderer.info.render.frame) > framesBefore, 'frames keep coming');
    assert.deepEqual(unexpected(errors), []);
  });
});

test('a flood of made-up ids keeps at most 1000 players and draws at most 200', async () => {
  const { context, page } = await openPage(browser, { withhold: ['supabase'] });
  await join(page, { name: 'Crowded' });
  const kept = await page.evaluate(() => {
    for (let i = 0; i < 1050; i++) {
      upsertRemote({ id: 'p_c' + i, name: 'C' + i, color: null, pos: { x: i % 20, y: 0, z: 5 + Math.floor(i / 20) }, yaw: 0, cosmetics: {} });
    }
    const drawn = Object.keys(remote).filter((id) => remote[id].group).length;
    return [Object.keys(remote).length, 'p_c999' in remote, 'p_c1000' in remote, drawn, $('pcount').textContent];
  });
  assert.deepEqual(kept, [1000, true, false, 200, '1001']);
  await context.close();
});
