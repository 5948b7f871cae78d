// Starts Debian's coturn for a test: a TURN server on a free loopback port whose credentials
// are made from a shared secret (its TURN REST scheme), relaying between loopback addresses,
// stopped on dispose().
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, spawnTracked, stopChild, waitForLine } from './processes.mjs';

export async function startCoturn({ secret, timeoutMs = 15000 }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-coturn-'));
  const port = await freePort();
  const relayBase = 40000 + Math.floor(Math.random() * 200) * 100;
  const logFile = path.join(dir, 'turn.log');
  const child = spawnTracked('turnserver', [
    '-n', '--listening-ip', '127.0.0.1', '--relay-ip', '127.0.0.1', '--listening-port', String(port),
    '--min-port', String(relayBase), '--max-port', String(relayBase + 99), '--allow-loopback-peers',
    '--use-auth-secret', '--static-auth-secret', secret, '--realm', 'kelto.test', '--fingerprint',
    '--no-tls', '--no-dtls', '--no-cli', '--no-stdout-log', '--simple-log', '--log-file', logFile,
    '--pidfile', path.join(dir, 'turn.pid'), '--userdb', path.join(dir, 'turn.db'),
  ], { stdio: 'ignore' });
  await waitForLine(child, logFile, /Total General servers/, timeoutMs, 'turnserver');
  return {
    url: `turn:127.0.0.1:${port}?transport=udp`,
    log: () => fs.readFileSync(logFile, 'utf8'),
    async dispose() {
      await stopChild(child);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
