// The harness's waits end: a process that ignores the signal it is stopped with is killed once
// its time is up, and the wait fails naming it instead of holding the suite.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnTracked, stopChild } from './processes.mjs';

const cases = [
  { title: 'a process that exits on SIGTERM is stopped quietly', ignores: false },
  { title: 'a process that ignores SIGTERM is killed and named', ignores: true },
];

for (const c of cases) {
  test(c.title, async () => {
    const script = `${c.ignores ? "process.on('SIGTERM', () => {});" : ''} setInterval(() => {}, 1000); console.log('up');`;
    const child = spawnTracked(process.execPath, ['-e', script], { stdio: ['ignore', 'pipe', 'ignore'] });
    await new Promise((r) => child.stdout.once('data', r));
    const stopping = stopChild(child, 'SIGTERM', { timeoutMs: 1000 });
    if (c.ignores) {
      await assert.rejects(stopping, new RegExp(`node \\(pid ${child.pid}\\) did not exit within 1 s of SIGTERM`));
      assert.equal(child.signalCode, 'SIGKILL');
    } else {
      await stopping;
      assert.equal(child.signalCode, 'SIGTERM');
    }
  });
}
