// A TCP relay on 127.0.0.1 in front of a loopback server, counting the connections it holds
// at once: what a client's connection pool looks like from the server's door. Each
// connection made to it is joined to one of its own to the server and the bytes pass both
// ways untouched, so TLS and the protocol it carries run end to end between client and
// server. A thread of the relay's own does the work.
//
// The count is kept in the order the kernel reports the sockets' events: a connection is
// open from its accept until the relay reads its end (or an error) from either side. Each
// round of the relay's loop takes every end that poll() reported before it accepts one
// connection, the oldest waiting, which was waiting already when poll() returned. So a
// connection that a client closed before it opened the next is never counted together with
// it, and two connections counted together were both open at one moment.
#pragma once

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace vesk::test {

class TcpRelay {
 public:
  // Listens on listenPort (0 picks an ephemeral port) and relays to 127.0.0.1:serverPort.
  TcpRelay(int listenPort, int serverPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return listener_.port(); }

  // Ends the relay and every connection through it (harmless when it ended already). The
  // counts below are read after it.
  void stop();
  // Connections accepted in all.
  int connections() const { return accepted_; }
  // The most connections open at the same time.
  int mostAtOnce() const { return mostAtOnce_; }

 private:
  // One client connection and the relay's connection to the server for it. Side 0 is the
  // client's, side 1 the server's; pending[i] waits to be written to side i.
  struct Pair {
    std::array<int, 2> fd{-1, -1};
    std::array<std::string, 2> pending;
    bool ended = false;  // one side ended: flush what is pending, then close both
  };

  void loop();
  void accept();
  // Reads side `from` of pair into the other side's pending bytes; false at its end or an
  // error.
  bool readInto(Pair& pair, int from);
  // Writes side `to`'s pending bytes as far as it takes them; false on an error.
  bool flush(Pair& pair, int to);
  void close(Pair& pair);

  ListeningSocket listener_;
  int serverPort_;
  std::array<int, 2> wake_{-1, -1};  // a pipe: stop() writes, the loop wakes and ends
  std::vector<Pair> pairs_;          // the loop thread's only
  int open_ = 0;
  int accepted_ = 0;    // written by the loop thread, read after it ended
  int mostAtOnce_ = 0;  // likewise
  std::thread thread_;
};

}  // namespace vesk::test
