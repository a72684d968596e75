/*
 * Provides the server side of a TCP connection inside a test, with time limits so that a silent
 * peer cannot hang the run. Fd owns each descriptor handed to a caller, and the listener accepts
 * through it. Accept and ReadExact wait in WaitFd before they touch the socket, while WriteAll
 * blocks without a limit.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

Fd::~Fd() { Reset(); }

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak.
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int Fd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

int BoundSocket(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  a.sin_port = 0;
  socklen_t length = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Also true when the peer hung up or the socket failed, since poll reports those unasked; the call
// that follows finds out which.
bool WaitFd(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Recomputed on each turn, so interrupted polls do not stretch the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
  const int fd = BoundSocket(&port_);
  if (fd < 0) return;
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    return;
  }
  fd_ = Fd(fd);
}

Fd LoopbackListener::Accept(std::chrono::milliseconds timeout) {
  if (!fd_.Valid() || !WaitFd(fd_.Get(), POLLIN, timeout)) return Fd();
  return Fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadExact(int fd, uint8_t* data, size_t size, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  size_t done = 0;
  while (done < size) {
    // One deadline covers the whole read, so a peer that sends a byte at a time cannot extend it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitFd(fd, POLLIN, left)) return false;
    const ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Gives 0 when no socket could be bound. Another process may take the port after the close.
int UnusedPort() {
  int port = 0;
  const int fd = BoundSocket(&port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace testsupport
