// Headless Debian Chromium for the page tests. The room page loads the pinned libraries from
// its own server; pages that still name the CDN (test pages, the model viewer) have those
// scripts answered from the npm packages (same bytes, so integrity digests are really
// checked); every other outside request is refused, so nothing leaves the machine.
import { readFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ROOT, OUTPUT_DIR } from './paths.mjs';

// Each library: its CDN address, its npm file, and the name the site serves it under.
export const CDN_FILES = {
  three: ['https://cdn.jsdelivr.net/npm/three@0.128.0/build/three.min.js',
          'node_modules/three/build/three.min.js', 'three-0.128.0.min.js'],
  gltfLoader: ['https://cdn.jsdelivr.net/npm/three@0.128.0/examples/js/loaders/GLTFLoader.js',
               'node_modules/three/examples/js/loaders/GLTFLoader.js', 'GLTFLoader-0.128.0.js'],
  supabase: ['https://cdn.jsdelivr.net/npm/@supabase/supabase-js@2.90.1/dist/umd/supabase.js',
             'node_modules/@supabase/supabase-js/dist/umd/supabase.js', 'supabase-js-2.90.1.js'],
};

const cdnBodies = new Map(Object.values(CDN_FILES).map(
  ([url, file]) => [url, readFileSync(path.join(ROOT, file))]));

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
  '--autoplay-policy=no-user-gesture-required',
];

// `args` adds Chromium switches (a host name mapped to a test server, a test CA trusted);
// `executablePath` starts Chromium through a wrapper (in another network namespace, say).
export function launchBrowser({ args = [], executablePath = '/usr/bin/chromium' } = {}) {
  return chromium.launch({ executablePath, headless: true, args: [...CHROMIUM_ARGS, ...args] });
}

// Waits and actions on a two-core machine that is also building or running another suite,
// with SwiftShader drawing every frame: twice Playwright's 30 s before a wait gives up. A
// 1280x720 room view takes SwiftShader about 10 s to capture there, so screenshots get more.
const ACTION_TIMEOUT_MS = 60000;
const SCREENSHOT_TIMEOUT_MS = 180000;

function isLocal(url) {
  const { hostname, protocol } = new URL(url);
  return protocol === 'data:' || protocol === 'blob:' ||
    hostname === 'localhost' || hostname === '127.0.0.1' || hostname === '[::1]';
}

// A new browser context (own storage, so its own backend account) with the CDN routing.
// `withhold` names CDN_FILES keys to fail (from the CDN and from the site), for the pages'
// failure paths; `allowHosts` names test host names (mapped to this machine) that requests
// may reach besides the local ones; other options go to the context (touch, a phone's screen).
export async function newContext(browser, {
  viewport = { width: 640, height: 360 }, withhold = [], allowHosts = [], ...contextOptions
} = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  const withheldFiles = new Set(withhold.map((key) => CDN_FILES[key][2]));
  await context.route('**/*', (route) => {
    const url = route.request().url();
    const body = cdnBodies.get(url);
    if (withheldFiles.has(new URL(url).pathname.split('/').pop())) return route.abort('blockedbyclient');
    if (body) {
      return route.fulfill({
        status: 200, body,
        headers: { 'content-type': 'application/javascript; charset=utf-8',
                   'access-control-allow-origin': '*' },
      });
    }
    if (!body && (isLocal(url) || allowHosts.includes(new URL(url).hostname))) return route.continue();
    return route.abort('blockedbyclient');
  });
  return context;
}

// Collects uncaught page errors and console errors so a test can assert there were none.
export function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`console: ${m.text()}`); });
  return errors;
}

export async function screenshot(page, name, { fullPage = false } = {}) {
  mkdirSync(OUTPUT_DIR, { recursive: true });
  const file = path.join(OUTPUT_DIR, `${name}.png`);
  await page.screenshot({ path: file, fullPage, timeout: SCREENSHOT_TIMEOUT_MS });
  return file;
}
