// Khronos' glTF validator over every model file: no errors and no warnings. (Its only
// infos are the texture coordinates that no texture uses, which the files carry on purpose.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import validator from 'gltf-validator';
import { SITE_DIR } from '../../tests/harness/paths.mjs';
import { MODEL_FILES } from './glb.mjs';

for (const file of MODEL_FILES) {
  test(`${file} passes the Khronos validator without errors or warnings`, async () => {
    const bytes = new Uint8Array(readFileSync(path.join(SITE_DIR, file)));
    const report = await validator.validateBytes(bytes, { uri: file, maxIssues: 0 });
    const serious = report.issues.messages.filter((m) => m.severity <= 1)
      .map((m) => `${m.code} ${m.message} at ${m.pointer ?? m.offset}`);
    assert.deepEqual(serious, []);
    assert.equal(report.issues.numErrors, 0);
    assert.equal(report.issues.numWarnings, 0);
    const infos = new Set(report.issues.messages.filter((m) => m.severity === 2).map((m) => m.code));
    assert.ok([...infos].every((code) => code === 'UNUSED_OBJECT'), [...infos].join(', '));
  });
}
