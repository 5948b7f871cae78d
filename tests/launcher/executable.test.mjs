// The native launcher as a whole: the log line, the built-in site, the opener's process
// on Linux (through $BROWSER, a browser on PATH, or xdg-open; all stubs) and the
// port-taken path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startLauncher } from '../harness/launcher.mjs';
import { BIN_DIR } from '../harness/paths.mjs';
import { LOG_LINE, ROOM_URL, assertServingTable, occupyPort, recordingStub, runToExit,
         waitForFile } from './support.mjs';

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
