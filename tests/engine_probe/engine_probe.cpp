// engine_probe FILE < script
// engine_probe --disk PATH < script
// engine_probe --connect HOST:PORT USER < script   (password from DVR_PASSWORD)
//
// Plays a recording file, a recorder's disk (a block device or a disk image)
// or a recorder's live stream through the engine and prints one line per
// event of its hooks, with the time in milliseconds since the open:
//   T video ch=C ts=US w=W h=H crc=X      (X: CRC-32 of the I420 bytes; "blank" for a blank picture)
//   T audio ch=C ts=US bytes=N crc=X
//   T data ch=C ts=US bytes=N
//   T message code=N
//   T state state=S speed=F time=SECONDS  (after each applied command)
//   T export start result=R               (R: what StartExport returned)
//   T export percent=P                    (each progress report of an export)
//   T export end ok|failed                (its last report: 100, or -1)
// The script holds timed commands, one a line: "at MS play", "pause",
// "reverse", "ff SPEED", "fr SPEED", "stepf", "stepb", "stop", "repeat 0|1",
// "seek-time UTC_SECONDS", "seek-pos UNIT_OFFSET", "export FIRST_UNIT
// LAST_UNIT PATH", "stop-export", "wait-export" (until the export's last
// report, at most a minute), "quit"; for a recorder also "key CODE",
// "play-cmd COMMAND FAST" (the recorder's play command 0 stop, 1 forward,
// 3 pause, 4 reverse, 5 step) and "layout MASK", each printing
//   T sent key=CODE result=R   (play-cmd=COMMAND,FAST; layout=MASK; R 1 sent, 0 not)
// and a line "T link state=up|down|refused" whenever the link changes. The
// password is read from the environment only and never printed. The engine has no
// stop command of its own (it enters STOP only at the end of the data), so
// "stop" closes the source. Exits 0 after quit (or at the end of the
// script), 1 when the file or disk does not open or the recorder does not let
// us in, 2 on a bad script line or usage.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/QmFrameProcCore.h"
#include "media/net/CommandProtocol.h"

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
  // One line for a command sent to the recorder.
  void Sent(const std::string& what, int result) { Print("sent " + what + " result=" + std::to_string(result)); }
  int64_t SinceOpenMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - open_).count();
  }

 protected:
  int32_t OnMessage(int code, const void* payload) override {
    Print("message code=" + std::to_string(code));
    if (code == media::ENGINE_MSG_RECORD_PROGRESS && payload) {
      media::RecordProgress p;
      std::memcpy(&p, payload, sizeof p);
      Print("export percent=" + std::to_string(p.percent));
      if (p.percent == 100 || p.percent < 0) {
        Print(p.percent == 100 ? "export end ok" : "export end failed");
        exportEnded_.store(true);
      }
    }
    return 1;
  }

 public:
  void PrintLine(const std::string& what) { Print(what); }
  // Waits up to a minute for the end of an export.
  bool WaitExportEnd() {
    for (int i = 0; i < 6000 && !exportEnded_.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exportEnded_.load();
  }

 protected:
  int32_t OnTick() override {
    const media::CQmNetParser::Link link = GetNetworkLink();
    if (GetSourceMode() == media::SOURCE_NETWORK && link != lastLink_) {
      lastLink_ = link;
      Print(std::string("link state=") + (link == media::CQmNetParser::Link::Up        ? "up"
                                          : link == media::CQmNetParser::Link::Refused ? "refused"
                                                                                         : "down"));
    }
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
  media::CQmNetParser::Link lastLink_ = media::CQmNetParser::Link::Up;  // engine thread only
  std::atomic<bool> exportEnded_{false};
  std::mutex mutex_;          // one line at a time
};

struct Command {
  int64_t atMs;
  std::string verb;
  std::string arg;
  std::string arg2;  // play-cmd: FAST; export: the last unit
  std::string arg3;  // export: the path
};

// "HOST:PORT" with a port of 1..65535.
bool SplitHostPort(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon > 6) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::atoi(digits.c_str());
  *host = text.substr(0, colon);
  return *port >= 1 && *port <= 65535;
}

void Usage() {
  std::fprintf(stderr,
               "usage: engine_probe FILE < script\n"
               "       engine_probe --disk PATH < script\n"
               "       engine_probe --connect HOST:PORT USER < script   (password in DVR_PASSWORD)\n"
               "script lines: at MS COMMAND [ARG...]; commands: play, pause, reverse, ff SPEED, fr SPEED,\n"
               "  stepf, stepb, stop, repeat 0|1, seek-time UTC_SECONDS, seek-pos UNIT_OFFSET,\n"
               "  export FIRST_UNIT LAST_UNIT PATH, stop-export, wait-export, quit;\n"
               "  for a recorder: key CODE, play-cmd COMMAND FAST (0 stop, 1 forward, 3 pause, 4 reverse,\n"
               "  5 step; FAST 0|1), layout MASK\n");
}

}  // namespace

int main(int argc, char** argv) {
  const bool connect = argc == 4 && std::string(argv[1]) == "--connect";
  const bool disk = argc == 3 && std::string(argv[1]) == "--disk";
  if (argc != 2 && !connect && !disk) {
    Usage();
    return 2;
  }
  const char* path = disk ? argv[2] : argv[1];
  std::string host;
  int port = 0;
  if (connect && !SplitHostPort(argv[2], &host, &port)) {
    Usage();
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
    in >> c.arg >> c.arg2;
    if (c.verb == "export" && !(in >> c.arg3)) {
      std::fprintf(stderr, "engine_probe: bad script line %d: %s\n", lineNo, line.c_str());
      return 2;
    }
    script.push_back(c);
  }
  std::stable_sort(script.begin(), script.end(), [](const Command& a, const Command& b) { return a.atMs < b.atMs; });

  ProbeEngine engine;
  engine.MarkOpen();
  if (connect) {
    std::string password;
    if (const char* p = std::getenv("DVR_PASSWORD")) password = p;
    const int32_t opened = engine.OpenNetwork(host, port, argv[3], password);
    media::WipeSecret(password.data(), password.size());
    if (opened != 1) {
      std::fprintf(stderr, "engine_probe: cannot connect to %s:%d%s\n", host.c_str(), port,
                   engine.GetNetworkLink() == media::CQmNetParser::Link::Refused ? " (login refused)" : "");
      return 1;
    }
  } else if (engine.OpenFile(path, disk ? 1 : 0) != 1) {
    const std::string why = disk ? engine.LastDiskOpenError() : std::string();
    std::fprintf(stderr, "engine_probe: cannot open %s%s%s\n", path, why.empty() ? "" : ": ", why.c_str());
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
    else if (c.verb == "key") engine.Sent("key=" + c.arg, engine.SendKey(std::atoi(c.arg.c_str())));
    else if (c.verb == "play-cmd")
      engine.Sent("play-cmd=" + c.arg + "," + c.arg2,
                  engine.SendPlayCommand(std::atoi(c.arg.c_str()), std::atoi(c.arg2.c_str())));
    else if (c.verb == "layout")
      engine.Sent("layout=" + c.arg, engine.SendLayout(static_cast<int>(std::strtol(c.arg.c_str(), nullptr, 0))));
    else if (c.verb == "export") {
      const int r = engine.StartExport(std::strtoull(c.arg.c_str(), nullptr, 10),
                                       std::strtoull(c.arg2.c_str(), nullptr, 10), c.arg3.c_str(), 1, 0);
      engine.PrintLine("export start result=" + std::to_string(r));
    } else if (c.verb == "stop-export") engine.StopExport();
    else if (c.verb == "wait-export") {
      if (!engine.WaitExportEnd()) engine.PrintLine("export end timeout");
    }
    else if (c.verb == "quit") break;
    else std::fprintf(stderr, "engine_probe: unknown command %s\n", c.verb.c_str());
  }
  engine.Close();
  return 0;
}
