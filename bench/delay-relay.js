#!/usr/bin/env node
// delay-relay: a TCP relay that adds a fixed delay to each direction of every connection, for
// bench/link's emulated home connection (the kernel here has no netem). Each piece of the
// stream that arrives is held for --delay-ms before it is passed on, in order, so a request
// and its answer take twice that longer than without the relay: --delay-ms is half the round
// trip it adds. The relay runs beside the client, the link's rate and loss are the kernel's
// (tbf, nftables) between the relay and the server.
//
//   node delay-relay.js --delay-ms MS --ready FILE LISTEN_PORT=HOST:PORT...
//
// Listens on 127.0.0.1 at every LISTEN_PORT and relays to its HOST:PORT; writes FILE once every
// port is bound (the caller waits for it). A side whose pass-on queue plus socket buffer holds
// more than 4 MiB is paused until it drains, as a full TCP window would stop it, so a client
// that reads slowly does not make the relay hold a whole download.
'use strict';
const net = require('net');
const fs = require('fs');

function usage() {
  process.stderr.write('usage: delay-relay.js --delay-ms MS --ready FILE LISTEN_PORT=HOST:PORT...\n');
  process.exit(2);
}

let delayMs = null;
let readyFile = null;
const routes = [];
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const a = args[i];
  if (a === '--help' || a === '-h') {
    process.stdout.write('usage: delay-relay.js --delay-ms MS --ready FILE LISTEN_PORT=HOST:PORT...\n' +
      'Relays 127.0.0.1:LISTEN_PORT to HOST:PORT, holding each piece of either direction MS ms.\n');
    process.exit(0);
  } else if (a === '--delay-ms') {
    delayMs = Number(args[++i]);
  } else if (a === '--ready') {
    readyFile = args[++i];
  } else {
    const m = /^(\d+)=(.+):(\d+)$/.exec(a);
    if (!m) usage();
    routes.push({ listen: Number(m[1]), host: m[2], port: Number(m[3]) });
  }
}
if (!(delayMs >= 0) || !readyFile || routes.length === 0) usage();

const HIGH_WATER = 4 << 20;

// pipeDelayed(from, to): everything read from `from` is written to `to` delayMs later, in
// order; the end of `from` ends `to` after the same delay.
function pipeDelayed(from, to) {
  const queue = []; // { due, buf }, { due, end: true } or { due, reset: true }
  let queued = 0;
  let timer = null;
  let paused = false;

  const pending = () => queued + to.writableLength;
  const maybeResume = () => {
    if (paused && pending() < HIGH_WATER / 2) {
      paused = false;
      from.resume();
    }
  };
  const flush = () => {
    timer = null;
    const now = performance.now();
    while (queue.length && queue[0].due <= now) {
      const item = queue.shift();
      if (item.end) {
        to.end();
        return;
      }
      if (item.reset) {
        to.destroy();
        return;
      }
      queued -= item.buf.length;
      if (!to.destroyed) to.write(item.buf);
    }
    if (queue.length) timer = setTimeout(flush, Math.max(0, queue[0].due - performance.now()));
    maybeResume();
  };
  const push = (item) => {
    queue.push(item);
    if (!timer) timer = setTimeout(flush, delayMs);
  };
  from.on('data', (buf) => {
    queued += buf.length;
    push({ due: performance.now() + delayMs, buf });
    if (!paused && pending() > HIGH_WATER) {
      paused = true;
      from.pause();
    }
  });
  from.on('end', () => push({ due: performance.now() + delayMs, end: true }));
  // A connection reset reaches the other side after what was sent before it, as a reset
  // on the wire would (the peer reads the data it holds, then the error).
  from.on('error', () => push({ due: performance.now() + delayMs, reset: true }));
  to.on('drain', maybeResume);
}

let listening = 0;
for (const r of routes) {
  const server = net.createServer({ allowHalfOpen: true, noDelay: true }, (client) => {
    const upstream = net.connect({ host: r.host, port: r.port, allowHalfOpen: true, noDelay: true });
    pipeDelayed(client, upstream);
    pipeDelayed(upstream, client);
  });
  server.on('error', (e) => {
    process.stderr.write(`delay-relay: port ${r.listen}: ${e.message}\n`);
    process.exit(1);
  });
  server.listen(r.listen, '127.0.0.1', () => {
    if (++listening === routes.length) fs.writeFileSync(readyFile, `${process.pid}\n`);
  });
}
process.on('SIGTERM', () => process.exit(0));
