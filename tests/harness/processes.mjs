// Small helpers for harnesses that start engines: a free port, and waiting for a process's
// log file to show that it is ready.
import fs from 'node:fs';
import net from 'node:net';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once `file` holds a line matching `ready`; rejects when the process ends first or
// after timeoutMs, with the log in the message.
export function waitForLine(child, file, ready, timeoutMs, what) {
  const read = () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');
  return new Promise((resolve, reject) => {
    const poll = setInterval(() => {
      if (ready.test(read())) {
        clearInterval(poll);
        clearTimeout(timer);
        child.off('exit', exited);
        resolve();
      }
    }, 20);
    const timer = setTimeout(() => {
      clearInterval(poll);
      child.off('exit', exited);
      child.kill('SIGKILL');
      reject(new Error(`${what} did not start:\n${read()}`));
    }, timeoutMs);
    const exited = (code, signal) => {
      clearInterval(poll);
      clearTimeout(timer);
      reject(new Error(`${what} exited (${code ?? signal}) before it was ready:\n${read()}`));
    };
    child.once('exit', exited);
  });
}
