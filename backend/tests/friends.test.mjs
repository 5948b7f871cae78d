// Friends between accounts through supabase-js as the page calls them: a request by name, the
// answer, removal, and the refusals; the names follow the accounts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { signedIn, suiteBackend } from '../../tests/harness/clients.mjs';

let named = 0;
// A signed-in player playing under a name of its own (unique within the suite).
async function player(url, base) {
  const name = `${base}${++named}`;
  const p = await signedIn(url);
  const { error } = await p.sb.from('profiles').update({ username: name }).eq('id', p.uid);
  assert.equal(error, null);
  return { ...p, name };
}

async function list(p) {
  const { data, error } = await p.sb.rpc('friends');
  assert.equal(error, null);
  return data;
}

const entry = (p, mutual, incoming) => ({ id: p.uid, name: p.name, mutual, incoming });

describe('friends', () => {
  // The full list needs 200 players more than one address may sign up at once.
  const backend = suiteBackend({ args: ['--signup-burst', '1000', '--signup-rate-limit', '100000'] });

  test('a request is pending for the asker and incoming for the other until she accepts', async () => {
    const ann = await player(backend.url, 'Ann'), bea = await player(backend.url, 'Bea');
    const asked = await ann.sb.rpc('add_friend', { p_name: bea.name });
    assert.equal(asked.error, null);
    assert.deepEqual(asked.data, [entry(bea, false, false)]);
    assert.deepEqual(await list(bea), [entry(ann, false, true)], 'she sees the request, later too');

    const accepted = await bea.sb.rpc('answer_friend', { p_friend: ann.uid, p_accept: true });
    assert.equal(accepted.error, null);
    assert.deepEqual(accepted.data, [entry(ann, true, false)]);
    assert.deepEqual(await list(ann), [entry(bea, true, false)]);
  });

  test('adding back a player who asked is accepting her', async () => {
    const ann = await player(backend.url, 'Ann'), bea = await player(backend.url, 'Bea');
    await ann.sb.rpc('add_friend', { p_name: bea.name });
    const { data } = await bea.sb.rpc('add_friend', { p_name: ann.name });
    assert.deepEqual(data, [entry(ann, true, false)]);
  });

  test('a declined request leaves both lists', async () => {
    const ann = await player(backend.url, 'Ann'), bea = await player(backend.url, 'Bea');
    await ann.sb.rpc('add_friend', { p_name: bea.name });
    const { data, error } = await bea.sb.rpc('answer_friend', { p_friend: ann.uid, p_accept: false });
    assert.equal(error, null);
    assert.deepEqual(data, []);
    assert.deepEqual(await list(ann), []);
  });

  test('removing a friend ends the friendship on both sides', async () => {
    const ann = await player(backend.url, 'Ann'), bea = await player(backend.url, 'Bea');
    await ann.sb.rpc('add_friend', { p_name: bea.name });
    await bea.sb.rpc('answer_friend', { p_friend: ann.uid, p_accept: true });
    const { data } = await ann.sb.rpc('remove_friend', { p_friend: bea.uid });
    assert.deepEqual(data, []);
    assert.deepEqual(await list(bea), [], 'no request comes back to her');
  });

  test('a friend is the account: a new name shows, and a name finds who plays under it now', async () => {
    const ann = await player(backend.url, 'Ann'), bea = await player(backend.url, 'Bea');
    await ann.sb.rpc('add_friend', { p_name: bea.name });
    await bea.sb.from('profiles').update({ username: 'Renamed' + bea.uid.slice(0, 8) }).eq('id', bea.uid);
    assert.deepEqual((await list(ann)).map((f) => [f.id, f.name]), [[bea.uid, 'Renamed' + bea.uid.slice(0, 8)]]);

    const old = await player(backend.url, 'Same'), now = await player(backend.url, 'Other');
    await now.sb.from('profiles').update({ username: old.name }).eq('id', now.uid);
    const { data } = await ann.sb.rpc('add_friend', { p_name: old.name });
    assert.deepEqual(data.map((f) => f.id), [bea.uid, now.uid], 'the account that took the name last');
  });

  test('refusals', async () => {
    const ann = await player(backend.url, 'Ann'), bea = await player(backend.url, 'Bea');
    await ann.sb.rpc('add_friend', { p_name: bea.name });
    const cases = [
      ['an unknown name', ann, 'add_friend', { p_name: 'Nobody-at-all' }, /no player is called that/],
      ['its own name', ann, 'add_friend', { p_name: ann.name }, /your own name/],
      ['twice', ann, 'add_friend', { p_name: bea.name }, /already on your list/],
      ['answering a request nobody made', ann, 'answer_friend', { p_friend: bea.uid, p_accept: true },
        /no such friend request/],
    ];
    for (const [what, p, fn, args, message] of cases) {
      const { error, status } = await p.sb.rpc(fn, args);
      assert.equal(status, 400, what);
      assert.match(error.message, message, what);
    }
    assert.deepEqual(await list(ann), [entry(bea, false, false)], 'nothing changed');
  });

  const badArguments = [
    ['an empty name', 'add_friend', { p_name: '' }],
    ['a name that is not text', 'add_friend', { p_name: 5 }],
    ['an account id that is not a uuid', 'remove_friend', { p_friend: 'bea' }],
    ['an answer that is not true or false', 'answer_friend',
      { p_friend: '00000000-0000-0000-0000-000000000000', p_accept: 'yes' }],
  ];
  for (const [what, fn, args] of badArguments) {
    test(`refuses ${what}`, async () => {
      const { sb } = await signedIn(backend.url);
      const { error, status } = await sb.rpc(fn, args);
      assert.equal(status, 400);
      assert.equal(error.code, '22023');
    });
  }

  test('a list holds at most 200 players of its own', async () => {
    const ann = await player(backend.url, 'Ann');
    // Signed up a few at a time: the server holds only so many HTTP connections from one address.
    const others = [];
    while (others.length < 201) {
      const batch = Math.min(16, 201 - others.length);
      others.push(...await Promise.all(Array.from({ length: batch }, () => player(backend.url, 'Many'))));
    }
    for (const o of others.slice(0, 200)) assert.equal((await ann.sb.rpc('add_friend', { p_name: o.name })).error, null);
    const { error } = await ann.sb.rpc('add_friend', { p_name: others[200].name });
    assert.match(error.message, /friend list is full/);
  });
});
