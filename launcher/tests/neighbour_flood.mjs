// What one device on the network throws at a host, run in the neighbour's namespace by
// lan.test.mjs:
//   node neighbour_flood.mjs signups URL COUNT ADDRESS...   sign-ups spread over the addresses;
//                                                           prints how many got an account
//   node neighbour_flood.mjs hold HOST PORT COUNT           opens COUNT idle connections, prints
//                                                           "held" once all are made, then how
//                                                           many the host kept open, and keeps
//                                                           them until killed
import http from 'node:http';
import net from 'node:net';

const [mode, ...args] = process.argv.slice(2);
const KEY = 'sb_publishable_keltodovi_local_default_key0001';

if (mode === 'signups') {
  const [url, count, ...addresses] = args;
  let accounts = 0;
  await Promise.all(Array.from({ length: Number(count) }, async (_, i) => {
    const localAddress = addresses[i % addresses.length];
    const status = await new Promise((resolve) => {
      const body = '{}';
      const req = http.request(`${url}/auth/v1/signup`, {
        method: 'POST', localAddress,
        headers: { apikey: KEY, 'content-type': 'application/json', 'content-length': body.length },
      }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
      req.on('error', () => resolve(0));
      req.end(body);
    });
    if (status === 200) accounts++;
  }));
  console.log(JSON.stringify({ accounts }));
} else if (mode === 'hold') {
  const [host, port, count] = args;
  const sockets = [];
  let open = 0;
  for (let i = 0; i < Number(count); i++) {
    await new Promise((resolve) => {
      const socket = net.connect(Number(port), host, () => { open++; resolve(); });
      socket.on('error', resolve);
      socket.on('close', () => { open--; });
      sockets.push(socket);
    });
  }
  console.log('held');
  await new Promise((r) => setTimeout(r, 1000));
  console.log(JSON.stringify({ open }));
  setInterval(() => {}, 60000);
}
