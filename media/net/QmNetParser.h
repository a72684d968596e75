// CQmNetParser: the live source. It connects to a recorder and logs in on
// the command connection, asks the recorder for "/gw/Port.xml" over HTTP on
// the same host and port, builds its SourceHeader from that document, and
// then receives the recorder's frame stream into a receive ring on a thread
// of its own, entering every frame into one index block whose per-channel
// lists run as rings of 2048 entries. A watchdog thread marks channels that
// fell silent; the receive thread rebuilds a broken link by itself. The same
// object sends the recorder's key, playback and layout commands.
//
// Who calls what:
// - The controlling (UI) thread: Connect, Close, the Send* commands.
// - The receive thread: receiving, indexing, Disconnect, Reconnect.
// - The engine's readers, under its frame-fetch lock: ReadNext, ReadEntry,
//   SeekAudio, SeekNewestKeyFrame, ReleaseData.
//
// Two states are kept apart: the session (open from a successful Connect to
// Close, while both threads run; IsOpen) and the link (the connection is up
// and logged in; IsLinkUp). A session outlives any number of link losses.
//
// A frame handed out by a read is a copy of its bytes taken under the ring
// lock after checking that the ring still holds it, and stays valid until it
// is passed to ReleaseData. Credentials are kept, in memory only, as long as
// reconnecting needs them and wiped at Close.
//
// Lock order: the engine's frame-fetch lock, then the cursor lock, then the
// ring lock, then a CQmFrameIdx's own lock. The socket lock is a leaf.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/net/QmHttpCmd.h"
#include "media/net/QmSocketer.h"
#include "media/source/QmFileParser.h"
#include "platform/Event.h"

namespace media {

class CQmNetParser : public CQmFileParser {
 public:
  // What tests may change; the program keeps the defaults.
  struct Options {
    size_t ringSize = 0xA00000;  // 10 MiB
    CQmSocketer::Timing socketTiming;
    // Milliseconds on a monotonic clock, never 0; default: since construction.
    std::function<int64_t()> clockMs;
    int failedReceiveLimit = 100;  // short receives in a row before the link is dropped
    // Bytes searched for a frame header in a row before the link is dropped.
    int64_t resyncLimitBytes = 1 << 20;
    int64_t reconnectFirstDelayMs = 100;  // doubled after each failed reconnect
    int64_t reconnectMaxDelayMs = 5000;
    // A link that has carried frames and then brings no byte this long is
    // rebuilt: the recorder hung, or the path to it is gone.
    int64_t silentLinkMs = 5000;
  };

  enum class Link {
    Down,     // no session, or a reconnect is due
    Up,       // connected and logged in
    Refused,  // the recorder refused the login: no more reconnects this session
  };

  // What the source tells its owner as it happens: the recorder refused the
  // login (on a connect or a reconnect), or a connect found no recorder that
  // answered (no connection, no login reply or no configuration).
  enum class Notice { LoginRefused, NoResponse };

  CQmNetParser();
  explicit CQmNetParser(Options options);
  ~CQmNetParser() override;

  // ---- the source interface ----
  int Close() override;
  int IsOpen() override;  // the session
  uint64_t GetSourceSize() override { return 0; }
  int64_t GetRemoteTime() override { return 0; }
  int ReleaseData(const uint8_t* frame) override;
  int ReadNext(int channel, int kind, const uint8_t** out) override;
  int ReadNextKeyFrame(int, int, const uint8_t**) override { return 0; }
  int ReadPrevKeyFrame(int, int, const uint8_t**) override { return 0; }
  int SeekVideoByTime(int, uint32_t, const uint8_t**) override { return 0; }
  int SeekVideoByPosition(int, uint32_t, int, const uint8_t**) override { return 0; }
  int SeekAudio(int channel) override;
  double FindUnitByTime(const std::string&, uint32_t, uint64_t*, uint32_t*, int) override { return 1.0; }
  int SeekNewestKeyFrame(int channel) override;
  int ReadHeader() override;
  int ReleaseAll() override;
  int ReadEntry(int channel, int kind, int32_t index, const uint8_t** out) override;

  // ---- own operations ----
  // host: name or address; port 1..65535; texts UTF-8. 1 when connected,
  // logged in and the configuration read; a session already open is closed first.
  int Connect(const std::string& host, int port, const std::string& user, const std::string& password);
  // Recorder commands: 1 when the packet went out, 0 without a link.
  int SendKey(int32_t keyCode);
  int SendPlayCommand(int command, int fast);
  int SendLayout(int32_t channelMask);

  // The owner's notice hook (empty: none). It runs on the thread that met the
  // event, the connecting thread or the receive thread, and must return at
  // once.
  void SetNoticeHook(std::function<void(Notice)> hook);

  // ---- state (any thread) ----
  Link LinkState() const { return link_.load(); }
  bool IsLinkUp() const { return link_.load() == Link::Up; }
  uint32_t LiveMask() const { return liveMask_.load(); }
  // Milliseconds since the channel's last video frame as of the watchdog's
  // last pass; 1000 when none is known.
  int32_t SilenceMs(int channel) const;
  // Frames received and indexed this session.
  uint64_t FramesReceived() const { return framesReceived_.load(); }
  // How often the link has been built, the first connect included.
  uint32_t LinkCount() const { return linkCount_.load(); }
  // After a playback command: every channel waits again for a key frame
  // and five frames before it is read.
  void ClearLiveState();

 private:
  enum class LoginResult { Ok, Refused, Failed };
  struct View {
    const uint8_t* frame;
    std::unique_ptr<uint8_t[]> bytes;
  };

  int64_t NowMs() const;
  std::shared_ptr<CQmSocketer> CurrentSocket();
  int SendPacket(const std::vector<uint8_t>& packet);
  // Builds a link on a new socket: connect, login, configuration. On
  // success the socket is current and *header holds the configuration.
  LoginResult BuildLink(SourceHeader* header, std::string* oemName);
  LoginResult Login(CQmSocketer& socket);
  int QueryHeader(SourceHeader* header, std::string* oemName);
  int Reconnect();
  int Disconnect();
  void WipeCredentials();
  void RaiseNotice(Notice notice);

  void ReceiveLoop();
  void WatchdogLoop();
  // Receives exactly count bytes at ring + offset under a reservation; false
  // on a short receive.
  bool ReceiveInto(CQmSocketer& socket, size_t offset, int32_t count, uint64_t lap);
  void Reserve(uint64_t lap, size_t offset, size_t count);
  // Reads and drops count bytes of the stream; false on a short receive.
  bool DiscardBytes(CQmSocketer& socket, uint64_t count);
  // Recv that notes when the last byte came.
  int32_t ReceiveSome(CQmSocketer& socket, uint8_t* at, int32_t count);
  void IndexFrame(const FrameHeader& h, size_t offset, uint64_t lap, CQmFrameIdx* idx,
                  std::array<int32_t, kMaxChannels>& windowCount,
                  std::array<int32_t, kMaxChannels>& previousCount, std::array<int64_t, kMaxChannels>& windowStart);
  // Copies the entry's frame out of the ring when the ring still holds it.
  const uint8_t* CopyFrame(int channel, int kind, const FrameIndexEntry& e);

  const Options options_;
  const int64_t clockStart_;

  // Held by Connect and by Close after it has ended every wait, so a Close
  // from another thread ends a connect under way and then waits for it.
  std::mutex lifecycleMutex_;

  // Connection data, kept for reconnecting; controlling thread writes it
  // before the receive thread starts and wipes it after that thread ended.
  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  SourceHeader header_{};  // as first read; a reconnect must find the same
  CQmHttpCmd http_;        // receive thread while the session is open
  int64_t lastByteMs_ = 0;  // receive thread only: when the link last brought a byte

  std::mutex noticeMutex_;
  std::function<void(Notice)> noticeHook_;  // guarded by noticeMutex_

  std::mutex socketMutex_;
  std::shared_ptr<CQmSocketer> socket_;  // guarded by socketMutex_
  bool stopping_ = false;                // guarded by socketMutex_

  std::atomic<int32_t> mode_{0};  // 2 while the session is open
  std::atomic<Link> link_{Link::Down};
  std::atomic<uint32_t> linkCount_{0};
  std::atomic<uint64_t> framesReceived_{0};
  // A channel goes live once a key frame and five of its frames have come
  // since the last clear. The count and the mask change only under
  // liveMutex_, so that a clear cannot fall between a frame's check and its
  // setting of the mask; readers load the mask alone.
  std::mutex liveMutex_;
  std::atomic<uint32_t> liveMask_{0};
  std::array<int32_t, kMaxChannels> liveFrameCounts_{};  // guarded by liveMutex_
  std::array<std::atomic<int64_t>, kMaxChannels> lastVideoMs_{};
  std::array<std::atomic<int32_t>, kMaxChannels> silenceMs_{};

  // The receive ring. Positions are counted in laps of the ring, so that a
  // reader can tell whether a frame's bytes have been written over since:
  // the receive thread reserves every range before it writes it.
  std::mutex ringMutex_;
  std::unique_ptr<uint8_t[]> ring_;  // guarded by ringMutex_ for readers; allocated once per Connect
  uint64_t reservedEnd_ = 0;         // guarded by ringMutex_: absolute end of what may be written

  std::mutex viewsMutex_;
  std::list<View> views_;  // guarded by viewsMutex_

  platform::Event receiveStop_;
  platform::Event watchdogStop_;
  std::thread receiveThread_;
  std::thread watchdogThread_;
};

}  // namespace media
