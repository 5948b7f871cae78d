/* ==================== Boot ==================== */

setInterval(sweepStale, STALE_SWEEP_MS);
setInterval(refreshDrawn, DRAWN_REFRESH_MS);
setInterval(updateVoiceCalls, VOICE_CHECK_MS);
initSupabase();
loadLocalSettings();
initScene();
loadCharTemplate();
loadAssets();
bindControls();
bindUI();
bindFirstMinute();
bindChat();
initSpeech();
buildJoinScreen();
buildCompass();
buildHotbar();
bindChatTabs();
prefillFromSession();
startLanRooms();
animate();
