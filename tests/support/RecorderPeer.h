// A recorder on 127.0.0.1 for the live-source tests, written from the
// protocol alone: on one ephemeral port it answers the command connection
// (login with the MD5 digest, then a live stream of frames, recording every
// command it receives) and HTTP GETs of "/gw/Port.xml". Faults on demand:
// a refused login or one answered without the marker, a link cut after some
// records, a stall with the socket left open, garbage in the stream, and any
// configuration document (e.g. more than 16 channels).
//
// Every frame is stamped when it is sent (live time), so a reconnect carries
// on in time; what was sent is kept so that tests can match pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Loopback.h"
#include "support/PvfBuilder.h"
#include "support/Streams.h"

namespace testsupport {

// One frame of the live stream; timestamp and seconds are filled in when sent.
struct LiveFrame {
  int channel = 0;
  int kind = media::kKindVideo;
  bool key = false;
  Bytes payload;
  uint16_t width = 0;
  uint16_t height = 0;
  int64_t offsetUs = 0;  // from the start of the stream
  int unitIndex = -1;    // video: the access unit's position in its channel's stream
};

// Where each channel's stream starts, as a session that joins a recorder's
// stream finds it: at a key frame, or some pictures into a group (each
// channel at its own point, 1 + 7c mod 24 pictures, or every channel 10
// pictures in, so that their key frames come together). A stream that starts
// inside a group is meant to be sent once (Behaviour::loop false), since its
// loop would not start at a key frame.
enum class JoinPoint { KeyFrame, MidGop, MidGopTogether };

// Video of the committed 352x240 streams on `channels` channels at 25
// pictures per second for `seconds` (streams looped), and AAC of the stereo
// tone on the channels of audioMask; in time order.
std::vector<LiveFrame> MakeLiveStream(int channels, uint16_t audioMask, int seconds,
                                      JoinPoint join = JoinPoint::KeyFrame);
// The access units of a channel's stream as MakeLiveStream loops them.
std::vector<AccessUnit> LiveUnits(int channel);

std::string PortXml(int recorderType, const std::string& cameras, const std::string& audio,
                    const std::string& company = "Acme");

class RecorderPeer {
 public:
  struct Behaviour {
    std::string user = "admin";
    std::string password = "1234";
    std::string portXml = PortXml(501, "4", "1");
    int httpStatus = 200;
    int loginResult = 1;              // the result digits of the reply
    bool replyWithoutMarker = false;  // answer the login like some other server
    int cutAfterRecords = -1;         // first link: close after this many records
    int stallAfterRecords = -1;       // first link: stop sending, keep the socket open
    int garbageAtRecord = -1;         // first link: garbage before this record
    Bytes garbage;
    bool loop = true;                 // start the stream again at its end
    bool silentAfterFirstLogin = false;  // later logins get no reply at all
    bool refuseAfterFirstLogin = false;  // later logins are refused (result 2)
    bool holdStream = false;             // the stream starts only once ReleaseStream is called
  };
  struct Sent {
    int link;  // which login (0 first)
    int channel;
    int kind;
    uint64_t timestampUs;
    int unitIndex;
    bool key;
  };

  RecorderPeer(Behaviour behaviour, std::vector<LiveFrame> stream);
  ~RecorderPeer();
  RecorderPeer(const RecorderPeer&) = delete;
  RecorderPeer& operator=(const RecorderPeer&) = delete;

  int Port() const { return listener_.Port(); }
  // Lets a held stream start (see Behaviour::holdStream).
  void ReleaseStream() { released_.store(true); }
  // Command packets after each login, in arrival order, whole.
  std::vector<Bytes> Commands() const;
  std::vector<Sent> SentFrames() const;
  int Logins() const { return logins_.load(); }           // accepted
  int LoginAttempts() const { return attempts_.load(); }  // any login packet
  int HttpRequests() const { return http_.load(); }
  // Closes every open connection now (the recorder reboots).
  void DropLinks();
  // The next `count` connections are closed as soon as they are accepted (a
  // recorder that is still starting).
  void RefuseConnects(int count) { refuseLeft_.store(count); }
  // When each connection was accepted (refused ones too) and each login
  // packet arrived, in order.
  std::vector<std::chrono::steady_clock::time_point> AttemptTimes() const;

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> c);
  void ServeHttp(Connection& c, Bytes start);
  void Stream(std::shared_ptr<Connection> c, int link);

  const Behaviour behaviour_;
  const std::vector<LiveFrame> stream_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> logins_{0}, attempts_{0}, http_{0};
  std::atomic<int> refuseLeft_{0};
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const uint64_t baseUs_;

  mutable std::mutex mutex_;
  std::vector<Bytes> commands_;                      // guarded by mutex_
  std::vector<Sent> sent_;                           // guarded by mutex_
  std::vector<std::chrono::steady_clock::time_point> attemptTimes_;  // guarded by mutex_
  std::vector<std::shared_ptr<Connection>> open_;    // guarded by mutex_
  std::vector<std::thread> threads_;                 // guarded by mutex_
  std::thread acceptThread_;
};

}  // namespace testsupport
