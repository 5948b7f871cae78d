// The whole product for the social tests: the real launcher on :8000 serving the page and the
// real backend on its default port 54321 (the address the page carries), with a fresh data
// file and a sign-up limit high enough for many browser contexts. Suites using it take the
// port8000, port54321 and browser locks.
import { startBackend, PUBLISHABLE_KEY } from '../harness/backend.mjs';
import { startLauncher, SITE_URL } from '../harness/launcher.mjs';

export const SB_URL = 'http://localhost:54321';
export const SB_KEY = PUBLISHABLE_KEY;
export const PAGE_URL = `${SITE_URL}/radidezez-prototype.html`;

// Sign-ups are limited per address; the tests open many browser contexts from one.
const ROOMY_SIGNUPS = ['--signup-rate-limit', '100000', '--signup-burst', '100000'];
// These suites exercise the page's own handling of what peers send (a hostile peer's forged
// states, one page's vote kicking at once), so the server relays as sent: the room rules are
// covered by the realtime suites (backend/tests/realtime/rules.test.mjs).
const TRUSTING_ROOMS = ['--realtime-room-rules', 'off'];

export async function startStack({ backend = true } = {}) {
  const launcher = await startLauncher();
  let server = null;
  try {
    if (backend) server = await startBackend({ port: 54321, args: [...ROOMY_SIGNUPS, ...TRUSTING_ROOMS] });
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
