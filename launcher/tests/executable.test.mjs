// The native launcher as a whole: the log line, the built-in site, the opener's process
// on Linux (through $BROWSER, a browser on PATH, or xdg-open; all stubs), the port-taken
// path, another backend for the room page (--server, --key) and the refusal of bad ones,
// and serving on through clients that vanish or hold every descriptor it may open (on the site's
// port or on the sharing port).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { startLauncher } from '../../tests/harness/launcher.mjs';
import { BIN_DIR } from '../../tests/harness/paths.mjs';
import { LOG_LINE, OTHER_BACKEND, REFUSAL, REFUSED_ARGUMENTS, ROOM_URL, assertRoomPagePointsAt,
         assertServingTable, occupyPort, rawRequest, recordingStub, runToExit, waitForFile } from './support.mjs';

const LAUNCHER = path.join(BIN_DIR, 'kelto-dovi');
// A zone without tzdata: UTC+05:45, so a line in UTC or with a whole-hour offset is caught.
const ZONE = { TZ: 'XYZ-05:45', offsetMinutes: 5 * 60 + 45 };

function tempDir() { return mkdtempSync(path.join(os.tmpdir(), 'kd-launcher-')); }

test('writes the one log line in local time and serves site/ as built in', async () => {
  const launcher = await startLauncher({ env: { TZ: ZONE.TZ } });
  try {
    await assertServingTable();
    const line = launcher.stderr();
    const fields = line.match(LOG_LINE);
    assert.ok(fields, `log line: ${JSON.stringify(line)}`);
    const [, y, mo, d, h, mi, s] = fields.map(Number);
    const stampedUtc = Date.UTC(y, mo - 1, d, h, mi, s) - ZONE.offsetMinutes * 60000;
    assert.ok(Math.abs(Date.now() - stampedUtc) < 15000, `${line} is the local time of start`);
  } finally {
    await launcher.stop();
  }
});

test('opens the room URL through $BROWSER about 0.7 s after start', async () => {
  const dir = tempDir();
  const log = path.join(dir, 'browser.log');
  const started = Date.now();
  const launcher = await startLauncher({ env: { BROWSER: recordingStub(dir, 'browser', log) } });
  try {
    assert.equal(await waitForFile(log), `${ROOM_URL}\n`);
    const delay = (Date.now() - started) / 1000;
    assert.ok(delay >= 0.6 && delay < 5, `opened after ${delay} s`);
  } finally {
    await launcher.stop();
  }
});

test('opens an app window of a browser on PATH, else hands the URL to xdg-open', async (t) => {
  const appWindow = ['--app=' + ROOM_URL, '--new-window'];
  for (const [program, args] of [
    ['chromium', appWindow], ['google-chrome', appWindow], ['microsoft-edge', appWindow], ['xdg-open', [ROOM_URL]],
  ]) {
    await t.test(program, async () => {
      // PATH holds only this stub, so it is the one program the opener can find.
      const dir = tempDir();
      const log = path.join(dir, 'opened.log');
      recordingStub(dir, program, log);
      const launcher = await startLauncher({ env: { BROWSER: undefined, PATH: dir } });
      try {
        assert.deepEqual((await waitForFile(log, { lines: args.length })).trimEnd().split('\n'), args);
      } finally {
        await launcher.stop();
      }
    });
  }
});

test('with port 8000 taken, still logs its line and exits with status 0 after about 3 s', async () => {
  const holder = await occupyPort();
  try {
    const { code, seconds, stderr } = await runToExit([LAUNCHER]);
    assert.equal(code, 0);
    assert.match(stderr, LOG_LINE);
    assert.ok(seconds > 2.5 && seconds < 8, `exited after ${seconds} s`);
  } finally {
    await holder.close();
  }
});

test('--server and --key point the served room page at another backend', async () => {
  const launcher = await startLauncher({
    command: [LAUNCHER, '--server', OTHER_BACKEND.server, '--key', OTHER_BACKEND.key],
  });
  try {
    await assertRoomPagePointsAt(OTHER_BACKEND);
    assert.match(launcher.stderr(), LOG_LINE);
  } finally {
    await launcher.stop();
  }
});

test('refuses a bad address, key or argument with a message and a non-zero exit, serving nothing', async (t) => {
  for (const args of REFUSED_ARGUMENTS) {
    await t.test(args.join(' '), async () => {
      const dir = tempDir();
      const log = path.join(dir, 'browser.log');
      const { code, stderr } = await runToExit([LAUNCHER, ...args], { env: { BROWSER: recordingStub(dir, 'b', log) } });
      assert.equal(code, 2);
      assert.match(stderr, REFUSAL);
      assert.doesNotMatch(stderr, /serving at/);
      assert.equal(existsSync(log), false, 'no browser was opened');
    });
  }
});

// A connection to the launcher that sends `bytes` (if any) and then holds on.
async function holdConnection(bytes, { port = 8000, localAddress } = {}) {
  const socket = net.connect({ port, host: '127.0.0.1', localAddress });
  socket.on('error', () => {});
  await new Promise((resolve) => socket.once('connect', resolve));
  if (bytes) socket.write(bytes);
  return socket;
}

// A launcher that may open at most `limit` descriptors (soft and hard), and how many it holds.
async function startWithDescriptorLimit(limit, args = []) {
  const launcher = await startLauncher({ command: ['sh', '-c', `ulimit -n ${limit} && exec "$0" "$@"`, LAUNCHER, ...args] });
  return { launcher, openDescriptors: () => readdirSync(`/proc/${launcher.child.pid}/fd`).length };
}

// Lets go of the held connections: the request that waited is answered, by a launcher still running.
async function freeAndExpectServed(launcher, held, pending) {
  for (const socket of held) socket.destroy();
  assert.equal((await pending).status, 200);
  assert.equal(launcher.child.exitCode, null, 'still running');
}

async function waitFor(condition, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`gave up waiting: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('keeps serving after clients vanish in the middle of a large body', async () => {
  const launcher = await startLauncher();
  try {
    for (let round = 0; round < 3; round++) {
      // Twenty pipelined requests for the largest model (more than any socket buffers hold),
      // half-closed, then reset once the bodies flow: the server's next send hits a broken pipe.
      const socket = await holdConnection(
        'GET /radidezez_world.glb HTTP/1.1\r\nHost: localhost:8000\r\n\r\n'.repeat(20));
      socket.end();
      await new Promise((resolve) => socket.once('data', resolve));
      socket.resetAndDestroy();
    }
    assert.equal((await rawRequest('/')).status, 200);
    assert.equal(launcher.child.exitCode, null, 'still running');
  } finally {
    await launcher.stop();
  }
});

test('with every descriptor held by idle and half-sent connections, a browser request still gets through',
     { timeout: 180000 }, async () => {
  const limit = 48;
  const { launcher, openDescriptors } = await startWithDescriptorLimit(limit);
  const held = [];
  try {
    for (let i = 0; i < limit + 16; i++) {
      held.push(await holdConnection(i % 2 ? 'GET / HTTP/1.1\r\nHost: localhost:8000\r\n' : ''));
    }
    await waitFor(() => openDescriptors() >= limit, `the launcher holds ${limit} descriptors`);
    // Served once the launcher has given up on connections that never finish a request.
    assert.equal((await rawRequest('/')).status, 200);

    // And at once when descriptors are freed from the other side.
    for (let i = 0; i < limit + 16; i++) held.push(await holdConnection(''));
    await waitFor(() => openDescriptors() >= limit, `the launcher holds ${limit} descriptors again`);
    await freeAndExpectServed(launcher, held, rawRequest('/'));
  } finally {
    for (const socket of held) socket.destroy();
    await launcher.stop();
  }
});

// The sharing port takes every descriptor before the site's workers have all had a
// connection: the next page request must neither end the launcher nor be lost.
test('with every descriptor held through the sharing port, the site runs on and answers once they are freed',
     { timeout: 120000 }, async () => {
  const limit = 200;
  const { launcher, openDescriptors } = await startWithDescriptorLimit(limit, ['--lan']);
  const held = [];
  try {
    // From ten addresses, each under its cap of connections.
    for (let i = 0; i < limit + 100; i++) {
      held.push(await holdConnection('', { port: 54322, localAddress: `127.0.1.${1 + (i % 10)}` }));
    }
    await waitFor(() => openDescriptors() >= limit - 2, `the launcher holds ${limit} descriptors`);
    const pending = rawRequest('/');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(launcher.child.exitCode, null, 'still running while every descriptor is taken');
    await freeAndExpectServed(launcher, held, pending);
  } finally {
    for (const socket of held) socket.destroy();
    await launcher.stop();
  }
});
