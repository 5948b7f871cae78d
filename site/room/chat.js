/* ==================== Chat and speech ==================== */
// The chat box: three scope tabs, a log of the last 60 lines, typed lines read aloud (one's own,
// and other players' as the settings say), and a microphone button that dictates one line
// through the browser's speech recognition.
const CHAT_MAX_LINES = 60;
let chatMessages = [];
let chatScope = 'global';
let ttsVoice = null;
const READ_ALOUD_M = 20;

function sendChat(text) {
  const line = String(text == null ? '' : text).trim();
  if (!line) return;
  addChat(state.me.name, line, state.me.color);
  sendEvent('chat', { id: state.me.id, name: state.me.name, text: line.slice(0, PEER_TEXT_MAX), color: state.me.color });
  if (state.settings.tts) speak(line);
  award('chatterbox');
}

// `from`: the sender's room id, for a line of another player (a block hides their lines).
function addChat(name, text, color, from = null) {
  chatMessages.push({ name, text, color, from });
  if (chatMessages.length > CHAT_MAX_LINES) chatMessages.shift();
  renderChat();
}

// A line the room itself writes (who came and went), shown under every tab.
function addNotice(text) {
  chatMessages.push({ notice: text });
  if (chatMessages.length > CHAT_MAX_LINES) chatMessages.shift();
  renderChat();
}

function chatLineShown(line) {
  if (line.from && isBlocked(line.from)) return false;
  if (chatScope !== 'friends' || line.notice) return true;
  return line.name === state.me.name || isMutualFriend(line.name);
}

function renderChat() {
  const log = $('chatlog');
  log.innerHTML = chatMessages.filter(chatLineShown).map((m) => m.notice
    ? '<div class="cmsg notice">' + escapeHtml(m.notice) + '</div>'
    : '<div class="cmsg"><b' + (m.color ? ' style="color:' + m.color + '"' : '') + '>' +
    escapeHtml(m.name) + '</b> ' + escapeHtml(m.text) + '</div>').join('');
  log.scrollTop = log.scrollHeight;
}

function bindChatTabs() {
  document.querySelectorAll('#chattabs .ctab').forEach((tab) => {
    tab.onclick = () => {
      document.querySelectorAll('#chattabs .ctab').forEach((t) => t.classList.remove('sel'));
      tab.classList.add('sel');
      chatScope = tab.dataset.scope;
      renderChat();
    };
  });
}

function focusChat() {
  releasePointer();
  $('chatinput').focus();
}

function bindChat() {
  const input = $('chatinput');
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key !== 'Enter') return;
    sendChat(input.value);
    input.value = '';
    input.blur();
  });
  bindDictation(input, $('micbtn'));
}

function speechRecognitionClass() {
  return window.SpeechRecognition || window.webkitSpeechRecognition || null;
}

function bindDictation(input, mic) {
  const Recognition = speechRecognitionClass();
  let recognizer = null;
  let listening = false;
  const stopped = () => { listening = false; mic.classList.remove('on'); };
  if (!Recognition) mic.title = 'Speech-to-text not supported in this browser';
  mic.addEventListener('click', () => {
    if (!Recognition) { toast('🎤 Speak-to-text needs Chrome/Edge'); return; }
    if (listening) { recognizer.stop(); return; }
    recognizer = new Recognition();
    recognizer.lang = 'en-US';
    recognizer.interimResults = false;
    recognizer.onstart = () => { listening = true; mic.classList.add('on'); };
    recognizer.onend = stopped;
    recognizer.onresult = (ev) => {
      input.value = ev.results[0][0].transcript;
      sendChat(input.value);
      input.value = '';
    };
    recognizer.onerror = () => { stopped(); toast('🎤 mic error / permission denied'); };
    try { recognizer.start(); } catch (e) { recognizer.onerror(e); }
  });
}

function chooseVoice() {
  const voices = speechSynthesis.getVoices();
  if (!voices.length) return;
  ttsVoice = voices.find((v) => /en/i.test(v.lang)) || voices[0];
}

function initSpeech() {
  if (!('speechSynthesis' in window)) return;
  try {
    chooseVoice();
    speechSynthesis.addEventListener('voiceschanged', chooseVoice);
  } catch (e) {
    console.warn('speech synthesis unavailable', e);
  }
}

// Another player's typed line, spoken when the player's settings say so: 'all', or 'near' and
// that player (their entry `e`, if any) drawn within READ_ALOUD_M.
function readAloud(e, text) {
  const mode = state.settings.readAloud, me = state.me.pos;
  if (mode === 'near') {
    const at = e && (e.shown || e.data.pos);
    if (!at || Math.hypot(at.x - me.x, at.y - me.y, at.z - me.z) > READ_ALOUD_M) return;
  } else if (mode !== 'all') return;
  speak(text);
}

function speak(text) {
  if (!('speechSynthesis' in window)) return;
  try {
    const u = new SpeechSynthesisUtterance(text);
    if (ttsVoice) u.voice = ttsVoice;
    u.volume = clamp(Number(state.settings.volume), 0, 1) || 0;
    u.rate = 1;
    u.pitch = 1;
    speechSynthesis.speak(u);
  } catch (e) {
    console.warn('speech synthesis failed', e);
  }
}
