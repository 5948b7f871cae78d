/* ==================== Player settings: the panel, keeping them, applying them ==================== */
// The settings live in state.settings beside the account's other kept settings (friends, muted
// players): in the account's profile when there is one, else in this browser's storage. Every
// change applies at once.
const SETTINGS_STORE = 'kd-settings';

// What the panel shows, in order: the key, its label and its kind.
const SETTING_CONTROLS = [
  { key: 'volume', label: 'Master volume', range: [0, 1, 0.05], percent: true },
  { key: 'voiceVolume', label: 'Voice volume', range: [0, 1, 0.05], percent: true },
  { key: 'effectsVolume', label: 'Effects volume', range: [0, 1, 0.05], percent: true },
  { key: 'tts', label: 'Read my own chat lines aloud', toggle: true },
  { key: 'readAloud', label: "Read other players' lines aloud", choices: ['off', 'near', 'all'] },
  { key: 'sensitivity', label: 'Mouse sensitivity', range: [0.2, 3, 0.1], unit: '×' },
  { key: 'invertY', label: 'Invert mouse Y', toggle: true },
  { key: 'fov', label: 'Field of view', range: [60, 100, 1], unit: '°' },
  { key: 'quality', label: 'Graphics quality', choices: ['low', 'standard', 'high', 'auto'] },
  { key: 'hudScale', label: 'HUD size', range: [0.75, 1.5, 0.05], percent: true },
  { key: 'highContrast', label: 'High-contrast HUD', toggle: true },
  { key: 'minimapTurns', label: 'Minimap turns with the view', toggle: true },
];

// A stored value of the right kind and within its range, or the default.
function validSetting(control, v) {
  const def = SETTING_DEFAULTS[control.key];
  if (control.toggle) return typeof v === 'boolean' ? v : def;
  if (control.choices) return control.choices.includes(v) ? v : def;
  const [lo, hi] = control.range;
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : def;
}

// The kept settings object with every player setting checked; other keys pass as they are.
function takeSettings(stored) {
  const out = Object.assign({}, SETTING_DEFAULTS, stored && typeof stored === 'object' ? stored : {});
  for (const c of SETTING_CONTROLS) out[c.key] = validSetting(c, out[c.key]);
  return out;
}

function loadLocalSettings() {
  try {
    state.settings = takeSettings(JSON.parse(localStorage.getItem(SETTINGS_STORE) || '{}'));
  } catch (e) {
    state.settings = takeSettings({});
  }
  applySettings();
}

function saveSettings() {
  if (state.account && sb && state.uid) {
    sendQuietly(sb.from('profiles').update({ settings: state.settings }).eq('id', state.uid));
  } else {
    try { localStorage.setItem(SETTINGS_STORE, JSON.stringify(state.settings)); } catch (e) { /* kept for this visit */ }
  }
}

// `keep` false: applied only, as a slider moves; it is kept when the slider is let go.
function setSetting(key, value, keep = true) {
  const control = SETTING_CONTROLS.find((c) => c.key === key);
  state.settings = Object.assign({}, state.settings, { [key]: validSetting(control, value) });
  applySettings();
  if (keep) saveSettings();
}

function applySettings() {
  const s = state.settings;
  if (camera && camera.fov !== s.fov) { camera.fov = s.fov; camera.updateProjectionMatrix(); }
  document.documentElement.style.setProperty('--hud-scale', String(s.hudScale));
  document.body.classList.toggle('hc', !!s.highContrast);
  applyVoiceVolume();
  applyQuality();
}

function settingValueText(c, v) {
  if (c.percent) return Math.round(v * 100) + ' %';
  return (c.unit === '×' ? v.toFixed(1) : String(v)) + c.unit;
}

function renderSettings() {
  const s = state.settings;
  $('settingsBody').innerHTML = SETTING_CONTROLS.map((c) => {
    const id = 'set-' + c.key;
    let input;
    if (c.toggle) {
      input = `<input type="checkbox" id="${id}"${s[c.key] ? ' checked' : ''}>`;
    } else if (c.choices) {
      input = `<select id="${id}" class="t">` + c.choices.map((q) =>
        `<option value="${q}"${s[c.key] === q ? ' selected' : ''}>${q}</option>`).join('') + '</select>';
    } else {
      const [lo, hi, step] = c.range;
      input = `<input type="range" id="${id}" min="${lo}" max="${hi}" step="${step}" value="${s[c.key]}">` +
        `<span class="setval">${settingValueText(c, s[c.key])}</span>`;
    }
    return `<div class="setrow"><label for="${id}">${c.label}</label><span class="setctl">${input}</span></div>`;
  }).join('');
  for (const c of SETTING_CONTROLS) {
    const el = $('set-' + c.key);
    const value = () => (c.toggle ? el.checked : c.choices ? el.value : Number(el.value));
    el.addEventListener('change', () => setSetting(c.key, value()));
    if (c.range) {
      el.addEventListener('input', () => {
        setSetting(c.key, value(), false);
        el.nextElementSibling.textContent = settingValueText(c, state.settings[c.key]);
      });
    }
  }
}

// The page's own sounds: read-aloud lines take the master volume; calls the master and voice volume.
function applyVoiceVolume() {
  if (voice.out) voice.out.gain.value = state.settings.volume * state.settings.voiceVolume;
}
