// The page's sounds in real Chromium, seen by a spy on its Web Audio graph: steps while
// walking and none while standing, the chime of a purchase, silence at volume 0; and other
// players' typed lines read aloud by distance as the settings say (speech synthesis stand-in).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useRoom, openRoom, join, waitForWorld, holdRemotes } from '../harness/room_page.mjs';

const env = useRoom();

// Runs in the page before its script: records every sound source started (noise with the
// length it plays, tones) and every value an audio parameter is set to (a tone's frequency
// among them), and stands in for speech synthesis.
function spies() {
  window.heard = { noise: [], tones: 0, values: [] };
  const noiseStart = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, offset, length) {
    heard.noise.push({ length: length ?? null, loop: this.loop });
    return noiseStart.apply(this, arguments);
  };
  const toneStart = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function () { heard.tones++; return toneStart.apply(this, arguments); };
  const setAt = AudioParam.prototype.setValueAtTime;
  AudioParam.prototype.setValueAtTime = function (v) { heard.values.push(v); return setAt.apply(this, arguments); };
  window.spoken = [];
  window.SpeechSynthesisUtterance = class { constructor(text) { this.text = text; } };
  Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
    getVoices: () => [], speak: (u) => spoken.push(u.text), addEventListener: () => {},
  } });
}

const forget = (page) => page.evaluate(() => { heard.noise = []; heard.tones = 0; heard.values = []; spoken.length = 0; });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

describe('sounds', () => {
  let room;
  before(async () => {
    room = await openRoom(env, { before: spies });
    await waitForWorld(room.page);
    await join(room.page, { name: 'Listener' });
    await holdRemotes(room.page);
  });
  after(() => room.close());

  // On the trail, outdoors and far from the fire pit; facing along it.
  const onTrail = (page) => page.evaluate(() => {
    for (const k in keys) keys[k] = false;
    Object.assign(state.me.pos, { x: 0, y: 0, z: 30 });
    state.me.yaw = 0;
    Object.assign(state.settings, { volume: 1, effectsVolume: 1 });
  });
  const steps = (page) => page.evaluate(() => heard.noise.filter((n) => n.length === BURSTS.step_grass[1]).length);

  it('walking makes steps on the grass; standing makes none', async () => {
    const { page } = room;
    await onTrail(page);
    await pause(300);
    await forget(page);
    await pause(1000);
    assert.equal(await steps(page), 0, 'standing');
    await page.evaluate(() => { keys.KeyW = true; });
    await pause(1500);
    await page.evaluate(() => { keys.KeyW = false; });
    assert.ok(await steps(page) >= 2, `walking: ${await steps(page)} steps`);
  });

  it('a step in the inn is on wood', async () => {
    const { page } = room;
    await page.evaluate(() => {
      for (const k in keys) keys[k] = false;
      Object.assign(state.me.pos, { x: -1, y: 0.15, z: -1 });
      state.me.yaw = Math.PI / 2;
    });
    await pause(200);
    await forget(page);
    await page.evaluate(() => { keys.KeyW = true; });
    await pause(800);
    await page.evaluate(() => { keys.KeyW = false; });
    const got = await page.evaluate(() => heard.noise.filter((n) => n.length === BURSTS.step_wood[1]).length);
    assert.ok(got >= 1, `wood steps: ${got}`);
  });

  // What the player does, and the tones it sounds.
  const tones = [
    { what: 'a purchase', tones: 'chime', act: async () => { state.coins = 1000; await buy(catalogItem('hat_top')); } },
    { what: 'a line from another player', tones: 'blip', act: () => onPeerChat({ id: 'p_x', name: 'X', text: 'hi' }) },
    // XP is the seconds played: one second short of level 2, then one tick.
    { what: 'a level gained', tones: 'levelup', act: () => {
      state.playtime = Math.ceil(XP_PER_LEVEL / XP_PER_SECOND) - 1; shownLevel = 1; tickEconomy();
    } },
    { what: 'a jump', tones: 'jump', act: () => { vel.y = 0; keys.Space = true; updateMovement(0.016); keys.Space = false; } },
  ];
  for (const t of tones) {
    it(`${t.what} sounds its ${t.tones}`, async () => {
      const { page } = room;
      await onTrail(page);
      await page.waitForFunction(() => Math.abs(vel.y) < 1e-9);
      await forget(page);
      const [values, wanted] = await page.evaluate(async ([src, name]) => {
        await (0, eval)(src)();
        return [heard.values, TONES[name].map(([freq]) => freq)];
      }, [t.act.toString(), t.tones]);
      for (const freq of wanted) assert.ok(values.includes(freq), `${freq} Hz among ${values}`);
    });
  }

  it('at volume 0 nothing sounds: no steps, no chime, no ambience', async () => {
    const { page } = room;
    await onTrail(page);
    await page.evaluate(() => { state.settings.volume = 0; });
    await forget(page);
    await page.evaluate(async () => { keys.KeyW = true; state.coins = 1000; await buy(catalogItem('hat_party')); });
    await pause(1500);
    const got = await page.evaluate(() => {
      keys.KeyW = false;
      return { noise: heard.noise.length, tones: heard.tones, out: audio.out.gain.value };
    });
    await page.evaluate(() => { state.settings.volume = 1; });
    assert.deepEqual(got, { noise: 0, tones: 0, out: 0 });
  });

  // Players 5 m and 40 m away, and one the page does not draw, each type a line.
  const modes = [
    { mode: 'near', spoken: ['from 5 m'] },
    { mode: 'all', spoken: ['from 5 m', 'from 40 m', 'from nowhere'] },
    { mode: 'off', spoken: [] },
  ];
  for (const m of modes) {
    it(`read aloud '${m.mode}': the lines spoken are ${JSON.stringify(m.spoken)}`, async () => {
      const { page } = room;
      await onTrail(page);
      await forget(page);
      const got = await page.evaluate((mode) => {
        state.settings.readAloud = mode;
        const me = state.me.pos;
        const peer = (id, dz) => upsertRemote({ id, name: id, color: '#ff8800', pos: { x: me.x, y: me.y, z: me.z + dz },
          yaw: 0, cosmetics: {} });
        peer('p_5m', 5);
        peer('p_40m', 40);
        for (const id of ['p_5m', 'p_40m']) glide(remote[id], performance.now());
        onPeerChat({ id: 'p_5m', name: 'Five', text: 'from 5 m' });
        onPeerChat({ id: 'p_40m', name: 'Forty', text: 'from 40 m' });
        onPeerChat({ id: 'p_gone', name: 'Gone', text: 'from nowhere' });
        removeRemote('p_5m');
        removeRemote('p_40m');
        state.settings.readAloud = SETTING_DEFAULTS.readAloud;
        return [...spoken];
      }, m.mode);
      assert.deepEqual(got, m.spoken);
    });
  }
});
