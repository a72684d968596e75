// engine_probe FILE < script
//
// Plays a recording file through the engine and prints one line per event of
// its hooks, with the time in milliseconds since the open:
//   T video ch=C ts=US w=W h=H crc=X      (X: CRC-32 of the I420 bytes; "blank" for a blank picture)
//   T audio ch=C ts=US bytes=N crc=X
//   T data ch=C ts=US bytes=N
//   T message code=N
//   T state state=S speed=F time=SECONDS  (after each applied command)
// The script holds timed commands, one a line: "at MS play", "pause",
// "reverse", "ff SPEED", "fr SPEED", "stepf", "stepb", "stop", "repeat 0|1",
// "seek-time UTC_SECONDS", "seek-pos UNIT_OFFSET", "quit". The engine has no
// stop command of its own (it enters STOP only at the end of the data), so
// "stop" closes the source. Exits 0 after quit (or at the end of the
// script), 1 when the file does not open, 2 on a bad script line.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/QmFrameProcCore.h"

namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

class ProbeEngine : public media::CQmFrameProcCore {
 public:
  ~ProbeEngine() override { StopEngine(); }

  void MarkOpen() {
    std::lock_guard lock(mutex_);
    open_ = std::chrono::steady_clock::now();
  }
  int64_t SinceOpenMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - open_).count();
  }

 protected:
  int32_t OnMessage(int code, const void*) override {
    Print("message code=" + std::to_string(code));
    return 1;
  }
  int32_t OnTick() override {
    const uint32_t applied = AppliedCommandCount();
    if (applied != lastApplied_) {
      lastApplied_ = applied;
      char line[160];
      std::snprintf(line, sizeof line, "state state=%d speed=%g time=%lld", GetPlayState(), GetSpeed(),
                    static_cast<long long>(GetPlayTime()));
      Print(line);
    }
    return 1;
  }
  int32_t OnVideoFrame(int channel, uint64_t ts, const uint8_t* picture, int width, int height, int) override {
    std::string line = "video ch=" + std::to_string(channel) + " ts=" + std::to_string(ts) +
                       " w=" + std::to_string(width) + " h=" + std::to_string(height);
    if (ts == 0 || !picture) {
      line += " blank";
    } else {
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08x", Crc32(picture, media::I420PictureBytes(width, height)));
      line += std::string(" crc=") + crc;
    }
    Print(line);
    return 1;
  }
  int32_t OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) override {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(pcm, static_cast<size_t>(std::max(bytes, 0))));
    Print("audio ch=" + std::to_string(channel) + " ts=" + std::to_string(header ? header->timestamp : 0) +
          " bytes=" + std::to_string(bytes) + " crc=" + crc);
    return 1;
  }
  int32_t OnDataRecord(int channel, const uint8_t*, int bytes) override {
    Print("data ch=" + std::to_string(channel) + " ts=" + std::to_string(DataRecordTime()) +
          " bytes=" + std::to_string(bytes));
    return 1;
  }

 private:
  void Print(const std::string& what) {
    std::lock_guard lock(mutex_);
    std::printf("%lld %s\n", static_cast<long long>(SinceOpenMs()), what.c_str());
    std::fflush(stdout);
  }

  std::chrono::steady_clock::time_point open_ = std::chrono::steady_clock::now();
  uint32_t lastApplied_ = 0;  // engine thread only
  std::mutex mutex_;          // one line at a time
};

struct Command {
  int64_t atMs;
  std::string verb;
  std::string arg;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: engine_probe FILE < script\n");
    return 2;
  }
  std::vector<Command> script;
  std::string line;
  int lineNo = 0;
  while (std::getline(std::cin, line)) {
    ++lineNo;
    std::istringstream in(line);
    std::string at;
    Command c;
    if (!(in >> at)) continue;  // blank line
    if (at != "at" || !(in >> c.atMs >> c.verb)) {
      std::fprintf(stderr, "engine_probe: bad script line %d: %s\n", lineNo, line.c_str());
      return 2;
    }
    in >> c.arg;
    script.push_back(c);
  }
  std::stable_sort(script.begin(), script.end(), [](const Command& a, const Command& b) { return a.atMs < b.atMs; });

  ProbeEngine engine;
  engine.MarkOpen();
  if (engine.OpenFile(argv[1], 0) != 1) {
    std::fprintf(stderr, "engine_probe: cannot open %s\n", argv[1]);
    return 1;
  }
  for (const Command& c : script) {
    const int64_t wait = c.atMs - engine.SinceOpenMs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    const double number = c.arg.empty() ? 0.0 : std::atof(c.arg.c_str());
    if (c.verb == "play") engine.Play();
    else if (c.verb == "pause") engine.Pause();
    else if (c.verb == "reverse") engine.PlayReverse();
    else if (c.verb == "ff") engine.FastForward(number);
    else if (c.verb == "fr") engine.FastReverse(number);
    else if (c.verb == "stepf") engine.StepForward();
    else if (c.verb == "stepb") engine.StepBackward();
    else if (c.verb == "stop") engine.Close();
    else if (c.verb == "repeat") engine.SetRepeat(static_cast<int>(number));
    else if (c.verb == "seek-time") engine.SeekToTime(std::atoll(c.arg.c_str()));
    else if (c.verb == "seek-pos") engine.SeekToPosition(std::atoll(c.arg.c_str()));
    else if (c.verb == "quit") break;
    else std::fprintf(stderr, "engine_probe: unknown command %s\n", c.verb.c_str());
  }
  engine.Close();
  return 0;
}
