// Spatial voice, measured through the real launcher and backend in a network namespace of its
// own (WebRTC needs an interface besides loopback):
//  1. frame time of a page with voice calls to 8 near players against the same room with voice off;
//  2. the backend's CPU time per relayed signalling message (rtc events between Node peers);
//  3. time from turning voice on to the first audio bytes from a near page that has voice on.
// Prints figures and ratios; asserts nothing. Run it as root:
//   unshare -n bash tests/harness/private_network.sh node bench/voice.mjs
import fs from 'node:fs';
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { SITE_URL } from '../tests/harness/launcher.mjs';
import { startStack } from '../tests/social/stack.mjs';
import { openPage, joinOnline } from '../tests/harness/room_page.mjs';
import { joinPeer } from '../tests/social/peer.mjs';

const PEERS = 8;
const FRAMES = 240;
const SIGNALS = 20000;
const FIRST_AUDIO_RUNS = 5;
const VIEWPORT = { width: 480, height: 270 };
const TICK_S = 1 / 100;  // USER_HZ of /proc/<pid>/stat

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function player(browser, name, x, z) {
  const context = await newContext(browser, { viewport: VIEWPORT });
  await context.grantPermissions(['microphone'], { origin: SITE_URL });
  const p = await openPage(browser, { context });
  await joinOnline(p.page, { name });
  await p.page.evaluate(([x, z]) => { state.flying = true; Object.assign(state.me.pos, { x, y: 1, z }); }, [x, z]);
  return p;
}

const frameMs = (page) => page.evaluate((n) => new Promise((resolve) => {
  const stamps = [];
  const step = (t) => {
    stamps.push(t);
    if (stamps.length <= n) requestAnimationFrame(step);
    else resolve((stamps[n] - stamps[0]) / n);
  };
  requestAnimationFrame(step);
}), FRAMES);

const inboundBytes = (page) => page.evaluate(async () => {
  let n = 0;
  for (const id in voice.calls) {
    (await voice.calls[id].pc.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') n += r.bytesReceived; });
  }
  return n;
});

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_S;  // utime + stime
}

// The signalling part sends far above a page's rate: lift the per-connection limit.
const stack = await startStack({ args: ['--realtime-rate', '1000000', '--realtime-burst', '1000000'] });
const browser = await launchBrowser({ args: ['--use-fake-device-for-media-stream'] });
try {
  // 1. One page among eight near players, voice off, then on with a call to each.
  const me = await player(browser, 'Me', 0, 0);
  const others = [];
  for (let i = 0; i < PEERS; i++) {
    const a = (i / PEERS) * Math.PI * 2;
    others.push(await player(browser, 'P' + i, Math.sin(a) * 6, Math.cos(a) * 6));
  }
  await me.page.waitForFunction((n) => Object.keys(remote).length === n, PEERS, { timeout: 60000 });
  const off = await frameMs(me.page);
  for (const p of [...others, me]) await p.page.click('#voiceBtn');
  await me.page.waitForFunction((n) => Object.values(voice.calls).filter((c) => c.pc.connectionState === 'connected').length === n,
    PEERS, { timeout: 120000 });
  const on = await frameMs(me.page);
  console.log(`frame time, ${PEERS} near players, voice off: ${off.toFixed(1)} ms/frame`);
  console.log(`frame time, voice calls to ${PEERS} players:   ${on.toFixed(1)} ms/frame (ratio ${(on / off).toFixed(2)}x, goal <= 1.15x)`);

  // 3. Voice on to first audio, between two near pages (the others gone).
  for (const p of others.slice(1)) await p.close();
  const near = others[0];
  const times = [];
  for (let i = 0; i < FIRST_AUDIO_RUNS; i++) {
    await me.page.evaluate(() => voiceOff());
    await me.page.waitForFunction(() => Object.keys(voice.calls).length === 0);
    await near.page.waitForFunction(() => Object.keys(voice.calls).length === 0);
    const t0 = Date.now();
    await me.page.click('#voiceBtn');
    while (await inboundBytes(me.page) === 0) await me.page.waitForTimeout(10);
    times.push(Date.now() - t0);
  }
  console.log(`voice on -> first audio from a near page: median ${median(times)} ms [${times.join(', ')}] (goal <= 1000 ms)`);
  for (const p of [me, near]) await p.close();

  // 2. Signalling relayed by the server: one Node peer sends rtc events to another.
  const a = await joinPeer({ room: 'the-den', track: { name: 'A' } });
  const b = await joinPeer({ room: 'the-den', track: { name: 'B' } });
  let got = 0;
  b.channel.on('broadcast', { event: 'rtc' }, () => { got += 1; });
  const candidate = { candidate: 'candidate:1 1 udp 2122260223 169.254.77.1 50000 typ host generation 0', sdpMid: '0', sdpMLineIndex: 0 };
  const pid = stack.backend.child.pid;
  const cpu0 = cpuSeconds(pid);
  const t0 = Date.now();
  for (let i = 0; i < SIGNALS; i++) {
    a.send('rtc', { from: a.id, to: b.id, kind: 'candidate', candidate });
    if (i % 200 === 199) await new Promise((r) => setTimeout(r, 5));
  }
  while (got < SIGNALS * 0.99 && Date.now() - t0 < 120000) await new Promise((r) => setTimeout(r, 50));
  const cpu = cpuSeconds(pid) - cpu0;
  console.log(`signalling: ${got}/${SIGNALS} delivered in ${((Date.now() - t0) / 1000).toFixed(1)} s, ` +
    `server CPU ${(cpu * 1e6 / got).toFixed(1)} µs per relayed message (/proc tick 10 ms)`);
  await a.close();
  await b.close();
} finally {
  await browser.close();
  await stack.stop();
}
