// Indexing a recorder disk image of over 256 MB (4 channels of D1 H.264 in a
// ring that has wrapped) from open until every block is scanned, against a
// plain sequential pread of the same ring in the same run, both from the page
// cache. The image is built once into the temporary folder and reused.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/source/QmDiskParser.h"
#include "platform/DebugOutput.h"
#include "support/DiskImage.h"

namespace {

constexpr uint32_t kRingLastUnit = 4800;  // 300 MiB of ring
constexpr uint32_t kSeam = 3000;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Sequential pread of the ring in 1 MiB pieces; returns the seconds taken.
double PlainRead(const std::string& path, uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  while (total < length) {
    const ssize_t n = ::pread(fd, buf.data(), std::min<uint64_t>(buf.size(), length - total), static_cast<off_t>(total));
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
  }
  const double s = Seconds(std::chrono::steady_clock::now() - start);
  ::close(fd);
  return s;
}

// Seconds from open until every block is scanned; the video frames indexed
// on all channels go to *frames.
double Index(const std::string& path, int64_t* frames) {
  media::CQmDiskParser p;
  const auto start = std::chrono::steady_clock::now();
  if (p.Open(path, 1) != 1) return -1;
  while (!p.IsIndexComplete()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double s = Seconds(std::chrono::steady_clock::now() - start);
  *frames = 0;
  const int32_t lastBlock = media::UnitToBlock(p.UnitCount());
  for (int32_t b = 0; b <= lastBlock + 2; ++b) {
    const uint32_t unit = b == lastBlock + 2 ? lastBlock * 128u + 257u : media::CQmFileParser::BlockFirstUnit(b);
    for (int ch = 0; ch < 4; ++ch)
      if (media::CQmFrameIdx* idx = p.FindChannelIndex(ch, unit)) *frames += idx->VideoCount();
  }
  p.Close();
  return s;
}

bool BuildImage(const std::string& path) {
  testsupport::RecordingPlan plan;
  plan.videoStreams = {"ch0_704x480.h264", "ch0_704x480.h264", "ch0_704x480.h264", "ch0_704x480.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x000F;
  const std::vector<testsupport::FixtureFrame> pass = testsupport::PlanFrames(plan);
  if (pass.empty()) return false;
  const uint64_t passUs = pass.back().timestampUs - pass.front().timestampUs + 40000;
  testsupport::DiskImageBuilder d(kRingLastUnit);
  d.SetModel("504");
  uint64_t startUs = testsupport::kDefaultStartUs;
  d.StartAt(kSeam);
  // Passes back to back, over the ring's end and on up to the seam.
  bool wrapped = false;
  for (;;) {
    const uint32_t unit = d.Place().unit;
    if (wrapped && unit + 40 >= kSeam) break;
    d.LaySegments(pass, {testsupport::DiskSegment{unit + 1, startUs}});
    wrapped |= d.Place().unit < unit;
    startUs += passUs;
  }
  testsupport::DiskStatusFields s = d.StatusForLaid();
  s.oldestUnit = kSeam;
  s.wrapped = 1;
  d.AddStatus(s);
  return d.Write(path);
}

}  // namespace

int main() {
  platform::SetDebugOutputSink([](std::string_view) {});
  const std::string dir = (std::filesystem::temp_directory_path() / "dvrviewer_bench").string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/disk_d1x4.img";
  const uint64_t ringBytes = (uint64_t{kRingLastUnit} + 1) * media::kUnitSize;
  if (FileSize(path) < ringBytes) {
    std::printf("building %s\n", path.c_str());
    if (!BuildImage(path)) {
      std::printf("could not build the disk image\nratio=0\n");
      return 1;
    }
  }
  PlainRead(path, ringBytes);  // into the page cache
  double bestRead = 1e9;
  double bestIndex = 1e9;
  for (int round = 0; round < 3; ++round) {
    bestRead = std::min(bestRead, PlainRead(path, ringBytes));
    int64_t frames = 0;
    const double s = Index(path, &frames);
    if (round == 0) std::printf("video frames indexed: %lld\n", static_cast<long long>(frames));
    if (s < 0) {
      std::printf("the disk image does not open\nratio=0\n");
      return 1;
    }
    bestIndex = std::min(bestIndex, s);
  }
  const double mib = static_cast<double>(ringBytes) / (1 << 20);
  std::printf("ring: %.0f MiB\n", mib);
  std::printf("plain read: %.0f MiB/s\n", mib / bestRead);
  std::printf("index: %.0f MiB/s\n", mib / bestIndex);
  std::printf("ratio=%.3f\n", bestRead / bestIndex);
  return 0;
}
