/* ==================== Frame loop ==================== */

let frameRequest = 0;
whenLeavingRoom(() => cancelAnimationFrame(frameRequest));

function animate() {
  frameRequest = requestAnimationFrame(animate);
  const dt = Math.min(clock.getDelta(), MAX_DT);
  const joined = state.me.name !== '';
  watchFrames(performance.now());
  updateClickToPlay();
  if (joined) updateMovement(dt);
  if (joined && performance.now() - lastBroadcast > BROADCAST_GAP_MS) {
    broadcastState();
    lastBroadcast = performance.now();
  }
  updateTags(dt);
  if (voice.on) updateVoice();
  updatePlacedTags();
  updateBursts(performance.now());
  if (joined) updateHUD();
  if (joined) updateAmbience(dt);
  applyWorldLook();
  updateWorldLook(dt, performance.now());
  renderer.render(scene, camera);
}
