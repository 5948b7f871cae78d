// supabase-js 2.90.1 clients for the contract tests, set up like the room page's (schema
// radidezez, persisted session) with a storage object that outlives a client, so a "reload"
// is a new client over the same storage; raw HTTP for what the client cannot send; and one
// backend per describe().
import { before, after } from 'node:test';
import { createClient } from '@supabase/supabase-js';
import ws from 'ws';
import { PUBLISHABLE_KEY, startBackend } from './backend.mjs';

// Every request a contract test sends has a limit: a server that never answers fails the test
// naming the request, instead of holding the suite until ctest's timeout.
const ANSWER_WAIT_MS = 60000;

async function fetchWithin(input, init = {}, read = (res) => res) {
  const limit = AbortSignal.timeout(ANSWER_WAIT_MS);
  try {
    const res = await fetch(input, { ...init, signal: init.signal ? AbortSignal.any([init.signal, limit]) : limit });
    return await read(res);
  } catch (e) {
    if (!limit.aborted) throw e;
    throw new Error(`${init.method ?? 'GET'} ${input} got no whole answer within ${ANSWER_WAIT_MS / 1000} s`);
  }
}

export function memoryStorage() {
  const items = new Map();
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => { items.set(k, v); },
    removeItem: (k) => { items.delete(k); },
  };
}

export function pageClient(url, { storage = memoryStorage(), autoRefreshToken = false } = {}) {
  return createClient(url, PUBLISHABLE_KEY, {
    db: { schema: 'radidezez' },
    auth: { persistSession: true, autoRefreshToken, storage },
    realtime: { transport: ws, params: { eventsPerSecond: 20 } },
    global: { fetch: (input, init) => fetchWithin(input, init) },
  });
}

// A signed-in client and its user id.
export async function signedIn(url, options) {
  const sb = pageClient(url, options);
  const { data, error } = await sb.auth.signInAnonymously();
  if (error) throw error;
  return { sb, uid: data.user.id, session: data.session };
}

export async function raw(url, path, { method = 'GET', token, key = PUBLISHABLE_KEY, body, headers = {} } = {}) {
  const h = { ...headers };
  if (key !== null) h.apikey = key;
  if (token) h.Authorization = `Bearer ${token}`;
  if (body !== undefined) h['Content-Type'] = 'application/json';
  const init = { method, headers: h, body: typeof body === 'string' || body === undefined ? body : JSON.stringify(body) };
  const { res, text } = await fetchWithin(url + path, init, async (r) => ({ res: r, text: await r.text() }));
  let json = null;
  try { json = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
  return { status: res.status, headers: res.headers, text, json };
}

// A backend for the enclosing describe(): started before its tests, disposed after them.
// The returned object stands for the running backend (url, port, log(), restart() ...).
export function suiteBackend(options) {
  let backend;
  before(async () => { backend = await startBackend(options); });
  after(async () => { await backend.dispose(); });
  return new Proxy({}, {
    get: (_, key) => {
      const value = backend[key];
      return typeof value === 'function' ? value.bind(backend) : value;
    },
  });
}
