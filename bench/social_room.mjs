// Room page under a crowd, through the real launcher and backend (ports 8000 and 54321):
//  1. time from clicking "Play as Guest" to the channel's SUBSCRIBED, first visit (sign-up)
//     and a later visit (stored session);
//  2. frame time of one page in an empty room and with 30 remote players, each a supabase-js
//     client in Node tracking presence and broadcasting `state` at 12.5 Hz.
// Prints figures and ratios; asserts nothing. Run it under both port locks:
//   flock /tmp/kd-port8000.lock flock /tmp/kd-port54321.lock node bench/social_room.mjs
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { startStack } from '../tests/harness/stack.mjs';
import { openPage } from '../tests/harness/room_page.mjs';
import { joinPeer } from '../tests/harness/peer.mjs';

const CROWD = 30;
const STATE_PERIOD_MS = 80;          // 12.5 Hz, what a page sends
const JOIN_RUNS = 5;
const FRAMES = 240;
const VIEWPORT = { width: 480, height: 270 };

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Clicks the guest button and resolves with the ms until netReady (SUBSCRIBED) is set.
function guestToSubscribed(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    $('guestBtn').click();
    const iv = setInterval(() => {
      if (netReady) { clearInterval(iv); resolve(performance.now() - t0); }
    }, 1);
  }));
}

async function joinTimes(browser) {
  const first = [], again = [];
  for (let i = 0; i < JOIN_RUNS; i++) {
    const context = await newContext(browser, { viewport: VIEWPORT });
    const { page } = await openPage(browser, { context });
    first.push(await guestToSubscribed(page));
    await page.reload();
    await page.waitForFunction(() => typeof doJoin === 'function');
    await page.waitForTimeout(500);      // let the name prefill settle
    again.push(await guestToSubscribed(page));
    await context.close();
  }
  return { first, again };
}

// Mean interval between animation frames, time in updateTags per frame, and the state
// messages handled per second with the time they took.
function frameFigures(page) {
  return page.evaluate((n) => new Promise((resolve) => {
    const realUpdateTags = updateTags, realOnPeerState = onPeerState;
    let tagMs = 0, stateMs = 0, states = 0;
    updateTags = () => { const t = performance.now(); realUpdateTags(); tagMs += performance.now() - t; };
    onPeerState = (pl) => { const t = performance.now(); realOnPeerState(pl); stateMs += performance.now() - t; states += 1; };
    const stamps = [];
    const step = (t) => {
      stamps.push(t);
      if (stamps.length <= n) { requestAnimationFrame(step); return; }
      updateTags = realUpdateTags;
      onPeerState = realOnPeerState;
      const seconds = (stamps[n] - stamps[0]) / 1000;
      resolve({ frameMs: (stamps[n] - stamps[0]) / n, tagMs: tagMs / n, remotes: Object.keys(remote).length,
        statesPerS: states / seconds, stateMsPerS: stateMs / seconds });
    };
    requestAnimationFrame(step);
  }), FRAMES);
}

function startCrowd(peers) {
  let tick = 0;
  return setInterval(() => {
    tick += 1;
    peers.forEach((p, i) => {
      const a = i / peers.length * Math.PI * 2 + tick * 0.01;
      p.send('state', p.state({ name: 'Bot' + i, pos: { x: Math.sin(a) * 8, y: 0, z: 6 + Math.cos(a) * 8 }, yaw: a }));
    });
  }, STATE_PERIOD_MS);
}

const stack = await startStack();
const browser = await launchBrowser();
try {
  const { first, again } = await joinTimes(browser);
  console.log(`guest click -> SUBSCRIBED, first visit (sign-up):  median ${median(first).toFixed(0)} ms  [${first.map((x) => x.toFixed(0)).join(', ')}]`);
  console.log(`guest click -> SUBSCRIBED, later visit (session):  median ${median(again).toFixed(0)} ms  [${again.map((x) => x.toFixed(0)).join(', ')}]`);

  const { page } = await openPage(browser, { viewport: VIEWPORT });
  await guestToSubscribed(page);
  await page.evaluate(() => { state.flying = true; Object.assign(state.me.pos, { x: 0, y: 1.5, z: -6 }); state.me.yaw = 0; });
  await page.waitForTimeout(1000);
  const empty = await frameFigures(page);

  const peers = [];
  for (let i = 0; i < CROWD; i++) {
    peers.push(await joinPeer({ id: 'p_bot' + String(i).padStart(3, '0'), track: null }));
  }
  await Promise.all(peers.map((p, i) => p.channel.track({ id: p.id, name: 'Bot' + i, color: '#5cd6a0' })));
  const timer = startCrowd(peers);
  await page.waitForFunction((n) => Object.keys(remote).length === n, CROWD, { timeout: 30000 });
  await page.waitForTimeout(1000);
  const crowd = await frameFigures(page);
  // The same crowd with its avatars not drawn: what the network, tags and bubbles cost alone.
  await page.evaluate(() => { for (const id in remote) remote[id].group.visible = false; });
  const unseen = await frameFigures(page);
  clearInterval(timer);
  await Promise.all(peers.map((p) => p.close()));

  console.log(`frame time, empty room:            ${empty.frameMs.toFixed(1)} ms/frame (updateTags ${empty.tagMs.toFixed(3)} ms)`);
  console.log(`frame time, ${CROWD} remote players:     ${crowd.frameMs.toFixed(1)} ms/frame (updateTags ${crowd.tagMs.toFixed(3)} ms, ${crowd.remotes} entries)`);
  console.log(`frame time, 30 players, avatars hidden: ${unseen.frameMs.toFixed(1)} ms/frame (ratio to empty ${(unseen.frameMs / empty.frameMs).toFixed(2)}x)`);
  console.log(`state messages handled: ${crowd.statesPerS.toFixed(0)}/s taking ${crowd.stateMsPerS.toFixed(1)} ms/s`);
  console.log(`ratio crowd / empty: ${(crowd.frameMs / empty.frameMs).toFixed(2)}x (goal <= 1.3x)`);
} finally {
  await browser.close();
  await stack.stop();
}
