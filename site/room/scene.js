/* ==================== Scene ==================== */

function initScene() {
  scene = new THREE.Scene();
  scene.background = new THREE.Color(0x9ec9f2);
  scene.fog = new THREE.Fog(0x9ec9f2, 55, 200);

  camera = new THREE.PerspectiveCamera(72, innerWidth / innerHeight, 0.1, 500);

  renderer = new THREE.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(Math.min(devicePixelRatio, 2));
  renderer.setSize(innerWidth, innerHeight);
  renderer.outputEncoding = THREE.sRGBEncoding;
  renderer.toneMapping = THREE.ACESFilmicToneMapping;
  renderer.toneMappingExposure = 1.05;
  $('game').appendChild(renderer.domElement);

  scene.add(new THREE.HemisphereLight(0xbcd8ff, 0x4a5540, 1.15));
  sun = new THREE.DirectionalLight(0xfff1dd, 1.15);
  sun.position.set(30, 60, 20);
  scene.add(sun);   // a directional light aims at its target, the origin by default

  const floor = new THREE.Mesh(new THREE.BoxGeometry(240, 1, 240), new THREE.MeshLambertMaterial({ color: 0x4f8b3f, name: 'Grass' }));
  floor.position.y = -0.6;
  floor.updateMatrixWorld();
  scene.add(floor);
  worldColliders.push(floor);

  loadWorld();
  clock = new THREE.Clock();

  addEventListener('resize', () => {
    camera.aspect = innerWidth / innerHeight;
    camera.updateProjectionMatrix();
    renderer.setSize(innerWidth, innerHeight);
  });
}
