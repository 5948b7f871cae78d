// The operator's package as an operator gets it: cpack writes kelto-backend_<version>_amd64.deb,
// lintian and systemd-analyze find nothing wrong with it (each skipped where not installed),
// and the binary unpacked from it serves with its unit's own command line and environment
// file, then stops cleanly on SIGTERM.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { PUBLISHABLE_KEY } from '../../../tests/harness/backend.mjs';
import { BIN_DIR, ROOT } from '../../../tests/harness/paths.mjs';
import { spawnTracked, stopChild } from '../../../tests/harness/processes.mjs';

const BUILD_DIR = path.dirname(BIN_DIR);
const VERSION = /project\(\S+ VERSION (\S+)/.exec(fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
const UNIT = '/usr/lib/systemd/system/kelto-backend.service';
const LISTENING = /listening on http:\/\/([\d.]+):(\d+)/;

function installed(tool) {
  return spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
}

let work;
let deb;
let root;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'kd-package-'));
  execFileSync('cpack', ['--config', path.join(BUILD_DIR, 'CPackConfig.cmake'), '-B', work], { stdio: 'pipe' });
  deb = path.join(work, `kelto-backend_${VERSION}_amd64.deb`);
  root = path.join(work, 'root');
  execFileSync('dpkg-deb', ['-x', deb, root]);
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// The unit's [Service] settings, each key with its values in order.
function serviceSettings() {
  const settings = new Map();
  let section = '';
  for (const line of fs.readFileSync(path.join(root, UNIT), 'utf8').split('\n')) {
    const header = /^\[(.+)\]$/.exec(line);
    if (header) section = header[1];
    const setting = /^(\w+)=(.*)$/.exec(line);
    if (section === 'Service' && setting) settings.set(setting[1], [...(settings.get(setting[1]) ?? []), setting[2]]);
  }
  return settings;
}

// An environment file's assignments, as systemd reads the plain KEY=value lines used here.
function environmentFile(file) {
  return Object.fromEntries(fs.readFileSync(file, 'utf8').split('\n')
    .filter((line) => /^[A-Z_]+=/.test(line)).map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
}

test(`the package is kelto-backend_${VERSION}_amd64.deb, its settings file a conffile`, () => {
  assert.equal(execFileSync('dpkg-deb', ['-f', deb, 'Package', 'Version', 'Architecture'], { encoding: 'utf8' }),
               `Package: kelto-backend\nVersion: ${VERSION}\nArchitecture: amd64\n`);
  const control = path.join(work, 'control');
  execFileSync('dpkg-deb', ['-e', deb, control]);
  assert.equal(fs.readFileSync(path.join(control, 'conffiles'), 'utf8'), '/etc/default/kelto-backend\n');
});

test('lintian reports no errors', { skip: !installed('lintian') && 'lintian is not installed' }, () => {
  const run = spawnSync('lintian', [deb], { encoding: 'utf8' });
  const errors = `${run.stdout}${run.stderr}`.split('\n').filter((line) => line.startsWith('E:'));
  assert.deepEqual(errors, []);
});

test('systemd-analyze verify has nothing to say about the unit', {
  skip: !installed('systemd-analyze') && 'systemd-analyze is not installed (package systemd)',
}, () => {
  // The unit's own paths moved into the unpacked tree, so that its command is found there.
  const unit = path.join(work, 'kelto-backend.service');
  fs.writeFileSync(unit, fs.readFileSync(path.join(root, UNIT), 'utf8')
    .replace(/^(ExecStart|EnvironmentFile)=\//gm, `$1=${root}/`));
  const run = spawnSync('systemd-analyze', ['verify', unit], { encoding: 'utf8' });
  assert.equal(`${run.stdout}${run.stderr}`, '');
  assert.equal(run.status, 0);
});

test('the unpacked binary serves with the unit\'s command line and environment file, keeps serving through the unit\'s reload, and stops on SIGTERM', async () => {
  const unit = serviceSettings();
  const [command, ...args] = unit.get('ExecStart')[0].split(/\s+/);
  const env = environmentFile(path.join(root, unit.get('EnvironmentFile')[0]));
  const stateDir = `/var/lib/${unit.get('StateDirectory')[0]}`;
  assert.equal(path.dirname(env.KELTO_DATA_FILE), stateDir, 'the data file lies in the state directory');
  // What systemd provides: the state directory, owner-only. The port is left to the server.
  fs.mkdirSync(path.join(root, stateDir), { recursive: true, mode: 0o700 });
  const dataFile = path.join(root, env.KELTO_DATA_FILE);
  const server = spawnTracked(path.join(root, command), args, {
    env: { ...env, KELTO_DATA_FILE: dataFile, KELTO_PORT: '0' }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  server.stderr.on('data', (d) => { log += d; });
  try {
    const [, address, port] = await new Promise((resolve, reject) => {
      server.stderr.on('data', () => { const m = LISTENING.exec(log); if (m) resolve(m); });
      server.once('exit', (code) => reject(new Error(`exited with ${code} before listening:\n${log}`)));
    });
    assert.equal(address, env.KELTO_LISTEN);
    const url = `http://${address}:${port}`;
    const signup = await fetch(`${url}/auth/v1/signup`, {
      method: 'POST', headers: { apikey: PUBLISHABLE_KEY, 'content-type': 'application/json' }, body: '{"data":{}}',
    });
    assert.equal(signup.status, 200);
    const { access_token: token } = await signup.json();
    const profiles = await fetch(`${url}/rest/v1/profiles?select=coins`, {
      headers: { apikey: PUBLISHABLE_KEY, authorization: `Bearer ${token}` },
    });
    assert.equal(profiles.status, 200);
    assert.equal((await profiles.json()).length, 1);
    assert.ok(fs.existsSync(dataFile) && fs.existsSync(`${dataFile}.secret`), 'data file and secret in the state directory');
    // The packaged binary carries the room's site: a browser opening the address plays.
    const room = await fetch(`${url}/radidezez-prototype.html`);
    assert.deepEqual([room.status, room.headers.get('content-type')], [200, 'text/html; charset=utf-8']);
    assert.match(await room.text(), /<script src="three-0\.128\.0\.min\.js"/);

    // systemctl reload runs ExecReload: a signal the server must take as a reload, not as its end.
    assert.deepEqual(unit.get('ExecReload'), ['/bin/kill -HUP $MAINPID']);
    server.kill('SIGHUP');
    await new Promise((resolve, reject) => {
      const seen = () => { if (/SIGHUP/.test(log)) resolve(); };
      server.stderr.on('data', seen);
      server.once('exit', (code, signal) => reject(new Error(`ended by the reload (${code ?? signal}):\n${log}`)));
      seen();
    });
    const health = await fetch(`${url}/health`);
    assert.equal(health.status, 200, 'still serving after SIGHUP');
    assert.equal(server.exitCode, null);

    await stopChild(server);
    assert.deepEqual([server.exitCode, server.signalCode], [0, null], log);
    assert.match(log, /kelto-backend stopping/);
  } finally {
    await stopChild(server, 'SIGKILL');
  }
});
