// A TCP socket listening on 127.0.0.1, made by the test and handed to a server process.
// Because it listens before the server starts, the server is reachable at once and the
// (ephemeral) port is known without asking the server.
#pragma once

namespace vesk::test {

class ListeningSocket {
 public:
  // port 0 picks a free ephemeral port.
  explicit ListeningSocket(int port = 0);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that refuses connections: bound, so no one else takes it, but never
// listened on.
class ClosedPort {
 public:
  // port 0 picks a free ephemeral port.
  explicit ClosedPort(int port = 0);
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that answers nothing: it listens, but its queue of connections is full
// and never taken from, so the kernel drops every further SYN and a client's connect waits
// until its own limit, as with a server behind a firewall that drops packets.
class SilentPort {
 public:
  // port 0 picks a free ephemeral port.
  explicit SilentPort(int port = 0);
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int filler_ = -1;  // the connection that fills the queue
  int port_ = 0;
};

}  // namespace vesk::test
