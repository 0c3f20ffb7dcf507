// A scripted HTTPS server for tests: HTTP/2 and HTTP/1.1 over TLS (chosen by ALPN), with
// per-path responses read from a routes file at every request, so a test can change them
// between requests. It listens on a socket that the launcher already bound to 127.0.0.1
// and passes as file descriptor 3, so it is ready before it starts.
//
// Arguments: --key F --cert F --routes F --log F [--root DIR] [--protocols both|h1|h2]
//            [--max-tls TLSv1.1]  (an outdated server: TLS 1.0 to the version given)
//
// The routes file is a JSON object mapping a request path to a response:
//   status      status code (200)
//   reason      reason phrase, sent as is over HTTP/1.1 (HTTP/2 has none)
//   body        body text; bodyBase64: body bytes in base64; file: body read from a file
//   headers     extra response headers
//   gzip        compress the body and say so with content-encoding: gzip
//   delayMs     wait this long before answering at all
//   stallAfter  send this many body bytes, then send nothing more (keeps the stream open)
//   dropAfter   send this many body bytes, then drop the whole connection
//   trickleMs   send the body one byte at a time, one every this many milliseconds
//   endless     send the body (or "x") over and over, as fast as the client reads, until
//               the client goes; no content-length
//   gzipBomb    send, gzip-compressed and as fast as the client reads, this many MiB of
//               zero bytes (about 1 KiB on the wire per MiB); no content-length
//   reset       send the headers and the first half of the body, then reset the stream
//               with INTERNAL_ERROR (HTTP/1.1: the connection is dropped)
//   redirect    answer with a redirect (status 302 unless given) to this location
//   goaway      HTTP/2 only: end the connection with GOAWAY (NO_ERROR) naming the stream
//               before this one as the last processed, and answer nothing
//   excess      HTTP/1.1 only: these bytes written raw onto the connection right after the
//               complete response, in the same turn of the event loop: once the server has
//               answered anything after it, they have reached the client (HTTP/2: not
//               applicable, ignored)
//   hold        a name: the request is answered (as the rest of its route says) only once
//               the test has released that name; the first request held under a name
//               prints "held <name>" on standard output, and "release <name>" on standard
//               input lets every request held under it go, and all later ones
//   sequence    a list of such responses: the n-th request to the path gets the n-th one,
//               the last one repeats
// The path "*" gives the response to every path not listed. Paths not listed are served from
// --root when given, else answered 404.
//
// The log file gets one line per event:
//   connection <id> <alpn>
//   request <connection id> <http version> <path> <request headers as JSON>
'use strict';

const fs = require('fs');
const http2 = require('http2');
const https = require('https');
const path = require('path');
const readline = require('readline');
const zlib = require('zlib');

function parseArgs(argv) {
  const args = {protocols: 'both'};
  for (let i = 0; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  return args;
}

const args = parseArgs(process.argv.slice(2));
const hits = new Map();
let connections = 0;

function log(line) {
  fs.appendFileSync(args.log, line + '\n');
}

function loadRoute(p) {
  let routes = {};
  try {
    routes = JSON.parse(fs.readFileSync(args.routes, 'utf8'));
  } catch (e) {
    routes = {};
  }
  let route = routes[p] || routes['*'];
  if (route && Array.isArray(route.sequence)) {
    const n = hits.get(p) || 0;
    hits.set(p, n + 1);
    route = route.sequence[Math.min(n, route.sequence.length - 1)];
  }
  if (route) return route;
  if (args.root) {
    const file = path.join(args.root, decodeURIComponent(p));
    if (file.startsWith(path.resolve(args.root)) && fs.existsSync(file) && fs.statSync(file).isFile()) {
      return {file};
    }
  }
  return {status: 404, reason: 'Not Found', body: '404 page not found\n'};
}

function bodyOf(route) {
  if (route.file) return fs.readFileSync(route.file);
  if (route.bodyBase64) return Buffer.from(route.bodyBase64, 'base64');
  return Buffer.from(route.body || '');
}

function connectionOf(req) {
  const socket = req.stream ? req.stream.session.socket : req.socket;
  return socket.__vid;
}

function dropConnection(req, res) {
  if (req.stream) req.stream.session.destroy();
  else res.socket.destroy();
}

function answer(req, res, route) {
  const isH1 = !req.stream;
  if (route.goaway && req.stream) {
    // The server ends the connection with GOAWAY as it takes this request, as nginx does at
    // its requests-per-connection limit, without answering this request or later ones.
    const session = req.stream.session;
    session.goaway(http2.constants.NGHTTP2_NO_ERROR, req.stream.id - 2);
    setImmediate(() => session.destroy());
    return;
  }
  if (route.redirect) {
    const status = route.status || 302;
    res.writeHead(status, {location: route.redirect});
    res.end();
    return;
  }
  if (route.endless || route.gzipBomb !== undefined) {
    streamForever(res, route);
    return;
  }
  let body = bodyOf(route);
  const headers = Object.assign({}, route.headers || {});
  if (route.gzip) {
    body = zlib.gzipSync(body);
    headers['content-encoding'] = 'gzip';
  }
  const status = route.status || 200;
  const noBody = status === 204 || status === 304;
  if (!noBody) headers['content-length'] = String(body.length);
  if (isH1 && route.reason) res.writeHead(status, route.reason, headers);
  else res.writeHead(status, headers);

  if (route.reset) {
    res.write(body.subarray(0, Math.floor(body.length / 2)), () => {
      if (req.stream) req.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
      else res.socket.destroy();
    });
    return;
  }
  if (route.dropAfter !== undefined) {
    res.write(body.subarray(0, route.dropAfter), () => dropConnection(req, res));
    return;
  }
  if (route.trickleMs !== undefined) {
    let sent = 0;
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      if (sent >= body.length) {
        clearInterval(timer);
        return res.end();
      }
      res.write(body.subarray(sent, sent + 1));
      sent++;
    }, route.trickleMs);
    res.on('close', () => clearInterval(timer));
    return;
  }
  if (route.stallAfter !== undefined) {
    res.write(body.subarray(0, route.stallAfter));
    return;
  }
  if (isH1 && route.excess !== undefined) {
    if (noBody) res.end();
    else res.end(body);
    req.socket.write(route.excess);
    return;
  }
  if (noBody) res.end();
  else res.end(body);
}

// Writes whatever next() gives while the client keeps reading; next() returns null at the
// end. Stops at the client's first sign of leaving.
function pump(out, next, onEnd) {
  let stopped = false;
  const step = () => {
    while (!stopped) {
      const piece = next();
      if (piece === null) return onEnd();
      if (!out.write(piece)) return out.once('drain', step);
    }
  };
  return {start: step, stop: () => { stopped = true; }};
}

function streamForever(res, route) {
  const headers = Object.assign({}, route.headers || {});
  const block = Buffer.alloc(64 * 1024, route.body || 'x');
  if (route.gzipBomb === undefined) {
    res.writeHead(route.status || 200, headers);
    const p = pump(res, () => block, () => res.end());
    res.on('close', p.stop);
    p.start();
    return;
  }
  headers['content-encoding'] = 'gzip';
  res.writeHead(route.status || 200, headers);
  const gz = zlib.createGzip();
  gz.pipe(res);
  const zeros = Buffer.alloc(64 * 1024);
  let left = route.gzipBomb * 1024 * 1024;
  const p = pump(gz, () => {
    if (left <= 0) return null;
    const n = Math.min(left, zeros.length);
    left -= n;
    return zeros.subarray(0, n);
  }, () => gz.end());
  res.on('close', () => {
    p.stop();
    gz.destroy();
  });
  p.start();
}

// Requests held under a name until the test releases it (see "hold" above).
const released = new Set();
const held = new Map();

readline.createInterface({input: process.stdin}).on('line', (line) => {
  const m = /^release (.+)$/.exec(line.trim());
  if (!m) return;
  released.add(m[1]);
  for (const go of held.get(m[1]) || []) go();
  held.delete(m[1]);
});

function holdThen(name, go) {
  if (released.has(name)) return go();
  if (!held.has(name)) {
    held.set(name, []);
    process.stdout.write(`held ${name}\n`);
  }
  held.get(name).push(go);
}

function handle(req, res) {
  const conn = connectionOf(req);
  // Servers must take the absolute form too ("https://host:port/path"), which some clients
  // (Wine's WinHTTP) send through a proxy's tunnel.
  const p = req.url.replace(/^https?:\/\/[^/]*/i, '').split('?')[0] || '/';
  log(`request ${conn} ${req.httpVersion} ${p} ${JSON.stringify(req.headers)}`);
  const route = loadRoute(p);
  const go = () => {
    if (route.delayMs) setTimeout(() => answer(req, res, route), route.delayMs);
    else answer(req, res, route);
  };
  if (route.hold) holdThen(route.hold, go);
  else go();
}

const tlsOptions = {
  key: fs.readFileSync(args.key),
  cert: fs.readFileSync(args.cert),
};
if (args['max-tls']) {
  // OpenSSL takes versions before TLS 1.2 only at security level 0.
  Object.assign(tlsOptions,
                {minVersion: 'TLSv1', maxVersion: args['max-tls'], ciphers: 'DEFAULT@SECLEVEL=0'});
}

let server;
if (args.protocols === 'h1') {
  server = https.createServer(Object.assign({ALPNProtocols: ['http/1.1']}, tlsOptions), handle);
} else {
  server = http2.createSecureServer(
      Object.assign({allowHTTP1: args.protocols !== 'h2'}, tlsOptions), handle);
}
server.on('secureConnection', (socket) => {
  socket.__vid = ++connections;
  log(`connection ${socket.__vid} ${socket.alpnProtocol || 'none'}`);
});
// A reset or dropped stream must not bring the server down.
server.on('sessionError', () => {});
server.on('clientError', () => {});
process.on('uncaughtException', (e) => {
  if (e && (e.code === 'ERR_HTTP2_INVALID_STREAM' || e.code === 'ERR_STREAM_DESTROYED' ||
            e.code === 'EPIPE' || e.code === 'ECONNRESET')) {
    return;
  }
  throw e;
});

server.listen({fd: 3});
