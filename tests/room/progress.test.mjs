// Progress kept with the account through the real launcher and backend: a level reached stays
// after a reload and bursts on every page of the room; an achievement pays once across visits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, newContext, screenshot } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, joinOnline, myId, waitForRemote, waitForToast, toasts, settled, SMALL, unexpected } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack(); });
after(async () => { await browser?.close(); await stack?.stop(); });

const storedProfile = (page) => page.evaluate(async () =>
  (await sb.from('profiles').select('coins,playtime,achievements').eq('id', state.uid).single()).data);

test('a level reached and an achievement earned are the account\'s', async (t) => {
  const context = await newContext(browser, { viewport: SMALL });
  const lev = await openPage(browser, { context });
  await joinOnline(lev.page, { name: 'Lev' });
  const watcher = await openPage(browser);
  t.after(async () => { await context.close(); await watcher.context.close(); });
  await joinOnline(watcher.page, { name: 'Wat' });
  const levId = await myId(lev.page);
  await waitForRemote(watcher.page, levId);
  await watcher.page.evaluate(() => {
    window.burstsSeen = 0;
    const burst = burstAt;
    burstAt = (pos) => { burstsSeen++; burst(pos); };
  });

  await t.test('a new level: a toast, a burst here and on the other page, and the server holds the seconds', async () => {
    // 150 seconds at once use up a new account's allowance; the seconds after it are credited
    // as they really pass, so level 2 (172 s) comes with the page's own timer.
    await lev.page.evaluate(() => { for (let i = 0; i < 150; i++) tickEconomy(); sendChat('hi all'); });
    await lev.page.waitForFunction(() => shownLevel === 2, null, { timeout: 60000 });
    await waitForToast(lev.page, '⬆️ Level 2!');
    assert.equal(await lev.page.textContent('#pcLevel'), '2');
    await watcher.page.waitForFunction((id) => remote[id].data.level === 2 && burstsSeen === 1, levId);
    await screenshot(lev.page, 'progress-level-up');
    await lev.page.evaluate(() => sendEarnings());
    const held = await settled(() => storedProfile(lev.page), (p) => p.playtime >= 172, 30000);
    assert.ok(held.playtime >= 172, `the server holds ${held.playtime} s`);
    assert.deepEqual(Object.keys(held.achievements).sort(), ['chatterbox', 'regular', 'veteran']);
  });

  await t.test('after a reload the level stays, and no achievement pays again', async () => {
    await lev.page.reload();
    await joinOnline(lev.page, { name: 'Lev' });
    await lev.page.waitForFunction(() => state.account === true && state.playtime >= 172);
    assert.equal(await lev.page.evaluate(() => [shownLevel, $('pcLevel').textContent].join()), '2,2');
    // Even a page that forgot what it earned is not paid again.
    const replies = await lev.page.evaluate(async () => {
      sendChat('back');
      const asked = ['regular', 'veteran', 'chatterbox'].map((id) => sb.rpc('earn_achievement', { p_achievement: id }));
      return (await Promise.all(asked)).map((r) => r.data.earned);
    });
    assert.deepEqual(replies, [false, false, false]);
    await lev.page.waitForTimeout(1000);
    assert.deepEqual((await toasts(lev.page)).filter((x) => /Level|Achievement/.test(x)), []);
    assert.deepEqual([...unexpected(lev.errors), ...unexpected(watcher.errors)], []);
  });
});
