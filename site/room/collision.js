/* ==================== Collision: the player's capsule against the world model ==================== */
// The world model's triangles go into an octree once it has loaded; the player is a capsule that
// the tree pushes out of walls, furniture and ceilings. Until then (the fallback floor) nothing
// but the ground query holds the player.
let worldTree = null;
const bodyCapsule = THREE.Capsule ? new THREE.Capsule(new THREE.Vector3(), new THREE.Vector3(), BODY_RADIUS) : null;
const probeRay = new THREE.Ray(new THREE.Vector3(), new THREE.Vector3(0, -1, 0));
const camSphere = new THREE.Sphere(new THREE.Vector3(), CAM_RADIUS);
const pushVec = new THREE.Vector3();

// Octree.fromGraphNode reads position arrays raw, which is wrong for the world model's interleaved
// attributes (stride 32 bytes); the attribute's own accessors read them right.
function buildWorldTree(root) {
  if (!THREE.Octree || !bodyCapsule) { console.warn('Octree unavailable: walls do not hold the player'); return null; }
  const tree = new THREE.Octree();
  root.traverse((o) => {
    if (!o.isMesh) return;
    const pos = o.geometry.attributes.position;
    const index = o.geometry.index;
    const count = index ? index.count : pos.count;
    const corner = (i) => {
      const k = index ? index.getX(i) : i;
      return new THREE.Vector3(pos.getX(k), pos.getY(k), pos.getZ(k)).applyMatrix4(o.matrixWorld);
    };
    for (let i = 0; i + 2 < count; i += 3) tree.addTriangle(new THREE.Triangle(corner(i), corner(i + 1), corner(i + 2)));
  });
  return tree.build();
}

// The ground rule of groundHeightAt (the highest surface no more than STEP_UP above the feet,
// found down to RAY_REACH below the ray's start) asked of the tree: a ray from STEP_UP above the
// feet meets that surface first. The fallback floor is not in the tree.
function treeGroundAt(x, y, z) {
  probeRay.origin.set(x, y + STEP_UP + HEIGHT_EPS, z);
  const hit = worldTree.rayIntersect(probeRay);
  const floor = FALLBACK_FLOOR_TOP <= y + STEP_UP + HEIGHT_EPS ? FALLBACK_FLOOR_TOP : 0;
  const reach = RAY_REACH - (RAY_LIFT - STEP_UP);
  return hit && hit.distance <= reach ? Math.max(hit.position.y, floor) : floor;
}

// The body sideways (walls, furniture, railings) spans KNEE to SIDE_TOP above the feet: lower
// things are steps, and a low overhang of the inn's stair is walked under ducking. Rising, the
// head reaches BODY_TOP.
function placeBody(x, feet, z, top) {
  bodyCapsule.start.set(x, feet + KNEE + BODY_RADIUS, z);
  bodyCapsule.end.set(x, feet + top - BODY_RADIUS, z);
}

function bodyFits(x, feet, z) {
  placeBody(x, feet, z, SIDE_TOP);
  return !worldTree.capsuleIntersect(bodyCapsule);
}

// Where the feet must stand for the body to reach (x, z) moving along (dx, dz): raised onto every
// step the body's front or centre meets (stairs, beds, a bar top) while the body fits above it;
// null when what it meets is a railing at a drop (what lies beyond it is a fall, not a step).
function stepHeightFor(x, z, dx, dz, feet) {
  let top = feet;
  for (let i = 0; i < MAX_STEPS_AHEAD; i++) {
    const h = Math.max(treeGroundAt(x, top, z), treeGroundAt(x + dx * BODY_RADIUS, top, z + dz * BODY_RADIUS));
    if (h <= top + STEP_EPS) break;
    const reach = BODY_RADIUS + GUARD_REACH;
    if (treeGroundAt(x + dx * reach, feet, z + dz * reach) < feet - STEP_UP) return null;
    if (!bodyFits(x, h, z)) break;
    top = h;
  }
  return top;
}

// The world's contacts with the body as placed: each triangle's push (normal, depth) in turn.
const touched = [];
function contacts(visit) {
  touched.length = 0;
  worldTree.getCapsuleTriangles(bodyCapsule, touched);
  for (const tri of touched) {
    const res = worldTree.triangleCapsuleIntersect(bodyCapsule, tri);
    if (res && res.depth > 0) visit(res.normal, res.depth);
  }
}

// Pushes the body at (p.x, feet, p.z) sideways out of walls, contact by contact; contacts that
// push mostly up or down are floors and ceilings, not walls.
function slideOut(p, feet) {
  for (let i = 0; i < PUSH_PASSES; i++) {
    let moved = false;
    placeBody(p.x, feet, p.z, SIDE_TOP);
    contacts((n, depth) => {
      if (Math.abs(n.y) > CEILING_NORMAL) return;
      const side = Math.hypot(n.x, n.z);
      // Moving sideways only, the overlap along the contact shrinks by `side` per metre.
      const push = depth / side;
      p.x += (n.x / side) * push;
      p.z += (n.z / side) * push;
      bodyCapsule.translate(pushVec.set((n.x / side) * push, 0, (n.z / side) * push));
      moved = true;
    });
    if (!moved) return;
  }
}

// Moves the feet at p by (mx, mz) against the world, in steps short enough that no wall is
// passed through between two looks; returns the height a step met on the way raises the feet
// to, or -Infinity.
function moveAcross(p, mx, mz, walking) {
  const len = Math.hypot(mx, mz);
  if (len === 0) return -Infinity;
  if (!worldTree) { p.x += mx; p.z += mz; return -Infinity; }
  const parts = Math.ceil(len / MAX_SUBSTEP);
  const dx = mx / len, dz = mz / len;
  let raised = -Infinity;
  for (let i = 0; i < parts; i++) {
    const feet = Math.max(p.y, raised);
    const top = walking ? stepHeightFor(p.x + mx / parts, p.z + mz / parts, dx, dz, feet) : feet;
    if (top === null) break;   // a railing at a drop: the player stays
    p.x += mx / parts; p.z += mz / parts;
    slideOut(p, top);
    if (top > p.y) raised = top;
  }
  return raised;
}

// Keeps a rising head under ceilings and roofs; flying, floors hold the body up too.
function holdUnderCeiling(p, flying) {
  if (!worldTree || !(vel.y > 0 || flying)) return;
  placeBody(p.x, p.y, p.z, BODY_TOP);
  let down = 0, up = 0;
  contacts((n, depth) => {
    if (n.y < -CEILING_NORMAL) down = Math.max(down, depth / -n.y);
    else if (flying && n.y > CEILING_NORMAL) up = Math.max(up, depth / n.y);
  });
  if (down > 0) {
    p.y -= down;
    vel.y = 0;
  } else if (up > 0) {
    p.y += up;
  }
}

// How far the third-person camera may stand from the head along dir (unit): a small sphere moved
// out from the head stops short of the first thing in the way.
function clearCameraDistance(head, dir, want) {
  if (!worldTree) return want;
  for (let d = CAM_PROBE_STEP; d <= want + 1e-9; d += CAM_PROBE_STEP) {
    camSphere.center.copy(head).addScaledVector(dir, d);
    if (worldTree.sphereIntersect(camSphere)) return Math.max(CAM_MIN_DIST, d - CAM_PROBE_STEP);
  }
  camSphere.center.copy(head).addScaledVector(dir, want);
  return worldTree.sphereIntersect(camSphere) ? Math.max(CAM_MIN_DIST, want - CAM_PROBE_STEP) : want;
}
