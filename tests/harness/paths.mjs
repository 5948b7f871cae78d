// Where the built binaries and the repository are; ctest sets both, a manual run falls back.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const ROOT = process.env.KELTO_ROOT ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN_DIR = process.env.KELTO_BIN_DIR ?? path.join(ROOT, 'build/bin');
export const SITE_DIR = path.join(ROOT, 'site');
// The room page's source: its markup (served under the same name, as the build joins it), styles
// and script, a file per concern.
export const ROOM_SOURCE_DIR = path.join(SITE_DIR, 'room');
// The files of site/ that the build writes into (the room page: its backend and catalog
// constants), as embedded in the launcher.
export const BUILT_SITE_DIR = path.join(BIN_DIR, '..', 'embedded_site');

// The names of the files the launcher serves: site/'s own and the pages the build joins.
export function siteFileNames() {
  const files = (dir) => fs.readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.isFile() && !e.name.startsWith('.')).map((e) => e.name);
  return [...files(SITE_DIR), ...files(ROOM_SOURCE_DIR).filter((n) => n.endsWith('.html'))].sort();
}

// A file of the site as the launcher serves it.
export function builtSiteFile(name) {
  const built = path.join(BUILT_SITE_DIR, name);
  return fs.existsSync(built) ? built : path.join(SITE_DIR, name);
}
// A constant of the room page's script as built (the ones the build writes are plain literals),
// evaluated alone.
export function pageConstant(name) {
  const page = fs.readFileSync(builtSiteFile('radidezez-prototype.html'), 'utf8');
  const m = new RegExp(`\\nconst ${name} = ([\\[{][\\s\\S]*?[\\]}]|[0-9]+);\\n`).exec(page);
  if (!m) throw new Error(`the room page defines no constant ${name}`);
  return vm.runInNewContext(`(${m[1]})`);
}
export const OUTPUT_DIR = path.join(ROOT, 'test-output');
