// Indexing a recording of over 1 GB (4 channels of D1 H.264) from open until
// every block is scanned, against a plain sequential pread of the same file in
// the same run, both from the page cache. The recording is built once into the
// temporary folder and reused.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/source/QmPVFParser.h"
#include "platform/DebugOutput.h"
#include "support/PvfBuilder.h"

namespace {

constexpr uint64_t kMinBytes = 1ull << 30;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Sequential pread in 1 MiB pieces; returns the seconds taken.
double PlainRead(const std::string& path, uint64_t* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(total));
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  const double s = Seconds(std::chrono::steady_clock::now() - start);
  ::close(fd);
  *bytes = total;
  return s;
}

double Index(const std::string& path) {
  media::CQmPVFParser p;
  const auto start = std::chrono::steady_clock::now();
  if (p.Open(path, 1) != 1) return -1;
  while (!p.IsIndexComplete()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double s = Seconds(std::chrono::steady_clock::now() - start);
  p.Close();
  return s;
}

}  // namespace

int main() {
  // The end unit one past the file is reported as unreadable; not of interest here.
  platform::SetDebugOutputSink([](std::string_view) {});
  const std::string dir = (std::filesystem::temp_directory_path() / "dvrviewer_bench").string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/index_d1x4.PVF";
  if (FileSize(path) < kMinBytes) {
    testsupport::RecordingPlan plan;
    plan.videoStreams = {"ch0_704x480.h264", "ch0_704x480.h264", "ch0_704x480.h264", "ch0_704x480.h264"};
    plan.adtsStream = "tone_32k_stereo.aac";
    plan.audioMask = 0x000F;
    plan.repeat = 600;
    std::printf("building %s\n", path.c_str());
    if (!testsupport::WriteRecording(path, plan) || FileSize(path) < kMinBytes) {
      std::printf("could not build the recording\nratio=0\n");
      return 1;
    }
  }
  const uint64_t size = FileSize(path);
  uint64_t readBytes = 0;
  PlainRead(path, &readBytes);  // into the page cache
  double bestRead = 1e9;
  double bestIndex = 1e9;
  for (int round = 0; round < 3; ++round) {
    bestRead = std::min(bestRead, PlainRead(path, &readBytes));
    bestIndex = std::min(bestIndex, Index(path));
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  const double readRate = static_cast<double>(readBytes) / (1 << 20) / bestRead;
  const double indexRate = mib / bestIndex;
  std::printf("file: %.0f MiB\n", mib);
  std::printf("plain read: %.0f MiB/s\n", readRate);
  std::printf("index: %.0f MiB/s\n", indexRate);
  std::printf("ratio=%.3f\n", indexRate / readRate);
  return 0;
}
