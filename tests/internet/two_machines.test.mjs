// Two players on two machines, on one host: the backend serves HTTPS and WSS on 127.0.0.2 under
// a test host name with a certificate from a test CA; Chromium maps the name to that address
// and trusts the CA by its key; the real launcher is started with --server for that name.
// Two browser contexts (two accounts) meet in one room and chat; a purchase survives a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { BIN_DIR } from '../harness/paths.mjs';
import { launchBrowser, newContext, screenshot } from '../harness/browser.mjs';
import { startBackend } from '../harness/backend.mjs';
import { startLauncher } from '../harness/launcher.mjs';
import { makeTestCa } from '../harness/tls.mjs';
import { openPage, joinOnline, myId, waitForRemote, unexpected, SMALL } from '../harness/room_page.mjs';

const HOST = 'play.kelto.test';
const SERVER_ADDRESS = '127.0.0.2';

let ca, backend, launcher, browser;
before(async () => {
  ca = makeTestCa();
  const cert = ca.issue({ hostName: HOST });
  backend = await startBackend({ args: ['--listen', SERVER_ADDRESS, '--tls-cert', cert.chain, '--tls-key', cert.key] });
  launcher = await startLauncher({
    command: [path.join(BIN_DIR, 'kelto-dovi'), '--server', `https://${HOST}:${backend.port}`],
  });
  browser = await launchBrowser({
    args: [`--host-resolver-rules=MAP ${HOST} ${SERVER_ADDRESS}`, `--ignore-certificate-errors-spki-list=${ca.spki}`],
  });
});
after(async () => {
  await browser?.close();
  await launcher?.stop();
  await backend?.dispose();
  ca?.dispose();
});

async function player(name) {
  const context = await newContext(browser, { viewport: SMALL, allowHosts: [HOST] });
  const p = await openPage(browser, { context });
  await joinOnline(p.page, { name });
  p.id = await myId(p.page);
  return p;
}

test('two players meet over HTTPS and WSS, chat, and a purchase outlives a reload', async (t) => {
  const ann = await player('Ann');
  const ben = await player('Ben');
  t.after(async () => { for (const p of [ann, ben]) await p.context.close().catch(() => {}); });
  assert.equal(await ann.page.evaluate(() => state.account), true, 'signed in to the server, not playing alone');

  await waitForRemote(ann.page, ben.id);
  await waitForRemote(ben.page, ann.id);
  assert.equal(await ann.page.evaluate((id) => remote[id].data.name, ben.id), 'Ben');
  await ben.page.evaluate(() => sendChat('hello across machines'));
  await ann.page.waitForFunction(() => $('chatlog').textContent.includes('Ben hello across machines'));
  await screenshot(ann.page, 'internet-two-machines');

  const account = await ann.page.evaluate(() => state.uid);
  await ann.page.evaluate(() => buy(catalogItem('cape_red')));
  assert.equal(await ann.page.evaluate(() => !!state.owned.cape_red), true);
  await ann.page.reload();
  await joinOnline(ann.page, { name: 'Ann' });
  assert.equal(await ann.page.evaluate(() => state.uid), account, 'the same account after the reload');
  assert.equal(await ann.page.evaluate(() => !!state.owned.cape_red), true, 'the server kept the purchase');
  for (const p of [ann, ben]) assert.deepEqual(unexpected(p.errors), []);
});
