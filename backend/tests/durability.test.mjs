// The server killed with SIGKILL in the middle of a purchase burst loses no purchase it
// acknowledged, and leaves no half-done one (coins always match the items owned).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend } from '../../tests/harness/backend.mjs';
import { raw } from '../../tests/harness/clients.mjs';

const ITEMS = { hat_top: 120, glow_gold: 150, glow_cyan: 150 };

test('SIGKILL during a purchase burst loses no acknowledged purchase', async () => {
  const backend = await startBackend();
  try {
    const users = [];
    for (let i = 0; i < 20; i++) {
      const { json } = await raw(backend.url, '/auth/v1/signup', { method: 'POST', body: { data: {} } });
      users.push({ uid: json.user.id, token: json.access_token, acked: [] });
    }
    let acked = 0;
    let killed;
    const buyAll = async (user) => {
      for (const item of Object.keys(ITEMS)) {
        try {
          const res = await raw(backend.url, '/rest/v1/rpc/purchase_item',
            { method: 'POST', token: user.token, body: { p_item: item } });
          if (res.status !== 200) return;
          user.acked.push(item);
          if (++acked === 25) killed = backend.kill();
        } catch {
          return; // the server is gone
        }
      }
    };
    await Promise.all(users.map(buyAll));
    await killed;
    assert.ok(backend.child.signalCode === 'SIGKILL', 'the server died mid-burst');
    assert.ok(acked >= 25 && acked < 60, `killed part-way (acknowledged ${acked} of 60)`);

    await backend.restart();
    for (const user of users) {
      const inv = await raw(backend.url, `/rest/v1/inventory?select=item_id&user_id=eq.${user.uid}`, { token: user.token });
      const owned = inv.json.map((r) => r.item_id);
      for (const item of user.acked) assert.ok(owned.includes(item), `${user.uid} keeps ${item}`);
      const profile = await raw(backend.url, `/rest/v1/profiles?select=coins&id=eq.${user.uid}`, { token: user.token });
      const spent = owned.reduce((sum, item) => sum + ITEMS[item], 0);
      assert.equal(profile.json[0].coins, 500 - spent, 'coins match the items owned');
    }
  } finally {
    await backend.dispose();
  }
});
