// Spatial voice, measured through the real launcher and backend in a network namespace of its
// own (WebRTC needs an interface besides loopback):
//  1. time from turning voice on to the first audio bytes from a near page that has voice on,
//     step by step;
//  2. the backend's CPU time per relayed signalling message (rtc events between Node peers);
//  3. frame time of a page with voice calls to 8 near players against the same room with voice off,
//     its player talking (an open microphone) and listening (push-to-talk released);
//  4. the share of a core the page's browser spends on those calls, the page not drawing: talking,
//     listening, and with nobody talking (what calls cost that carry no sound at all).
// For part 3 the measured page's browser runs on one core and everything else (the players
// standing for other machines, the launcher, the backend) on the other, so the
// figures show what voice costs the page itself, not what nine pages on two cores cost each other.
// Prints figures and ratios; asserts nothing. Run it as root:
//   unshare -n bash tests/harness/private_network.sh node bench/voice.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, newContext } from '../tests/harness/browser.mjs';
import { SITE_URL } from '../tests/harness/launcher.mjs';
import { startStack } from '../tests/harness/stack.mjs';
import { openPage, joinOnline } from '../tests/harness/room_page.mjs';
import { joinPeer } from '../tests/harness/peer.mjs';

const PEERS = 8;
const FRAMES = 240;
const SIGNALS = 20000;
const FIRST_AUDIO_RUNS = 5;
const VIEWPORT = { width: 480, height: 270 };
const TICK_S = 1 / 100;  // USER_HZ of /proc/<pid>/stat
const CORE_SAMPLE_S = 15;
const MEASURED_CPU = 0;
const OTHERS_CPU = 1;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// Marks, in the page's own timeline, the steps between voice on and audio: the microphone, the
// ICE servers, each call's signalling and ICE. Installed around the browser's APIs, so the page
// itself carries no measuring code.
function markVoiceSteps() {
  const mark = (name) => performance.mark(name);
  const gum = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = (c) => { mark('mic asked'); return gum(c).finally(() => mark('mic open')); };
  const fetch0 = window.fetch;
  window.fetch = (url, o) => {
    const ice = String(url).includes('/rtc/v1/ice-servers');
    if (ice) mark('ice servers asked');
    return fetch0(url, o).finally(() => { if (ice) mark('ice servers here'); });
  };
  const send0 = WebSocket.prototype.send;
  let voiceSent = false;
  WebSocket.prototype.send = function (data) {
    const kind = /"event":"rtc".*?"kind":"(\w+)"/.exec(data);
    if (kind) mark('sent ' + kind[1]);
    const state = /"event":"state".*?"voice":(true|false)/.exec(data);
    if (state && (state[1] === 'true') !== voiceSent) {
      voiceSent = !voiceSent;
      mark(voiceSent ? 'sent voice on' : 'sent voice off');
    }
    return send0.call(this, data);
  };
  document.addEventListener('click', (e) => { if (e.target.id === 'voiceBtn') mark('voice on'); }, true);
  const Pc = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Pc {
    constructor(...a) {
      super(...a);
      mark('call made');
      let first = true;
      this.addEventListener('icecandidate', (e) => { if (e.candidate && first) { first = false; mark('first candidate ' + e.candidate.type + (e.candidate.address?.endsWith('.local') ? ' mdns' : '')); } });
      this.addEventListener('icegatheringstatechange', () => mark('gathering ' + this.iceGatheringState));
      this.addEventListener('iceconnectionstatechange', () => mark('ice ' + this.iceConnectionState));
      this.addEventListener('connectionstatechange', () => mark('connection ' + this.connectionState));
        this.addEventListener('track', () => mark('track'));
    }
    setRemoteDescription(d) { mark('remote ' + d.type); return super.setRemoteDescription(d); }
    addIceCandidate(c) { mark('remote candidate'); return super.addIceCandidate(c); }
  };
}

// A Chromium wrapper, for launchBrowser's executablePath, that leaves the browser's pid in
// `pidFile` so its processes can be moved to a core later.
function chromiumNoting(pidFile) {
  const wrapper = `${pidFile}.sh`;
  fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ > ${pidFile}\nexec /usr/bin/chromium "$@"\n`);
  fs.chmodSync(wrapper, 0o755);
  return wrapper;
}

// `pid` and every process below it, from /proc.
function processTree(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      parents.set(Number(entry), Number(fs.readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [child, parent] of parents) if (parent === tree[i]) tree.push(child);
  return tree;
}

// Moves the processes `pids` and all their threads to core `cpu`.
function pinToCore(pids, cpu) {
  for (const pid of pids) spawnSync('taskset', ['-a', '-p', '-c', String(cpu), String(pid)], { stdio: 'ignore' });
}

// A player at x, z. Only the measured page draws: the other players stand for other machines,
// so their pages keep their network and calls, and their loop at 10 frames a second, but leave
// the cores to the one measured.
async function player(browser, name, x, z, { draws = false } = {}) {
  const context = await newContext(browser, { viewport: VIEWPORT });
  await context.grantPermissions(['microphone'], { origin: SITE_URL });
  await context.addInitScript(markVoiceSteps);
  const p = await openPage(browser, { context });
  if (!draws) {
    await p.page.evaluate(() => {
      renderer.render = () => {};
      const nextFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (f) => setTimeout(() => nextFrame(f), 100);
    });
  }
  await joinOnline(p.page, { name });
  await p.page.evaluate(([x, z]) => { state.flying = true; Object.assign(state.me.pos, { x, y: 1, z }); }, [x, z]);
  return p;
}

// Over `n` frames of the page: the time from one frame to the next, the time the page's own
// frame code takes (its share of the main thread, less bound to what else the machine runs)
// and, of that, the voice's part (panners, listener, who is speaking).
const frameMs = (page) => page.evaluate((n) => new Promise((resolve) => {
  const loop = animate;
  const voiceStep = updateVoice;
  const stamps = [];
  let work = 0;
  let voiceWork = 0;
  window.updateVoice = () => {
    const t = performance.now();
    voiceStep();
    voiceWork += performance.now() - t;
  };
  window.animate = () => {
    const t = performance.now();
    loop();
    work += performance.now() - t;
    stamps.push(t);
    if (stamps.length > n) {
      window.animate = loop;
      window.updateVoice = voiceStep;
      resolve({ interval: (stamps[n] - stamps[0]) / n, work: work / stamps.length, voice: voiceWork / stamps.length });
    }
  };
}), FRAMES);

const load = () => `load ${os.loadavg()[0].toFixed(1)}`;

const inboundBytes = (page) => page.evaluate(async () => {
  let n = 0;
  for (const id in voice.calls) {
    (await voice.calls[id].pc.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio') n += r.bytesReceived; });
  }
  if (n > 0) performance.mark('first audio');
  return n;
});

// The marks of `page` since the last call, as [wall-clock ms, name].
const takeMarks = (page) => page.evaluate(() => {
  const marks = performance.getEntriesByType('mark').map((m) => [performance.timeOrigin + m.startTime, m.name]);
  performance.clearMarks();
  return marks;
});

// One line per run: each step of either page, in ms from the click.
function breakdown(mine, theirs) {
  const t0 = mine.find(([, n]) => n === 'voice on')[0];
  return [...mine, ...theirs.map(([t, n]) => [t, 'near: ' + n])]
    .sort((a, b) => a[0] - b[0]).map(([t, n]) => `${Math.round(t - t0)} ${n}`).join(' | ');
}

// Turns voice on in `me`, `near` having it on, until audio from `near` arrives; prints each run's
// steps and the median.
async function firstAudio(me, near, label) {
  const times = [];
  for (let i = 0; i < FIRST_AUDIO_RUNS; i++) {
    await me.page.evaluate(() => voiceOff());
    await me.page.waitForFunction(() => Object.keys(voice.calls).length === 0);
    await near.page.waitForFunction(() => Object.keys(voice.calls).length === 0);
    await takeMarks(me.page);
    await takeMarks(near.page);
    await me.page.click('#voiceBtn');
    while (await inboundBytes(me.page) === 0) await me.page.waitForTimeout(10);
    const [mine, theirs] = [await takeMarks(me.page), await takeMarks(near.page)];
    const t0 = mine.find(([, n]) => n === 'voice on')[0];
    times.push(Math.round(mine.find(([, n]) => n === 'first audio')[0] - t0));
    console.log(`  run ${i + 1}: ${breakdown(mine, theirs)}`);
  }
  console.log(`voice on -> first audio from a near page, ${label}: median ${median(times)} ms [${times.join(', ')}] ` +
    `(goal <= 1000 ms, ${load()})`);
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_S;  // utime + stime
}

// A Chromium process's kind from its command line: browser, gpu-process, renderer, or the
// service a utility process runs (audio, network, ...).
function processKind(pid) {
  // Chromium rewrites its process title, so the arguments may be joined by spaces.
  const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  const value = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
  return value('utility-sub-type')?.split('.')[0] ?? value('type') ?? 'browser';
}

// CPU seconds of every thread of the processes `pids`, as { 'kind/thread name': seconds }.
function cpuByThread(pids) {
  const by = {};
  for (const pid of pids) {
    try {
      const kind = processKind(pid);
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        const name = `${kind}/${fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim()}`;
        by[name] = (by[name] ?? 0) + cpuSeconds(`${pid}/task/${task}`);
      }
    } catch { /* gone meanwhile */ }
  }
  return by;
}

// Shares of a core from two samples `s` seconds apart, summed by `group` of the names, the
// largest first, those under 1% left out.
function coreShares(before, after, s, group = (name) => name) {
  const by = {};
  for (const [name, c] of Object.entries(after)) by[group(name)] = (by[group(name)] ?? 0) + (c - (before[name] ?? 0)) / s;
  return Object.entries(by).filter(([, c]) => c >= 0.01).sort((a, b) => b[1] - a[1])
    .map(([k, c]) => `${k} ${(c * 100).toFixed(0)}%`).join(', ');
}

// The signalling part sends far above a page's rate: lift the per-connection limit.
const stack = await startStack({ args: ['--realtime-rate', '1000000', '--realtime-burst', '1000000'] });
const wrappers = fs.mkdtempSync(path.join(os.tmpdir(), 'kd-voice-bench-'));
const fakeMicrophone = ['--use-fake-device-for-media-stream'];
const pidFile = (name) => path.join(wrappers, name);
const measured = await launchBrowser({ args: fakeMicrophone, executablePath: chromiumNoting(pidFile('measured')) });
const browser = await launchBrowser({ args: fakeMicrophone, executablePath: chromiumNoting(pidFile('others')) });
const browserPid = (name) => Number(fs.readFileSync(pidFile(name), 'utf8'));
try {
  // 1. Voice on to first audio, between two near pages.
  const me = await player(measured, 'Me', 0, 0, { draws: true });
  const near = await player(browser, 'Near', 3, 0);
  await me.page.waitForFunction(() => Object.keys(remote).length === 1, null, { timeout: 60000 });
  await near.page.click('#voiceBtn');
  await firstAudio(me, near, 'the page drawing');
  // The same without drawing: what is left is the pages' own work and the connection's, the
  // difference the time messages wait behind frames (long ones where SwiftShader draws).
  await me.page.evaluate(() => { window.drawScene = renderer.render; renderer.render = () => {}; });
  await firstAudio(me, near, 'the page not drawing');
  await me.page.evaluate(() => { renderer.render = window.drawScene; });
  await me.page.evaluate(() => voiceOff());
  await near.page.evaluate(() => voiceOff());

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
    `server CPU ${(cpu * 1e6 / got).toFixed(1)} µs per relayed message (/proc tick 10 ms, ${load()})`);
  await a.close();
  await b.close();

  // 3. One page among eight near players, voice off, then on with a call to each. The other
  // players mute one another, so each calls only the page measured.
  const others = [near];
  for (let i = 1; i < PEERS; i++) {
    const a = (i / PEERS) * Math.PI * 2;
    others.push(await player(browser, 'P' + i, Math.sin(a) * 6, Math.cos(a) * 6));
  }
  const names = others.map((p, i) => (i === 0 ? 'Near' : 'P' + i));
  for (const p of others) {
    await p.page.evaluate((muted) => { state.settings = { ...state.settings, muted: muted.filter((n) => n !== state.me.name) }; }, names);
  }
  await me.page.waitForFunction((n) => Object.keys(remote).length === n, PEERS, { timeout: 60000 });
  pinToCore(processTree(browserPid('measured')), MEASURED_CPU);
  pinToCore([stack.launcher.child.pid, stack.backend.child.pid, ...processTree(browserPid('others'))], OTHERS_CPU);
  // Frames of the measured page, with the share of a core each kind of its browser's processes,
  // and each of their threads, took meanwhile: what grows with voice on is what voice costs.
  const measuredFrames = async () => {
    const pids = processTree(browserPid('measured'));
    const [cpu0, t0] = [cpuByThread(pids), Date.now()];
    const f = await frameMs(me.page);
    const [cpu1, s] = [cpuByThread(pids), (Date.now() - t0) / 1000];
    f.cores = `${coreShares(cpu0, cpu1, s, (name) => name.split('/')[0])}; by thread: ${coreShares(cpu0, cpu1, s)}`;
    return f;
  };
  // The measured player's microphone closed (T pressed and released: voice on, push-to-talk).
  const listen = async () => {
    await me.page.keyboard.down('KeyT');
    await me.page.keyboard.up('KeyT');
  };
  // Waits for the measured page's calls to all players, none of them one marked old by `markCalls`.
  const markCalls = () => me.page.evaluate(() => { window.oldCalls = new Set(Object.values(voice.calls)); });
  const allCalls = () => me.page.waitForFunction((n) => Object.values(voice.calls)
    .filter((c) => c.pc.connectionState === 'connected' && !window.oldCalls?.has(c)).length === n,
    PEERS, { timeout: 300000 }).catch(async (e) => {
    const calls = await me.page.evaluate(() => Object.entries(voice.calls).map(([id, c]) => `${id} ${c.pc.connectionState}`));
    throw new Error(`calls of the measured page: ${calls.join(', ')}: ${e.message}`);
  });
  const show = (f) => `${f.interval.toFixed(1)} ms/frame, of which the page's frame code ${f.work.toFixed(2)} ms ` +
    `(voice ${f.voice.toFixed(2)} ms); its browser's core: ${f.cores}`;
  const off = await measuredFrames();
  console.log(`frame time, ${PEERS} near players, voice off: ${show(off)} (${load()})`);
  for (const p of [...others, me]) await p.page.click('#voiceBtn');
  await allCalls();
  const on = await measuredFrames();
  console.log(`frame time, voice calls to ${PEERS} players, all talking: ${show(on)} (${load()})`);
  await me.page.click('#voiceBtn');
  await listen();
  await allCalls();
  const listening = await measuredFrames();
  console.log(`frame time, voice calls to ${PEERS} talking players, the page's player listening: ${show(listening)} (${load()})`);
  await me.page.evaluate(() => voiceOff());
  const offAgain = await measuredFrames();
  console.log(`frame time, voice off again: ${show(offAgain)} (${load()})`);
  const base = (off.interval + offAgain.interval) / 2;
  const baseWork = (off.work + offAgain.work) / 2;
  for (const [label, f] of [['all talking', on], ['the player listening', listening]]) {
    console.log(`ratio on/off, ${label}: frame time ${(f.interval / base).toFixed(2)}x (goal <= 1.15x), frame code ${(f.work / baseWork).toFixed(2)}x`);
  }

  // 4. The same calls, the measured page not drawing, so its core is free: what is left of its
  // browser's CPU beyond voice off is what the calls themselves cost.
  await me.page.evaluate(() => { renderer.render = () => {}; });
  const cores = async () => {
    const pids = processTree(browserPid('measured'));
    const [cpu0, t0] = [cpuByThread(pids), Date.now()];
    await me.page.waitForTimeout(CORE_SAMPLE_S * 1000);
    const [cpu1, s] = [cpuByThread(pids), (Date.now() - t0) / 1000];
    let total = 0;
    for (const [name, c] of Object.entries(cpu1)) total += c - (cpu0[name] ?? 0);
    return { total: total / s, threads: coreShares(cpu0, cpu1, s) };
  };
  const idle = await cores();
  const share = (label, c) => console.log(`core of the page's browser, not drawing, ${label}: ${(c.total * 100).toFixed(1)}%, ` +
    `voice's part ${((c.total - idle.total) * 100).toFixed(1)}% (${c.threads})`);
  share('voice off', idle);
  await me.page.click('#voiceBtn');
  await allCalls();
  share(`${PEERS} calls, all talking`, await cores());
  await me.page.click('#voiceBtn');
  await listen();
  await allCalls();
  share(`${PEERS} calls, the player listening`, await cores());
  await markCalls();
  for (const p of others) await p.page.evaluate(() => { voiceOff(); pushToTalk(true); pushToTalk(false); });
  await allCalls();
  share(`${PEERS} calls, nobody talking`, await cores());
} finally {
  await measured.close();
  await browser.close();
  await stack.stop();
  fs.rmSync(wrappers, { recursive: true, force: true });
}
