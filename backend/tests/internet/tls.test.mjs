// Native TLS: HTTPS and WSS on one port with TLS 1.2 and 1.3 only, a certificate renewed by
// SIGHUP without dropping open rooms, a broken renewal that keeps the old certificate, the
// warning for plain HTTP on a reachable address, and refused settings.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { BIN_DIR } from '../../../tests/harness/paths.mjs';
import { PUBLISHABLE_KEY, startBackend } from '../../../tests/harness/backend.mjs';
import { makeTestCa, trustingClient, request } from '../../../tests/harness/tls.mjs';
import { joinRoom, closeAll, waitFor } from '../../../tests/harness/room_clients.mjs';

const HOST = 'kelto.test';

// The server's certificate as a new handshake sees it (SHA-256 fingerprint, hex).
function handshake(port, ca, { minVersion = 'TLSv1', maxVersion = 'TLSv1.3' } = {}) {
  return new Promise((resolve) => {
    const socket = tls.connect({ host: '127.0.0.1', port, servername: HOST, ca, minVersion, maxVersion }, () => {
      const result = { ok: true, protocol: socket.getProtocol(),
        fingerprint: socket.getPeerCertificate().fingerprint256.replaceAll(':', '') };
      socket.end();
      resolve(result);
    });
    socket.on('error', (e) => resolve({ ok: false, error: e.code ?? e.message }));
  });
}

describe('TLS', () => {
  let ca;
  let first;
  let backend;
  let certFile;
  let keyFile;
  before(async () => {
    ca = makeTestCa();
    first = ca.issue({ hostName: HOST, label: 'first' });
    // The server reads the files by path; a renewal replaces their contents.
    certFile = path.join(ca.dir, 'live.pem');
    keyFile = path.join(ca.dir, 'live.key');
    fs.copyFileSync(first.chain, certFile);
    fs.copyFileSync(first.key, keyFile);
    backend = await startBackend({ args: ['--tls-cert', certFile, '--tls-key', keyFile] });
  });
  after(async () => {
    await backend?.dispose();
    ca?.dispose();
  });

  test('offers TLS 1.2 and 1.3 and refuses older versions', async () => {
    const cases = [
      ['TLSv1', 'TLSv1', false],
      ['TLSv1.1', 'TLSv1.1', false],
      ['TLSv1.2', 'TLSv1.2', true],
      ['TLSv1.3', 'TLSv1.3', true],
    ];
    for (const [minVersion, maxVersion, accepted] of cases) {
      const r = await handshake(backend.port, ca.ca, { minVersion, maxVersion });
      assert.equal(r.ok, accepted, `${maxVersion}: ${JSON.stringify(r)}`);
      if (accepted) assert.equal(r.protocol, maxVersion);
    }
  });

  test('serves HTTPS on the port and logs it as https', async () => {
    assert.match(backend.log(), /listening on https:\/\/127\.0\.0\.1:\d+/);
    assert.doesNotMatch(backend.log(), /in the clear/);
    const r = await request(`https://127.0.0.1:${backend.port}/auth/v1/signup`, {
      ca: ca.ca, servername: HOST, method: 'POST', body: {},
      headers: { apikey: PUBLISHABLE_KEY, 'content-type': 'application/json' },
    });
    assert.equal(r.status, 200, r.text);
    assert.ok(r.json.access_token);
  });

  // More than the TLS layer holds at once (a record is at most 16 KB) sent in one go with the
  // upgrade request: every message must be read on the realtime side.
  test('sixty kilobytes pipelined behind a WSS upgrade are all read', async () => {
    const frame = (ref) => {
      const body = Buffer.from(JSON.stringify({ topic: 'phoenix', event: 'heartbeat', payload: { pad: 'x'.repeat(6000) }, ref }));
      const mask = Buffer.from([1, 2, 3, 4]);
      const header = Buffer.from([0x81, 0x80 | 126, body.length >> 8, body.length & 0xff]);
      return Buffer.concat([header, mask, Buffer.from(body.map((b, i) => b ^ mask[i & 3]))]);
    };
    const refs = Array.from({ length: 10 }, (_, i) => String(i + 1));
    const request = `GET /realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0 HTTP/1.1\r\nHost: ${HOST}\r\n` +
      'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
      'Sec-WebSocket-Version: 13\r\n\r\n';
    const socket = tls.connect({ host: '127.0.0.1', port: backend.port, servername: HOST, ca: ca.ca });
    let got = '';
    socket.on('data', (d) => { got += d.toString('latin1'); });
    socket.on('error', () => {});
    await new Promise((resolve) => socket.once('secureConnect', resolve));
    socket.write(Buffer.concat([Buffer.from(request), ...refs.map(frame)]));
    try {
      await waitFor('every heartbeat answered', () => refs.every((ref) => got.includes(`"ref":"${ref}"`)));
    } finally {
      socket.destroy();
    }
  });

  // Seen on the wire between them (TLS 1.2, whose alerts travel unencrypted): the server's last
  // record before its end of stream is an alert, its close_notify, not its close frame.
  test('a WSS connection the server closes ends with TLS close_notify', async () => {
    const proxy = net.createServer();
    const fromServer = [];
    const serverEnded = new Promise((resolve) => {
      proxy.on('connection', (client) => {
        const server = net.connect(backend.port, '127.0.0.1');
        client.pipe(server);
        server.on('data', (d) => { fromServer.push(d); client.write(d); });
        server.on('end', resolve);
        for (const s of [client, server]) s.on('error', () => {});
      });
    });
    await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    const socket = tls.connect({ host: '127.0.0.1', port: proxy.address().port, servername: HOST, ca: ca.ca,
      maxVersion: 'TLSv1.2' });
    socket.on('error', () => {});
    let got = '';
    socket.on('data', (d) => { got += d.toString('latin1'); });
    await new Promise((resolve) => socket.once('secureConnect', resolve));
    socket.write(`GET /realtime/v1/websocket?apikey=${PUBLISHABLE_KEY}&vsn=1.0.0 HTTP/1.1\r\nHost: ${HOST}\r\n` +
      'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
      'Sec-WebSocket-Version: 13\r\n\r\n');
    await waitFor('the upgrade', () => got.startsWith('HTTP/1.1 101'));
    socket.write(Buffer.from([0x88, 0x82, 0, 0, 0, 0, 0x03, 0xe8]));  // close, 1000, mask 0
    try {
      await serverEnded;
      const bytes = Buffer.concat(fromServer);
      const types = [];
      for (let at = 0; at + 5 <= bytes.length; at += 5 + bytes.readUInt16BE(at + 3)) types.push(bytes[at]);
      assert.equal(types.at(-1), 21, `record types from the server: ${types.join(',')}`);
    } finally {
      socket.destroy();
      proxy.close();
    }
  });

  test('SIGHUP renews the certificate for new handshakes while an open WSS room goes on', async () => {
    // The client dials the address and checks the certificate against the name.
    const client = () => trustingClient(`https://127.0.0.1:${backend.port}`, PUBLISHABLE_KEY, { ca: ca.ca, servername: HOST });
    const [sa, sb] = [client(), client()];
    const a = joinRoom(sa, { id: 'p_a' });
    const b = joinRoom(sb, { id: 'p_b' });
    try {
      await a.subscribed();
      await b.subscribed();
      assert.equal((await handshake(backend.port, ca.ca)).fingerprint, first.fingerprint);

      const renewed = ca.issue({ hostName: HOST, label: 'renewed' });
      fs.copyFileSync(renewed.chain, certFile);
      fs.copyFileSync(renewed.key, keyFile);
      backend.child.kill('SIGHUP');
      await waitFor('the reload', () => /TLS certificate reloaded/.test(backend.log()));
      assert.equal((await handshake(backend.port, ca.ca)).fingerprint, renewed.fingerprint, 'new handshake, new certificate');

      await a.send('chat', { id: 'p_a', text: 'still here' });
      await waitFor('the message over the old connection', () => b.from('p_a').length === 1);
      assert.deepEqual([a.statuses, b.statuses], [['SUBSCRIBED'], ['SUBSCRIBED']], 'no connection dropped');

      fs.writeFileSync(certFile, '-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n');
      backend.child.kill('SIGHUP');
      await waitFor('the refused reload', () => /keeping the current TLS certificate: .*live\.pem/.test(backend.log()));
      assert.equal((await handshake(backend.port, ca.ca)).fingerprint, renewed.fingerprint, 'the good certificate stays');
      await b.send('chat', { id: 'p_b', text: 'and here' });
      await waitFor('a message after the broken reload', () => a.from('p_b').length === 1);
    } finally {
      await closeAll(sa, sb);
    }
  });
});

describe('settings', () => {
  let ca;
  let cert;
  let other;
  before(() => {
    ca = makeTestCa();
    cert = ca.issue({ hostName: HOST });
    other = ca.issue({ hostName: HOST });
  });
  after(() => ca?.dispose());

  test('bad values are refused with a message naming what is wrong', () => {
    const cases = [
      // [args, exit status, message]
      [['--tls-cert', () => cert.chain], 2, /--tls-cert and --tls-key go together/],
      [['--tls-cert', '/nonexistent/cert.pem', '--tls-key', () => cert.key], 1, /cannot use \/nonexistent\/cert\.pem/],
      [['--tls-cert', () => cert.chain, '--tls-key', () => other.key], 1, /cannot use .*\.key: key values mismatch/],
      [['--tls-cert', () => cert.key, '--tls-key', () => cert.key], 1, /cannot use .*\.key/],
      [['--trusted-proxies', '10.0.0.0/33'], 2, /--trusted-proxies: bad prefix length in '10\.0\.0\.0\/33'/],
      [['--trusted-proxies', 'proxy.example'], 2, /--trusted-proxies: expected addresses or CIDR ranges/],
    ];
    const dir = fs.mkdtempSync(path.join(ca.dir, 'data-'));
    for (const [args, status, message] of cases) {
      const argv = args.map((a) => (typeof a === 'function' ? a() : a));
      const r = spawnSync(path.join(BIN_DIR, 'kelto-backend'),
        ['--data-file', path.join(dir, 'kelto.db'), '--port', '0', ...argv], { encoding: 'utf8', timeout: 20000 });
      assert.equal(r.status, status, `${argv.join(' ')}: ${r.stderr}`);
      assert.match(r.stderr, message, argv.join(' '));
    }
  });

  test('plain HTTP on an address other machines reach warns that tokens travel in the clear', async () => {
    const backend = await startBackend({ args: ['--listen', '0.0.0.0'] });
    try {
      await waitFor('the warning', () => /warning: plain HTTP on 0\.0\.0\.0.*tokens.*in the clear/.test(backend.log()));
    } finally {
      await backend.dispose();
    }
  });
});
