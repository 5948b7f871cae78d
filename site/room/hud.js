/* ==================== HUD ==================== */

const COMPASS_LETTERS = { 0: 'N', 45: 'NE', 90: 'E', 135: 'SE', 180: 'S', 225: 'SW', 270: 'W', 315: 'NW' };

function buildCompass() {
  const strip = $('compassStrip');
  strip.style.width = COMPASS_LAST_MARK * COMPASS_PX_PER_DEG + 'px';
  let html = '';
  for (let m = 0; m <= COMPASS_LAST_MARK; m += 15) {
    const d = m % 360;
    const x = m * COMPASS_PX_PER_DEG;
    html += d % 45 === 0
      ? `<span class="card" style="left:${x - 6}px">${COMPASS_LETTERS[d]}</span>`
      : `<span class="tick" style="left:${x - 4}px">|</span>`;
  }
  strip.innerHTML = html;
}

function buildHotbar() {
  $('hotbar').innerHTML = HOTBAR.map((h, i) =>
    `<div class="slot${i + 1 === hotSel ? ' sel' : ''}" data-slot="${i + 1}" title="${h.label}"><span class="k">${i + 1}</span>${h.icon}</div>`).join('');
  $('hotbar').querySelectorAll('.slot').forEach((el) =>
    el.addEventListener('click', () => selectSlot(Number(el.dataset.slot))));
}

function selectSlot(n) {
  if (!(n >= 1 && n <= 8)) return;
  hotSel = n;
  $('hotbar').querySelectorAll('.slot').forEach((el) =>
    el.classList.toggle('sel', Number(el.dataset.slot) === n));
  useSlot(HOTBAR[n - 1]);
}

function updateCoins() {
  $('coincount').textContent = Math.floor(state.coins);
  const gems = $('gemcount');
  if (gems) gems.textContent = Math.floor(state.gems || 0);
  // No reward gives gems yet: the row shows once an account holds some.
  $('gemrow').hidden = !(state.gems > 0);
  refreshShopPrices();
}

function compassShift(yaw) {
  const heading = ((-yaw * 180 / Math.PI) % 360 + 360) % 360;
  return 150 - (heading + 360) * COMPASS_PX_PER_DEG;
}

function updateHUD() {
  $('pcName').textContent = state.me.name;
  $('pcAvatar').style.background = state.me.color;
  $('pcLevel').textContent = Math.floor(state.xp / XP_PER_LEVEL) + 1;
  $('pcXpFill').style.width = ((state.xp % XP_PER_LEVEL) / XP_PER_LEVEL * 100).toFixed(1) + '%';
  $('compassStrip').style.transform = `translateX(${compassShift(state.me.yaw)}px)`;
  $('energyFill').style.width = (state.energy / ENERGY_MAX * 100).toFixed(1) + '%';
  $('energyNum').textContent = Math.round(state.energy) + ' / ' + ENERGY_MAX;
  if (_hudFrame % 4 === 0) drawMinimap();
  _hudFrame++;
}

function dot(ctx, x, y, r, color) {
  ctx.fillStyle = color;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fill();
}

// The world as the minimap draws it, in world metres (x across, z down the map), made once
// from the loaded world model: the trails, the inn's footprint and its walls, the fence's rails.
const MINI_WORLD = [
  { prefix: 'Trail', fill: 'rgba(196,160,110,0.75)' },
  { prefix: 'Inn_FloorG', fill: 'rgba(150,108,66,0.95)' },
  { prefix: 'Inn_Wall', fill: '#eadcb8' },
  { prefix: 'FRail_', fill: '#c89a62', least: 0.5 },
];
let miniWorld = [];            // { path: Path2D, fill } in MINI_WORLD's order

function buildMinimapWorld(root) {
  const box = new THREE.Box3();
  miniWorld = MINI_WORLD.map((kind) => {
    const path = new Path2D();
    root.traverse((o) => {
      if (!o.isMesh || !o.name.startsWith(kind.prefix)) return;
      box.setFromObject(o);
      // Thin pieces (a rail is 12 cm) are widened to show as a line at the map's scale.
      const w = Math.max(box.max.x - box.min.x, kind.least || 0), d = Math.max(box.max.z - box.min.z, kind.least || 0);
      path.rect((box.min.x + box.max.x - w) / 2, (box.min.z + box.max.z - d) / 2, w, d);
    });
    return { path, fill: kind.fill };
  });
}

// The map turns so the view points up when the player's settings say so; else +z is down.
function minimapTurn() {
  return state.settings.minimapTurns ? state.me.yaw + Math.PI : 0;
}

function drawMinimap() {
  const cv = $('miniCanvas'), ctx = cv.getContext('2d');
  const W = cv.width, H = cv.height, cx = W / 2, cy = H / 2, R = W / 2 - 6;
  ctx.clearRect(0, 0, W, H);
  dot(ctx, cx, cy, R, 'rgba(30,44,34,0.85)');
  const me = state.me.pos, turn = minimapTurn(), cos = Math.cos(turn), sin = Math.sin(turn);
  ctx.save();
  ctx.beginPath();
  ctx.arc(cx, cy, R, 0, Math.PI * 2);
  ctx.clip();
  ctx.translate(cx, cy);
  ctx.rotate(turn);
  ctx.scale(MINI_SCALE, MINI_SCALE);
  ctx.translate(-me.x, -me.z);
  for (const piece of miniWorld) {
    ctx.fillStyle = piece.fill;
    ctx.fill(piece.path);
  }
  ctx.restore();
  for (const id in remote) {
    const e = remote[id], d = e.data, at = e.shown || d.pos;
    const dx = (at.x - me.x) * MINI_SCALE, dz = (at.z - me.z) * MINI_SCALE;
    if (Math.hypot(dx, dz) > R - 2) continue;
    dot(ctx, cx + dx * cos - dz * sin, cy + dx * sin + dz * cos, 3, d.color || MINI_DEFAULT_DOT);
  }
  dot(ctx, cx, cy, 4, '#fff');
}
