// Blocking, reporting and operator bans as players meet them: a blocked player vanishes from
// the blocker's page alone (avatar, tag, bubble, chat) and stays gone after a reload, until
// unblocked; a report reaches the operator with the reported player's last lines; an account
// banned with `kelto-backend moderate` is told so and closed out of the room within seconds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser } from '../harness/browser.mjs';
import { BIN_DIR } from '../harness/paths.mjs';
import { startStack } from './stack.mjs';
import { openPage, joinOnline, myId, waitForRemote, waitForNoRemote, waitForToast } from '../harness/room_page.mjs';

const run = promisify(execFile);
const moderate = (...words) => run(path.join(BIN_DIR, 'kelto-backend'), ['moderate', '--database', stack.backend.database, ...words]);

let browser, stack;
before(async () => {
  browser = await launchBrowser();
  stack = await startStack({ args: ['--ban-check', '300'] });
});
after(async () => { await browser?.close(); await stack?.stop(); });

async function player(name, context = null) {
  const p = await openPage(browser, context ? { context } : {});
  await joinOnline(p.page, { name });
  p.id = await myId(p.page);
  return p;
}

async function meet(ps) {
  for (const p of ps) for (const o of ps) if (o !== p) await waitForRemote(p.page, o.id, 30000);
}

// What one page shows of another player.
const shownOf = (p, id) => p.page.evaluate((i) => {
  const e = remote[i];
  return {
    drawn: !!(e && e.group),
    tags: [...document.querySelectorAll('.nametag')].map((t) => t.textContent),
    chat: $('chatlog').textContent,
  };
}, id);

const say = (p, line) => p.page.evaluate((l) => sendChat(l), line);

test('a block hides a player on the blocker\'s page only, survives a reload, and is undone in the Blocked list', async (t) => {
  let ann = await player('Ann');
  const ben = await player('Ben');
  const cal = await player('Cal');
  t.after(async () => { for (const p of [ann, ben, cal]) await p.close().catch(() => {}); });
  await meet([ann, ben, cal]);

  await ann.page.evaluate(() => togglePanel('playersPanel'));
  await ann.page.click(`[data-block="${ben.id}"]`);
  await waitForToast(ann.page, '🚫 Ben is blocked');
  await say(ben, 'you cannot see me');
  await cal.page.waitForFunction(() => $('chatlog').textContent.includes('you cannot see me'));
  await ann.page.waitForTimeout(500);
  let seen = await shownOf(ann, ben.id);
  assert.equal(seen.drawn, false, 'no avatar');
  assert.ok(!seen.tags.some((x) => x.includes('Ben')), `no name tag: ${seen.tags}`);
  assert.ok(!seen.chat.includes('you cannot see me'), 'no chat line');
  assert.ok(await ann.page.$('[data-unblock="0"]'), 'the Blocked list offers Unblock');
  assert.equal((await shownOf(ben, ann.id)).drawn, true, 'Ben sees Ann as before');
  assert.equal((await shownOf(cal, ben.id)).drawn, true, 'Cal sees Ben as before');

  // A reload of Ann's page (same browser storage, so the same account) keeps the block.
  const context = ann.page.context();
  await ann.page.close();
  ann = await player('Ann', context);
  await waitForRemote(ann.page, ben.id, 30000);
  await say(ben, 'still hidden');
  await cal.page.waitForFunction(() => $('chatlog').textContent.includes('still hidden'));
  await ann.page.waitForTimeout(500);
  seen = await shownOf(ann, ben.id);
  assert.deepEqual([seen.drawn, seen.chat.includes('still hidden')], [false, false], 'blocked after the reload');

  await ann.page.evaluate(() => togglePanel('playersPanel'));
  await ann.page.click('[data-unblock="0"]');
  await ann.page.waitForFunction((i) => !!(remote[i] && remote[i].group), ben.id, { timeout: 10000 });
  await say(ben, 'back again');
  await ann.page.waitForFunction(() => $('chatlog').textContent.includes('back again'));
});

test('a report reaches the operator with the reported player\'s last lines, and a ban closes them out', async (t) => {
  const ann = await player('Ann');
  const dan = await player('Dan');
  t.after(async () => { for (const p of [ann, dan]) await p.close().catch(() => {}); });
  await meet([ann, dan]);
  await say(dan, 'first rude line');
  await say(dan, 'second rude line');
  await ann.page.waitForFunction(() => $('chatlog').textContent.includes('second rude line'));

  await ann.page.evaluate(() => togglePanel('playersPanel'));
  await ann.page.click(`[data-report="${dan.id}"]`);
  await ann.page.selectOption('#reportReason', 'harassment');
  await ann.page.fill('#reportText', 'he keeps at it');
  await ann.page.click('#reportSend');
  await waitForToast(ann.page, '🛡️ Thanks — your report about Dan was sent');
  const reports = (await moderate('reports')).stdout;
  assert.match(reports, / reported [0-9a-f-]{36} for harassment\n {2}says: he keeps at it\n {2}> Dan: first rude line\n {2}> Dan: second rude line\n/);
  const danAccount = reports.match(/ reported ([0-9a-f-]{36}) /)[1];

  await moderate('ban', 'account', danAccount, '--for', '1h', '--reason', 'harassment');
  await dan.page.waitForSelector('#bannedScreen', { timeout: 15000 });
  assert.match(await dan.page.textContent('#bannedScreen p'), /^You are banned from this server until \d{4}-\d\d-\d\d \d\d:\d\d UTC\.$/);
  await waitForNoRemote(ann.page, dan.id, 15000);
});
