// The whole product for the social tests: the real launcher on :8000 serving the page and the
// real backend on its default port 54321 (the address the page carries), with a fresh data
// file and a sign-up limit high enough for many browser contexts. Suites using it take the
// port8000, port54321 and browser locks.
import { startBackend, PUBLISHABLE_KEY } from './backend.mjs';
import path from 'node:path';
import { startLauncher } from './launcher.mjs';
import { BIN_DIR } from './paths.mjs';

export const SB_URL = 'http://localhost:54321';
export const SB_KEY = PUBLISHABLE_KEY;

// Sign-ups are limited per address; the tests open many browser contexts from one.
const ROOMY_SIGNUPS = ['--signup-rate-limit', '100000', '--signup-burst', '100000'];
// The rooms run under the server's rules, except that a page may vote a second after joining
// (not ten), so the tests need not wait out the newcomer window. `trusting` turns the rules off,
// for suites about the page's own handling of whatever a peer sends.
const ROOM_RULES = ['--realtime-newcomer', '1000'];
const TRUSTING_ROOMS = ['--realtime-room-rules', 'off'];

// `args` and `env` add backend flags and variables (a shorter vote window, TURN servers).
export async function startStack({ backend = true, trusting = false, args = [], env = {} } = {}) {
  // Named explicitly, so the launcher leaves port 54321 to this backend.
  const launcher = await startLauncher({ command: [path.join(BIN_DIR, 'kelto-dovi'), '--server', SB_URL] });
  let server = null;
  try {
    const rooms = trusting ? TRUSTING_ROOMS : ROOM_RULES;
    if (backend) server = await startBackend({ port: 54321, args: [...ROOMY_SIGNUPS, ...rooms, ...args], env });
  } catch (e) {
    await launcher.stop();
    throw e;
  }
  return {
    launcher, backend: server,
    async stop() {
      if (server) await server.dispose();
      await launcher.stop();
    },
  };
}
