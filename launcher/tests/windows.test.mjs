// The Windows launcher (kelto-dovi.exe from the windows preset) under Wine, in a prefix
// of its own without a display: the backend it carries keeping a player's progress in
// %LOCALAPPDATA%\Kelto Dovi across a restart (the room page in Chromium), the serving
// table over loopback, the app-window start of
// a stub placed at Chrome's path, the command interpreter's start verb when no browser
// candidate exists (Wine hands the URL on to xdg-open, here a recording stub), the
// port-taken exit, and another backend (--server, --key) or its refusal. A refusal goes to
// standard error when that is redirected, as here, so no message box waits for a click.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../../tests/harness/browser.mjs';
import { startLauncher } from '../../tests/harness/launcher.mjs';
import { ROOT } from '../../tests/harness/paths.mjs';
import { LOG_LINE, OTHER_BACKEND, REFUSAL, REFUSED_ARGUMENTS, ROOM_URL, assertProgressSurvivesRestart,
         assertRoomPagePointsAt, assertServingTable, occupyPort, recordingStub, refused, runToExit,
         waitForFile } from './support.mjs';

const WINDOWS_BIN_DIR = process.env.KELTO_WINDOWS_BIN_DIR ?? path.join(ROOT, 'build-windows/bin');
const EXE = path.join(WINDOWS_BIN_DIR, 'kelto-dovi.exe');
const ARGV_STUB = path.join(WINDOWS_BIN_DIR, 'record-argv.exe');
const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const WINE_START_MS = 60000;
const absent = [EXE, ARGV_STUB].find((file) => !existsSync(file));

describe('Windows launcher under Wine', { skip: absent && `${absent} is missing: build the windows preset` }, () => {
  let prefix;
  let xdgLog;
  let env;
  let browser;

  before(async () => {
    prefix = mkdtempSync(path.join(os.tmpdir(), 'kd-wine-'));
    const stubs = mkdtempSync(path.join(os.tmpdir(), 'kd-wine-stubs-'));
    xdgLog = path.join(stubs, 'xdg-open.log');
    recordingStub(stubs, 'xdg-open', xdgLog);
    env = {
      WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=',
      DISPLAY: undefined, WAYLAND_DISPLAY: undefined, PATH: `${stubs}:${process.env.PATH}`,
    };
    // Creating the prefix is the slow part of the first start; done once for the suite.
    const boot = await runToExit([WINE, 'wineboot', '--init'], { env, timeoutMs: 300000 });
    assert.equal(boot.code, 0, boot.stderr);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await runToExit([WINESERVER, '-k'], { env });
    rmSync(prefix, { recursive: true, force: true });
  });

  test('the backend it carries keeps progress in the local app data folder across a restart', async () => {
    const user = process.env.USER ?? os.userInfo().username;
    const dataFile = path.join(prefix, 'drive_c/users', user, 'AppData/Local/Kelto Dovi/kelto.db');
    await assertProgressSurvivesRestart(browser, {
      start: () => startLauncher({ env, command: [WINE, EXE], timeoutMs: WINE_START_MS }),
      checkData: () => assert.ok(existsSync(dataFile), `${dataFile} holds the progress`),
    });
  });

  test('serves the site and, with no browser candidate, opens the room URL with cmd /c start', async () => {
    rmSync(xdgLog, { force: true });
    const launcher = await startLauncher({ env, command: [WINE, EXE], timeoutMs: WINE_START_MS });
    try {
      await assertServingTable();
      assert.equal(await waitForFile(xdgLog, { timeoutMs: 30000 }), `${ROOM_URL}\n`);
      assert.match(launcher.stderr(), LOG_LINE);
    } finally {
      await launcher.stop();
    }
  });

  test('starts Chrome at the first candidate path with exactly --app=<room URL> and --new-window', async () => {
    const chromeDir = path.join(prefix, 'drive_c/Program Files/Google/Chrome/Application');
    mkdirSync(chromeDir, { recursive: true });
    copyFileSync(ARGV_STUB, path.join(chromeDir, 'chrome.exe'));
    rmSync(xdgLog, { force: true });
    const launcher = await startLauncher({ env, command: [WINE, EXE], timeoutMs: WINE_START_MS });
    try {
      const argv = await waitForFile(path.join(chromeDir, 'argv.txt'), { lines: 2, timeoutMs: 30000 });
      assert.deepEqual(argv.split('\n'), [`--app=${ROOM_URL}`, '--new-window', '']);
      assert.equal(existsSync(xdgLog), false, 'the default handler is not used as well');
    } finally {
      await launcher.stop();
      rmSync(path.join(prefix, 'drive_c/Program Files/Google'), { recursive: true, force: true });
    }
  });

  test('--server and --key point the served room page at another backend', async () => {
    const launcher = await startLauncher({
      env, command: [WINE, EXE, '--server', OTHER_BACKEND.server, '--key', OTHER_BACKEND.key],
      timeoutMs: WINE_START_MS,
    });
    try {
      await assertRoomPagePointsAt(OTHER_BACKEND);
      assert.ok(await refused(54321), 'no backend is started');
    } finally {
      await launcher.stop();
    }
  });

  test('refuses a bad address with a message and a non-zero exit, serving nothing', async () => {
    for (const args of REFUSED_ARGUMENTS.slice(0, 2)) {
      const { code, stderr } = await runToExit([WINE, EXE, ...args], { env, timeoutMs: WINE_START_MS });
      assert.equal(code, 2, args.join(' '));
      assert.match(stderr, REFUSAL);
      assert.doesNotMatch(stderr, /serving at/);
    }
  });

  test('with port 8000 taken, exits with status 0 after about 3 s', async () => {
    const holder = await occupyPort();
    try {
      const { code, seconds, stderr } = await runToExit([WINE, EXE], { env, timeoutMs: WINE_START_MS });
      assert.equal(code, 0);
      assert.match(stderr, LOG_LINE);
      assert.ok(seconds > 2.5 && seconds < 20, `exited after ${seconds} s`);
    } finally {
      await holder.close();
    }
  });
});
