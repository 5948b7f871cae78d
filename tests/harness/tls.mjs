// A test certificate authority made with openssl in a temporary folder, and server
// certificates it signs: PEM chain and key files for kelto-backend or nginx, the CA for Node
// clients, and the SPKI hash by which Chromium is told to trust the CA.
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import ws from 'ws';

const openssl = (args, input) => execFileSync('openssl', args, { input, stdio: ['pipe', 'pipe', 'pipe'] });

function spkiHash(certFile) {
  const pub = openssl(['x509', '-in', certFile, '-pubkey', '-noout']);
  const der = openssl(['pkey', '-pubin', '-outform', 'der'], pub);
  return openssl(['dgst', '-sha256', '-binary'], der).toString('base64');
}

export function makeTestCa(name = 'Kelto test CA') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-ca-'));
  const caKey = path.join(dir, 'ca.key');
  const caCert = path.join(dir, 'ca.pem');
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-keyout', caKey, '-out', caCert, '-subj', `/CN=${name}`]);
  let serial = 0;
  return {
    dir,
    caCert,
    ca: fs.readFileSync(caCert),
    spki: spkiHash(caCert),
    // A certificate for `hostName` (and `ip`, if given); `label` keeps the files of several apart.
    issue({ hostName, ip, label = `server${++serial}` }) {
      const key = path.join(dir, `${label}.key`);
      const csr = path.join(dir, `${label}.csr`);
      const leaf = path.join(dir, `${label}.leaf.pem`);
      const chain = path.join(dir, `${label}.pem`);
      const ext = path.join(dir, `${label}.ext`);
      fs.writeFileSync(ext, `subjectAltName=DNS:${hostName}${ip ? `,IP:${ip}` : ''}\n`);
      openssl(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', key, '-out', csr,
        '-subj', `/CN=${hostName}`]);
      openssl(['x509', '-req', '-in', csr, '-CA', caCert, '-CAkey', caKey, '-set_serial', String(Date.now() + serial),
        '-days', '2', '-out', leaf, '-extfile', ext]);
      fs.writeFileSync(chain, Buffer.concat([fs.readFileSync(leaf), fs.readFileSync(caCert)]));
      const fingerprint = openssl(['x509', '-in', leaf, '-noout', '-fingerprint', '-sha256']).toString()
        .trim().split('=')[1].replaceAll(':', '');
      return { chain, key, fingerprint };
    },
    dispose() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// Node clients that trust the test CA: a supabase-js client whose realtime socket does, and
// one HTTP or HTTPS request (the JSON body parsed when there is one).
// `tls` holds the CA and, when the client dials an address, the name to expect (servername).
export function trustingClient(url, key, tls) {
  const transport = class extends ws {
    constructor(address, protocols, options) { super(address, protocols, { ...options, ...tls }); }
  };
  return createClient(url, key, {
    realtime: { transport, params: { eventsPerSecond: 20 } },
    auth: { persistSession: false },
  });
}

// `localAddress` picks the loopback address the request comes from (127.0.0.0/8 is all local),
// so one test can be several machines.
export function request(url, { ca, method = 'GET', headers = {}, body, servername, localAddress } = {}) {
  const client = url.startsWith('https:') ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.request(url, { method, headers, ca, servername, localAddress, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let json = null;
        try { json = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    req.end(body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body));
  });
}
