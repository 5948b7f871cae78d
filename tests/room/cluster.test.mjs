// The room page on a cluster: three real kelto-backend nodes sharing one PostgreSQL database
// and one Redis, real nginx in front, the real launcher pointed at nginx. Two pages whose room
// sockets land on different nodes meet in one room: each sees the other and hears its chat.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { BIN_DIR } from '../harness/paths.mjs';
import { launchBrowser, screenshot } from '../harness/browser.mjs';
import { startBackend } from '../harness/backend.mjs';
import { startLauncher } from '../harness/launcher.mjs';
import { startNginx } from '../harness/nginx.mjs';
import { sharedPostgres } from '../harness/postgres.mjs';
import { startRedis } from '../harness/redis.mjs';
import { openPage, joinOnline, myId, settled, waitForRemote, unexpected } from '../harness/room_page.mjs';

// Connections open to each node, from the kernel's table (local port, state 01 = established).
// nginx keeps no idle connections to the nodes, so once the pages' requests are answered the
// only ones left are their room sockets.
function openConnections() {
  const established = fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/)).filter((f) => f[3] === '01').map((f) => parseInt(f[1].split(':')[1], 16));
  return nodes.map((n) => established.filter((port) => port === n.port).length);
}

let browser, redis, nginx, launcher;
const nodes = [];
before(async () => {
  const pg = await sharedPostgres();
  redis = await startRedis();
  const database = await pg.createDatabase();
  const env = { KELTO_TOKEN_SECRET: crypto.randomBytes(32).toString('base64url') };
  for (let i = 0; i < 3; i++) nodes.push(await startBackend({ database, env, args: ['--redis', redis.url] }));
  nginx = await startNginx({ nodePorts: nodes.map((n) => n.port) });
  launcher = await startLauncher({ command: [path.join(BIN_DIR, 'kelto-dovi'), '--server', nginx.url] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await launcher?.stop();
  await nginx?.dispose();
  for (const n of nodes) await n.dispose();
  await redis?.dispose();
});

test('two pages on different nodes meet in one room through nginx', async (t) => {
  const pages = [];
  t.after(async () => { for (const p of pages) await p.context.close().catch(() => {}); });
  for (const name of ['Ann', 'Ben']) {
    const p = await openPage(browser);
    pages.push(p);
    await joinOnline(p.page, { name });
    p.id = await myId(p.page);
  }
  const [ann, ben] = pages;
  const open = await settled(openConnections, (o) => [...o].sort().join() === '0,1,1');
  assert.deepEqual([...open].sort(), [0, 1, 1], `the two room sockets are on two different nodes (open per node: ${open})`);

  await waitForRemote(ann.page, ben.id);
  await waitForRemote(ben.page, ann.id);
  assert.equal(await ann.page.evaluate((id) => remote[id].data.name, ben.id), 'Ben');
  await ben.page.evaluate(() => sendChat('hello from another node'));
  await ann.page.waitForFunction(() => $('chatlog').textContent.includes('Ben hello from another node'));
  await screenshot(ann.page, 'room-cluster-two-nodes');
  for (const p of pages) assert.deepEqual(unexpected(p.errors), []);
});
