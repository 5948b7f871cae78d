/* ==================== Spawn spots ==================== */
// Joining puts the player on a free spot of the bedroom upstairs, facing into it. The page does
// not know who is in the room until the channel has told it, so a newcomer first stands on the
// first spot and, once the players already there are heard, moves off a spot one of them holds.
let spawnSpotsFound = null;   // the bedroom's free spots, in order of preference, once the world is here
let spawnedAt = null;         // where the player was put on joining, until the spot is settled

function spawnSpots() {
  if (spawnSpotsFound) return spawnSpotsFound;
  const r = SPAWN_ROOM;
  const spots = [];
  for (let x = r.x0; x <= r.x1 + 1e-9; x += SPAWN_GRID) {
    for (let z = r.z0; z <= r.z1 + 1e-9; z += SPAWN_GRID) {
      // On the bare floor with room for the body: not on the bed, in a wall or against the railing.
      if (worldTree && (Math.abs(groundHeightAt(x, r.floor, z) - r.floor) > STEP_EPS || !bodyFits(x, r.floor, z))) continue;
      spots.push({ x, z });
    }
  }
  spots.sort((a, b) => Math.hypot(a.x - r.first.x, a.z - r.first.z) - Math.hypot(b.x - r.first.x, b.z - r.first.z));
  if (worldTree) spawnSpotsFound = spots;
  return spots;
}

// Horizontal positions of the other players in the spawn room.
function playersInSpawnRoom() {
  return Object.values(remote).map((e) => e.data.pos)
    .filter((p) => p && Math.abs(p.y - SPAWN_ROOM.floor) < SPAWN_ROOM_HEIGHT);
}

// The first spot at least SPAWN_GAP from everyone; in a full room, the one farthest from the
// nearest player.
function chooseSpawnSpot() {
  const others = playersInSpawnRoom();
  let best = null, bestGap = -1;
  for (const s of spawnSpots()) {
    const gap = Math.min(Infinity, ...others.map((p) => Math.hypot(p.x - s.x, p.z - s.z)));
    if (gap >= SPAWN_GAP) return s;
    if (gap > bestGap) { best = s; bestGap = gap; }
  }
  return best;
}

function standOnSpawn(spot) {
  const r = SPAWN_ROOM;
  Object.assign(state.me.pos, { x: spot.x, y: r.floor, z: spot.z });
  state.me.yaw = Math.atan2(r.facing.x - spot.x, r.facing.z - spot.z);
  pitch = 0;
  vel.y = 0;
  spawnedAt = { ...state.me.pos };
}

function spawnPlayer() {
  standOnSpawn(chooseSpawnSpot());
}

// Called once the channel is joined: waits until every member the presence list names has been
// heard (or SPAWN_SETTLE_MS), then moves a player who is still where the join put them off a
// spot another player stands on.
function settleSpawn() {
  const until = performance.now() + SPAWN_SETTLE_MS;
  const check = () => {
    const members = rt && presenceSynced ? Object.keys(rt.presenceState()).filter((id) => id !== state.me.id) : null;
    const heard = members && members.every((id) => Object.prototype.hasOwnProperty.call(remote, id));
    if (!heard && performance.now() < until) { setTimeout(check, SPAWN_CHECK_MS); return; }
    const here = spawnedAt;
    spawnedAt = null;
    if (!here || Math.hypot(state.me.pos.x - here.x, state.me.pos.z - here.z) > STEP_EPS) return;
    const crowded = playersInSpawnRoom().some((p) => Math.hypot(p.x - here.x, p.z - here.z) < SPAWN_GAP);
    if (!crowded) return;
    standOnSpawn(chooseSpawnSpot());
    spawnedAt = null;
    broadcastState();
  };
  check();
}
