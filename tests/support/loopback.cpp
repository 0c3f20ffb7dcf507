#include "support/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vesk::test {
namespace {

int bindLoopback(int port, int* actual) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot bind 127.0.0.1:" << port << ": " << std::strerror(errno);
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *actual = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

ListeningSocket::ListeningSocket(int port) {
  fd_ = bindLoopback(port, &port_);
  if (fd_ >= 0 && ::listen(fd_, 128) != 0) ADD_FAILURE() << "listen: " << std::strerror(errno);
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

ClosedPort::ClosedPort(int port) {
  fd_ = bindLoopback(port, &port_);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

SilentPort::SilentPort(int port) {
  fd_ = bindLoopback(port, &port_);
  // A backlog of 0 holds one connection; the filler takes it.
  if (fd_ < 0 || ::listen(fd_, 0) != 0) {
    ADD_FAILURE() << "listen: " << std::strerror(errno);
    return;
  }
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    ADD_FAILURE() << "connect to fill the queue: " << std::strerror(errno);
}

SilentPort::~SilentPort() {
  if (filler_ >= 0) ::close(filler_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vesk::test
