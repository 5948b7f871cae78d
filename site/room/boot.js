/* ==================== Boot ==================== */

roomInterval(sweepStale, STALE_SWEEP_MS);
roomInterval(refreshDrawn, DRAWN_REFRESH_MS);
roomInterval(updateVoiceCalls, VOICE_CHECK_MS);
initSupabase();
loadLocalSettings();
initScene();
initBlobs();
loadCharTemplate();
loadAssets();
bindControls();
bindTouchControls();
bindUI();
bindFirstMinute();
bindBuyCancel();
bindClickSounds();
bindChat();
initSpeech();
buildJoinScreen();
buildCompass();
buildHotbar();
updateCoins();
bindChatTabs();
prefillFromSession();
startLanRooms();
animate();
