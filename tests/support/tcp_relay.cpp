#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vesk::test {
namespace {

// Bytes held for a side that does not take them yet, before the other side is no longer
// read. Far above what a test's requests and responses leave waiting.
constexpr std::size_t kMaxPending = 8 * 1024 * 1024;

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Bytes go on as they came: a relay that held back a short write (Nagle) until the last
// was acknowledged would add the peer's delayed ACK to many exchanges.
void sendAtOnce(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connection to 127.0.0.1:port, non-blocking once made; -1 if it cannot be made.
int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !setNonBlocking(fd)) {
    ::close(fd);
    return -1;
  }
  sendAtOnce(fd);
  return fd;
}

}  // namespace

TcpRelay::TcpRelay(int listenPort, int serverPort)
    : listener_(listenPort), serverPort_(serverPort) {
  if (listener_.fd() < 0 || !setNonBlocking(listener_.fd()) ||
      ::pipe2(wake_.data(), O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot set up the relay: " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

TcpRelay::~TcpRelay() {
  stop();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void TcpRelay::stop() {
  if (!thread_.joinable()) return;
  char byte = 0;
  while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void TcpRelay::loop() {
  std::vector<pollfd> polled;
  for (;;) {
    polled.clear();
    polled.push_back({wake_[0], POLLIN, 0});
    for (const Pair& p : pairs_) {
      for (int side = 0; side < 2; ++side) {
        short events = 0;
        if (!p.ended && p.pending[1 - side].size() < kMaxPending) events |= POLLIN;
        if (!p.pending[side].empty()) events |= POLLOUT;
        polled.push_back({p.fd[side], events, 0});
      }
    }
    polled.push_back({listener_.fd(), POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "relay poll: " << std::strerror(errno);
      break;
    }
    if (polled.front().revents != 0) break;

    // Ends first, then at most one accept: see the header.
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      Pair& p = pairs_[i];
      for (int side = 0; side < 2; ++side) {
        short revents = polled[1 + 2 * i + static_cast<std::size_t>(side)].revents;
        bool ok = true;
        if ((revents & POLLOUT) != 0) ok = flush(p, side);
        if (ok && !p.ended && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          ok = readInto(p, side);
        }
        if (!ok && !p.ended) {
          p.ended = true;
          --open_;
        }
      }
      if (p.ended) {
        // What one side sent before the other ended still goes; then both close.
        bool flushed = true;
        for (int side = 0; side < 2; ++side) {
          if (!flush(p, side)) p.pending[side].clear();
          flushed = flushed && p.pending[side].empty();
        }
        if (flushed) close(p);
      }
    }
    std::erase_if(pairs_, [](const Pair& p) { return p.fd[0] < 0; });
    if ((polled.back().revents & POLLIN) != 0) accept();
  }
  for (Pair& p : pairs_) close(p);
  pairs_.clear();
}

void TcpRelay::accept() {
  int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return;  // gone again before it was taken: never open, not counted
  ++accepted_;
  int server = connectLoopback(serverPort_);
  if (server < 0) {
    ADD_FAILURE() << "relay cannot reach 127.0.0.1:" << serverPort_ << ": " << std::strerror(errno);
    ::close(client);
    return;
  }
  sendAtOnce(client);
  Pair p;
  p.fd = {client, server};
  pairs_.push_back(std::move(p));
  mostAtOnce_ = std::max(mostAtOnce_, ++open_);
}

bool TcpRelay::readInto(Pair& pair, int from) {
  std::string& to = pair.pending[1 - from];
  char buf[64 * 1024];
  // Read until nothing is waiting, so an end that poll() reported is seen in this round.
  while (to.size() < kMaxPending) {
    ssize_t n = ::recv(pair.fd[from], buf, sizeof buf, 0);
    if (n > 0) {
      to.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

bool TcpRelay::flush(Pair& pair, int to) {
  std::string& bytes = pair.pending[to];
  while (!bytes.empty()) {
    ssize_t n = ::send(pair.fd[to], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

void TcpRelay::close(Pair& pair) {
  for (int& fd : pair.fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (!pair.ended) --open_;
  pair.ended = true;
}

}  // namespace vesk::test
