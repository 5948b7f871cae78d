// The suite cleanup.test.mjs runs: its set-up starts a backend, the launcher and Chromium,
// writes their process ids (and its own) to $KD_PIDS_FILE, then fails (KD_END=fail) or waits
// for a signal (KD_END=wait).
import { before, test } from 'node:test';
import { writeFileSync } from 'node:fs';
import { startBackend } from './backend.mjs';
import { launchBrowser } from './browser.mjs';
import { startLauncher } from './launcher.mjs';

before(async () => {
  const backend = await startBackend();
  const launcher = await startLauncher();
  const browser = await launchBrowser();
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  const pids = {
    backend: backend.child.pid,
    launcher: launcher.child.pid,
    chromium: processInfo.find((p) => p.type === 'browser').id,
    suite: process.pid,
  };
  writeFileSync(process.env.KD_PIDS_FILE, JSON.stringify(pids));
  if (process.env.KD_END === 'fail') throw new Error('set-up failed');
  await new Promise(() => {});
});

test('never reached', () => {});
