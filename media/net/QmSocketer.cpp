/*
 * Runs a TCP client over one non-blocking IPv4 socket, with every socket wait polling an eventfd
 * alongside it so that Close can wake the waiting thread. Connect, Recv and Send take their cue
 * from the wait's result, while the atomic flags carry the state between threads. No flag is ever
 * set back and the socket descriptor stays stored until destruction, so an object serves one
 * connection at most; reconnecting takes a new object.
 */
#include "media/net/QmSocketer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace media {
namespace {

constexpr size_t kMaxHostBytes = 63;

bool ResolveIpv4(const std::string& host, int port, sockaddr_in* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  // The AF_INET hint makes the result a sockaddr_in, so this copy size fits. Only the first
  // address is used, and its port is filled in afterwards because the lookup was given no service.
  std::memcpy(out, result->ai_addr, sizeof *out);
  freeaddrinfo(result);
  out->sin_port = htons(static_cast<uint16_t>(port));
  return true;
}

}  // namespace

CQmSocketer::CQmSocketer() : CQmSocketer(Timing{}) {}

CQmSocketer::CQmSocketer(const Timing& timing) : timing_(timing) {
  abortFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CQmSocketer::~CQmSocketer() {
  Close();
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (abortFd_ >= 0) ::close(abortFd_);
}

// Doubles as an interruptible pause: false means the full time passed without a Close. The
// eventfd's counter is never read back, so after Close it stays readable and later waits end at
// once too.
bool CQmSocketer::WaitAbort(int timeoutMs) {
  if (closed_.load()) return true;
  if (abortFd_ < 0) return closed_.load();
  pollfd p{abortFd_, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 || closed_.load();
  }
}

CQmSocketer::Wait CQmSocketer::WaitSocket(short events, int timeoutMs) {
  if (closed_.load()) return Wait::Aborted;
  pollfd p[2] = {{fd_.load(), events, 0}, {abortFd_, POLLIN, 0}};
  const nfds_t n = abortFd_ >= 0 ? 2 : 1;
  int r;
  do {
    r = ::poll(p, n, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // Abort is tested before readiness, because Close also shuts the socket down and that alone
  // makes poll report it ready. POLLERR and POLLHUP count as Ready, leaving the following recv,
  // send or getsockopt to fetch the actual error.
  if (closed_.load() || (n == 2 && (p[1].revents & POLLIN))) return Wait::Aborted;
  if (r < 0 || (p[0].revents & POLLNVAL)) return Wait::Error;
  if (r == 0) return Wait::Timeout;
  return Wait::Ready;
}

int CQmSocketer::Connect(const std::string& host, int port) {
  if (closed_.load() || fd_.load() >= 0) return 0;
  if (port < 1 || port > 65535 || host.empty() || host.size() > kMaxHostBytes) return 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Published before connecting so that Close on another thread can reach the socket. A failure
  // from here on leaves it stored, so a second Connect returns 0 and the destructor frees it.
  fd_.store(fd);
  // A recorder that vanished without a word (power, cable) is found by the
  // kernel's probes within seconds: the receive then fails as a reset.
  const int on = 1, idleS = 5, intervalS = 1, probes = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  sockaddr_in address{};
  if (!ResolveIpv4(host, port, &address)) return 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected_.store(true);
    return closed_.load() ? 0 : 1;
  }
  if (errno != EINPROGRESS) return 0;
  if (WaitAbort(1)) return 0;
  // With the default timing this lasts up to about 10 × (10 + 100) = 1100 ms.
  for (int attempt = 0; attempt < timing_.connectAttempts; ++attempt) {
    const Wait w = WaitSocket(POLLIN | POLLOUT, timing_.stepMs);
    if (w == Wait::Aborted || w == Wait::Error) return 0;
    if (w == Wait::Timeout) {
      if (WaitAbort(timing_.connectPauseMs)) return 0;
      continue;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connect wakes the poll just as a successful one does; SO_ERROR tells them apart.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return 0;
    connected_.store(true);
    return closed_.load() ? 0 : 1;
  }
  return 0;
}

int CQmSocketer::Close() {
  // The exchange lets one caller do the work. The flag is set before the event is written, so a
  // woken waiter already sees closed_.
  if (closed_.exchange(true)) return 1;
  if (abortFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(abortFd_, &one, sizeof one);
  }
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  return 1;
}

bool CQmSocketer::IsOpen() const { return connected_.load() && !closed_.load() && !peerGone_.load(); }

// Works in two phases: up to 151 × 10 ms = 1510 ms for the first byte, then gathering until count
// is reached or the idle passes are used up. Idle passes add up over the whole call; arriving data
// does not reset them.
int32_t CQmSocketer::Recv(uint8_t* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0 || !IsOpen()) return 0;
  const int fd = fd_.load();
  bool ready = false;
  for (int i = 0; i < timing_.recvWaitPolls && !ready; ++i) {
    switch (WaitSocket(POLLIN, timing_.stepMs)) {
      case Wait::Ready: ready = true; break;
      case Wait::Timeout: break;
      case Wait::Aborted: return 0;
      case Wait::Error: Close(); return 0;
    }
  }
  if (!ready) return 0;
  int32_t received = 0;
  int idlePasses = 0;
  while (received < count && idlePasses < timing_.recvPasses) {
    const ssize_t n = ::recv(fd, buffer + received, static_cast<size_t>(count - received), MSG_DONTWAIT);
    if (n > 0) {
      received += static_cast<int32_t>(n);
      continue;
    }
    if (n == 0) {
      // An orderly close is final: waiting for more would only delay noticing
      // that the link is gone.
      peerGone_.store(true);
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // These errors mark the link as lost; others just end this call. Bytes already gathered are
      // still returned either way.
      if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN || errno == ETIMEDOUT) peerGone_.store(true);
      break;
    }
    ++idlePasses;
    if (WaitSocket(POLLIN, timing_.stepMs) == Wait::Aborted) break;
  }
  return received;
}

int CQmSocketer::Send(const uint8_t* data, int32_t count) {
  if (data == nullptr || count <= 0 || !IsOpen()) return 0;
  // Held across all attempts, so the pieces of two packets cannot interleave.
  std::lock_guard lock(sendMutex_);
  const int fd = fd_.load();
  int32_t sent = 0;
  for (int attempt = 0; attempt < timing_.sendAttempts; ++attempt) {
    switch (WaitSocket(POLLOUT, timing_.stepMs)) {
      case Wait::Ready: break;
      case Wait::Timeout: continue;
      case Wait::Aborted: return 0;
      case Wait::Error: Close(); return 0;
    }
    // A short send goes on with the rest inside the same bound.
    const ssize_t n = ::send(fd, data + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int32_t>(n);
      if (sent == count) return 1;
      continue;
    }
    // A lost peer shows up here as EPIPE because MSG_NOSIGNAL suppresses the SIGPIPE that would
    // otherwise end the process by default.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) {
      peerGone_.store(true);
      return 0;
    }
  }
  return 0;
}

}  // namespace media
