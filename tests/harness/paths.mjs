// Where the built binaries and the repository are; ctest sets both, a manual run falls back.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = process.env.KELTO_ROOT ??
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN_DIR = process.env.KELTO_BIN_DIR ?? path.join(ROOT, 'build/bin');
export const SITE_DIR = path.join(ROOT, 'site');
export const OUTPUT_DIR = path.join(ROOT, 'test-output');
