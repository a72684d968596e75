/*
 * Plays a recorder over loopback sockets: it builds a timed list of frames and sends it to clients
 * that log in. One thread accepts connections and hands each to a thread running Serve, which
 * tells HTTP from the command protocol by the first four bytes. An accepted login starts a further
 * thread in Stream on the same socket, while Serve goes on reading commands. The threads share the
 * logs and the lists of links and threads under mutex_, and whole writes to a login socket take
 * turns under its sendMutex. Waits in Stream check stop_ and the link's done flag, so that
 * teardown can join the threads.
 */
#include "support/RecorderPeer.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

constexpr int kFps = 25;
constexpr int64_t kAacFrameUs = 32000;  // 1024 samples at 32 kHz

// Gives 32 upper-case digits. Serve compares them as text, so a digest sent in lower-case letters
// does not match.
std::string UpperHexMd5(const std::string& bytes) {
  uint8_t d[16];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : d) {
    s += hex[b >> 4];
    s += hex[b & 0xF];
  }
  return s;
}

Bytes Magic() { return {0x00, 0x00, 0x01, 0xFE}; }

// Reads four hex digits, the highest first: "002C" gives 44, the length of a 12-byte header and a
// 32-digit digest. Any other character counts as 0, so "zzzz" gives 0, which Serve rejects as too
// short.
unsigned Hex4(const uint8_t* p) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(p[i]);
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

}  // namespace

std::vector<AccessUnit> LiveUnits(int channel) {
  return LoadAccessUnits("ch" + std::to_string(channel % 4) + "_352x240.h264");
}

std::vector<LiveFrame> MakeLiveStream(int channels, uint16_t audioMask, int seconds, JoinPoint join) {
  std::vector<LiveFrame> frames;
  const int pictures = seconds * kFps;
  for (int c = 0; c < channels; ++c) {
    const std::vector<AccessUnit> units = LiveUnits(c);
    // A channel without units is left out; going on would divide by zero in the remainder below.
    if (units.empty()) continue;
    // Whole passes of the stream only, so that every pass starts at its key unit.
    const int first = join == JoinPoint::MidGop ? 1 + (c * 7) % 24 : join == JoinPoint::MidGopTogether ? 10 : 0;
    for (int i = 0; i < pictures; ++i) {
      // Only the choice of unit is shifted by the join point, not the time: with MidGop, channel 4
      // begins at unit 1 + 28 % 24 = 5, still at offset 0.
      const int u = (first + i) % static_cast<int>(units.size());
      LiveFrame f;
      f.channel = c;
      f.kind = media::kKindVideo;
      f.key = units[static_cast<size_t>(u)].key;
      f.payload = units[static_cast<size_t>(u)].bytes;
      f.width = 352;
      f.height = 240;
      f.offsetUs = static_cast<int64_t>(i) * 1000000 / kFps;
      f.unitIndex = u;
      frames.push_back(std::move(f));
    }
  }
  const std::vector<Bytes> aac = LoadAdtsFrames("tone_32k_stereo.aac");
  // The mask alone decides which channels have sound, so it may name one beyond the video
  // channels.
  for (int c = 0; c < 16 && !aac.empty(); ++c) {
    if (!(audioMask & (1u << c))) continue;
    // One second gives 32 frames, the last at 992000 µs, so the sound can run slightly past the
    // end.
    for (int64_t t = 0, i = 0; t < int64_t{seconds} * 1000000; t += kAacFrameUs, ++i) {
      LiveFrame f;
      f.channel = c;
      f.kind = media::kKindAudio;
      f.payload = aac[static_cast<size_t>(i) % aac.size()];
      f.offsetUs = t;
      f.unitIndex = static_cast<int>(static_cast<size_t>(i) % aac.size());
      frames.push_back(std::move(f));
    }
  }
  // Stable, so frames with equal offsets keep the order built above: lower channels first, and
  // video before sound. Stream relies on the sorting when it takes the last frame's offset as the
  // greatest.
  std::stable_sort(frames.begin(), frames.end(),
                   [](const LiveFrame& a, const LiveFrame& b) { return a.offsetUs < b.offsetUs; });
  return frames;
}

std::string PortXml(int recorderType, const std::string& cameras, const std::string& audio,
                    const std::string& company) {
  std::string s = "<?xml version=\"1.0\"?><Port><Device><dMainType>" + std::to_string(recorderType) +
                  "</dMainType><NUM_CAM>" + cameras + "</NUM_CAM>";
  if (!audio.empty()) s += "<NetAudio>" + audio + "</NetAudio>";
  s += "<oemcompanyname>" + company + "</oemcompanyname></Device></Port>";
  return s;
}

// Shared by open_ and the link's threads. Shut only shuts the socket down, which wakes a blocked
// read while the descriptor stays valid for the other thread; done is set first so that a woken
// thread sees it.
struct RecorderPeer::Connection {
  Fd fd;
  std::atomic<bool> done{false};
  std::mutex sendMutex;  // the streamer and the login reply share the socket
  void Shut() {
    done.store(true);
    if (fd.Valid()) ::shutdown(fd.Get(), SHUT_RDWR);
  }
};

RecorderPeer::RecorderPeer(Behaviour behaviour, std::vector<LiveFrame> stream)
    : behaviour_(std::move(behaviour)), stream_(std::move(stream)), baseUs_(kDefaultStartUs) {
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined before the links are dropped, so no new link can appear in open_
// afterwards and be missed.
RecorderPeer::~RecorderPeer() {
  stop_.store(true);
  if (acceptThread_.joinable()) acceptThread_.join();
  DropLinks();
  // A link's thread may start its streaming thread while the ones taken
  // before are being joined: take and join until none is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    // Joined without holding mutex_, because a thread being joined may itself need the lock to
    // finish.
    for (auto& t : threads) t.join();
  }
}

void RecorderPeer::DropLinks() {
  std::lock_guard lock(mutex_);
  for (auto& c : open_) c->Shut();
  open_.clear();
}

std::vector<Bytes> RecorderPeer::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::chrono::steady_clock::time_point> RecorderPeer::AttemptTimes() const {
  std::lock_guard lock(mutex_);
  return attemptTimes_;
}

std::vector<RecorderPeer::Sent> RecorderPeer::SentFrames() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void RecorderPeer::AcceptLoop() {
  while (!stop_.load()) {
    Fd fd = listener_.Accept(std::chrono::milliseconds(20));
    if (!fd.Valid()) continue;
    int left = refuseLeft_.load();
    // Takes one refusal only while some remain. A failed exchange reloads left, so a count set
    // meanwhile by RefuseConnects is not overwritten. On success left keeps the old value, and 1
    // still means refuse.
    while (left > 0 && !refuseLeft_.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) {
      std::lock_guard lock(mutex_);
      attemptTimes_.push_back(std::chrono::steady_clock::now());
      continue;  // closed by fd's destructor
    }
    auto c = std::make_shared<Connection>();
    c->fd = std::move(fd);
    std::lock_guard lock(mutex_);
    open_.push_back(c);
    threads_.emplace_back([this, c] { Serve(c); });
  }
}

void RecorderPeer::Serve(std::shared_ptr<Connection> c) {
  const int fd = c->fd.Get();
  Bytes head(12);
  if (!ReadExact(fd, head.data(), 4)) return;
  if (std::memcmp(head.data(), "GET ", 4) == 0) {
    ServeHttp(*c, Bytes(head.begin(), head.begin() + 4));
    return;
  }
  bool first = true;
  while (!c->done.load() && !stop_.load()) {
    // On the first pass the four bytes are already in head, read to recognise HTTP.
    if (!first && !ReadExact(fd, head.data(), 4, std::chrono::seconds(60))) return;
    first = false;
    if (!ReadExact(fd, head.data() + 4, 8)) return;
    const unsigned length = Hex4(head.data() + 4);
    // The length covers the whole packet, header included, so 12 means no body.
    if (length < 12 || length > 1024) return;
    Bytes packet = head;
    packet.resize(length);
    if (length > 12 && !ReadExact(fd, packet.data() + 12, length - 12)) return;
    if (std::memcmp(packet.data() + 8, "0081", 4) != 0) {
      std::lock_guard lock(mutex_);
      commands_.push_back(packet);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // A served connection is logged here, by its login packet, and not on being accepted;
      // AcceptLoop logs the refused ones.
      attemptTimes_.push_back(std::chrono::steady_clock::now());
    }
    const int attempt = attempts_.fetch_add(1);
    if (attempt > 0 && behaviour_.silentAfterFirstLogin) {
      while (!c->done.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    const std::string digest(packet.begin() + 12, packet.end());
    const bool match = digest == UpperHexMd5(behaviour_.user + behaviour_.password);
    // A wrong digest gives 2 whatever loginResult says.
    const int result = match && !(attempt > 0 && behaviour_.refuseAfterFirstLogin) ? behaviour_.loginResult : 2;
    Bytes reply(32, 0);
    if (behaviour_.replyWithoutMarker) {
      std::memcpy(reply.data(), "HTTP/1.0 400 Bad\r\n\r\n", 20);
    } else {
      const Bytes m = Magic();
      std::copy(m.begin(), m.end(), reply.begin());
      std::memcpy(reply.data() + 4, "0020", 4);
      char digits[5];
      // The mask keeps the number to four digits, which fill the buffer with the final null: 1
      // gives "0001", -1 gives "FFFF".
      std::snprintf(digits, sizeof digits, "%04X", result & 0xFFFF);
      std::memcpy(reply.data() + 8, digits, 4);
    }
    {
      std::lock_guard lock(c->sendMutex);
      if (!WriteAll(fd, reply)) return;
    }
    const bool accepted = !behaviour_.replyWithoutMarker && (result == 1 || result == 3);
    // The link stays open after a refusal, so the client may log in again on it.
    if (!accepted) continue;
    const int link = logins_.fetch_add(1);
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, c, link] { Stream(c, link); });
  }
}

void RecorderPeer::ServeHttp(Connection& c, Bytes start) {
  const int fd = c.fd.Get();
  std::string request(start.begin(), start.end());
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
    uint8_t b;
    if (!ReadExact(fd, &b, 1)) return;
    request += static_cast<char>(b);
  }
  http_.fetch_add(1);
  // The space after the path makes the match exact; a query string after it gets 404.
  const bool found = request.rfind("GET /gw/Port.xml ", 0) == 0;
  const int status = found ? behaviour_.httpStatus : 404;
  const std::string body = found && status == 200 ? behaviour_.portXml : std::string("no");
  const std::string response = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  WriteAll(fd, reinterpret_cast<const uint8_t*>(response.data()), response.size());
  // Returning would not end the connection, since open_ still holds a reference to it.
  c.Shut();
}

void RecorderPeer::Stream(std::shared_ptr<Connection> c, int link) {
  if (stream_.empty()) return;
  const int fd = c->fd.Get();
  const bool firstLink = link == 0;
  // One picture interval follows the last frame: one second of video alone ends at 960000 µs, so
  // the next pass starts at 1000000.
  const int64_t streamUs = stream_.back().offsetUs + 40000;
  if (behaviour_.holdStream) {
    while (!released_.load() && !c->done.load() && !stop_.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Read after the hold, so a released stream starts at its beginning and not with a burst of
  // overdue frames.
  const auto linkStart = std::chrono::steady_clock::now();
  int sentCount = 0;
  for (int64_t pass = 0; !c->done.load() && !stop_.load(); ++pass) {
    for (const LiveFrame& f : stream_) {
      if (c->done.load() || stop_.load()) return;
      const auto due = linkStart + std::chrono::microseconds(pass * streamUs + f.offsetUs);
      // The peer's own pacing, in small steps so that a stop is seen.
      while (std::chrono::steady_clock::now() < due && !c->done.load() && !stop_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // Checked before sending, so 3 lets exactly three records out and 0 none; -1 never matches.
      // The count runs on across passes and includes sound.
      if (firstLink && sentCount == behaviour_.cutAfterRecords) {
        c->Shut();
        return;
      }
      if (firstLink && sentCount == behaviour_.stallAfterRecords) {
        while (!c->done.load() && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      const auto nowUs =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
      FixtureFrame ff;
      ff.channel = f.channel;
      ff.kind = f.kind;
      ff.key = f.key;
      ff.payload = f.payload;
      ff.width = f.width;
      ff.height = f.height;
      // Counted from the peer's construction, not from the login: a frame sent 2.5 s after it is
      // stamped baseUs_ + 2500000 on any link.
      ff.timestampUs = baseUs_ + static_cast<uint64_t>(nowUs);
      Bytes record = MakeRecord(ff);
      if (firstLink && sentCount == behaviour_.garbageAtRecord) record.insert(record.begin(), behaviour_.garbage.begin(), behaviour_.garbage.end());
      {
        std::lock_guard lock(mutex_);
        // Logged before the write, so a client that has received a frame can already find it in
        // SentFrames. A frame whose write fails is listed too.
        sent_.push_back(Sent{link, f.channel, f.kind, ff.timestampUs, f.unitIndex, f.key});
      }
      {
        std::lock_guard lock(c->sendMutex);
        if (!WriteAll(fd, record)) return;
      }
      ++sentCount;
    }
    if (!behaviour_.loop) break;
  }
}

}  // namespace testsupport
