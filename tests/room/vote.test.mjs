// The vote count on the starter's page: the majority needed for room sizes, overlapping votes,
// a target that has left, and names with markup in the banner. A solo page with players added
// through upsertRemote, as state messages would add them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, join, holdRemotes, unexpected } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack({ backend: false }); });
after(async () => { await browser?.close(); await stack?.stop(); });

async function soloRoom(others) {
  const p = await openPage(browser, { withhold: ['supabase'] });
  await join(p.page, { name: 'Judge' });
  await p.page.evaluate((n) => {
    for (let i = 1; i <= n; i++) {
      upsertRemote({ id: 'p_o' + i, name: i === 1 ? '<b>Rude</b>' : 'Other' + i, color: '#ff6c8a',
        pos: { x: i, y: 0, z: 5 }, yaw: 0, cosmetics: {} });
    }
    $('toasts').innerHTML = '';
    window.toastLog = [];
    new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((el) => toastLog.push(el.textContent))))
      .observe($('toasts'), { childList: true });
  }, others);
  await holdRemotes(p.page); // nobody sends their state: keep them from being swept while the votes run
  return p;
}

test('the needed majority grows with the room', async (t) => {
  for (const [others, needed] of [[1, 2], [3, 2], [4, 3], [6, 4]]) {
    await t.test(`${others} other players: ${needed} votes`, async () => {
      const { context, page } = await soloRoom(others);
      const start = await page.evaluate(() => { startVote('p_o1'); return $('votebanner').textContent; });
      assert.equal(start, `⚖️ Vote to kick <b>Rude</b> — 1/${needed} · others voting...`);
      await page.waitForFunction(() => $('votebanner').textContent.startsWith('✅'), null, { timeout: 10000 });
      assert.equal(await page.textContent('#votebanner'), '✅ <b>Rude</b> was kicked from the room.');
      assert.deepEqual(await page.evaluate(() => [Object.keys(remote).length, $('pcount').textContent]),
        [others - 1, String(others)]);
      await context.close();
    });
  }
});

test('overlapping votes: both won, one award, the banner closes after the last', async () => {
  const { context, page, errors } = await soloRoom(4);
  await page.evaluate(() => { startVote('p_o1'); setTimeout(() => startVote('p_o1'), 300); setTimeout(() => startVote('p_o2'), 500); });
  await page.waitForFunction(() => !('p_o1' in remote) && !('p_o2' in remote), null, { timeout: 10000 });
  await page.waitForFunction(() => !$('votebanner').classList.contains('open'), null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => toastLog.filter((t) => t.includes('Moderator'))),
    ['Achievement: 🛡️ Moderator · +10🪙']);
  assert.deepEqual(unexpected(errors, ['ERR_BLOCKED_BY_CLIENT']), []);
  await context.close();
});

test('a vote against a player who already left does nothing', async () => {
  const { context, page } = await soloRoom(1);
  const after = await page.evaluate(() => { removeRemote('p_o1'); startVote('p_o1'); return $('votebanner').classList.contains('open'); });
  assert.equal(after, false);
  await context.close();
});
