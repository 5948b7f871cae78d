// Starts the real launcher (build/bin/kelto-dovi) for a test. It always serves on the fixed
// port 8000, so suites using it take ctest's port8000 lock. $BROWSER points at a stub so no
// real browser window is ever opened. The backend it carries keeps its data under
// $XDG_DATA_HOME: a fresh folder per start unless the test names one.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BIN_DIR } from './paths.mjs';
import { spawnTracked, stopChild } from './processes.mjs';

export const SITE_URL = 'http://localhost:8000';

async function waitForHttp(url, child, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`launcher exited with ${child.exitCode}`);
    try {
      await fetch(url, { signal: AbortSignal.timeout(Math.max(1, deadline - Date.now())) });
      return;
    } catch { await new Promise((r) => setTimeout(r, 50)); }
  }
  throw new Error(`nothing answered at ${url}`);
}

export const tempDataHome = () => mkdtempSync(path.join(os.tmpdir(), 'kd-data-'));

// `command` runs another build of the launcher (the Windows one under Wine, for instance);
// `timeoutMs` bounds the wait for its first answer; `dataHome` is the player's data home (one
// made here goes when the launcher is stopped); `reachable(child, timeoutMs)` waits for a
// launcher this process cannot reach at SITE_URL (one in another network namespace).
export async function startLauncher({
  env = {}, command = [path.join(BIN_DIR, 'kelto-dovi')], timeoutMs = 10000, dataHome = null,
  reachable = (child, ms) => waitForHttp(`${SITE_URL}/`, child, ms),
} = {}) {
  const ownData = dataHome === null;
  if (ownData) dataHome = tempDataHome();
  const removeData = () => { if (ownData) rmSync(dataHome, { recursive: true, force: true }); };
  const child = spawnTracked(command[0], command.slice(1), {
    env: { ...process.env, BROWSER: 'true', XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  try {
    await reachable(child, timeoutMs);
  } catch (e) {
    await stopChild(child, 'SIGKILL');
    removeData();
    throw new Error(`${e.message}\n${stderr}`);
  }
  return { child, dataHome, stderr: () => stderr, stop: () => stopChild(child).finally(removeData) };
}
