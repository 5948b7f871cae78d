// Starts a real redis-server for a test: a temporary folder, a free port, no persistence (a
// restart loses everything, as a crashed Redis without a dump would), stopped on dispose().
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, spawnTracked, stopChild, waitForLine } from './processes.mjs';

export async function startRedis({ timeoutMs = 10000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-redis-'));
  const port = await freePort();
  const logFile = path.join(dir, 'redis.log');
  let child;
  const launch = async () => {
    child = spawnTracked('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no',
      '--dir', dir, '--logfile', logFile], { stdio: 'ignore' });
    await waitForLine(child, logFile, /Ready to accept connections/, timeoutMs, 'redis-server');
  };
  await launch();
  const redis = {
    port,
    url: `redis://127.0.0.1:${port}`,
    stop: () => stopChild(child, 'SIGKILL'),
    // Starts again on the same port, empty.
    async restart() {
      await redis.stop();
      fs.writeFileSync(logFile, '');
      await launch();
    },
    async dispose() {
      await redis.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return redis;
}
