// The room page's CATALOG and the backend's catalog are one list (the build writes both from
// catalog/catalog.json): the real backend sells every item of the page as built at the page's
// price and wears it in the slot of the page's type, and it sells nothing the page lacks. The account that buys everything is given its coins by writing its
// balance into the store; every purchase then goes through the server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BIN_DIR, pageConstant } from '../harness/paths.mjs';
import { startBackend } from '../harness/backend.mjs';
import { signedIn } from '../harness/clients.mjs';

// The ids of the table the server was compiled with, checked against the size it declares.
function serverIds() {
  const source = fs.readFileSync(path.join(BIN_DIR, '..', 'generated', 'catalog_data.hpp'), 'utf8');
  const declared = Number(/std::array<Item, (\d+)> kItems/.exec(source)?.[1]);
  const ids = [...source.matchAll(/\{"([^"]+)", "[^"]+", \d+\}/g)].map((m) => m[1]);
  assert.equal(ids.length, declared, 'every item of the server catalog source was read');
  return ids;
}

const CATALOG = pageConstant('CATALOG');
const SLOTS = pageConstant('COSMETIC_SLOTS');
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

let backend, sb, uid;
before(async () => {
  backend = await startBackend();
  ({ sb, uid } = await signedIn(backend.url));
  assert.match(uid, UUID);
  // Enough for the whole catalog, written into the store itself: on PostgreSQL as the
  // database's owner, into a data file while the server is stopped (it holds the file's lock).
  const total = CATALOG.reduce((sum, item) => sum + item.price, 0);
  if (backend.storage === 'postgres') {
    execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', backend.database,
      '-c', `UPDATE radidezez.profiles SET coins = ${total} WHERE id = '${uid}'`]);
  } else {
    await backend.stop();
    execFileSync('sqlite3', [backend.dataFile, `UPDATE profiles SET coins = ${total} WHERE id = '${uid}'`]);
    await backend.restart();
  }
});
after(async () => { await backend?.dispose(); });

async function equipped() {
  const { data, error } = await sb.from('inventory').select('item_id,equipped').eq('user_id', uid);
  assert.equal(error, null);
  return new Set(data.filter((r) => r.equipped).map((r) => r.item_id));
}

async function equip(id) {
  const { error } = await sb.rpc('equip_item', { p_item: id, p_equip: true });
  assert.equal(error, null, `equip ${id}`);
}

test('the server sells every page item at the page price', async () => {
  let coins = CATALOG.reduce((sum, item) => sum + item.price, 0);
  const wrong = [];
  for (const item of CATALOG) {
    const { data, error } = await sb.rpc('purchase_item', { p_item: item.id });
    if (error) { wrong.push({ id: item.id, refused: error.message }); continue; }
    if (data.coins !== coins - item.price) wrong.push({ id: item.id, price: item.price, charged: coins - data.coins });
    coins = data.coins;
  }
  assert.deepEqual(wrong, []);
  assert.equal(coins, 0);
});

// With every other item equipped (so one item of each slot is worn), equipping an item takes
// off exactly the worn items of its page type when that type is a slot, and nothing otherwise.
test('the server wears every page item in the slot of its page type', async () => {
  const wrong = [];
  for (const item of CATALOG) {
    for (const other of CATALOG) if (other !== item) await equip(other.id);
    const worn = await equipped();
    await equip(item.id);
    const still = await equipped();
    const takenOff = [...worn].filter((id) => !still.has(id)).sort();
    const sameSlot = SLOTS.includes(item.type)
      ? CATALOG.filter((o) => o !== item && o.type === item.type && worn.has(o.id)).map((o) => o.id).sort() : [];
    if (!still.has(item.id) || JSON.stringify(takenOff) !== JSON.stringify(sameSlot)) {
      wrong.push({ id: item.id, type: item.type, takenOff, expected: sameSlot });
    }
  }
  assert.deepEqual(wrong, []);
});

test('the server sells no item the page lacks', () => {
  const page = new Set(CATALOG.map((item) => item.id));
  assert.deepEqual(serverIds().filter((id) => !page.has(id)), []);
});
