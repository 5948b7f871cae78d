/* ==================== Boot ==================== */

roomInterval(sweepStale, STALE_SWEEP_MS);
roomInterval(refreshDrawn, DRAWN_REFRESH_MS);
roomInterval(updateVoiceCalls, VOICE_CHECK_MS);
initSupabase();
initScene();
loadCharTemplate();
loadAssets();
bindControls();
bindUI();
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
