/* ==================== Shop preview ==================== */
// A cosmetic the shop is asking about, worn by one's own avatar turning in a small window at
// the top of the shop. Its renderer is made the first time and kept; it draws only while a
// cosmetic is asked about.
const PREVIEW_TURN = 0.02;   // rad per frame
let preview = null;          // { renderer, scene, camera, avatar, frame }

function newPreview(canvas) {
  const r = new THREE.WebGLRenderer({ canvas, antialias: true, alpha: true });
  r.outputEncoding = renderer.outputEncoding;
  r.toneMapping = renderer.toneMapping;
  r.toneMappingExposure = renderer.toneMappingExposure;
  const s = new THREE.Scene();
  s.add(new THREE.HemisphereLight(0xbcd8ff, 0x4a5540, 1.15));
  const sun = new THREE.DirectionalLight(0xfff1dd, 1.15);
  sun.position.set(3, 6, 5);
  s.add(sun);
  const cam = new THREE.PerspectiveCamera(40, 1, 0.1, 50);
  cam.position.set(0, 1.4, 5.4);
  cam.lookAt(0, 1.05, 0);
  return { renderer: r, scene: s, camera: cam, avatar: null, frame: 0 };
}

// Shows `item` (a cosmetic) on one's own avatar as dressed now, or hides the window (null or
// any other item).
function showPreview(item) {
  const box = $('shopPreview');
  if (preview && preview.avatar) { preview.scene.remove(preview.avatar); preview.avatar = null; }
  if (!item || !COSMETIC_SLOTS.includes(item.type)) { box.classList.remove('open'); return; }
  if (!preview) preview = newPreview(box.querySelector('canvas'));
  preview.avatar = buildAvatar({ color: state.me.color, cosmetics: { ...state.me.cosmetics, [item.type]: item.id } });
  preview.avatar.rotation.y = 0.5;
  preview.scene.add(preview.avatar);
  box.querySelector('.preview-name').textContent = item.nm + ' on you';
  box.classList.add('open');
  if (!preview.frame) turnPreview();
}

function turnPreview() {
  if (!preview.avatar || !$('shopPanel').classList.contains('open')) { preview.frame = 0; return; }
  preview.avatar.rotation.y += PREVIEW_TURN;
  preview.renderer.render(preview.scene, preview.camera);
  preview.frame = requestAnimationFrame(turnPreview);
}
