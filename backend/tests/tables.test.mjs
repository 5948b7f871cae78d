// The page's table calls through supabase-js, one by one, and the rules around them:
// own rows only, the three writable profile columns, the schema header, single objects.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageClient, raw, signedIn, suiteBackend } from '../../tests/harness/clients.mjs';

describe('the page\'s table calls', () => {
  const backend = suiteBackend();
  let me;
  before(async () => {
    me = await signedIn(backend.url);
  });

  test('account load: profile read, name update, inventory read', async () => {
    const { sb, uid } = me;
    const profile = await sb.from('profiles').select('coins,gems,settings').eq('id', uid).single();
    assert.deepEqual(profile.data, { coins: 500, gems: 0, settings: {} });

    const update = await sb.from('profiles').update({ username: 'Ferris', name_color: '#ff8800' }).eq('id', uid);
    assert.equal(update.error, null);
    assert.equal(update.status, 204);

    const name = await sb.from('profiles').select('username').eq('id', uid).single();
    assert.deepEqual(name.data, { username: 'Ferris' });
    const all = await sb.from('profiles').select('*').eq('id', uid).single();
    assert.deepEqual(all.data, { id: uid, username: 'Ferris', name_color: '#ff8800', coins: 500, gems: 0, settings: {},
      playtime: 0, achievements: {} });

    await sb.rpc('purchase_item', { p_item: 'hat_top' });
    await sb.rpc('equip_item', { p_item: 'hat_top', p_equip: true });
    await sb.rpc('purchase_item', { p_item: 'sprint2' });
    const inv = await sb.from('inventory').select('item_id,equipped').eq('user_id', uid);
    assert.deepEqual(inv.data, [{ item_id: 'hat_top', equipped: true }, { item_id: 'sprint2', equipped: false }]);
    const equipped = await sb.from('inventory').select('item_id').eq('user_id', uid).eq('equipped', true);
    assert.deepEqual(equipped.data, [{ item_id: 'hat_top' }]);
  });

  test('colour picks and the friends list replace their columns whole', async () => {
    const { sb, uid } = me;
    await sb.from('profiles').update({ name_color: '#00ff00' }).eq('id', uid);
    const friends = [{ name: 'Bea', mutual: true }, { name: 'Cy', mutual: false }];
    await sb.from('profiles').update({ settings: { friends, volume: 3 } }).eq('id', uid);
    await sb.from('profiles').update({ settings: { friends: [] } }).eq('id', uid);
    const { data } = await sb.from('profiles').select('name_color,settings').eq('id', uid).single();
    assert.deepEqual(data, { name_color: '#00ff00', settings: { friends: [] } });
  });

  test('single() with no matching row is 406 PGRST116', async () => {
    const { sb } = me;
    const { data, error, status } = await sb.from('profiles').select('coins')
      .eq('id', '00000000-0000-4000-8000-000000000000').single();
    assert.equal(data, null);
    assert.equal(status, 406);
    assert.equal(error.code, 'PGRST116');
  });

  test('a schema other than radidezez is refused', async () => {
    const other = pageClient(backend.url);
    const { error } = await other.schema('public').from('profiles').select('coins');
    assert.equal(error.code, 'PGRST106');
    const patch = await raw(backend.url, `/rest/v1/profiles?id=eq.${me.uid}`,
      { method: 'PATCH', token: me.session.access_token, body: { username: 'x' }, headers: { 'Content-Profile': 'public' } });
    assert.equal(patch.status, 406);
  });
});

describe('isolation between users', () => {
  const backend = suiteBackend();
  let a;
  let b;
  before(async () => {
    a = await signedIn(backend.url);
    b = await signedIn(backend.url);
    await b.sb.from('profiles').update({ username: 'Bea' }).eq('id', b.uid);
    await b.sb.rpc('purchase_item', { p_item: 'pet_cat' });
  });

  test('reads filtered to another user give nothing', async () => {
    const profile = await a.sb.from('profiles').select('*').eq('id', b.uid);
    assert.deepEqual(profile.data, []);
    const inv = await a.sb.from('inventory').select('*').eq('user_id', b.uid);
    assert.deepEqual(inv.data, []);
    const unfiltered = await a.sb.from('profiles').select('id');
    assert.deepEqual(unfiltered.data, [{ id: a.uid }]);
  });

  test('an update aimed at another user changes nothing', async () => {
    await a.sb.from('profiles').update({ username: 'Mallory' }).eq('id', b.uid);
    const { data } = await b.sb.from('profiles').select('username').eq('id', b.uid).single();
    assert.deepEqual(data, { username: 'Bea' });
  });

  test('without a user token there are no rows and no writes', async () => {
    const anon = pageClient(backend.url);
    const read = await anon.from('profiles').select('*');
    assert.deepEqual(read.data, []);
    const write = await anon.from('profiles').update({ username: 'x' }).eq('id', b.uid);
    assert.equal(write.status, 401);
    const call = await anon.rpc('earn_coins', { p_amount: 5 });
    assert.equal(call.status, 401);
  });
});

describe('columns a client may not write', () => {
  const backend = suiteBackend();
  let me;
  before(async () => {
    me = await signedIn(backend.url);
  });

  const refused = [
    ['coins', { coins: 999999 }, 403, '42501'],
    ['gems', { gems: 50 }, 403, '42501'],
    ['play time', { playtime: 100000 }, 403, '42501'],
    ['achievements', { achievements: { veteran: 1 } }, 403, '42501'],
    ['coins beside an allowed column', { username: 'Rich', coins: 999999 }, 403, '42501'],
    ['the id', { id: '00000000-0000-4000-8000-000000000000' }, 403, '42501'],
    ['an unknown column', { is_admin: true }, 400, 'PGRST204'],
    ['settings that are not an object', { settings: [1, 2] }, 400, '23514'],
    ['a colour that is not #rrggbb', { name_color: 'red; drop table' }, 400, '23514'],
    ['a username that is not text', { username: 42 }, 400, '22P02'],
    ['a username of 65 characters', { username: 'x'.repeat(65) }, 400, '22001'],
  ];
  for (const [what, body, status, code] of refused) {
    test(`PATCH profiles refuses ${what}`, async () => {
      const { error, status: got } = await me.sb.from('profiles').update(body).eq('id', me.uid);
      assert.equal(got, status);
      assert.equal(error.code, code);
    });
  }

  test('after every refusal the row is unchanged', async () => {
    const { data } = await me.sb.from('profiles').select('*').eq('id', me.uid).single();
    assert.deepEqual(data, { id: me.uid, username: null, name_color: null, coins: 500, gems: 0, settings: {},
      playtime: 0, achievements: {} });
  });

  test('inventory cannot be written directly', async () => {
    const insert = await me.sb.from('inventory').insert({ user_id: me.uid, item_id: 'mount_car', equipped: true });
    assert.equal(insert.status, 403);
    const update = await me.sb.from('inventory').update({ equipped: true }).eq('user_id', me.uid);
    assert.equal(update.status, 403);
    const del = await me.sb.from('profiles').delete().eq('id', me.uid);
    assert.equal(del.status, 403);
  });
});
