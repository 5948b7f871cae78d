// What a player's account keeps between visits, through the launcher's own backend: the shirt
// colour the join screen shows (across a restart of the launcher and a reload) and the player's
// settings (across a reload).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, newContext } from '../harness/browser.mjs';
import { startLauncher } from '../harness/launcher.mjs';
import { openPage, joinOnline, settled } from '../harness/room_page.mjs';

const selectedSwatch = (page) => page.$eval('#swatches .sw.sel', (el) => el.dataset.color);
const storedColour = (page) => page.evaluate(async () =>
  (await sb.from('profiles').select('name_color').eq('id', state.uid).single()).data.name_color);

test('the account keeps the colour and the settings', async (t) => {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kd-kept-'));
  const browser = await launchBrowser();
  let launcher = await startLauncher({ dataHome });
  t.after(async () => {
    await browser.close();
    await launcher?.stop();
    rmSync(dataHome, { recursive: true, force: true });
  });
  const context = await newContext(browser);
  let room = await openPage(browser, { context });
  await room.page.click('#swatches .sw[data-color="#5cd6a0"]');
  await joinOnline(room.page, { name: 'Kim' });
  await room.page.evaluate(() => { setSetting('fov', 88); setSetting('invertY', true); setSetting('hudScale', 1.25); });
  assert.equal(await settled(() => storedColour(room.page), (c) => c === '#5cd6a0'), '#5cd6a0');
  // The writes go out one after another without being waited for: the last one is in once the
  // profile shows it.
  const storedScale = () => room.page.evaluate(async () =>
    (await sb.from('profiles').select('settings').eq('id', state.uid).single()).data.settings.hudScale);
  assert.equal(await settled(storedScale, (v) => v === 1.25), 1.25);

  await t.test('settings come back from the account after a reload', async () => {
    await room.page.reload();
    await room.page.waitForFunction(() => $('username').value === 'Kim');
    await joinOnline(room.page, { name: null });
    const got = await settled(() => room.page.evaluate(() => [state.settings.fov, state.settings.invertY,
      state.settings.hudScale, camera.fov]), (g) => g[0] === 88);
    assert.deepEqual(got, [88, true, 1.25, 88]);
  });

  await t.test('the join screen selects the stored colour and name after a restart, and joining keeps it', async () => {
    await room.page.close();
    await launcher.stop();
    launcher = null;
    launcher = await startLauncher({ dataHome });
    // The same browser storage, so the same account's session.
    room = await openPage(browser, { context });
    const shown = await settled(async () => [await selectedSwatch(room.page), await room.page.inputValue('#username')],
      (s) => s[0] === '#5cd6a0');
    assert.deepEqual(shown, ['#5cd6a0', 'Kim']);
    await joinOnline(room.page, { name: null });
    assert.equal(await room.page.evaluate(() => state.me.color), '#5cd6a0');
    assert.equal(await settled(() => storedColour(room.page), () => false, 1500), '#5cd6a0');
    await context.close();
  });
});
