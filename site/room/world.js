/* ==================== World model and ground ==================== */

function loadWorld() {
  if (!THREE.GLTFLoader) { console.warn('GLTFLoader unavailable for world'); return; }
  try {
    new THREE.GLTFLoader().load('radidezez_world.glb', (gltf) => {
      scene.add(gltf.scene);
      buildMinimapWorld(gltf.scene);
      dressForLook(gltf.scene);
      // Ground queries may run before the next render refreshes world matrices.
      gltf.scene.updateMatrixWorld(true);
      gltf.scene.traverse((o) => {
        if (!o.isMesh) return;
        o.geometry.computeBoundingBox();
        worldColliders.push(o);
      });
      console.log('Kelto Dovi world loaded — colliders:', worldColliders.length);
    }, undefined, (err) => console.warn('world model failed to load', err));
  } catch (err) {
    console.warn(err);
  }
}

function groundHeightAt(x, y, z) {
  rayOrigin.set(x, y + RAY_LIFT, z);
  groundRay.set(rayOrigin, DOWN);
  groundRay.far = RAY_REACH;
  rayHits.length = 0;
  groundRay.intersectObjects(worldColliders, true, rayHits);
  for (const hit of rayHits) {
    if (hit.point.y <= y + STEP_UP + HEIGHT_EPS) return hit.point.y;
  }
  return 0;
}
