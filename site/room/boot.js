/* ==================== Boot ==================== */

setInterval(sweepStale, STALE_SWEEP_MS);
setInterval(refreshDrawn, DRAWN_REFRESH_MS);
setInterval(updateVoiceCalls, VOICE_CHECK_MS);
initSupabase();
initScene();
initBlobs();
loadCharTemplate();
loadAssets();
bindControls();
bindTouchControls();
bindUI();
bindBuyCancel();
bindClickSounds();
bindChat();
initSpeech();
buildJoinScreen();
buildCompass();
buildHotbar();
bindChatTabs();
prefillFromSession();
startLanRooms();
animate();
