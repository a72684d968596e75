#include "media/net/QmNetParser.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "media/net/CommandProtocol.h"
#include "media/net/QmXmlElement.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "platform/Utf16.h"

namespace media {
namespace {

constexpr size_t kConfigBufferSize = 512;  // at most 511 bytes of text
constexpr size_t kMaxOemNameUnits = 255;
constexpr int32_t kSilenceNone = 1000;
constexpr int kLiveFramesNeeded = 4;

// Decimal as the recorder writes it: leading white space and a sign are
// allowed, reading stops at the first non-digit, no digits give 0.
int64_t ParseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < (int64_t{1} << 40)) {
    v = v * 10 + (text[i++] - '0');
  }
  return negative ? -v : v;
}

// A channel count from outside, within 0..16, and its mask.
int ChannelCount(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 0, kMaxChannels)); }
uint16_t MaskOf(int count) { return static_cast<uint16_t>(((uint64_t{1} << count) - 1) & 0xFFFFu); }

// The longest start of a UTF-8 text within `units` UTF-16 units, cut at a
// character boundary.
std::string CutToUnits(const std::string& text, size_t units) {
  if (platform::Utf16Length(text) <= units) return text;
  size_t end = text.size();
  while (end > 0 && platform::Utf16Length(std::string_view(text).substr(0, end)) > units) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  return text.substr(0, end);
}

bool SameConfiguration(const SourceHeader& a, const SourceHeader& b) {
  return a.recorderType == b.recorderType && a.videoChannels == b.videoChannels &&
         a.audioChannels == b.audioChannels && a.videoMask == b.videoMask && a.audioMask == b.audioMask;
}

}  // namespace

CQmNetParser::CQmNetParser() : CQmNetParser(Options{}) {}

CQmNetParser::CQmNetParser(Options options)
    : options_(std::move(options)), clockStart_(platform::MonotonicMs()) {}

CQmNetParser::~CQmNetParser() { Close(); }

int64_t CQmNetParser::NowMs() const {
  if (options_.clockMs) return options_.clockMs();
  // Starts at 1: 0 means "no frame yet".
  return platform::MonotonicMs() - clockStart_ + 1;
}

int CQmNetParser::IsOpen() { return mode_.load() == 2 ? 1 : 0; }

int32_t CQmNetParser::SilenceMs(int channel) const {
  if (channel < 0 || channel >= kMaxChannels) return kSilenceNone;
  return silenceMs_[static_cast<size_t>(channel)].load();
}

void CQmNetParser::ClearLiveState() {
  std::lock_guard lock(liveMutex_);
  SetNewestKeyMs(0);
  liveMask_.store(0);
  liveFrameCounts_.fill(0);
}

// ---- connection ---------------------------------------------------------------

std::shared_ptr<CQmSocketer> CQmNetParser::CurrentSocket() {
  std::lock_guard lock(socketMutex_);
  return socket_;
}

int CQmNetParser::SendPacket(const std::vector<uint8_t>& packet) {
  if (!IsLinkUp()) return 0;
  // The copy keeps the socket alive for this send even if the receive thread
  // replaces it meanwhile.
  std::shared_ptr<CQmSocketer> socket = CurrentSocket();
  if (!socket) return 0;
  return socket->Send(packet.data(), static_cast<int32_t>(packet.size()));
}

int CQmNetParser::SendKey(int32_t keyCode) { return SendPacket(BuildKeyPacket(keyCode)); }
int CQmNetParser::SendPlayCommand(int command, int fast) { return SendPacket(BuildPlayPacket(command, fast)); }
int CQmNetParser::SendLayout(int32_t channelMask) { return SendPacket(BuildLayoutPacket(channelMask)); }

CQmNetParser::LoginResult CQmNetParser::Login(CQmSocketer& socket) {
  Packet packet = BuildLoginPacket(user_, password_);
  const int sent = socket.Send(packet.data(), static_cast<int32_t>(packet.size()));
  WipeSecret(packet.data(), packet.size());
  if (!sent) return LoginResult::Failed;
  uint8_t reply[kLoginReplySize] = {};
  const int32_t n = socket.Recv(reply, static_cast<int32_t>(sizeof reply));
  if (n <= 0) return LoginResult::Failed;
  switch (JudgeLoginReply(reply, static_cast<size_t>(n))) {
    case LoginVerdict::Accepted: return LoginResult::Ok;
    // Whatever answers without the recorder's marker is not a recorder that
    // let us in; asking it again would not change that.
    case LoginVerdict::Refused:
    case LoginVerdict::NotRecorder: return LoginResult::Refused;
  }
  return LoginResult::Failed;
}

int CQmNetParser::QueryHeader(SourceHeader* header, std::string* oemName) {
  if (!http_.Connect(host_, port_)) return 0;
  char buffer[kConfigBufferSize];
  const int got = http_.Get(buffer, sizeof buffer, "/gw/Port.xml");
  http_.Close();
  if (!got) return 0;
  tinyxml2::XMLDocument document;
  if (document.Parse(buffer, std::strlen(buffer)) != tinyxml2::XML_SUCCESS) return 0;
  CQmXmlElement root;
  if (!root.CopyFrom(document.RootElement())) return 0;
  std::string type, cameras, audio, company;
  root.FindText("dMainType", type);
  root.FindText("NUM_CAM", cameras);
  root.FindText("NetAudio", audio);
  root.FindText("oemcompanyname", company);
  SourceHeader h{};
  h.recorderType = static_cast<uint16_t>(ParseDecimal(type) & 0xFFFF);
  // Counts beyond the 16 channels that every per-channel table has are capped.
  const int video = ChannelCount(ParseDecimal(cameras));
  const int sound = ChannelCount(ParseDecimal(audio));
  h.videoChannels = static_cast<uint8_t>(video);
  h.audioChannels = static_cast<uint8_t>(sound);
  h.videoMask = MaskOf(video);
  h.audioMask = MaskOf(sound);
  *header = h;
  *oemName = CutToUnits(company, kMaxOemNameUnits);
  return 1;
}

int CQmNetParser::ReadHeader() {
  SourceHeader h{};
  std::string oem;
  if (!QueryHeader(&h, &oem)) return 0;
  header_ = h;
  SetOemName(oem);
  return SetHeader(h);
}

CQmNetParser::LoginResult CQmNetParser::BuildLink(SourceHeader* header, std::string* oemName) {
  auto socket = std::make_shared<CQmSocketer>(options_.socketTiming);
  {
    // Published before it connects, so that Close can end its waits.
    std::lock_guard lock(socketMutex_);
    if (stopping_) return LoginResult::Failed;
    socket_ = socket;
  }
  if (!socket->Connect(host_, port_)) return LoginResult::Failed;
  const LoginResult login = Login(*socket);
  if (login != LoginResult::Ok) return login;
  if (header != nullptr && !QueryHeader(header, oemName)) return LoginResult::Failed;
  return LoginResult::Ok;
}

int CQmNetParser::Disconnect() {
  std::shared_ptr<CQmSocketer> old;
  {
    std::lock_guard lock(socketMutex_);
    old.swap(socket_);
  }
  if (link_.load() == Link::Up) link_.store(Link::Down);
  // A command being sent holds its own reference; the descriptor goes when
  // the last reference does.
  if (old) old->Close();
  {
    std::lock_guard lock(CursorMutex());
    ClearChannelStarts();
  }
  {
    std::lock_guard lock(liveMutex_);
    liveMask_.store(0);
    liveFrameCounts_.fill(0);
  }
  return 1;
}

int CQmNetParser::Reconnect() {
  Disconnect();
  SourceHeader h{};
  std::string oem;
  const LoginResult r = BuildLink(&h, &oem);
  if (r == LoginResult::Refused) {
    link_.store(Link::Refused);
    RaiseNotice(Notice::LoginRefused);
    return 0;
  }
  // A recorder that now describes itself otherwise is not the one the engine
  // was set up for.
  if (r != LoginResult::Ok || !SameConfiguration(h, header_)) return 0;
  link_.store(Link::Up);
  linkCount_.fetch_add(1);
  return 1;
}

int CQmNetParser::Connect(const std::string& host, int port, const std::string& user, const std::string& password) {
  if (mode_.load() != 0 || receiveThread_.joinable()) Close();
  std::lock_guard lifecycle(lifecycleMutex_);
  Disconnect();
  if (port < 1 || port > 65535) return 0;
  {
    std::lock_guard lock(socketMutex_);
    stopping_ = false;
  }
  link_.store(Link::Down);
  http_.ResetAbort();
  host_ = host;
  port_ = port;
  user_ = user;
  password_ = password;
  const LoginResult r = BuildLink(nullptr, nullptr);
  if (r != LoginResult::Ok) {
    Disconnect();
    WipeCredentials();
    link_.store(r == LoginResult::Refused ? Link::Refused : Link::Down);
    RaiseNotice(r == LoginResult::Refused ? Notice::LoginRefused : Notice::NoResponse);
    return 0;
  }
  if (!ReadHeader()) {
    Disconnect();
    WipeCredentials();
    CQmFileParser::Close();
    RaiseNotice(Notice::NoResponse);
    return 0;
  }
  {
    std::lock_guard lock(ringMutex_);
    if (!ring_) ring_ = std::make_unique<uint8_t[]>(options_.ringSize);
    reservedEnd_ = 0;
  }
  // The live index is filled as frames arrive: its one block counts as indexed at once.
  MarkScanned(EnterBlock(0, 0, 0));
  for (int c = 0; c < kMaxChannels; ++c) {
    lastVideoMs_[static_cast<size_t>(c)].store(0);
    silenceMs_[static_cast<size_t>(c)].store(0);
  }
  ClearLiveState();
  framesReceived_.store(0);
  mode_.store(2);
  link_.store(Link::Up);
  linkCount_.fetch_add(1);
  receiveStop_.Reset();
  watchdogStop_.Reset();
  receiveThread_ = std::thread([this] {
    platform::SetCurrentThreadPriority(platform::kThreadPriorityHighest);
    ReceiveLoop();
  });
  watchdogThread_ = std::thread([this] { WatchdogLoop(); });
  return 1;
}

void CQmNetParser::SetNoticeHook(std::function<void(Notice)> hook) {
  std::lock_guard lock(noticeMutex_);
  noticeHook_ = std::move(hook);
}

void CQmNetParser::RaiseNotice(Notice notice) {
  {
    // A connect or reconnect that Close called off met no silent recorder.
    std::lock_guard lock(socketMutex_);
    if (stopping_) return;
  }
  std::function<void(Notice)> hook;
  {
    std::lock_guard lock(noticeMutex_);
    hook = noticeHook_;
  }
  if (hook) hook(notice);
}

void CQmNetParser::WipeCredentials() {
  WipeSecret(password_.data(), password_.size());
  WipeSecret(user_.data(), user_.size());
  password_.clear();
  password_.shrink_to_fit();
  user_.clear();
}

int CQmNetParser::Close() {
  {
    std::lock_guard lock(socketMutex_);
    stopping_ = true;
    // Ends a connect, login or receive that the receive thread is waiting in.
    if (socket_) socket_->Close();
  }
  http_.Abort();
  watchdogStop_.Set();
  receiveStop_.Set();
  std::lock_guard lifecycle(lifecycleMutex_);
  if (watchdogThread_.joinable()) watchdogThread_.join();
  if (receiveThread_.joinable()) receiveThread_.join();
  Disconnect();
  link_.store(Link::Down);
  {
    std::lock_guard cursorLock(CursorMutex());
    std::lock_guard lock(ringMutex_);
    ring_.reset();
    reservedEnd_ = 0;
  }
  mode_.store(0);
  WipeCredentials();
  host_.clear();
  port_ = 0;
  CQmFileParser::Close();
  return 1;
}

// ---- receiving ----------------------------------------------------------------

void CQmNetParser::Reserve(uint64_t lap, size_t offset, size_t count) {
  const uint64_t end = lap * options_.ringSize + offset + count;
  std::lock_guard lock(ringMutex_);
  if (end > reservedEnd_) reservedEnd_ = end;
}

bool CQmNetParser::ReceiveInto(CQmSocketer& socket, size_t offset, int32_t count, uint64_t lap) {
  if (count <= 0) return true;
  Reserve(lap, offset, static_cast<size_t>(count));
  uint8_t* at;
  {
    std::lock_guard lock(ringMutex_);
    at = ring_.get() + offset;
  }
  int32_t have = 0;
  // Recv gives up after its bounded wait; a long frame may need several.
  while (have < count) {
    const int32_t n = ReceiveSome(socket, at + have, count - have);
    if (n <= 0) return false;
    have += n;
  }
  return true;
}

bool CQmNetParser::DiscardBytes(CQmSocketer& socket, uint64_t count) {
  uint8_t scratch[16384];
  while (count > 0) {
    const auto want = static_cast<int32_t>(std::min<uint64_t>(count, sizeof scratch));
    const int32_t n = ReceiveSome(socket, scratch, want);
    if (n <= 0) return false;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

int32_t CQmNetParser::ReceiveSome(CQmSocketer& socket, uint8_t* at, int32_t count) {
  const int32_t n = socket.Recv(at, count);
  if (n > 0) lastByteMs_ = NowMs();
  return n;
}

void CQmNetParser::IndexFrame(const FrameHeader& h, size_t offset, uint64_t lap, CQmFrameIdx* idx,
                              std::array<int32_t, kMaxChannels>& windowCount,
                              std::array<int32_t, kMaxChannels>& previousCount,
                              std::array<int64_t, kMaxChannels>& windowStart) {
  const size_t c = h.channel;
  const int kind = FrameKind(h);
  FrameIndexEntry e;
  e.frameLength = h.frameLength;
  e.seconds = h.seconds;
  e.microseconds = static_cast<uint32_t>(h.timestamp % 1000000u);
  // The lap tells a reader whether the ring bytes still hold this frame.
  e.unit = static_cast<uint32_t>(lap);
  e.offset = static_cast<uint32_t>(offset);
  e.streamByte = h.streamByte;
  if (idx != nullptr && kind == kKindVideo) {
    const bool key = IsKeyFrame(h);
    idx->AddVideo(key ? 1 : 0, e);
    ++windowCount[c];
    if (key) idx->AddKey();
    {
      std::lock_guard lock(liveMutex_);
      if (NewestKeyMs() != 0) {
        if (liveFrameCounts_[c] < kLiveFramesNeeded) {
          ++liveFrameCounts_[c];
        } else {
          liveMask_.fetch_or(1u << c);
        }
      }
      if (key) {
        const auto keyMs = static_cast<int64_t>(h.timestamp / 1000u);
        if (keyMs > NewestKeyMs()) SetNewestKeyMs(keyMs);
      }
    }
    lastVideoMs_[c].store(NowMs());
    SetVideoPresent(static_cast<int>(c));
  } else if (idx != nullptr && kind == kKindAudio) {
    idx->AddAudio(e);
    SetAudioPresent(static_cast<int>(c));
  }
  const int64_t now = NowMs();
  if (windowStart[c] == 0) windowStart[c] = now;
  if (kind == kKindVideo && now - windowStart[c] > 1000) {
    const int32_t sync = SyncChannel() < 0 ? 0 : SyncChannel();
    // The sync channel's rate collapsing means the recorder is in trouble
    // with this connection: it is rebuilt.
    if (static_cast<int32_t>(c) == sync && previousCount[c] != 0 && previousCount[c] - windowCount[c] > 5) Disconnect();
    previousCount[c] = windowCount[c];
    windowCount[c] = 0;
    windowStart[c] = now;
  }
}

void CQmNetParser::ReceiveLoop() {
  const size_t ringSize = options_.ringSize;
  size_t offset = 0;
  uint64_t lap = 0;
  size_t headerHave = 0;  // header bytes already at ring + offset (after a one-byte slide)
  int failedReceives = 0;
  uint64_t linkFrames = 0;  // frames this link has carried
  int64_t searched = 0;
  int64_t delayMs = 0;
  int64_t nextDelayMs = options_.reconnectFirstDelayMs;
  std::array<int32_t, kMaxChannels> windowCount{}, previousCount{};
  std::array<int64_t, kMaxChannels> windowStart{};
  // Looked up once: the block stays in the map while the session is open,
  // and the receive thread never takes the cursor lock for it again.
  std::array<CQmFrameIdx*, kMaxChannels> indexes{};
  for (int c = 0; c < kMaxChannels; ++c) indexes[static_cast<size_t>(c)] = FindChannelIndex(c, 0);
  auto resetCounters = [&] {
    windowCount.fill(0);
    previousCount.fill(0);
    windowStart.fill(0);
    failedReceives = 0;
    linkFrames = 0;
    lastByteMs_ = NowMs();
    searched = 0;
    headerHave = 0;
  };
  resetCounters();
  while (!receiveStop_.WaitFor(static_cast<int>(delayMs))) {
    delayMs = 0;
    if (link_.load() == Link::Refused) {
      // Asking again with the same password would be refused again.
      receiveStop_.Wait();
      break;
    }
    if (!IsLinkUp()) {
      if (!Reconnect()) {
        Disconnect();
        delayMs = nextDelayMs;
        nextDelayMs = std::min(nextDelayMs * 2, options_.reconnectMaxDelayMs);
        continue;
      }
      nextDelayMs = options_.reconnectFirstDelayMs;
      resetCounters();
    }
    std::shared_ptr<CQmSocketer> socket = CurrentSocket();
    if (!socket) {
      Disconnect();
      continue;
    }
    auto failedReceive = [&] {
      headerHave = 0;
      // A recorder that has sent nothing yet (no camera) keeps its link: it
      // is not logged in to again and again.
      const bool fellSilent = linkFrames > 0 && NowMs() - lastByteMs_ >= options_.silentLinkMs;
      if (socket->PeerGone() || fellSilent || ++failedReceives > options_.failedReceiveLimit) Disconnect();
    };
    if (ringSize - offset < kFrameHeaderSize) {
      offset = 0;
      ++lap;
      headerHave = 0;
    }
    if (!ReceiveInto(*socket, offset + headerHave, static_cast<int32_t>(kFrameHeaderSize - headerHave), lap)) {
      failedReceive();
      continue;
    }
    headerHave = 0;
    uint8_t* ring;
    {
      std::lock_guard lock(ringMutex_);
      ring = ring_.get();
    }
    FrameHeader h;
    const FrameCheck check = CheckFrameHeader(ring + offset, ringSize, &h);
    if (check == FrameCheck::NotAFrame || check == FrameCheck::TooShort || check == FrameCheck::Truncated) {
      // Not a header: search on one byte further, so that the stream finds
      // its framing again after damage of any length.
      std::memmove(ring + offset, ring + offset + 1, kFrameHeaderSize - 1);
      headerHave = kFrameHeaderSize - 1;
      if (++searched > options_.resyncLimitBytes) Disconnect();
      continue;
    }
    searched = 0;
    if (check != FrameCheck::Ok) {
      // A true header that cannot be used here (its channel is 16 or more, or
      // its payload does not fit its record): the record is skipped whole so
      // the stream stays in step.
      if (!DiscardBytes(*socket, h.frameLength - kFrameHeaderSize)) {
        failedReceive();
        continue;
      }
      failedReceives = 0;
      continue;
    }
    if (h.frameLength >= ringSize - offset) {
      ++lap;
      Reserve(lap, 0, kFrameHeaderSize);
      std::memmove(ring, ring + offset, kFrameHeaderSize);
      offset = 0;
    }
    if (h.frameLength == kFrameHeaderSize) {
      failedReceives = 0;
      continue;
    }
    if (!ReceiveInto(*socket, offset + kFrameHeaderSize, static_cast<int32_t>(h.frameLength - kFrameHeaderSize),
                     lap)) {
      failedReceive();
      continue;
    }
    framesReceived_.fetch_add(1);
    ++linkFrames;
    if (FrameKind(h) != kKindData) IndexFrame(h, offset, lap, indexes[h.channel], windowCount, previousCount, windowStart);
    offset += h.frameLength;
    failedReceives = 0;
  }
}

void CQmNetParser::WatchdogLoop() {
  while (!watchdogStop_.WaitFor(100)) {
    const int64_t now = NowMs();
    for (int c = 0; c < kMaxChannels; ++c) {
      const size_t i = static_cast<size_t>(c);
      const int64_t last = lastVideoMs_[i].load();
      int64_t silence = kSilenceNone;
      if (last != 0) silence = now - last;
      silenceMs_[i].store(static_cast<int32_t>(std::clamp<int64_t>(silence, 0, INT32_MAX)));
      if (silence < kSilenceNone) continue;
      if (VideoPresentMask() & (1u << c)) {
        ClearVideoPresent(c);
        lastVideoMs_[i].store(0);
      }
    }
  }
}

// ---- reading ------------------------------------------------------------------

const uint8_t* CQmNetParser::CopyFrame(int channel, int kind, const FrameIndexEntry& e) {
  const size_t ringSize = options_.ringSize;
  std::unique_ptr<uint8_t[]> bytes;
  {
    std::lock_guard lock(ringMutex_);
    if (!ring_ || e.offset >= ringSize || e.frameLength > ringSize - e.offset) return nullptr;
    const uint64_t start = static_cast<uint64_t>(e.unit) * ringSize + e.offset;
    // Everything written since the frame lies below reservedEnd_; once that
    // passes one ring beyond the frame's start, its bytes may be gone.
    if (reservedEnd_ > start + ringSize) return nullptr;
    FrameHeader h;
    if (CheckFrameHeader(ring_.get() + e.offset, e.frameLength, &h) != FrameCheck::Ok) return nullptr;
    if (h.channel != channel || FrameKind(h) != kind || h.seconds != e.seconds ||
        h.timestamp % 1000000u != e.microseconds || h.frameLength != e.frameLength)
      return nullptr;
    bytes = std::make_unique<uint8_t[]>(e.frameLength);
    std::memcpy(bytes.get(), ring_.get() + e.offset, e.frameLength);
  }
  const uint8_t* frame = bytes.get();
  std::lock_guard lock(viewsMutex_);
  views_.push_back(View{frame, std::move(bytes)});
  return frame;
}

int CQmNetParser::ReleaseData(const uint8_t* frame) {
  if (frame == nullptr) return 1;
  std::lock_guard lock(viewsMutex_);
  auto it = std::find_if(views_.begin(), views_.end(), [&](const View& v) { return v.frame == frame; });
  if (it != views_.end()) views_.erase(it);
  return 1;
}

int CQmNetParser::ReleaseAll() {
  std::lock_guard lock(viewsMutex_);
  views_.clear();
  return 1;
}

int CQmNetParser::ReadEntry(int channel, int kind, int32_t index, const uint8_t** out) {
  FrameIndexEntry e;
  const int r = GetEntry(channel, kind, index, &e);
  if (r != 1) {
    MarkPresent(kind, channel, false);
    return r;
  }
  if (kind == kKindVideo && WaitForKeyFrame()) {
    std::lock_guard lock(CursorMutex());
    if (MarkChannelStarted(channel, e.frameInGop) != 1) return kReadNotYet;
  }
  MarkPresent(kind, channel, true);
  std::lock_guard lock(CursorMutex());
  const uint8_t* frame = CopyFrame(channel, kind, e);
  if (frame == nullptr) return 0;
  if (out != nullptr) {
    *out = frame;
  } else {
    ReleaseData(frame);
  }
  return 1;
}

int CQmNetParser::ReadNext(int channel, int kind, const uint8_t** out) {
  if (channel < 0 || channel >= VideoChannels() || !(liveMask_.load() & (1u << channel))) return 0;
  if (kind != kKindVideo && kind != kKindAudio) return 0;
  std::unique_lock lock(CursorMutex());
  ChannelCursor* c = CursorAt(channel);
  CQmFrameIdx* idx = FindChannelIndex(channel, 0);
  if (c == nullptr || idx == nullptr) return 0;
  c->keyStale = 1;
  int32_t& slot = kind == kKindVideo ? c->videoIndex : c->audioIndex;
  const int32_t index = slot;
  // Caught up with the receive thread: the slot it writes next. Reading it
  // would hand out the frame a whole ring of entries ago.
  const int32_t write = (kind == kKindVideo ? idx->VideoWritePosition() : idx->AudioWritePosition()) % kIndexRingSlots;
  if (index >= 0 && index % kIndexRingSlots == write) {
    MarkPresent(kind, channel, false);
    return 0;
  }
  const uint8_t* frame = nullptr;
  int32_t at = index;
  int r;
  // The frames before a channel's first key frame cannot start its decoding:
  // they are all passed over in this one read, so that the key frame reaches
  // the decoder as soon as the channel is live, not one empty fetch (and its
  // back-off) per frame later.
  for (int passed = 1;; ++passed) {
    r = ReadEntry(channel, kind, at, &frame);
    if (r != kReadNotYet || passed >= kIndexRingSlots) break;
    const int32_t next = (at + 1) % kIndexRingSlots;
    if (next == write) break;
    at = next;
  }
  if (r == 1) {
    FrameHeader h;
    std::memcpy(&h, frame, sizeof h);
    if (out != nullptr) {
      *out = frame;
    } else {
      ReleaseData(frame);
    }
    if (kind == kKindVideo && channel == std::max(SyncChannel(), 0)) SetSyncSeconds(h.seconds);
  }
  if (r == 1 || r == kReadNotYet) {
    slot = (at + 1) % kIndexRingSlots;
    return r;
  }
  if (r == 0) {
    // The ring bytes of this entry were written over: the reader fell a whole
    // ring behind, and goes on at the newest key frame (video) or sound.
    lock.unlock();
    if (kind == kKindVideo) {
      SeekNewestKeyFrame(channel);
    } else {
      SeekAudio(channel);
    }
    return 0;
  }
  // No entry there (nothing received yet, or a parked audio cursor).
  if (kind == kKindAudio) {
    lock.unlock();
    SeekAudio(channel);
    return 1;
  }
  return 0;
}

int CQmNetParser::SeekNewestKeyFrame(int channel) {
  std::lock_guard lock(CursorMutex());
  ChannelCursor* c = CursorAt(channel);
  CQmFrameIdx* idx = FindChannelIndex(channel, 0);
  if (c == nullptr || idx == nullptr) return 0;
  KeyFrameEntry key;
  const int r = idx->GetKey(idx->NewestKeyPosition(), &key);
  if (r != 1) return r;
  c->videoIndex = key.videoIndex;
  c->audioIndex = key.audioIndex;
  c->dataIndex = key.dataIndex;
  return 1;
}

int CQmNetParser::SeekAudio(int channel) {
  const int32_t channels = VideoChannels();
  const int32_t sync = SyncChannel();
  if (channel < 0 || channel >= channels || sync < 0 || sync >= channels) return 0;
  std::lock_guard lock(CursorMutex());
  ChannelCursor* c = CursorAt(channel);
  CQmFrameIdx* idx = FindChannelIndex(channel, 0);
  if (c == nullptr) return 0;
  const int64_t t = SyncSeconds();
  FrameIndexEntry e;
  const int32_t newest = idx != nullptr ? idx->NewestAudioPosition() : -1;
  if (idx != nullptr && idx->AudioCount() > 0 && idx->GetAudio(newest, &e) == 1 &&
      static_cast<int64_t>(e.seconds) >= t - 1) {
    c->audioIndex = newest;
  } else {
    // Parked until sound of the sync channel's time arrives.
    c->audioIndex = -1;
  }
  c->audioUnit = 0;
  return 1;
}

}  // namespace media
