// A raw supabase-js 2.90.1 client in Node that joins a room as a peer of the pages: used as a
// hostile peer in the tests and as a crowd of players in the benchmark.
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';
import { SB_URL, SB_KEY } from './stack.mjs';

// Joins radidezez:<room> with presence key `id`; resolves once SUBSCRIBED.
export async function joinPeer({ room = 'the-tavern', id = 'p_' + Math.random().toString(36).slice(2, 8), track = null } = {}) {
  // Every close the server sends this peer, as [code, reason].
  const closes = [];
  class RecordingSocket extends WebSocket {
    constructor(...args) {
      super(...args);
      this.on('close', (code, reason) => closes.push([code, String(reason)]));
      // The client hears errors through its own handlers; closing a peer while its client is
      // reconnecting aborts a handshake, which would otherwise throw outside any test.
      this.on('error', () => {});
    }
  }
  const client = createClient(SB_URL, SB_KEY, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: RecordingSocket, params: { eventsPerSecond: 1000 } },
  });
  const received = [];
  const channel = client.channel('radidezez:' + room, {
    config: { presence: { key: id }, broadcast: { self: false } },
  });
  for (const event of ['state', 'chat', 'kick', 'friend_req']) {
    channel.on('broadcast', { event }, (m) => received.push({ event, payload: m.payload }));
  }
  channel.on('presence', { event: 'join' }, () => {});
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('peer did not subscribe')), 15000);
    channel.subscribe((status) => { if (status === 'SUBSCRIBED') { clearTimeout(timer); resolve(); } });
  });
  if (track) await channel.track(track);
  return {
    id, client, channel, received, closes,
    send: (event, payload) => channel.send({ type: 'broadcast', event, payload }),
    // A well-formed state message as the page sends it: under the name the peer tracks.
    state: (over = {}) => ({
      id, name: track && track.name ? track.name : 'Peer', color: '#5cd6a0', pos: { x: 0, y: 0, z: 0 }, yaw: 0,
      cosmetics: { hat: null, cape: null, glow: null, mount: null, wings: null, pet: null }, ...over,
    }),
    async close() {
      await client.removeChannel(channel);
      client.realtime.disconnect();
    },
  };
}
