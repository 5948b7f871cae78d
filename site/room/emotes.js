/* ==================== Emotes and the hotbar ==================== */
// The hotbar's slots: emotes (an `emote` room event, bound to its sender like `state`, so every
// page of the room plays it on the avatar), placing an owned object, the camera and flight.
// The emote a player plays is kept as `data.emote = { name, at }` on its remote entry (and
// `state.me.emote` for oneself); its bubble says it for EMOTE_MS.
const EMOTE_TEXT = { wave: '👋 waves', dance: '💃 dances', cheer: '🙌 cheers', sit: '🪑 sits down' };

function useSlot(slot) {
  if (!slot || votedOut) return;
  if (slot.emote) {
    playEmote(slot.emote);
  } else if (slot.item) {
    const item = catalogItem(slot.item);
    if (item && state.owned[item.id]) placeObject(item);
    else toast(slot.icon + ' Buy a ' + escapeHtml(slot.label) + ' in the shop (B) to place one');
  } else if (slot.action === 'camera') {
    cycleCamera();
  } else if (slot.action === 'fly') {
    toggleFly();
  }
}

function playEmote(name) {
  state.me.emote = { name, at: performance.now() };
  toast('You ' + EMOTE_TEXT[name].replace(/s( down)?$/, '$1'));
  sendEvent('emote', { id: state.me.id, emote: name });
}

function onPeerEmote(pl) {
  const id = peerId(pl && pl.id);
  const e = id && inRoom(id) ? remoteEntry(id) : null;
  const name = pl && Object.prototype.hasOwnProperty.call(EMOTE_TEXT, pl.emote) ? pl.emote : null;
  if (!e || !name) return;
  const now = performance.now();
  e.data.emote = { name, at: now };
  e.data.chat = EMOTE_TEXT[name];
  e.data.chatUntil = now + EMOTE_MS;
}
