// Playing with friends on the local network, between two computers: this namespace (A) and a
// neighbour namespace (B) joined by a veth pair, each with its own launcher and Chromium. A
// shares its room; B lists it, joins it with an account kept on A, and plays with A; when A
// stops sharing, B is told and plays on by itself. Announcements forged on the network list one
// room per address at most and leave B's page and launcher answering; look-alikes from many
// addresses of one device at 10 Hz never push A's room out of B's list; no page of another origin can turn
// sharing on; started with --lan, a launcher shares from the start; a device next door spending
// sign-ups and descriptors leaves the host playing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import dgram from 'node:dgram';
import http from 'node:http';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { launchBrowser, newContext, screenshot } from '../../tests/harness/browser.mjs';
import { startLauncher } from '../../tests/harness/launcher.mjs';
import { HOST_ADDRESS, NEIGHBOUR_ADDRESS, NEIGHBOUR_NAME, startNeighbour } from '../../tests/harness/neighbour.mjs';
import { BIN_DIR } from '../../tests/harness/paths.mjs';
import { spawnTracked, stopChild } from '../../tests/harness/processes.mjs';
import { SMALL, joinOnline, myId, openPage, unexpected, waitForNoRemote, waitForRemote, waitForToast }
  from '../../tests/harness/room_page.mjs';
import { rawRequest } from './support.mjs';

const LAUNCHER = path.join(BIN_DIR, 'kelto-dovi');
const FLOOD = path.join(import.meta.dirname, 'neighbour_flood.mjs');
const GROUP_PORT = 54320;
const HOST_URL = `http://${HOST_ADDRESS}:54322`;
// How a launcher names its computer in its announcements.
const HOST_NAME = os.hostname().slice(0, 40).replace(/[^A-Za-z0-9._-]/g, '-');

let neighbour;
let launcherA;
let launcherB;
let browserA;
let browserB;

before(async () => {
  neighbour = await startNeighbour();
  launcherA = await startLauncher();
  launcherB = await startLauncher({ command: neighbour.command([LAUNCHER]), reachable: neighbour.reachable });
  browserA = await launchBrowser();
  browserB = await launchBrowser({ executablePath: neighbour.chromium });
});

after(async () => {
  await browserA?.close();
  await browserB?.close();
  await launcherA?.stop();
  await launcherB?.stop();
  await neighbour?.stop();
});

// The rooms the page's launcher hears on the network, asked as the page asks.
const launcherRooms = (page) => page.evaluate(async () => {
  const res = await fetch('/_kd/lan/rooms', { method: 'POST', headers: { 'X-Kelto-Token': LAUNCHER_TOKEN } });
  return (await res.json()).rooms;
});
const listedHosts = (page) => page.$$eval('#lanRooms .lanroom', (els) => els.map((e) => e.textContent));
const sharing = (page, on) => page.waitForFunction((v) => lanState.sharing === v, on);
const refused = (host, port) => new Promise((resolve) => {
  const socket = net.connect(port, host);
  socket.once('connect', () => { socket.destroy(); resolve(false); });
  socket.once('error', () => resolve(true));
});

// An HTTP connection from another computer, kept alive after its first answer; `closed`
// resolves with 'closed' when the server closes it.
function keptConnection(host, port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, host, () => socket.write(`GET /rest/v1/ HTTP/1.1\r\nHost: ${host}\r\n\r\n`));
    socket.once('error', reject);
    socket.once('data', () => resolve({ closed: new Promise((r) => socket.once('close', () => r('closed'))) }));
  });
}

// A room announcement as a launcher sends it, from any sender.
const lookAlike = (host, port, extra = '') => `kelto-dovi room 1\nversion 0.1.0\nhost ${host}\nplayers 7\n` +
  `port ${port}\nroom lobby-1\ninstance ${port.toString(16).padStart(16, '0')}\n${extra}`;

// One device on A's side of the network with `count` more addresses, announcing a look-alike of
// A's room from each of them ten times a second once started.
async function startFlooder(count) {
  const addresses = Array.from({ length: count }, (_, i) => `169.254.80.${i + 1}`);
  for (const a of addresses) spawnSync('ip', ['addr', 'add', `${a}/16`, 'dev', 'kd-rtc0'], { stdio: 'ignore' });
  const sockets = await Promise.all(addresses.map((a) => new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.bind(0, a, () => resolve(socket));
  })));
  let timer = null;
  return {
    start() {
      timer = setInterval(() => sockets.forEach((socket, i) =>
        socket.send(Buffer.from(lookAlike(HOST_NAME, 54322 + i + 1)), GROUP_PORT, NEIGHBOUR_ADDRESS)), 100);
    },
    async stop() {
      clearInterval(timer);
      for (const socket of sockets) socket.close();
      for (const a of addresses) spawnSync('ip', ['addr', 'del', `${a}/16`, 'dev', 'kd-rtc0'], { stdio: 'ignore' });
    },
  };
}

// Opens the room page on B, whose browser may reach A's address besides its own launcher.
async function openOnB() {
  const context = await newContext(browserB, { viewport: SMALL, allowHosts: [HOST_ADDRESS] });
  return openPage(browserB, { context });
}

test('a shared room is listed next door, joined with an account kept on its host, and left when sharing stops', async () => {
  const alice = await openPage(browserA);
  const bob = await openOnB();
  try {
    await joinOnline(alice.page, { name: 'Alice' });
    await bob.page.waitForSelector('#lanRooms:not([hidden])');
    assert.deepEqual(await listedHosts(bob.page), [], 'nothing is shared yet');

    await alice.page.evaluate(() => togglePanel('playersPanel'));
    await alice.page.click('#lanShareBtn');
    await sharing(alice.page, true);
    const sharedAt = Date.now();
    await bob.page.waitForFunction((host) => [...document.querySelectorAll('#lanRooms .lanroom')]
      .some((e) => e.textContent.includes(host)), HOST_NAME, { timeout: 3000 });
    assert.ok(Date.now() - sharedAt <= 3000);
    await waitForToast(alice.page, 'Your room is open to your network');
    await screenshot(alice.page, 'launcher-lan-players-panel');
    assert.match((await listedHosts(bob.page))[0], /1 player\b/);
    await bob.page.$eval('#lanRooms', (e) => e.scrollIntoView());
    await screenshot(bob.page, 'launcher-lan-rooms');

    await bob.page.fill('#username', 'Bob');
    await bob.page.click('#lanRooms .lanroom');
    await bob.page.waitForFunction(() => state.account === true && netReady === true, null, { timeout: 60000 });
    assert.equal(await bob.page.evaluate(() => backendUrl), HOST_URL);
    const room = await alice.page.evaluate(() => ROOM);
    assert.equal(await bob.page.evaluate(() => ROOM), room, 'Bob went into the room Alice is in');
    const keys = await bob.page.evaluate(() => Object.keys(localStorage));
    assert.ok(keys.includes(`kd-host-${HOST_URL}`), `the account for A is stored apart: ${keys}`);
    const [aliceId, bobId] = [await myId(alice.page), await myId(bob.page)];
    await waitForRemote(alice.page, bobId);
    await waitForRemote(bob.page, aliceId);
    await bob.page.evaluate(() => sendChat('hello from next door'));
    await alice.page.waitForFunction(() => $('chatlog').textContent.includes('Bob hello from next door'));
    await alice.page.evaluate(() => sendChat('welcome in'));
    await bob.page.waitForFunction(() => $('chatlog').textContent.includes('Alice welcome in'));

    const kept = await keptConnection(HOST_ADDRESS, 54322);
    await alice.page.click('#lanShareBtn');
    await sharing(alice.page, false);
    // Closed with the listener, not by the 30 s idle limit.
    assert.equal(await Promise.race([kept.closed, new Promise((r) => setTimeout(r, 15000, 'still open'))]), 'closed');
    await waitForToast(bob.page, 'stopped sharing their room', 30000);
    assert.deepEqual(await bob.page.evaluate(() => ({
      account: state.account, host: lanHost, others: Object.keys(remote).length, name: state.me.name,
      room: $('roomname').textContent,
    })), { account: false, host: null, others: 0, name: 'Bob',
           room: `${await alice.page.evaluate(() => worldName(ROOM))} · on your own` });
    await waitForNoRemote(alice.page, bobId, 30000);
    assert.ok(await refused(HOST_ADDRESS, 54322), 'the network listener is closed');
    // Bob plays on: his own frame loop still moves him.
    const start = await bob.page.evaluate(() => state.me.pos.z);
    await bob.page.keyboard.down('KeyW');
    await bob.page.waitForFunction((z) => Math.abs(state.me.pos.z - z) > 0.5, start);
    await bob.page.keyboard.up('KeyW');
    assert.deepEqual(unexpected(alice.errors), []);
    assert.deepEqual(unexpected(bob.errors, ['WebSocket', 'ERR_CONNECTION_REFUSED']), []);
  } finally {
    await alice.close();
    await bob.close();
  }
});

test('the host removes a guest, who is told so, closed out, and cannot come back into that room', async () => {
  const alice = await openPage(browserA);
  let bob = await openOnB();
  const joinShared = async (page) => {
    await page.waitForFunction((host) => [...document.querySelectorAll('#lanRooms .lanroom')]
      .some((e) => e.textContent.includes(host)), HOST_NAME, { timeout: 10000 });
    await page.fill('#username', 'Bob');
    await page.click('#lanRooms .lanroom');
  };
  try {
    await joinOnline(alice.page, { name: 'Alice' });
    await alice.page.evaluate(() => togglePanel('playersPanel'));
    await alice.page.click('#lanShareBtn');
    await sharing(alice.page, true);
    await joinShared(bob.page);
    await bob.page.waitForFunction(() => state.account === true && netReady === true, null, { timeout: 60000 });
    const bobId = await myId(bob.page);
    await waitForRemote(alice.page, bobId);
    assert.equal(await alice.page.$(`[data-remove="${await myId(alice.page)}"]`), null, 'the host has no Remove of itself');

    await alice.page.evaluate(() => renderPlayers());
    await alice.page.click(`[data-remove="${bobId}"]`);
    await waitForToast(alice.page, '🚪 Bob was removed and cannot rejoin your room');
    await bob.page.waitForSelector('#bannedScreen', { timeout: 15000 });
    assert.equal(await bob.page.textContent('#bannedScreen p'), 'You are banned from this server for good.');
    await waitForNoRemote(alice.page, bobId, 15000);

    // A fresh page next door, with the stored account for A or without it, is refused too.
    const context = bob.page.context();
    await bob.page.close();
    bob = await openPage(browserB, { context });
    await joinShared(bob.page);
    await bob.page.waitForSelector('#bannedScreen', { timeout: 30000 });
    await context.clearCookies();
    await bob.page.evaluate(() => localStorage.clear());
    await bob.close();
    bob = await openOnB();
    await joinShared(bob.page);
    await bob.page.waitForSelector('#bannedScreen', { timeout: 30000 });
  } finally {
    await alice.page.evaluate(() => setSharing(false)).catch(() => {});
    await alice.close();
    await bob.close();
  }
});

test('forged and malformed announcements from one address list one room at most, and the page and launcher answer', async () => {
  const bob = await openOnB();
  // A's room, shared in the test before, stays listed until 3 s after its last announcement.
  for (const deadline = Date.now() + 30000; (await launcherRooms(bob.page)).length > 0;) {
    assert.ok(Date.now() < deadline, 'the room shared before is forgotten');
    await bob.page.waitForTimeout(250);
  }
  const socket = dgram.createSocket('udp4');
  await new Promise((r) => socket.bind(0, HOST_ADDRESS, r));
  const send = (text) => socket.send(Buffer.from(text), GROUP_PORT, NEIGHBOUR_ADDRESS);
  let sent = 0;
  // 1,000 a second for two seconds: a third well formed (each a new room), the rest hostile.
  const flood = setInterval(() => {
    for (let i = 0; i < 10; i++, sent++) {
      const port = 1 + (sent % 60000);
      [() => send(lookAlike(`forged-${sent}`, port)),
       () => send(lookAlike('<img src=x onerror=alert(1)>', port)),
       () => send(lookAlike(`long-${sent}`, port, 'x'.repeat(2000))),
      ][sent % 3]();
    }
  }, 10);
  try {
    const deadline = Date.now() + 2000;
    while (Date.now() < deadline) {
      // The launcher answers its page, and the page draws frames, while the flood goes on.
      const answer = await launcherRooms(bob.page);
      await bob.page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      assert.ok(answer.length <= 1, `the launcher lists ${answer.length} rooms from one address`);
      assert.deepEqual(answer.filter((r) => !r.host.startsWith('forged-')), [], 'only well-formed rooms are listed');
    }
    clearInterval(flood);
    assert.ok(sent >= 1000, `sent ${sent}`);
    const shown = await listedHosts(bob.page);
    assert.ok(shown.length <= 1 && shown.every((h) => h.startsWith('forged-')), shown.join('|'));
    // Silent rooms are forgotten.
    await bob.page.waitForFunction(() => lanState.rooms.length === 0, null, { timeout: 30000 });
    assert.deepEqual(unexpected(bob.errors), []);
  } finally {
    clearInterval(flood);
    socket.close();
    await bob.close();
  }
});

test('look-alike rooms from many addresses of one device at 10 Hz leave the real host listed', async () => {
  const alice = await openPage(browserA);
  const bob = await openOnB();
  const flooder = await startFlooder(40);
  try {
    await joinOnline(alice.page, { name: 'Alice' });
    await alice.page.evaluate(() => setSharing(true));
    await sharing(alice.page, true);
    await bob.page.waitForFunction((url) => lanState.rooms.some((r) => r.url === url), HOST_URL, { timeout: 30000 });
    flooder.start();
    // The flood's rooms have taken every place the host left before the polls start.
    await bob.page.waitForFunction(() => lanState.rooms.length === 8, null, { timeout: 30000 });
    let listed = 0;
    for (let poll = 0; poll < 20; poll++) {
      if ((await launcherRooms(bob.page)).some((r) => r.url === HOST_URL)) listed++;
      await bob.page.waitForTimeout(250);
    }
    assert.equal(listed, 20, 'the real host in every poll');
    assert.ok(await bob.page.evaluate((url) => lanState.rooms.some((r) => r.url === url), HOST_URL),
              'the page shows the real host among the look-alikes');
    assert.deepEqual(unexpected(bob.errors), []);
  } finally {
    await flooder.stop();
    await alice.page.evaluate(() => setSharing(false));
    await alice.close();
    await bob.close();
  }
});

test('a page of another origin cannot turn sharing on', async () => {
  const token = (await rawRequest('/radidezez-prototype.html')).body.toString().match(/LAUNCHER_TOKEN = '([0-9a-f]+)'/)[1];
  const other = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const context = await newContext(browserA);
  try {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    // Even holding this run's token, as a page that somehow learnt it would.
    const outcomes = await page.evaluate(async (t) => {
      const tries = [
        () => fetch('http://localhost:8000/_kd/lan/share', { method: 'POST', headers: { 'X-Kelto-Token': t } }),
        () => fetch('http://localhost:8000/_kd/lan/share', { method: 'POST', mode: 'no-cors' }),
        () => fetch('http://localhost:8000/_kd/lan/share', { method: 'POST', mode: 'no-cors', body: t }),
      ];
      const out = [];
      for (const attempt of tries) {
        try { const res = await attempt(); out.push(res.type === 'opaque' ? 'opaque' : res.status); }
        catch (e) { out.push('refused'); }
      }
      return out;
    }, token);
    assert.equal(outcomes[0], 'refused', 'the preflight for the token header is refused');
    const state = await rawRequest('/_kd/lan/rooms', {
      method: 'POST', headers: { origin: 'http://localhost:8000', 'x-kelto-token': token },
    });
    assert.equal(JSON.parse(state.body).sharing, false, `after ${outcomes}`);
    assert.ok(await refused(HOST_ADDRESS, 54322));
    // The same request from a program naming another origin is refused too.
    const forged = await rawRequest('/_kd/lan/share', {
      method: 'POST', headers: { origin: 'http://evil.example:8000', 'x-kelto-token': token },
    });
    assert.equal(forged.status, 403);
  } finally {
    await context.close();
    other.close();
  }
});

test('--lan shares the room from the start', async () => {
  await launcherB.stop();
  launcherB = await startLauncher({ command: neighbour.command([LAUNCHER, '--lan']), reachable: neighbour.reachable });
  const alice = await openPage(browserA);
  try {
    await alice.page.waitForFunction((host) => [...document.querySelectorAll('#lanRooms .lanroom')]
      .some((e) => e.textContent.includes(host) && e.textContent.includes('0 players')), NEIGHBOUR_NAME,
    { timeout: 30000 });
    assert.equal(await alice.page.evaluate(() => lanState.rooms[0].url), `http://${NEIGHBOUR_ADDRESS}:54322`);
    assert.deepEqual(unexpected(alice.errors), []);
  } finally {
    await alice.close();
  }
});

// The neighbour's computer as one attacking device: sign-ups from many link-local addresses,
// then 2,000 idle connections, against A's shared backend. A's launcher runs at the usual
// desktop limit of 1,024 descriptors (soft; the hard limit is the namespace's).
test('a device next door spending sign-ups and descriptors leaves the host playing', { timeout: 240000 },
     async () => {
  await launcherA.stop();
  launcherA = await startLauncher({ command: ['sh', '-c', 'ulimit -Sn 1024 && exec "$0"', LAUNCHER] });
  const limits = readFileSync(`/proc/${launcherA.child.pid}/limits`, 'utf8').match(/Max open files\s+(\d+)\s+(\d+)/);
  assert.equal(limits[1], limits[2], 'the launcher raised its soft limit to the hard one');
  const alice = await openPage(browserA);
  const addresses = Array.from({ length: 34 }, (_, i) => `169.254.90.${i + 1}`);
  const flood = (args) => {
    const [command, ...rest] = neighbour.command([process.execPath, FLOOD, ...args]);
    const child = spawnTracked(command, rest, { stdio: ['ignore', 'pipe', 'inherit'] });
    child.lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
    return child;
  };
  const neighbourIp = (args) => {
    const [command, ...rest] = neighbour.command(['ip', ...args]);
    return [command, rest, { stdio: 'ignore' }];
  };
  const lineOf = async (child) => (await child.lines.next()).value;
  let holder = null;
  try {
    await joinOnline(alice.page, { name: 'Alice' });
    await alice.page.evaluate(() => setSharing(true));
    await sharing(alice.page, true);
    for (const a of addresses) spawnSync(...neighbourIp(['addr', 'add', `${a}/16`, 'dev', 'kd-rtc1']));
    const signups = flood(['signups', HOST_URL, '1000', ...addresses]);
    const { accounts } = JSON.parse(await lineOf(signups));
    assert.ok(accounts <= 30, `the device made ${accounts} accounts`);
    // The host's own new page still gets an account from its own budget.
    const fresh = await openPage(browserA);
    try {
      await joinOnline(fresh.page, { name: 'Carol' });
      assert.equal(await fresh.page.evaluate(() => state.account), true);
    } finally {
      await fresh.close();
    }

    holder = flood(['hold', HOST_ADDRESS, '54322', '2000']);
    assert.equal(await lineOf(holder), 'held');
    const { open } = JSON.parse(await lineOf(holder));
    assert.ok(open <= 64, `the host keeps ${open} of the device's connections open`);
    // While the device holds its connections, the host's page loads and plays on 8000 and 54321.
    const later = await openPage(browserA);
    try {
      await joinOnline(later.page, { name: 'Dave' });
      assert.equal(await later.page.evaluate(() => state.account && netReady), true);
    } finally {
      await later.close();
    }
    assert.equal(launcherA.child.exitCode, null, 'the launcher runs on');
    assert.deepEqual(unexpected(alice.errors), []);
  } finally {
    if (holder) await stopChild(holder, 'SIGKILL');
    for (const a of addresses) spawnSync(...neighbourIp(['addr', 'del', `${a}/16`, 'dev', 'kd-rtc1']));
    await alice.page.evaluate(() => setSharing(false)).catch(() => {});
    await alice.close();
  }
});
