// Starts a real nginx in a temporary folder on a free port, stopped on dispose(): in front of
// backend nodes (tests/harness/nginx-cluster.conf), or with a site file of deploy/ as an
// operator installs it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, spawnTracked, stopChild, waitForLine } from './processes.mjs';

const TEMPLATE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'nginx-cluster.conf');

// Runs nginx on the nginx.conf `render(dir)` gives, `dir` being its own writable folder.
async function run(port, render, timeoutMs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelto-nginx-'));
  const conf = path.join(dir, 'nginx.conf');
  fs.writeFileSync(conf, render(dir));
  const child = spawnTracked('nginx', ['-c', conf, '-p', dir, '-e', path.join(dir, 'nginx-error.log')], { stdio: 'ignore' });
  // nginx writes its pid file once it listens.
  try {
    await waitForLine(child, path.join(dir, 'nginx.pid'), /\d+/, timeoutMs, 'nginx');
  } catch (e) {
    const log = path.join(dir, 'nginx-error.log');
    const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
    fs.rmSync(dir, { recursive: true, force: true });
    throw new Error(`${e.message}${text}`);
  }
  return {
    port,
    async dispose() {
      await stopChild(child);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function startNginx({ nodePorts, timeoutMs = 10000 }) {
  const port = await freePort();
  const nginx = await run(port, (dir) => fs.readFileSync(TEMPLATE, 'utf8')
    .replaceAll('@WORK@', dir)
    .replaceAll('@LISTEN@', `127.0.0.1:${port}`)
    .replaceAll('@SERVERS@', nodePorts.map((p) => `server 127.0.0.1:${p} max_fails=1 fail_timeout=5s;`).join('\n    ')),
  timeoutMs);
  return { ...nginx, url: `http://127.0.0.1:${port}` };
}

// The site file inside a minimal nginx.conf, each [text, replacement] of `edits(port)` applied
// the way an operator edits the file (its listen lines, paths, upstream); a text the file no
// longer holds fails the start, so the test cannot drift from the file.
export async function startNginxSite({ siteFile, edits, timeoutMs = 10000 }) {
  const port = await freePort();
  return run(port, (dir) => {
    let site = fs.readFileSync(siteFile, 'utf8');
    for (const [text, replacement] of edits(port)) {
      if (!site.includes(text)) throw new Error(`${siteFile} no longer contains ${JSON.stringify(text)}`);
      site = site.replaceAll(text, replacement);
    }
    fs.writeFileSync(path.join(dir, 'site.conf'), site);
    return `daemon off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  include ${dir}/site.conf;
}
`;
  }, timeoutMs);
}
