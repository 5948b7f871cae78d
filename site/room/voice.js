/* ==================== Voice ==================== */
// Spatial voice between near players, opt-in. Audio goes from page to page (WebRTC); the
// offers, answers and candidates travel on the room channel as `rtc` events addressed to one
// player, which the server hands to that player alone. A page calls the nearest players that
// also have voice on (at most VOICE_MAX_CALLS within VOICE_NEAR_M) and hangs up past
// VOICE_FAR_M, the gap keeping a call from flapping at the border. Of two pages, the one with
// the smaller player id places the call, so they never call each other at once. Each voice
// plays through a panner at its avatar; the listener is the camera.
// What another page may cost this one is bounded before anything is built: one call per
// player, offers only from near players with voice on, one offer per player every
// VOICE_OFFER_GAP_MS (those between are dropped unread), at most VOICE_MAX_PENDING calls
// being set up at once, and a call not connected within VOICE_CONNECT_MS given up.
const VOICE_MAX_CALLS = 8;
const VOICE_MAX_PENDING = 4;
const VOICE_OFFER_GAP_MS = 2000;
const VOICE_CONNECT_MS = 15000;
const VOICE_MAX_CANDIDATES = 32;  // candidates kept for a call until its offer or answer is in
const VOICE_NEAR_M = 20;
const VOICE_FAR_M = 25;
const VOICE_CHECK_MS = 500;
const VOICE_KEY = 'KeyT';
const VOICE_MOUTH_M = 1.5;        // a voice sounds from this high above the avatar's feet
const SPEAKING_RMS = 0.02;        // a voice louder than this shows on its player's tag
const SDP_MAX = 20000;            // an offer or answer longer than this is nobody's voice call
const ICE_RENEW_S = 60;           // TURN credentials this close to their expiry are fetched anew for a call
const listenDir = new THREE.Vector3();
const voice = {
  on: false,          // calls to near players; turned on by the button or by holding T
  openMic: false,     // the microphone is sent all the time (the button), not only while T is held
  talking: false,     // T is held
  mic: null,          // the microphone request of this turn-on, while the browser opens it
  stream: null,       // the microphone, once open
  placeholder: null,  // the silent track each call is made with (see newCall)
  ctx: null,
  iceServers: null,   // none fetched yet
  renewing: null,     // the promise of fresh ICE servers, while they are fetched
  policy: 'all',      // the ICE transport policy; 'relay' sends every call through a TURN server
  calls: {},          // by player id: { pc, madeAt, pending candidates, sender, source, panner, analyser, el, samples }
};

function isMuted(name) {
  return Array.isArray(state.settings.muted) && state.settings.muted.includes(name);
}

function toggleMute(name) {
  const muted = Array.isArray(state.settings.muted) ? state.settings.muted.filter((n) => n !== name) : [];
  if (!isMuted(name)) muted.push(name);
  state.settings = Object.assign({}, state.settings, { muted });
  if (state.account) sendQuietly(sb.from('profiles').update({ settings: state.settings }).eq('id', state.uid));
  for (const id of Object.keys(voice.calls)) if (isMuted(playerName(id))) hangUp(id, true);
  toast(isMuted(name) ? '🔇 ' + escapeHtml(name) + ' muted' : '🔈 ' + escapeHtml(name) + ' unmuted');
  renderPlayers();
}

function toggleVoice() {
  if (voice.on && voice.openMic) voiceOff();
  else turnVoiceOn(true);
}

function pushToTalk(down) {
  voice.talking = down;
  if (down && !voice.on) turnVoiceOn(false);
  else applyMic();
}

// The calls carry the microphone only while it is open. A closed one (T released, or not yet
// allowed by the browser) sends nothing at all: no silence is encoded and sent to every call.
function applyMic() {
  const track = sentTrack();
  for (const id in voice.calls) voice.calls[id].sender.replaceTrack(track).catch(() => {});
  const btn = $('voiceBtn');
  if (!btn) return;
  btn.classList.toggle('on', voice.on);
  btn.textContent = track ? '🎙️' : voice.on ? '🔈' : '🔇';
}

function sentTrack() {
  const open = voice.on && (voice.openMic || voice.talking);
  return open && voice.stream ? voice.stream.getAudioTracks()[0] : null;
}

// Voice goes on at once: near players are called, and heard, while the browser opens the
// microphone (which can take a second or a prompt); the calls send nothing until it is open.
function turnVoiceOn(openMic) {
  // Browsers give microphones only to secure pages (https, or this computer): a page opened over
  // plain http from another machine of the network says so rather than fail quietly.
  if (!window.isSecureContext) {
    toast('🔇 Voice needs a secure page (https://, or the launcher on this computer): it stays off here');
    return;
  }
  voice.openMic = voice.openMic || openMic;
  if (voice.on || votedOut) { applyMic(); return; }
  let mic;
  try {
    mic = navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
  } catch (e) {
    mic = Promise.reject(e);   // no media devices at all
  }
  voice.mic = mic;
  voice.ctx = new AudioContext();   // made within the click, so the browser lets it play
  voice.ctx.resume().catch(() => {});
  voice.placeholder = voice.ctx.createMediaStreamDestination().stream.getAudioTracks()[0];
  voice.on = true;
  applyMic();
  broadcastState();
  updateVoiceCalls();
  mic.then((stream) => {
    if (voice.mic !== mic) { stream.getTracks().forEach((t) => t.stop()); return; }  // turned off meanwhile
    voice.stream = stream;
    applyMic();
    toast('🎙️ Voice on — players near you hear you');
  }, (e) => {
    if (voice.mic !== mic) return;
    console.warn('microphone unavailable', e);
    toast('🎤 No microphone to use — voice stays off');
    voiceOff();
  });
}

function voiceOff() {
  for (const id of Object.keys(voice.calls)) hangUp(id, true);
  if (voice.stream) voice.stream.getTracks().forEach((t) => t.stop());
  if (voice.ctx) voice.ctx.close().catch(() => {});
  Object.assign(voice, { on: false, openMic: false, mic: null, stream: null, placeholder: null, ctx: null });
  applyMic();
  broadcastState();
}

// The ICE servers for this player; none (calls between players on one network) without an
// account or when the server has none.
async function fetchIceServers() {
  if (!sb || !state.account) return [];
  try {
    const { data } = await sb.auth.getSession();
    const token = data && data.session && data.session.access_token;
    if (!token) return [];
    const res = await fetch(backendUrl + '/rtc/v1/ice-servers', { headers: { apikey: SB_KEY, Authorization: 'Bearer ' + token } });
    const list = res.ok ? await res.json() : [];
    return Array.isArray(list) ? list : [];
  } catch (e) {
    console.warn('no ICE servers', e);
    return [];
  }
}

// The unix time at which the first TURN credential of `list` expires ("<expiry>:<user>").
function iceExpiry(list) {
  let end = Infinity;
  for (const s of list) if (s && typeof s.username === 'string') end = Math.min(end, Number(s.username.split(':')[0]));
  return end;
}

function iceServersStale() {
  return !voice.iceServers || iceExpiry(voice.iceServers) - Date.now() / 1000 < ICE_RENEW_S;
}

// ICE servers fit for a new call: the ones held, or fresh ones when their credential runs out soon.
function renewIceServers() {
  if (!voice.renewing) {
    voice.renewing = fetchIceServers().then((list) => { voice.iceServers = list; })
      .finally(() => { voice.renewing = null; });
  }
  return voice.renewing;
}

function distanceTo(e) {
  const a = state.me.pos, b = e.data.pos;
  return Math.hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

function callable(e) {
  return !!e && e.data.voice === true && !isMuted(e.data.name) && !isBlocked(e.data.id);
}

// A call whose connection is still being set up.
function settingUp(c) {
  return c.pc.connectionState === 'new' || c.pc.connectionState === 'connecting';
}

function callsSettingUp() {
  return Object.values(voice.calls).filter(settingUp).length;
}

function updateVoiceCalls() {
  if (!voice.on || votedOut) return;
  const now = performance.now();
  for (const id of Object.keys(voice.calls)) {
    const e = remoteEntry(id), c = voice.calls[id];
    if (!callable(e) || distanceTo(e) > VOICE_FAR_M || (settingUp(c) && now - c.madeAt > VOICE_CONNECT_MS)) hangUp(id, true);
  }
  // New calls wait for credentials that will not run out while they connect.
  if (iceServersStale()) renewIceServers().then(placeNearCalls);
  else placeNearCalls();
}

// Whether the last offer between this page and the player is less than `gap` old. A caller
// waits half a gap longer than the called page counts, so delays on the way never make its
// offer look too soon.
function offeredLately(e, now, gap = VOICE_OFFER_GAP_MS) {
  return now - (e.offerAt ?? -Infinity) < gap;
}

function placeNearCalls() {
  if (!voice.on) return;
  const now = performance.now();
  const near = Object.keys(remote)
    .filter((id) => !voice.calls[id] && callable(remote[id]) && distanceTo(remote[id]) <= VOICE_NEAR_M)
    .sort((a, b) => distanceTo(remote[a]) - distanceTo(remote[b]));
  for (const id of near) {
    if (Object.keys(voice.calls).length >= VOICE_MAX_CALLS || callsSettingUp() >= VOICE_MAX_PENDING) break;
    if (state.me.id < id && !offeredLately(remote[id], now, VOICE_OFFER_GAP_MS * 1.5)) {
      remote[id].offerAt = now;
      placeCall(id);
    }
  }
}

function signal(to, msg) {
  if (rt && netReady) sendEvent('rtc', Object.assign({ from: state.me.id, to }, msg));
}

function newCall(id) {
  // A pooled candidate is gathered as the call is made, not once its description is set: on a
  // busy machine that wait was the longest step between voice on and audio.
  const pc = new RTCPeerConnection({ iceServers: voice.iceServers, iceTransportPolicy: voice.policy, iceCandidatePoolSize: 1 });
  // Made with a track (addTrack), so that on an answering page the offer takes up this sender
  // rather than opening one that would not send; what it carries is then the open microphone or
  // nothing.
  const c = { pc, madeAt: performance.now(), pending: [], sender: pc.addTrack(voice.placeholder) };
  c.sender.replaceTrack(sentTrack()).catch(() => {});
  voice.calls[id] = c;
  pc.onicecandidate = (ev) => { if (ev.candidate) signal(id, { kind: 'candidate', candidate: ev.candidate.toJSON() }); };
  pc.ontrack = (ev) => { if (voice.calls[id] === c) playCall(c, ev.streams[0] || new MediaStream([ev.track])); };
  pc.onconnectionstatechange = () => { if (pc.connectionState === 'failed' && voice.calls[id] === c) hangUp(id, true); };
  return c;
}

async function placeCall(id) {
  const c = newCall(id);
  try {
    await c.pc.setLocalDescription();
    signal(id, { kind: 'offer', sdp: c.pc.localDescription.sdp });
  } catch (e) {
    console.warn('voice call failed', e);
    hangUp(id, false);
  }
}

function playCall(c, stream) {
  if (c.source) return;
  // Chrome feeds a remote stream into Web Audio only while a media element plays it.
  c.el = new Audio();
  c.el.muted = true;
  c.el.srcObject = stream;
  c.el.play().catch(() => {});
  const ctx = voice.ctx;
  c.source = ctx.createMediaStreamSource(stream);
  c.panner = ctx.createPanner();
  c.panner.panningModel = 'HRTF';
  c.panner.distanceModel = 'linear';
  c.panner.refDistance = 1;
  c.panner.maxDistance = VOICE_FAR_M;
  c.analyser = ctx.createAnalyser();
  c.analyser.fftSize = 256;
  c.samples = new Float32Array(c.analyser.fftSize);
  c.source.connect(c.analyser);
  c.source.connect(c.panner).connect(ctx.destination);
}

function hangUp(id, tell) {
  const c = voice.calls[id];
  if (!c) return;
  delete voice.calls[id];
  c.pc.close();
  if (c.el) c.el.srcObject = null;
  if (c.source) { c.source.disconnect(); c.panner.disconnect(); }
  const e = remoteEntry(id);
  if (e) e.speaking = false;
  if (tell) signal(id, { kind: 'bye' });
}

async function onPeerRtc(pl) {
  if (!pl || pl.to !== state.me.id) return;
  const from = peerId(pl.from);
  if (!from || from === state.me.id) return;
  if (isBlocked(from)) { if (pl.kind === 'offer') signal(from, { kind: 'bye' }); return; }
  try {
    if (pl.kind === 'offer') await answerCall(from, pl.sdp);
    else if (pl.kind === 'answer') await takeAnswer(from, pl.sdp);
    else if (pl.kind === 'candidate') await addCandidate(from, pl.candidate);
    else if (pl.kind === 'bye') hangUp(from, false);
  } catch (e) {
    console.warn('voice signalling failed', e);
    hangUp(from, true);
  }
}

async function answerCall(from, sdp) {
  // Everything is checked before anything is built or awaited. An offer from nobody in the
  // room, or within its sender's gap, is dropped without a word: answering a flood would be
  // a flood too.
  const e = remoteEntry(from);
  const now = performance.now();
  if (!e || offeredLately(e, now)) return;
  e.offerAt = now;
  const full = Object.keys(voice.calls).length >= VOICE_MAX_CALLS && !voice.calls[from];
  const busy = callsSettingUp() >= VOICE_MAX_PENDING && !(voice.calls[from] && settingUp(voice.calls[from]));
  if (!voice.on || typeof sdp !== 'string' || sdp.length > SDP_MAX || !callable(e) || distanceTo(e) > VOICE_FAR_M ||
      full || busy) {
    signal(from, { kind: 'bye' });
    return;
  }
  if (iceServersStale()) await renewIceServers();
  if (!voice.on || remoteEntry(from) !== e) return;   // turned off, or the player left, meanwhile
  hangUp(from, false);   // a new offer replaces a call that was there
  const c = newCall(from);
  // The answer is made in the connection's own queue, right after the offer is taken in: no
  // wait on this page's thread, which may be busy drawing, between the two.
  await Promise.all([c.pc.setRemoteDescription({ type: 'offer', sdp }), c.pc.setLocalDescription()]);
  signal(from, { kind: 'answer', sdp: c.pc.localDescription.sdp });
  await flushCandidates(c);
}

async function takeAnswer(from, sdp) {
  const c = voice.calls[from];
  if (!c || c.pc.signalingState !== 'have-local-offer' || typeof sdp !== 'string' || sdp.length > SDP_MAX) return;
  await c.pc.setRemoteDescription({ type: 'answer', sdp });
  await flushCandidates(c);
}

async function addCandidate(from, candidate) {
  const c = voice.calls[from];
  if (!c || !candidate || typeof candidate !== 'object') return;
  if (c.pc.remoteDescription) await c.pc.addIceCandidate(candidate);
  else if (c.pending.length < VOICE_MAX_CANDIDATES) c.pending.push(candidate);
}

function flushCandidates(c) {
  return Promise.all(c.pending.splice(0).map((candidate) => c.pc.addIceCandidate(candidate)));
}

function setParam(param, value) {
  if (param.value !== value) param.value = value;
}

// Per frame: the listener at the camera, each voice at its avatar, and who is speaking.
function updateVoice() {
  const l = voice.ctx.listener;
  camera.getWorldDirection(listenDir);
  setParam(l.positionX, camera.position.x);
  setParam(l.positionY, camera.position.y);
  setParam(l.positionZ, camera.position.z);
  setParam(l.forwardX, listenDir.x);
  setParam(l.forwardY, listenDir.y);
  setParam(l.forwardZ, listenDir.z);
  setParam(l.upX, camera.up.x);
  setParam(l.upY, camera.up.y);
  setParam(l.upZ, camera.up.z);
  for (const id in voice.calls) {
    const c = voice.calls[id];
    const e = remoteEntry(id);
    if (!c.panner || !e) continue;
    setParam(c.panner.positionX, e.data.pos.x);
    setParam(c.panner.positionY, e.data.pos.y + VOICE_MOUTH_M);
    setParam(c.panner.positionZ, e.data.pos.z);
    c.analyser.getFloatTimeDomainData(c.samples);
    let sum = 0;
    for (let i = 0; i < c.samples.length; i++) sum += c.samples[i] * c.samples[i];
    e.speaking = Math.sqrt(sum / c.samples.length) > SPEAKING_RMS;
  }
}
