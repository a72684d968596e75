// CQmSocketer: the client end of the recorder's TCP command connection, a
// non-blocking socket whose connect, receive and send each wait a bounded
// time in 10 ms steps.
//
// One thread connects and receives; another may send at the same time (one
// sender at a time). Close may be called from any thread at any moment: it
// ends a wait in Connect, Recv or Send at once and shuts the connection down,
// but the descriptors stay valid until the object is destroyed, so a call that
// is still running never touches a descriptor that was reused elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace media {

class CQmSocketer {
 public:
  // The bounds of the waits. Tests shorten them; the program keeps these.
  struct Timing {
    int connectAttempts = 10;     // polls of stepMs, each followed by a pause
    int connectPauseMs = 100;
    int recvWaitPolls = 151;      // polls of stepMs for the first byte
    int recvPasses = 151;         // passes without progress once data came
    int sendAttempts = 11;
    int stepMs = 10;
  };

  CQmSocketer();
  explicit CQmSocketer(const Timing& timing);
  virtual ~CQmSocketer();
  CQmSocketer(const CQmSocketer&) = delete;
  CQmSocketer& operator=(const CQmSocketer&) = delete;

  // host: a name or dotted address of at most 63 bytes; port 1..65535.
  // 1 connected, 0 otherwise (also when Close ended the wait).
  int Connect(const std::string& host, int port);
  // Idempotent; returns 1.
  int Close();
  // Bytes received, 0 to count; fewer than count when the peer was slow,
  // closed the connection or failed, or the socket was closed.
  int32_t Recv(uint8_t* buffer, int32_t count);
  // 1 when every byte went out, 0 otherwise.
  int Send(const uint8_t* data, int32_t count);

  // Connected, not closed, and the peer has not gone away.
  bool IsOpen() const;
  // The peer closed or reset the connection: the link is lost.
  bool PeerGone() const { return peerGone_.load(); }

 private:
  enum class Wait { Ready, Timeout, Aborted, Error };
  // Polls the socket for `events` together with the abort event.
  Wait WaitSocket(short events, int timeoutMs);
  // Waits on the abort event alone; true when Close was called.
  bool WaitAbort(int timeoutMs);

  const Timing timing_;
  std::atomic<int> fd_{-1};        // -1: none; closed by the destructor only
  int abortFd_ = -1;               // eventfd, written by Close
  std::atomic<bool> connected_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> peerGone_{false};
  std::mutex sendMutex_;  // one packet at a time on the wire
};

}  // namespace media
