// Chat and speech on one page: the log and its scopes, speech synthesis present, missing or
// failing, and dictation through stand-in recognisers (headless Chromium has no microphone).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from '../harness/browser.mjs';
import { startStack } from '../harness/stack.mjs';
import { openPage, join, toasts, unexpected } from '../harness/room_page.mjs';

let browser, stack;
before(async () => { browser = await launchBrowser(); stack = await startStack({ backend: false }); });
after(async () => { await browser?.close(); await stack?.stop(); });

// Solo pages: the client library withheld, so chat stays on the page.
const SOLO_NOISE = ['ERR_BLOCKED_BY_CLIENT'];

async function soloPage(before = null) {
  const p = await openPage(browser, { withhold: ['supabase'], before });
  await join(p.page, { name: 'Talker' });
  await p.page.evaluate(() => { $('toasts').innerHTML = ''; });
  return p;
}

// Speech synthesis stand-in: records utterances; voices arrive later, like Chromium's.
function synthesisStandIn() {
  window.spoken = [];
  let voices = [];
  const listeners = [];
  window.SpeechSynthesisUtterance = class { constructor(text) { this.text = text; } };
  Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
    getVoices: () => voices,
    speak: (u) => spoken.push({ text: u.text, voice: u.voice ? u.voice.name : null, rate: u.rate, pitch: u.pitch }),
    addEventListener: (type, fn) => { if (type === 'voiceschanged') listeners.push(fn); },
  } });
  window.loadVoices = (list) => { voices = list; listeners.forEach((fn) => fn()); };
}

async function typeLine(page, text) {
  await page.keyboard.press('Enter');               // the game's Enter focuses the field
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

test('typed lines: log, spoken aloud, the field emptied and left', async () => {
  const { context, page, errors } = await soloPage(synthesisStandIn);
  await typeLine(page, 'hi <b>all</b> & you');
  // Read first: a toast is gone 3 s after it was shown.
  assert.deepEqual(await toasts(page), ['Achievement: 🗨️ Chatterbox · +5🪙']);
  assert.deepEqual(await page.$$eval('#chatlog .cmsg', (els) => els.map((e) => [e.textContent, e.querySelector('b').style.color])),
    [['Talker hi <b>all</b> & you', 'rgb(108, 123, 255)']]);
  assert.equal(await page.$$eval('#chatlog b b', (els) => els.length), 0, 'markup shows literally');
  assert.deepEqual(await page.evaluate(() => [$('chatinput').value, document.activeElement === $('chatinput')]), ['', false]);
  // Voices arrive after start: the first English one is taken from then on.
  await page.evaluate(() => loadVoices([{ name: 'Deutsch', lang: 'de-DE' }, { name: 'Brit', lang: 'EN-gb' }, { name: 'Us', lang: 'en-US' }]));
  await typeLine(page, 'again');
  assert.deepEqual(await page.evaluate(() => spoken), [
    { text: 'hi <b>all</b> & you', voice: null, rate: 1, pitch: 1 },
    { text: 'again', voice: 'Brit', rate: 1, pitch: 1 },
  ]);
  // A line of spaces: nothing shown, spoken or awarded, but the field is emptied and left.
  await typeLine(page, '    ');
  assert.equal(await page.$$eval('#chatlog .cmsg', (els) => els.length), 2);
  assert.equal(await page.evaluate(() => spoken.length), 2);
  assert.deepEqual(await page.evaluate(() => [$('chatinput').value, document.activeElement === $('chatinput')]), ['', false]);
  assert.deepEqual(unexpected(errors, SOLO_NOISE), []);
  await context.close();
});

test('keys typed into the chat field move nothing and open nothing', async () => {
  const { context, page } = await soloPage();
  await page.keyboard.press('Enter');
  const start = await page.evaluate(() => ({ ...state.me.pos }));
  await page.keyboard.type('wwwwbcfp');
  await page.evaluate(() => updateMovement(0.05));
  assert.deepEqual(await page.evaluate(() => ({ ...state.me.pos })).then((p) => [p.x, p.z]), [start.x, start.z]);
  assert.equal(await page.evaluate(() => anyPanelOpen()), false);
  await context.close();
});

test('the log keeps 60 lines; FRIENDS shows own and mutual friends\' lines only', async () => {
  const { context, page } = await soloPage();
  const shown = await page.evaluate(() => {
    for (let i = 1; i <= 61; i++) addChat('Other', 'line ' + i, null);
    const kept = [chatMessages.length, chatMessages[0].text];
    state.friends = [{ name: 'Mutual', mutual: true }, { name: 'Pending', mutual: false }];
    chatMessages.length = 0;
    for (const n of ['Talker', 'Mutual', 'Pending', 'Stranger']) addChat(n, 'from ' + n, null);
    const read = () => [...document.querySelectorAll('#chatlog .cmsg')].map((e) => e.textContent);
    document.querySelector('.ctab[data-scope="friends"]').click();
    const friends = read();
    document.querySelector('.ctab[data-scope="nearby"]').click();
    const nearby = read();
    return { kept, friends, nearby, sel: document.querySelector('.ctab.sel').dataset.scope };
  });
  assert.deepEqual(shown.kept, [60, 'line 2']);
  assert.deepEqual(shown.friends, ['Talker from Talker', 'Mutual from Mutual']);
  assert.equal(shown.nearby.length, 4);
  assert.equal(shown.sel, 'nearby');
  await context.close();
});

test('speech synthesis missing or failing: lines are still sent', async (t) => {
  const cases = [
    ['missing', () => { delete window.speechSynthesis; delete window.SpeechSynthesis; }],
    ['failing', () => {
      Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
        getVoices() { throw new Error('voices broken'); },
        speak() { throw new Error('synthesis broken'); },
        addEventListener() {},
      } });
    }],
  ];
  for (const [label, setup] of cases) {
    await t.test(label, async () => {
      const { context, page, errors } = await soloPage(setup);
      await typeLine(page, 'still here');
      assert.deepEqual(await page.$$eval('#chatlog .cmsg', (els) => els.map((e) => e.textContent)), ['Talker still here']);
      assert.deepEqual(unexpected(errors, SOLO_NOISE), []);
      await context.close();
    });
  }
});

test('without speech recognition: the title says so and a click toasts', async () => {
  const { context, page } = await soloPage(() => { delete window.SpeechRecognition; delete window.webkitSpeechRecognition; });
  assert.equal(await page.getAttribute('#micbtn', 'title'), 'Speech-to-text not supported in this browser');
  await page.$eval('#micbtn', (b) => b.click());
  assert.deepEqual(await toasts(page), ['🎤 Speak-to-text needs Chrome/Edge']);
  await context.close();
});

// A recogniser stand-in the test drives by hand: `lastRecognizer` is the one made by the click.
function recognizerStandIn() {
  window.recognizers = [];
  window.webkitSpeechRecognition = class {
    constructor() { this.stopped = false; recognizers.push(this); }
    start() { this.onstart(); }
    stop() { this.stopped = true; this.onend(); }
  };
  delete window.SpeechRecognition;
}

test('dictation: one click yields one line, replacing what was typed', async () => {
  const { context, page, errors } = await soloPage(recognizerStandIn);
  assert.equal(await page.getAttribute('#micbtn', 'title'), 'Speak-to-text (STT)');
  await page.fill('#chatinput', 'typed but never sent');
  await page.$eval('#micbtn', (b) => b.click());
  const listening = await page.evaluate(() => {
    const r = recognizers[0];
    return { on: $('micbtn').classList.contains('on'), lang: r.lang, interim: r.interimResults };
  });
  assert.deepEqual(listening, { on: true, lang: 'en-US', interim: false });
  const long = 'a dictated line that runs on well past the hundred and forty characters that the typed field allows, because dictation is not cut at all';
  await page.evaluate((text) => { const r = recognizers[0]; r.onresult({ results: [[{ transcript: text }]] }); r.onend(); }, long);
  assert.deepEqual(await page.$$eval('#chatlog .cmsg', (els) => els.map((e) => e.textContent)), ['Talker ' + long]);
  assert.deepEqual(await page.evaluate(() => [$('chatinput').value, $('micbtn').classList.contains('on')]), ['', false]);

  // A second click while listening only stops; an error toasts and returns to idle.
  await page.$eval('#micbtn', (b) => b.click());
  await page.$eval('#micbtn', (b) => b.click());
  assert.equal(await page.evaluate(() => recognizers.length), 2, 'the stop click made no new recogniser');
  assert.equal(await page.evaluate(() => recognizers[1].stopped), true);
  await page.evaluate(() => { $('toasts').innerHTML = ''; });
  await page.$eval('#micbtn', (b) => b.click());
  await page.evaluate(() => recognizers[2].onerror({ error: 'not-allowed' }));
  assert.deepEqual(await toasts(page), ['🎤 mic error / permission denied']);
  assert.equal(await page.evaluate(() => $('micbtn').classList.contains('on')), false);
  assert.deepEqual(unexpected(errors, SOLO_NOISE), []);
  await context.close();
});
