// A plain HTTP proxy for tests that does CONNECT only: it logs each target and tunnels the
// bytes both ways. Targets other than the loopback host are refused, so nothing a test
// does leaves the machine. It listens on a socket that the launcher already bound to
// 127.0.0.1 and passes as file descriptor 3.
//
// Arguments: --log F
//
// The log file gets one line per request:
//   connect <target as requested, host:port>
//   request <method> <target>      (anything but CONNECT, answered 405)
'use strict';

const fs = require('fs');
const http = require('http');
const net = require('net');

const args = {};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];

function log(line) {
  fs.appendFileSync(args.log, line + '\n');
}

const server = http.createServer((req, res) => {
  log(`request ${req.method} ${req.url}`);
  res.writeHead(405, {'content-length': '0'});
  res.end();
});

server.on('connect', (req, client, head) => {
  log(`connect ${req.url}`);
  const colon = req.url.lastIndexOf(':');
  const host = req.url.slice(0, colon).replace(/^\[|\]$/g, '');
  const port = Number(req.url.slice(colon + 1));
  if (!['localhost', '127.0.0.1', '::1'].includes(host)) {
    client.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n');
    return;
  }
  // The test servers listen on 127.0.0.1 only, so "localhost" means that address.
  const upstream = net.connect({host: host === 'localhost' ? '127.0.0.1' : host, port}, () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on('error', () => client.end('HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n'));
  client.on('error', () => upstream.destroy());
});
server.on('clientError', () => {});

server.listen({fd: 3});
