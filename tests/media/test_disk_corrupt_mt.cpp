// Damaged recorder disks: the recordings' corruptions of the robustness
// tests applied to a wrapped disk image, and superblocks and status entries
// whose checks hold over random fields. Each either does not open, or opens,
// indexes to the end and reads every frame it hands out whole, without a
// crash, a hang or a read past a buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/source/QmDiskParser.h"
#include "platform/DebugOutput.h"
#include "support/Corruption.h"
#include "support/DiskImage.h"
#include "support/RecordingEngine.h"
#include "support/Wait.h"

namespace {

using testsupport::Bytes;
using testsupport::Corruption;

// Microseconds, like the segment start times built from it; dividing by kSecond gives the whole
// seconds that the time lookup at the end of the test takes.
constexpr uint64_t kT0 = 1'700'000'000ull * 1'000'000ull;
constexpr uint64_t kSecond = 1'000'000;
constexpr uint32_t kLast = 200;

// Built once on first use and shared by every case. It is handed out as const, so each case
// damages its own copy.
const Bytes& BaseImage() {
  static const Bytes image = [] {
    testsupport::DiskImageBuilder d(kLast);
    d.SetModel("504");
    // Three segments start 3 seconds apart at units 120, 199 and 40. The newest data therefore
    // lies below the oldest, which the status set afterwards states as oldest 120, newest 40,
    // wrapped.
    d.LaySegments(testsupport::PlanFrames(testsupport::FourChannelPlan()),
                  {testsupport::DiskSegment{120, kT0}, testsupport::DiskSegment{199, kT0 + 3 * kSecond},
                   testsupport::DiskSegment{40, kT0 + 6 * kSecond}});
    testsupport::DiskStatusFields s = d.StatusForLaid();
    s.oldestUnit = 120;
    s.newestUnit = 40;
    s.wrapped = 1;
    d.AddStatus(s);
    // Writing an empty file first is only a way to get a path; the builder then fills it and the
    // bytes are read back.
    const std::string path = testsupport::WriteCorruptFile({}, "disk_base");
    EXPECT_TRUE(d.Write(path));
    return testsupport::ReadFileBytes(path);
  }();
  return image;
}

template <typename T>
void Store(Bytes& b, uint64_t at, T v) {
  // A value that would run past the end of the image is dropped. memcpy is used because the offset
  // need not be aligned for T.
  if (at + sizeof v <= b.size()) std::memcpy(b.data() + at, &v, sizeof v);
}

// Random fields in the superblock or the first status entries, with their
// checks made to hold again.
std::vector<Corruption> DiskCorruptions() {
  std::vector<Corruption> out;
  for (int s = 0; s < 6; ++s) {
    out.push_back({"superblock_fields_" + std::to_string(s), [](Bytes& f, std::mt19937& rng) {
                     const uint64_t at = f.size() - 512;
                     // The random shift of 0 to 63 bits varies the magnitude: a shift of 56 leaves
                     // at most 255, a shift of 0 keeps the full 64-bit range.
                     Store<uint64_t>(f, at + 100, (uint64_t{rng()} << 32 | rng()) >> (rng() % 64));
                     Store<int32_t>(f, at + 140, static_cast<int32_t>(rng()));
                     if (rng() % 2) std::memset(f.data() + at + 16, static_cast<int>('0' + rng() % 10), 4);
                     // Must come last: the check covers the first 218 bytes, so any later change
                     // to them would make it fail.
                     Store<uint16_t>(f, at + 218, media::Crc16X25(f.data() + at, 218));
                   }});
    out.push_back({"status_fields_" + std::to_string(s), [](Bytes& f, std::mt19937& rng) {
                     uint64_t sector = 0;
                     // The superblock's field at offset 100 gives the sector where the status
                     // entries start.
                     std::memcpy(&sector, f.data() + f.size() - 512 + 100, sizeof sector);
                     const uint64_t at = sector * 512;
                     for (int e = 0; e < 3 && at + (e + 1) * 512 <= f.size(); ++e) {
                       uint8_t* p = f.data() + at + e * 512;
                       // Gives 0 to 201, so now and then a unit just past kLast.
                       const auto unit = [&rng] { return static_cast<uint32_t>(rng() % (kLast + 2)); };
                       // The second unit is any 32-bit value about one time in five, otherwise
                       // near the disk's range.
                       const uint32_t fields[] = {unit(), rng() % 5 == 0 ? static_cast<uint32_t>(rng()) : unit()};
                       std::memcpy(p + 20, &fields[0], 4);
                       std::memcpy(p + 24, &fields[1], 4);
                       if (rng() % 3 == 0) {
                         const auto last = static_cast<uint32_t>(rng() % 2 ? rng() : rng() % (kLast + 1));
                         std::memcpy(p + 12, &last, 4);
                       }
                       p[60] = static_cast<uint8_t>(rng() % 3);
                       const auto seq = static_cast<uint32_t>(rng());
                       std::memcpy(p, &seq, 4);
                       // Taken after all the field writes, since it covers bytes 0 to 61 and is
                       // stored right behind them.
                       const uint16_t crc = media::Crc16X25(p, 62);
                       std::memcpy(p + 62, &crc, 2);
                     }
                   }});
  }
  return out;
}

std::vector<Corruption> AllCorruptions() {
  std::vector<Corruption> all = testsupport::SourceCorruptions();
  // The temporary vector lives until the loop ends, so its elements can be moved out.
  for (auto& c : DiskCorruptions()) all.push_back(std::move(c));
  return all;
}

class CorruptDisk : public ::testing::TestWithParam<Corruption> {
 protected:
  static void SetUpTestSuite() {
    // Discards debug output for the whole suite; the teardown puts an empty sink back.
    platform::SetDebugOutputSink([](std::string_view) {});
  }
  static void TearDownTestSuite() { platform::SetDebugOutputSink({}); }
};

TEST_P(CorruptDisk, OpensAndReadsSoundFramesOrDoesNotOpen) {
  const Bytes image = testsupport::Corrupted(BaseImage(), GetParam());
  const std::string path = testsupport::WriteCorruptFile(image, "disk_" + GetParam().name);
  media::CQmDiskParser disk;
  disk.SetWaitForKeyFrame(1);
  // Refusing a damaged disk is a valid outcome, provided the parser then reports itself closed.
  if (disk.Open(path, 1) != 1) {
    EXPECT_EQ(disk.IsOpen(), 0);
    return;
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return disk.IsIndexComplete(); }, std::chrono::seconds(60)));
  EXPECT_LE(disk.StartUnit(), disk.UnitCount());
  EXPECT_LE(disk.EndUnit(), disk.UnitCount());
  for (int ch = 0; ch < disk.VideoChannels(); ++ch) {
    for (int kind : {media::kKindVideo, media::kKindAudio}) {
      int ended = 0;
      // The cap keeps a source that never answers kReadNoFurther from looping forever; other codes
      // without a frame are simply tried again.
      for (int i = 0; i < 3000 && !ended; ++i) {
        const uint8_t* p = nullptr;
        const int r = disk.ReadNext(ch, kind, &p);
        if (r == media::kReadOk && p) {
          EXPECT_TRUE(testsupport::SoundFrame(p, ch, kind, 2 * media::kDiskGroupBytes));
          disk.ReleaseData(p);
        }
        ended = r == media::kReadNoFurther;
      }
    }
  }
  const uint8_t* range = nullptr;
  // The range is released only on success, so that it does not count as outstanding below.
  if (disk.ReadUnits(0, 8, &range) == 1) disk.ReleaseData(range);
  // Four seconds after kT0 falls between the starts of the second and third segments. The answer
  // is ignored because damage may change it; the call only has to return.
  disk.UnitForTime(static_cast<uint32_t>(kT0 / kSecond + 4));
  // Checked before Close, so it shows that every buffer handed out above was given back.
  EXPECT_EQ(disk.OutstandingBuffers(), 0u);
  EXPECT_EQ(disk.Close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, CorruptDisk, ::testing::ValuesIn(AllCorruptions()),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return info.param.name; });

}  // namespace
