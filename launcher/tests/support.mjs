// Shared pieces of the launcher suites: raw HTTP requests (no URL normalisation, so
// traversal attempts reach the server as written), recording stubs, the serving table
// over the real site/ files, running a launcher to its exit, and the progress a launcher's
// backend keeps across a restart.
import { readFileSync, writeFileSync, existsSync, chmodSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import assert from 'node:assert/strict';
import { newContext } from '../../tests/harness/browser.mjs';
import { builtSiteFile, siteFileNames } from '../../tests/harness/paths.mjs';
import { joinOnline, openPage, SMALL, unexpected } from '../../tests/harness/room_page.mjs';
import { spawnTracked } from '../../tests/harness/processes.mjs';

export const ROOM_URL = 'http://localhost:8000/radidezez-prototype.html';
const ROOM_PAGE = 'radidezez-prototype.html';
// Another backend for --server/--key, and arguments the launcher must refuse.
export const OTHER_BACKEND = { server: 'https://kelto.example:8443', key: `sb_publishable_${'k'.repeat(31)}` };
export const REFUSED_ARGUMENTS = [
  ['--server', 'http://kelto.example:54321'], ['--server', 'ftp://kelto.example'],
  ['--server', "https://kelto.example/'+alert(1)+'"], ['--server', OTHER_BACKEND.server, '--key', 'sb_secret_x'],
  ['--port', '9000'],
];
export const REFUSAL = /^kelto-dovi: (refusing|unknown argument)/;
export const LOG_LINE = /^(\d{4})\/(\d{2})\/(\d{2}) (\d{2}):(\d{2}):(\d{2}) Kelto Dovi serving at http:\/\/localhost:8000\/radidezez-prototype\.html\n$/;
const NOT_FOUND = '404 page not found\n';

export function rawRequest(target, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: 8000, path: target, method, headers }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                         body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

// A shell script that appends each argument on its own line to `log` and exits.
export function recordingStub(dir, name, log) {
  const file = path.join(dir, name);
  writeFileSync(file, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${log}'; done\n`);
  chmodSync(file, 0o755);
  return file;
}

// The file's text once it holds `lines` whole lines: a stub writes its arguments one by one,
// so the file appears before it is complete. Past the deadline an incomplete file is returned
// as it is, for the caller's assertion to show.
export async function waitForFile(file, { lines = 1, timeoutMs = 10000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const text = existsSync(file) ? readFileSync(file, 'utf8') : null;
    if (text !== null && (text.match(/\n/g)?.length ?? 0) >= lines) return text;
    if (Date.now() > deadline) {
      if (text === null) throw new Error(`${file} never appeared`);
      return text;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Something else holding 127.0.0.1:8000 for the port-taken path.
export async function occupyPort(port = 8000) {
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return { close: () => new Promise((r) => server.close(r)) };
}

export function runToExit(command, { env = {}, timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawnTracked(command[0], command.slice(1), { env: { ...process.env, BROWSER: 'true', ...env },
                                                       stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('launcher did not exit')); }, timeoutMs);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, seconds: (performance.now() - started) / 1000, stderr });
    });
  });
}

function expectedType(name) {
  if (name.endsWith('.html')) return 'text/html; charset=utf-8';
  if (name.endsWith('.glb')) return 'model/gltf-binary';
  return undefined;
}

function assertNoValidators(response, what) {
  for (const name of ['last-modified', 'etag', 'cache-control', 'expires']) {
    assert.equal(response.headers[name], undefined, `${what}: ${name}`);
  }
}

async function assertNotFound(target) {
  const response = await rawRequest(target);
  assert.equal(response.status, 404, target);
  assert.equal(response.body.toString(), NOT_FOUND, target);
  assert.equal(response.headers['content-type'], 'text/plain; charset=utf-8', target);
}

// The serving table against the launcher on :8000, with the files of site/ as built in.
// The room page gets a fresh token for the launcher's own routes on every run: 32 hex digits.
const TOKEN = /const LAUNCHER_TOKEN = '([^']*)';/;

// The built file `name` as the launcher serves it: the room page with the served token in it.
function builtAsServed(name, served) {
  const bytes = readFileSync(builtSiteFile(name));
  if (name !== ROOM_PAGE) return bytes;
  const token = served.toString('utf8').match(TOKEN)?.[1];
  assert.match(token ?? '', /^[0-9a-f]{32}$/, 'the room page carries this run\'s token');
  return Buffer.from(bytes.toString('utf8').replace(TOKEN, `const LAUNCHER_TOKEN = '${token}';`));
}

export async function assertServingTable() {
  const names = siteFileNames();
  for (const name of names) {
    const response = await rawRequest(`/${name}`);
    const bytes = builtAsServed(name, response.body);
    const target = name === 'index.html' ? '/' : `/${name}`;
    const served = name === 'index.html' ? await rawRequest('/') : response;
    assert.equal(served.status, 200, target);
    assert.ok(served.body.equals(bytes), `${target} serves the bytes of site/${name} as built`);
    assert.equal(served.headers['content-type'], expectedType(name) ?? served.headers['content-type'], target);
    assert.equal(served.headers['accept-ranges'], 'bytes', target);
    assertNoValidators(served, target);
    if (name !== 'index.html') {
      const slashed = await rawRequest(`/${name}/?v=1`);
      assert.equal(slashed.status, 301, `/${name}/`);
      assert.equal(slashed.headers.location, `../${name}?v=1`);
    }
  }

  const index = await rawRequest('/index.html');
  assert.equal(index.status, 301);
  assert.equal(index.headers.location, './');

  for (const target of ['/download', '/Index.html', '/RADIDEZEZ-PROTOTYPE.HTML', '/../../../etc/passwd',
                        '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc%2fpasswd', '//etc/passwd',
                        '/..%5c..%5cwindows%5cwin.ini', '/index.html%00', '/../launcher/main.cpp']) {
    await assertNotFound(target);
  }

  const head = await rawRequest('/', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(Number(head.headers['content-length']), readFileSync(builtSiteFile('index.html')).length);
  assert.equal(head.body.length, 0);

  const largest = names.map((name) => ({ name, bytes: readFileSync(builtSiteFile(name)) }))
    .sort((a, b) => b.bytes.length - a.bytes.length)[0];
  const part = await rawRequest(`/${largest.name}`, { headers: { Range: 'bytes=10-19' } });
  assert.equal(part.status, 206);
  assert.equal(part.headers['content-range'], `bytes 10-19/${largest.bytes.length}`);
  assert.ok(part.body.equals(largest.bytes.subarray(10, 20)));
  const parts = await rawRequest(`/${largest.name}`, { headers: { Range: 'bytes=0-1,-2' } });
  assert.equal(parts.status, 206);
  assert.match(parts.headers['content-type'], /^multipart\/byteranges; boundary=\w+$/);
  const beyond = await rawRequest(`/${largest.name}`, { headers: { Range: `bytes=${largest.bytes.length}-` } });
  assert.equal(beyond.status, 416);
  assert.equal(beyond.headers['content-range'], `bytes */${largest.bytes.length}`);
}

// The launcher on :8000 serves the room page of site/ with its two backend constants set to
// `server` and `key`, its token filled in, and every other byte as built.
export async function assertRoomPagePointsAt({ server, key }) {
  const response = await rawRequest(`/${ROOM_PAGE}`);
  const expected = builtAsServed(ROOM_PAGE, response.body).toString('utf8')
    .replace(/const SB_URL = '[^']*';/, `const SB_URL = '${server}';`)
    .replace(/const SB_KEY = '[^']*';/, `const SB_KEY = '${key}';`);
  assert.equal(response.status, 200);
  assert.equal(Number(response.headers['content-length']), Buffer.byteLength(expected));
  assert.ok(response.body.toString('utf8') === expected,
            'the room page differs from the page as built in more than SB_URL, SB_KEY and LAUNCHER_TOKEN');
}

// True once nothing accepts connections on the port.
export const refused = (port) => new Promise((resolve) => {
  const socket = net.connect(port, '127.0.0.1');
  socket.once('connect', () => { socket.destroy(); resolve(false); });
  socket.once('error', () => resolve(true));
});

export const accountReady = (page) => page.waitForFunction(() => state.account === true, null, { timeout: 30000 });
// What the backend holds for the page's account.
const stored = (page) => page.evaluate(async () => {
  const profile = await sb.from('profiles').select('coins').eq('id', state.uid).single();
  const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', state.uid);
  return { coins: profile.data.coins, inventory: inv.data };
});

// Through the room page in `browser`: sign up, earn, buy and wear an item, stop the launcher
// and start it again; the same account comes back with its coins and item. `start()` starts
// the launcher under test over the same data each time; `checkData()` looks at its data files
// while the first one runs.
export async function assertProgressSurvivesRestart(browser, { start, checkData }) {
  let launcher = await start();
  const context = await newContext(browser, { viewport: SMALL });
  try {
    const { page, errors } = await openPage(browser, { context });
    await joinOnline(page, { name: 'Keeper' });
    await accountReady(page);
    const uid = await page.evaluate(() => state.uid);
    await page.evaluate(() => buy(catalogItem('hat_top')));
    // The page earns a coin a second on the server; wait for one to land there.
    let before;
    for (;;) {
      before = await stored(page);
      if (before.coins > 380 && before.inventory.some((i) => i.equipped)) break;
      await page.waitForTimeout(250);
    }
    assert.deepEqual(before.inventory, [{ item_id: 'hat_top', equipped: true }]);
    assert.deepEqual(unexpected(errors), []);
    checkData();

    await launcher.stop();
    assert.ok(await refused(54321), 'the backend went with the launcher');
    launcher = await start();

    await page.reload();
    await page.waitForFunction(() => document.getElementById('username').value === 'Keeper');
    await joinOnline(page, { name: 'Keeper' });
    await accountReady(page);
    const back = await page.evaluate(() => ({
      uid: state.uid, loaded: state.coins, owned: !!state.owned.hat_top, hat: state.equipped.hat,
    }));
    assert.equal(back.uid, uid, 'the same account');
    assert.ok(back.loaded >= before.coins, `coins loaded ${back.loaded}, stored before closing ${before.coins}`);
    assert.deepEqual([back.owned, back.hat], [true, 'hat_top']);
  } finally {
    await context.close();
    await launcher.stop();
  }
}
