// Starts a real nginx in front of backend nodes (tests/harness/nginx-cluster.conf) on a free
// port in a temporary folder; stopped on dispose().
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, spawnTracked, stopChild, waitForLine } from './processes.mjs';

const TEMPLATE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'nginx-cluster.conf');

export async function startNginx({ nodePorts, timeoutMs = 10000 }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-nginx-'));
  const port = await freePort();
  const conf = path.join(dir, 'nginx.conf');
  fs.writeFileSync(conf, fs.readFileSync(TEMPLATE, 'utf8')
    .replaceAll('@WORK@', dir)
    .replaceAll('@LISTEN@', `127.0.0.1:${port}`)
    .replaceAll('@SERVERS@', nodePorts.map((p) => `server 127.0.0.1:${p} max_fails=1 fail_timeout=5s;`).join('\n    ')));
  const child = spawnTracked('nginx', ['-c', conf, '-p', dir, '-e', path.join(dir, 'nginx-error.log')], { stdio: 'ignore' });
  // nginx writes its pid file once it listens.
  try {
    await waitForLine(child, path.join(dir, 'nginx.pid'), /\d+/, timeoutMs, 'nginx');
  } catch (e) {
    const log = path.join(dir, 'nginx-error.log');
    throw new Error(`${e.message}${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''}`);
  }
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    async dispose() {
      await stopChild(child);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
