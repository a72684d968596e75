// Plain TCP on 127.0.0.1 for the network tests: a listener on an ephemeral
// port and a few blocking helpers for the server side of a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace testsupport {

// Owns a descriptor; closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

class LoopbackListener {
 public:
  // backlog as listen(2) takes it.
  explicit LoopbackListener(int backlog = 16);
  int Port() const { return port_; }
  bool Valid() const { return fd_.Valid(); }
  int Handle() const { return fd_.Get(); }
  // An accepted connection, or an invalid Fd when none came in time.
  Fd Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Close() { fd_.Reset(); }

 private:
  Fd fd_;
  int port_ = 0;
};

// Writes every byte (blocking, no SIGPIPE); false when the peer is gone.
bool WriteAll(int fd, const uint8_t* data, size_t size);
inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }
// Reads exactly size bytes within the time-out; false on close, error or time-out.
bool ReadExact(int fd, uint8_t* data, size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int UnusedPort();

}  // namespace testsupport
