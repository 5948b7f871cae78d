// Room members for the realtime contract tests: real supabase-js clients (2.90.1, the page's
// pin, or 2.120.0 speaking vsn 2.0.0) that join a room the way the page does (presence key =
// player id, broadcast self false, track on every SUBSCRIBED) and record what they see.
import { createClient as createClient2120 } from 'supabase-js-2120';
import ws from 'ws';
import { PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { memoryStorage, pageClient } from '../clients.mjs';

export const ROOM = 'radidezez:the-tavern';
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, predicate, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const value = await predicate();
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A client like the page's; `realtime` adds options (heartbeatIntervalMs).
export function roomClient(url, { version = '2.90.1', realtime = {} } = {}) {
  if (version === '2.90.1') {
    const sb = pageClient(url);
    // Only heartbeatIntervalMs is used with this version; it is read when the socket opens.
    if (realtime.heartbeatIntervalMs) sb.realtime.heartbeatIntervalMs = realtime.heartbeatIntervalMs;
    return sb;
  }
  return createClient2120(url, PUBLISHABLE_KEY, {
    db: { schema: 'radidezez' },
    auth: { persistSession: true, autoRefreshToken: false, storage: memoryStorage() },
    realtime: { transport: ws, params: { eventsPerSecond: 20 }, ...realtime },
  });
}

// Joins `topic` with the page's channel options and records statuses, presence joins and
// leaves (keys and metas) and received broadcasts.
export function joinRoom(sb, { topic = ROOM, id, name = id, color = '#ff8800', track = true } = {}) {
  const ch = sb.channel(topic, { config: { presence: { key: id }, broadcast: { self: false } } });
  const m = { sb, ch, id, statuses: [], errors: [], joins: [], leaves: [], received: [], tracks: 0 };
  for (const event of ['state', 'states', 'chat', 'kick', 'friend_req', 'rtc', 'vote']) ch.on('broadcast', { event }, (msg) => m.received.push(msg));
  ch.on('presence', { event: 'leave' }, ({ key, leftPresences }) => m.leaves.push({ key, leftPresences }));
  ch.on('presence', { event: 'join' }, ({ key, newPresences }) => m.joins.push({ key, newPresences }));
  ch.subscribe(async (status, err) => {
    m.statuses.push(status);
    if (err) m.errors.push(String(err.message ?? err));
    if (status === 'SUBSCRIBED' && track) {
      await ch.track({ id, name, color });
      m.tracks += 1;
    }
  });
  m.subscribed = (times = 1) => waitFor(`${id} SUBSCRIBED x${times}`,
    () => m.statuses.filter((s) => s === 'SUBSCRIBED').length >= times && m.tracks >= (track ? times : 0));
  m.send = (event, payload) => ch.send({ type: 'broadcast', event, payload });
  m.joinedKeys = () => m.joins.map((j) => j.key);
  m.leftKeys = () => m.leaves.map((l) => l.key);
  m.from = (senderId) => m.received.filter((r) => r.payload?.id === senderId);
  return m;
}

export async function closeAll(...clients) {
  for (const sb of clients) {
    try { await sb.removeAllChannels(); } catch { /* already gone */ }
    sb.realtime.disconnect();
  }
}
