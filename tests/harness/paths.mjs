// Where the built binaries and the repository are; ctest sets both, a manual run falls back.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = process.env.KELTO_ROOT ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN_DIR = process.env.KELTO_BIN_DIR ?? path.join(ROOT, 'build/bin');
export const SITE_DIR = path.join(ROOT, 'site');
// The files of site/ that the build writes into (the room page: its backend and catalog
// constants), as embedded in the launcher.
export const BUILT_SITE_DIR = path.join(BIN_DIR, '..', 'embedded_site');

// A file of the site as the launcher serves it.
export function builtSiteFile(name) {
  const built = path.join(BUILT_SITE_DIR, name);
  return fs.existsSync(built) ? built : path.join(SITE_DIR, name);
}
export const OUTPUT_DIR = path.join(ROOT, 'test-output');
