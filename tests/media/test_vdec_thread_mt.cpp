/*
 * Runs the video decoder thread against a scripted frame source and compares checksums of its
 * pictures with a separate reference decode of the same units. The thread calls FakeEngine's Fetch
 * for a frame, decodes it into a ring slot and gives the payload back through Release, while the
 * test plays the consumer that looks at the read slot and frees it. Tests follow progress by
 * polling the fake's counters and the number of full slots. The fake must be attached before Start
 * and stay alive until Stop returns, because the decoder thread calls into it.
 */
#include "media/decode/QmThreadVDec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "media/base/FrameHeader.h"
#include "platform/Event.h"
#include "support/H264Reference.h"
#include "support/Streams.h"
#include "support/Wait.h"

using namespace media;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

constexpr int kChannel = 5;

struct FakeFrame {
  Bytes header;
  // Lent to the thread by pointer, not copied, so it must stay unchanged until Release gives it
  // back.
  Bytes payload;
};

// Stands in for the engine: hands out the channel's frames in order, passes
// each header's size to the thread as the engine's fetch does, and keeps
// account of what was handed out and given back.
class FakeEngine {
 public:
  // Attaches itself to the thread, so it has to be built before Start. The tests count on the two
  // slots set here; a test that needs more sets its own number afterwards.
  explicit FakeEngine(CQmThreadVDec& thread) : thread_(thread) {
    thread.SetChannel(kChannel);
    thread.SetEngine(this);
    thread.SetFetchFrame(&FakeEngine::Fetch);
    thread.SetReleaseFrame(&FakeEngine::Release);
    thread.SetSlotCount(2);
  }

  // Timestamps count from the start of the chosen range, not from the start of the stream: unit
  // `from + k` gets `firstUs + k * stepUs`. Ten units added with a first time of 60 * 40000 run
  // from 2.40 s to 2.76 s.
  void Add(const std::vector<AccessUnit>& units, int width, int height, uint64_t firstUs = 0,
           uint64_t stepUs = 40000, size_t from = 0, size_t count = std::numeric_limits<size_t>::max()) {
    std::lock_guard lock(mutex_);
    // Compares `i - from` with the count because `from + count` would overflow when the count is
    // left at its maximum.
    for (size_t i = from; i < units.size() && i - from < count; ++i) {
      const auto& unit = units[i];
      frames_.push_back({MakeVideoHeader(static_cast<uint32_t>(unit.bytes.size()), firstUs + (i - from) * stepUs,
                                         width, height, unit.key),
                         unit.bytes});
    }
  }
  void Add(FakeFrame frame) {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  // At most this many frames are handed out in all.
  void Allow(size_t count) { allowed_.store(count); }
  // Hands out a frame only once the previous one is back and its picture
  // has been taken, so that no picture is lost to a full ring.
  void OneAtATime() { oneAtATime_.store(true); }
  // After the last frame the next fetch starts over at the first. The same payload pointers then
  // come round again, so each must be back before its next turn or Fetch records a fault.
  void Loop() { loop_.store(true); }
  // Called on the decoder thread at every fetch, before anything else; set
  // before Start.
  std::function<void()> onFetch;

  int handed() const { return handed_.load(); }
  int released() const { return released_.load(); }
  int emptyFetches() const { return emptyFetches_.load(); }
  int refusedSizes() const { return refusedSizes_.load(); }
  bool faults() const { return faults_.load(); }
  // Payloads handed out and not yet given back. Zero after Stop shows that the thread kept none,
  // not even the frame it was holding when it was stopped.
  size_t outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_.size();
  }

 private:
  // Runs on the decoder thread. Returns 1 with a frame, or 0 with a zero length and a null payload
  // when there is nothing to give. Broken rules are recorded in `faults_` for the test to check
  // later.
  static int32_t Fetch(int channel, int kind, void* user, int* length, uint8_t** payload, uint8_t* header) {
    auto* self = static_cast<FakeEngine*>(user);
    if (channel != kChannel || kind != kKindVideo) self->faults_.store(true);
    // Called before the mutex is taken, so the hook may use methods of this class that lock it.
    if (self->onFetch) self->onFetch();
    std::lock_guard lock(self->mutex_);
    // A frame is still in work while the two counters differ. After that its picture may still sit
    // in the ring, so both conditions are needed before the next frame may go out.
    const bool busy = self->oneAtATime_.load() &&
                      (self->released_.load() != self->handed_.load() || self->thread_.FullSlotCount() != 0);
    // Wrapping comes before the end check, so a looping source runs dry only when its list is
    // empty or when Allow or OneAtATime holds it back.
    if (self->loop_.load() && self->next_ == self->frames_.size()) self->next_ = 0;
    if (busy || self->next_ >= self->frames_.size() || static_cast<size_t>(self->handed_.load()) >= self->allowed_.load()) {
      self->emptyFetches_.fetch_add(1);
      *length = 0;
      *payload = nullptr;
      return 0;
    }
    FakeFrame& frame = self->frames_[self->next_++];
    FrameHeader h;
    std::memcpy(&h, frame.header.data(), sizeof h);
    // The size reaches the thread before the frame does, so a change is known by the time the
    // frame is decoded. A header with a zero dimension sets no size, and the thread keeps the one
    // it has. A refused size is only counted; the frame is handed out all the same.
    if (h.width != 0 && h.height != 0 && self->thread_.SetPictureSize(h.width, h.height) == 0) {
      self->refusedSizes_.fetch_add(1);
    }
    std::memcpy(header, frame.header.data(), frame.header.size());
    *length = static_cast<int>(frame.payload.size());
    *payload = frame.payload.data();
    // The insert fails if this payload is already out, meaning that it was lent twice without
    // coming back in between.
    if (!self->outstanding_.insert(frame.payload.data()).second) self->faults_.store(true);
    // Counted after SetPictureSize, so a test that sees the new count knows that the size has been
    // passed on.
    self->handed_.fetch_add(1);
    return 1;
  }

  static void Release(void* user, const uint8_t* payload) {
    auto* self = static_cast<FakeEngine*>(user);
    std::lock_guard lock(self->mutex_);
    // Nothing is erased when the pointer was never handed out or has already been given back.
    if (self->outstanding_.erase(payload) != 1) self->faults_.store(true);
    self->released_.fetch_add(1);
  }

  CQmThreadVDec& thread_;
  mutable std::mutex mutex_;
  std::vector<FakeFrame> frames_;  // guarded by mutex_
  size_t next_ = 0;                // guarded by mutex_
  std::set<const uint8_t*> outstanding_;  // guarded by mutex_
  std::atomic<size_t> allowed_{std::numeric_limits<size_t>::max()};
  std::atomic<bool> oneAtATime_{false};
  std::atomic<bool> loop_{false};
  std::atomic<int> handed_{0};
  std::atomic<int> released_{0};
  std::atomic<int> emptyFetches_{0};
  std::atomic<int> refusedSizes_{0};
  std::atomic<bool> faults_{false};
};

// What is kept of a picture once its slot is released. The checksum stands for the pixels, whose
// memory belongs to the thread.
struct Shown {
  int width = 0;
  int height = 0;
  int64_t timestampUs = 0;
  uint64_t checksum = 0;
};

// Takes the picture at the read slot, if any, and releases it.
bool TakePicture(CQmThreadVDec& thread, std::vector<Shown>& shown) {
  // The checksum is taken before ReleaseSlot, because a released slot is open to the decoder
  // again. The release happens inside the visit, so a picture is taken exactly once.
  const int32_t got = thread.VisitReadSlot([&](const VideoSlotView& v) {
    shown.push_back({v.width, v.height, v.timestampUs, Checksum(v.picture, I420PictureBytes(v.width, v.height))});
    thread.ReleaseSlot();
  });
  return got == 1;
}

// Consumes pictures until every one of `total` frames is back and the ring is empty.
std::vector<Shown> CollectAll(CQmThreadVDec& thread, FakeEngine& engine, int total) {
  std::vector<Shown> shown;
  const bool done = WaitUntil([&] {
    while (TakePicture(thread, shown)) {
    }
    // The release count is read first. A frame goes back only after its picture is stored or
    // dropped, so once all are back, an empty ring means that nothing more will come.
    return engine.released() == total && thread.FullSlotCount() == 0;
  });
  EXPECT_TRUE(done) << "released " << engine.released() << " of " << total;
  return shown;
}

// Keeps the top left corner of each plane; both sizes must be even. Cropping 352x240 to 350x238
// copies 350 of every 352 luma bytes over 238 rows, then 175 of every 176 chroma bytes over 119
// rows, twice.
Bytes CropI420(const I420Frame& frame, int width, int height) {
  Bytes out(I420PictureBytes(width, height));
  uint8_t* dst = out.data();
  const uint8_t* src = frame.bytes.data();
  for (int r = 0; r < height; ++r, dst += width) std::memcpy(dst, src + r * frame.width, width);
  src += frame.width * frame.height;
  // The source moves on by whole planes, which skips the rows cut off at the bottom, while the
  // destination stays tightly packed.
  for (int p = 0; p < 2; ++p, src += frame.width * frame.height / 4) {
    for (int r = 0; r < height / 2; ++r, dst += width / 2) std::memcpy(dst, src + r * (frame.width / 2), width / 2);
  }
  return out;
}

// Reverses the timestamps that Add gives: with the defaults, 1000000 us is unit 25. The result is
// an index into the stream only when the frames were stamped from their stream position.
size_t UnitOf(const Shown& s, uint64_t firstUs = 0, uint64_t stepUs = 40000) {
  return static_cast<size_t>((static_cast<uint64_t>(s.timestampUs) - firstUs) / stepUs);
}

}  // namespace

TEST(VideoDecoderThread, PicturesArriveInOrderAndMatchLibavcodec) {
  const struct {
    const char* name;
    int width;
    int height;
  } cases[] = {{"ch0_352x240.h264", 352, 240}, {"ch3_352x240.h264", 352, 240}, {"ch0_704x480.h264", 704, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto units = LoadAccessUnits(c.name);
    const auto reference = ReferenceDecode(units);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    // Starting at 1 s instead of 0 shows that the timestamps come from the headers and are not
    // counted by the thread.
    engine.Add(units, c.width, c.height, 1000000);
    ASSERT_EQ(thread.Start(), 1);
    // A consumer that keeps up: no picture may be lost.
    const auto shown = CollectAll(thread, engine, 75);
    thread.Stop();
    ASSERT_EQ(shown.size(), 75u);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].timestampUs, static_cast<int64_t>(1000000 + i * 40000));
      EXPECT_EQ(shown[i].width, c.width);
      EXPECT_EQ(shown[i].height, c.height);
      EXPECT_EQ(shown[i].checksum, Checksum(reference[i].bytes)) << "picture " << i;
    }
    EXPECT_EQ(engine.outstanding(), 0u);
    EXPECT_FALSE(engine.faults());
  }
}

TEST(VideoDecoderThread, SizesThatAreNotMacroblockMultiplesAreCroppedFromTheCodedPicture) {
  struct {
    const char* what;
    int headerWidth;
    int headerHeight;
    int encodeWidth;  // 0: the committed 352x240 stream
    int encodeHeight;
    int frames;
  } cases[] = {{"header narrower than the coded stream", 350, 238, 0, 0, 10},
               {"encoded 344x232", 344, 232, 344, 232, 12},
               {"encoded 1920x1080, coded 1088 rows", 1920, 1080, 1920, 1080, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AccessUnit> units;
    if (c.encodeWidth == 0) {
      units = LoadAccessUnits("ch2_352x240.h264");
      units.resize(static_cast<size_t>(c.frames));
    } else {
      units = EncodeTestStream(c.encodeWidth, c.encodeHeight, c.frames, 6);
      // Skipping returns from the whole test, so the encoded cases after this one are not run
      // either.
      if (units.empty()) GTEST_SKIP() << "libx264 is not available";
    }
    const auto reference = ReferenceDecode(units);
    // The comparison below pairs picture i with unit i, which needs exactly one reference picture
    // for each unit.
    ASSERT_EQ(reference.size(), units.size());
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    engine.Add(units, c.headerWidth, c.headerHeight);
    thread.Start();
    const auto shown = CollectAll(thread, engine, c.frames);
    // The slot size follows the header, at two bytes per pixel: 350x238 gives 166600. An I420
    // picture needs only one and a half bytes per pixel, so it fits.
    EXPECT_EQ(thread.SlotSize(), 2u * c.headerWidth * c.headerHeight);
    thread.Stop();
    ASSERT_EQ(shown.size(), static_cast<size_t>(c.frames));
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].width, c.headerWidth);
      EXPECT_EQ(shown[i].height, c.headerHeight);
      EXPECT_EQ(shown[i].checksum, Checksum(CropI420(reference[i], c.headerWidth, c.headerHeight))) << i;
    }
  }
}

TEST(VideoDecoderThread, SizeChangeInMidStreamRebuildsDecoderAndRing) {
  const auto small = LoadAccessUnits("ch1_352x240.h264");
  const auto large = LoadAccessUnits("ch0_704x480.h264");
  const auto smallRef = ReferenceDecode(small);
  const auto largeRef = ReferenceDecode(large);

  CQmThreadVDec thread;
  FakeEngine engine(thread);
  // A rebuild discards what the ring still holds, so each picture must be taken before the next
  // size arrives or the count of 70 would fall short.
  engine.OneAtATime();
  engine.Add(small, 352, 240, 0, 40000, 0, 30);
  engine.Add(large, 704, 480, 30 * 40000, 40000, 0, 30);
  engine.Add(small, 352, 240, 60 * 40000, 40000, 0, 10);
  thread.Start();
  const auto shown = CollectAll(thread, engine, 70);
  thread.Stop();
  ASSERT_EQ(shown.size(), 70u);
  for (size_t i = 0; i < shown.size(); ++i) {
    const bool isLarge = i >= 30 && i < 60;
    // The last run starts again at unit 0 of the small stream: picture 65 is unit 5, as 65 % 30
    // gives.
    const size_t unit = isLarge ? i - 30 : i % 30;
    EXPECT_EQ(shown[i].width, isLarge ? 704 : 352) << i;
    EXPECT_EQ(shown[i].checksum, Checksum(isLarge ? largeRef[unit].bytes : smallRef[unit].bytes)) << i;
  }
}

TEST(VideoDecoderThread, RebuildWaitsForTheDecodedRingLockAndDiscardsOldPictures) {
  const auto small = LoadAccessUnits("ch1_352x240.h264");
  const auto large = LoadAccessUnits("ch0_704x480.h264");
  const auto smallRef = ReferenceDecode(small);
  const auto largeRef = ReferenceDecode(large);

  // Declared before the thread, so it outlives every use the thread makes of it.
  std::mutex decodedRingLock;
  CQmThreadVDec thread;
  thread.SetDecodedRingLock(&decodedRingLock);
  FakeEngine engine(thread);
  engine.Add(small, 352, 240, 0, 40000, 0, 2);
  engine.Add(large, 704, 480, 2 * 40000, 40000, 0, 1);
  // Holds the large frame back until both small pictures fill the ring; the rebuild then has
  // something to discard.
  engine.Allow(2);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() == 2; }));

  {
    // The render side: a look at the slot, then the picture read outside the
    // thread's lock but under the decoded-ring lock.
    std::lock_guard ringLock(decodedRingLock);
    VideoSlotView view;
    ASSERT_EQ(thread.PeekReadSlot(&view), 1);
    engine.Allow(3);
    // The new size has been passed on by the time the third frame is counted, so from here on only
    // the lock held by this block keeps the old ring in place.
    ASSERT_TRUE(WaitUntil([&] { return engine.handed() == 3; }));
    // The thread now wants to rebuild for 704x480 but cannot while we read.
    for (int pass = 0; pass < 50; ++pass) {
      ASSERT_EQ(Checksum(view.picture, I420PictureBytes(view.width, view.height)), Checksum(smallRef[0].bytes));
      std::this_thread::yield();
    }
    EXPECT_EQ(thread.FullSlotCount(), 2);
    // Still the small size, although 704x480 has already been requested: the ring changes only
    // once the lock is free.
    EXPECT_EQ(thread.SlotSize(), 2u * 352 * 240);
  }

  // Only one full slot after three releases: the first two pictures were discarded, not moved to
  // the new ring.
  ASSERT_TRUE(WaitUntil([&] { return engine.released() == 3 && thread.FullSlotCount() == 1; }));
  std::vector<Shown> shown;
  ASSERT_TRUE(TakePicture(thread, shown));
  // The two small pictures went with the old ring.
  EXPECT_EQ(shown[0].width, 704);
  EXPECT_EQ(shown[0].timestampUs, 2 * 40000);
  EXPECT_EQ(shown[0].checksum, Checksum(largeRef[0].bytes));
  thread.Stop();
}

TEST(VideoDecoderThread, KeyFramesAloneAreShownInAnyOrder) {
  const auto units = LoadAccessUnits("ch2_352x240.h264");
  const auto reference = ReferenceDecode(units);
  struct {
    const char* what;
    // Units 0, 25 and 50 are key units and decode without any other picture, so each order must
    // give the same images as the full decode. Unit 25 appears twice in the last case, so a
    // repeated step has to be shown again.
    std::vector<size_t> order;
  } cases[] = {{"fast forward", {0, 25, 50}}, {"reverse", {50, 25, 0}}, {"steps", {25, 50, 25, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    for (size_t i : c.order) {
      // Stamped with its position in the stream, not in the playing order, so that UnitOf can tell
      // which unit was shown.
      engine.Add({MakeVideoHeader(static_cast<uint32_t>(units[i].bytes.size()), i * 40000, 352, 240, true),
                  units[i].bytes});
    }
    thread.Start();
    const auto shown = CollectAll(thread, engine, static_cast<int>(c.order.size()));
    thread.Stop();
    ASSERT_EQ(shown.size(), c.order.size());
    for (size_t k = 0; k < shown.size(); ++k) {
      EXPECT_EQ(UnitOf(shown[k]), c.order[k]);
      EXPECT_EQ(shown[k].checksum, Checksum(reference[c.order[k]].bytes));
    }
  }
}

TEST(VideoDecoderThread, DamagedOrLostPicturesAreDroppedUntilTheNextIdr) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  const auto reference = ReferenceDecode(units);
  struct {
    const char* what;
    size_t unit;
    int damage;  // 0 drop the unit, 1 cut it in half, 2 flip bits
    // The stream has 75 units with an IDR unit every 25. Losing unit 5 leaves 0 to 4 and 25 to 74,
    // which is 55 pictures. Cutting IDR unit 25 leaves 0 to 24 and 50 to 74, which is 50. Losing
    // unit 24 costs just that one picture, because unit 25 starts afresh.
    size_t shownCount;
    size_t firstAfterGap;
  } cases[] = {{"lost P unit", 5, 0, 55, 25},
               {"P unit cut in half", 5, 1, 55, 25},
               {"P unit with flipped bits", 5, 2, 55, 25},
               {"IDR unit cut in half", 25, 1, 50, 50},
               {"lost P unit just before an IDR unit", 24, 0, 74, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    int frames = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      Bytes bytes = units[i].bytes;
      if (i == c.unit) {
        // A dropped unit leaves a gap in the timestamps; the later units keep their own, so UnitOf
        // still names them correctly.
        if (c.damage == 0) continue;
        if (c.damage == 1) bytes.resize(bytes.size() / 2);
        if (c.damage == 2) {
          // The first third stays intact, so the unit still begins like a valid one and the damage
          // lies in what follows.
          for (size_t k = bytes.size() / 3; k < bytes.size(); k += 7) bytes[k] ^= 0x55;
        }
      }
      engine.Add({MakeVideoHeader(static_cast<uint32_t>(bytes.size()), i * 40000, 352, 240, units[i].key), bytes});
      ++frames;
    }
    thread.Start();
    // Damaged frames count here too: the thread must give back every payload, whether or not a
    // picture came of it.
    const auto shown = CollectAll(thread, engine, frames);
    thread.Stop();
    EXPECT_EQ(shown.size(), c.shownCount);
    std::vector<size_t> shownUnits;
    for (const auto& s : shown) shownUnits.push_back(UnitOf(s));
    for (size_t k = 0; k < shown.size(); ++k) {
      const size_t unit = shownUnits[k];
      EXPECT_FALSE(unit >= c.unit && unit < c.firstAfterGap) << "unit " << unit << " should have been dropped";
      EXPECT_EQ(shown[k].checksum, Checksum(reference[unit].bytes)) << "unit " << unit;
    }
  }
}

TEST(VideoDecoderThread, FrameHeaderSizesDecideWhatIsStored) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  const auto reference = ReferenceDecode(units);
  struct {
    const char* what;
    int width;
    int height;
    // A picture is stored only if the header's size matches the stream once rounded up to whole
    // macroblocks of 16. That is why 350x238 is shown in the cropping test, as it rounds to
    // 352x240, while 336x224 gives nothing here. Refused sizes leave the default in force, which
    // does not fit either.
    size_t pictures;
    int refused;  // sizes SetPictureSize refused
  } cases[] = {
      {"the stream's size", 352, 240, 10, 0},
      {"no size: the 704x576 default does not fit the stream", 0, 0, 0, 0},
      {"odd size refused", 351, 240, 0, 10},
      {"oversized refused", 5000, 5000, 0, 10},
      {"a size larger than the stream", 704, 480, 0, 0},
      {"a size smaller than the stream by whole macroblocks", 336, 224, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    engine.Add(units, c.width, c.height, 0, 40000, 0, 10);
    thread.Start();
    const auto shown = CollectAll(thread, engine, 10);
    thread.Stop();
    EXPECT_EQ(shown.size(), c.pictures);
    EXPECT_EQ(engine.refusedSizes(), c.refused);
    for (const auto& s : shown) EXPECT_EQ(s.checksum, Checksum(reference[UnitOf(s)].bytes));
    EXPECT_EQ(engine.outstanding(), 0u);
  }

  // Refused sizes after good ones: the pictures keep the size they are stored
  // at, and the slot's header copy says so.
  CQmThreadVDec thread;
  FakeEngine engine(thread);
  engine.OneAtATime();
  engine.Add(units, 352, 240, 0, 40000, 0, 5);
  // Continues with units 5 to 9 of the same stream, which build on the pictures before them, and
  // with timestamps that follow on without a gap.
  engine.Add(units, 5000, 240, 5 * 40000, 40000, 5, 5);
  thread.Start();
  const auto shown = CollectAll(thread, engine, 10);
  thread.Stop();
  ASSERT_EQ(shown.size(), 10u);
  for (size_t i = 0; i < shown.size(); ++i) {
    // The header said 5000 for the second half; the size reported is the one the picture is stored
    // at.
    EXPECT_EQ(shown[i].width, 352);
    EXPECT_EQ(shown[i].height, 240);
    EXPECT_EQ(shown[i].checksum, Checksum(reference[i].bytes));
  }
}

TEST(VideoDecoderThread, SlotOperationRules) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  using Op = std::function<void(CQmThreadVDec&)>;
  // The look ahead of a drop by time names exactly the drops it makes.
  auto dropByTime = [](int64_t us, int32_t direction) {
    return Op([us, direction](CQmThreadVDec& t) {
      const int before = t.FullSlotCount();
      const bool would = t.HasSlotsDroppedByTime(us, direction);
      EXPECT_EQ(t.DropSlotsByTime(us, direction), 1);
      EXPECT_EQ(would, t.FullSlotCount() < before);
      // One call must drop all that qualifies, so looking ahead again finds nothing.
      EXPECT_FALSE(t.HasSlotsDroppedByTime(us, direction));
    });
  };
  const Op release = [](CQmThreadVDec& t) { EXPECT_EQ(t.ReleaseSlot(), 1); };
  const Op backlog = [](CQmThreadVDec& t) { EXPECT_EQ(t.DropOldestIfBacklog(), 1); };
  const Op clear = [](CQmThreadVDec& t) { EXPECT_EQ(t.ClearSlots(), 1); };
  // Two full slots: 10.0 s at the read index, then 12.0 s.
  struct {
    const char* what;
    // Going forward, slots at or before the given time are dropped; going backward, those at or
    // after it. So 11.5 s removes the 10.0 s slot forward and the 12.0 s slot backward, and 9.0 s
    // forward removes nothing.
    std::vector<Op> ops;
    int full;
    int64_t readSecond;  // of the slot at the read index when full > 0
  } cases[] = {
      {"release", {release}, 1, 12},
      {"release twice", {release, release}, 0, 0},
      {"release three times", {release, release, release}, 0, 0},
      {"drop oldest of a backlog", {backlog}, 1, 12},
      {"no backlog left to drop", {backlog, backlog}, 1, 12},
      {"clear", {clear}, 0, 0},
      {"forward, between the two", {dropByTime(11500000, 1)}, 1, 12},
      {"forward, same second as the older", {dropByTime(10990000, 1)}, 1, 12},
      {"forward, past both", {dropByTime(12900000, 1)}, 0, 0},
      {"forward, before both", {dropByTime(9000000, 1)}, 2, 10},
      {"backward, between the two", {dropByTime(11500000, 0)}, 1, 10},
      {"backward, same second as the newer", {dropByTime(12000000, 0)}, 1, 10},
      {"backward, before both", {dropByTime(9990000, 0)}, 0, 0},
      {"backward, past both", {dropByTime(13000000, 0)}, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    // Steps of 2 s put the three pictures at 10, 12 and 14 s; the third is held back until the
    // slot operations are done.
    engine.Add(units, 352, 240, 10000000, 2000000, 0, 3);
    engine.Allow(2);
    thread.Start();
    // Waiting for both releases as well means that the decoder has finished with the frames before
    // the operations change the ring.
    ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() == 2 && engine.released() == 2; }));
    for (const auto& op : c.ops) op(thread);
    EXPECT_EQ(thread.FullSlotCount(), c.full);
    VideoSlotView view;
    EXPECT_EQ(thread.PeekReadSlot(&view), c.full > 0 ? 1 : 0);
    if (c.full > 0) {
      EXPECT_EQ(view.timestampUs / 1000000, c.readSecond);
    }
    // An emptied ring takes the next picture at the read index; one free
    // slot after the read slot takes it there.
    engine.Allow(3);
    if (c.full == 0 || (c.full == 1 && c.readSecond == 12)) {
      const int readIndexBefore = view.index;
      ASSERT_TRUE(WaitUntil([&] { return engine.released() == 3; }));
      EXPECT_EQ(thread.FullSlotCount(), c.full + 1);
      ASSERT_EQ(thread.PeekReadSlot(&view), 1);
      EXPECT_EQ(view.timestampUs / 1000000, c.full == 0 ? 14 : c.readSecond);
      EXPECT_EQ(view.index, readIndexBefore);
    }
    thread.Stop();
    // When the ring is left full, the third frame may be waiting for a slot; Stop must give that
    // one back too.
    EXPECT_EQ(engine.released(), engine.handed());
  }
}

// The consumer may sleep until its read slot changes: it is woken when a
// picture fills the read slot of an empty ring and when the thread suspends
// itself, not when a picture queues behind the one it is looking at.
TEST(VideoDecoderThread, TheConsumerIsWokenWhenItsReadSlotFillsOrTheThreadSuspends) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  // Declared before the thread, which keeps a pointer to it, so it is destroyed later.
  platform::Wake wake;
  CQmThreadVDec thread;
  thread.SetConsumerWake(&wake);
  FakeEngine engine(thread);
  engine.Add(units, 352, 240, 0, 40000, 0, 3);
  engine.Allow(1);
  thread.Start();
  thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() == 1 && engine.released() == 1; }));
  // A wait of 0 ms only polls. It also uses up the wake, so the next check sees only what was
  // raised after it.
  EXPECT_TRUE(wake.WaitFor(0ms));
  engine.Allow(2);
  ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() == 2 && engine.released() == 2; }));
  EXPECT_FALSE(wake.WaitFor(0ms));
  ASSERT_TRUE(WaitUntil([&] { return thread.IsSuspended(); }));
  // The suspended flag may show before the wake is raised, so this check allows time instead of
  // polling.
  EXPECT_TRUE(wake.WaitFor(20s));
  std::vector<Shown> shown;
  while (TakePicture(thread, shown)) {
  }
  // Releasing slots is the consumer's own doing and must not wake it.
  EXPECT_FALSE(wake.WaitFor(0ms));
  engine.Allow(3);
  thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() == 1 && engine.released() == 3; }));
  // The ring was emptied above, so this picture lands in the read slot and the wake is due again.
  EXPECT_TRUE(wake.WaitFor(0ms));
  thread.Stop();
}

TEST(VideoDecoderThread, FullRingHoldsTheNextFrameUntilASlotIsFree) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  CQmThreadVDec thread;
  FakeEngine engine(thread);
  engine.Add(units, 352, 240);
  engine.Allow(3);
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return engine.handed() == 3 && thread.FullSlotCount() == 2; }));
  // The third payload is still out: the thread keeps a frame until its picture has a slot, instead
  // of dropping it.
  EXPECT_EQ(engine.released(), 2);
  std::vector<Shown> shown;
  ASSERT_TRUE(TakePicture(thread, shown));
  ASSERT_TRUE(WaitUntil([&] { return engine.released() == 3 && thread.FullSlotCount() == 2; }));
  while (TakePicture(thread, shown)) {
  }
  ASSERT_EQ(shown.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(UnitOf(shown[i]), i);
  thread.Stop();
}

TEST(VideoDecoderThread, SuspendsAfterTwentyOneEmptyFetchesAndResumes) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  CQmThreadVDec thread;
  FakeEngine engine(thread);
  EXPECT_TRUE(thread.IsSuspended());  // until the engine first resumes it
  thread.Start();
  // The engine's first tick; it restarts the back-off if the body has begun.
  thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return thread.IsSuspended() && engine.emptyFetches() >= 21; }));

  // Parked: nothing is fetched until the engine resumes it.
  const int parkedAt = engine.emptyFetches();
  // Added while the thread is parked, so these frames wait until Resume below.
  engine.Add(units, 352, 240, 0, 40000, 0, 5);
  EXPECT_EQ(thread.Resume(), 1);
  EXPECT_FALSE(thread.IsSuspended());
  const auto shown = CollectAll(thread, engine, 5);
  EXPECT_EQ(shown.size(), 5u);
  // Nothing more to give: 21 empty fetches in a row park it again.
  ASSERT_TRUE(WaitUntil([&] { return thread.IsSuspended() && engine.emptyFetches() >= parkedAt + 21; }));
  // Exactly 21: delivered frames and the Resume restart the count, so earlier empty fetches do not
  // shorten the new run.
  EXPECT_EQ(engine.emptyFetches(), parkedAt + 21);
  thread.Stop();
}

TEST(VideoDecoderThread, SuspendAndResumeRacingNeverLoseTheWakeUp) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  constexpr int kParks = 200;
  CQmThreadVDec thread;
  FakeEngine engine(thread);
  engine.Add(units, 352, 240);
  engine.Loop();
  // With nothing allowed, each fetch of the first phase comes back empty and the test is about
  // parking alone.
  engine.Allow(0);
  // The body suspends itself at every fetch, while another thread resumes
  // it the moment its flag shows, as the engine's tick does: a Resume that
  // lands just before the park must still end it.
  std::atomic<int> parks{0};
  // Runs on the decoder thread. Once the 200 parks are reached it does nothing, so the thread can
  // go on to the second phase without suspending itself here.
  engine.onFetch = [&] {
    if (parks.load() < kParks) {
      thread.Suspend();
      parks.fetch_add(1);
    }
  };
  std::atomic<bool> done{false};
  std::thread resumer([&] {
    while (!done.load()) {
      if (thread.IsSuspended()) thread.Resume();
    }
  });
  thread.Start();
  // A single lost wake-up would leave the body parked, the count would stop rising and this wait
  // would run out.
  EXPECT_TRUE(WaitUntil([&] { return parks.load() == kParks; })) << "stuck after " << parks.load() << " parks";
  done.store(true);
  resumer.join();
  engine.Allow(std::numeric_limits<size_t>::max());

  // Suspend from outside, answered at once, many times over: the channel
  // must still flow afterwards.
  std::atomic<bool> consuming{true};
  std::atomic<int> taken{0};
  std::thread consumer([&] {
    std::vector<Shown> shown;
    while (consuming.load()) {
      if (TakePicture(thread, shown)) taken.fetch_add(1);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 300; ++i) {
    thread.Suspend();
    // Yielding only on every third pass varies the timing: sometimes the body gets to act on the
    // request, sometimes Resume withdraws it first.
    if (i % 3 == 0) std::this_thread::yield();
    thread.Resume();
  }
  const int before = taken.load();
  EXPECT_TRUE(WaitUntil([&] {
    if (thread.IsSuspended()) thread.Resume();
    // Counted from after the racing loop, so pictures taken during it cannot hide a channel that
    // has stopped.
    return taken.load() >= before + 20;
  }));
  consuming.store(false);
  // The consumer is joined before Stop, so it no longer visits slots while the ring is taken down.
  consumer.join();
  thread.Stop();
  EXPECT_EQ(engine.outstanding(), 0u);
}

TEST(VideoDecoderThread, StopEndsPromptlyInEveryState) {
  const auto units = LoadAccessUnits("ch0_352x240.h264");
  struct {
    const char* what;
    // Brings a started thread into the state in question; only the Stop that follows is timed.
    std::function<void(CQmThreadVDec&, FakeEngine&)> reach;
  } cases[] = {
      {"parked after idling",
       [](CQmThreadVDec& t, FakeEngine& e) {
         t.Resume();
         ASSERT_TRUE(WaitUntil([&] { return t.IsSuspended() && e.emptyFetches() >= 21; }));
       }},
      {"asked to park from outside",
       [&](CQmThreadVDec& t, FakeEngine& e) {
         e.Add(units, 352, 240);
         e.Loop();
         ASSERT_TRUE(WaitUntil([&] { return e.handed() >= 2; }));
         t.Suspend();
       }},
      {"waiting for a free slot",
       [&](CQmThreadVDec&, FakeEngine& e) {
         e.Add(units, 352, 240);
         e.Allow(3);
         // Two slots are full and nobody consumes, so the third frame keeps the thread waiting for
         // room.
         ASSERT_TRUE(WaitUntil([&] { return e.handed() == 3; }));
       }},
      {"decoding", [&](CQmThreadVDec& t, FakeEngine& e) {
         e.Add(units, 352, 240);
         e.Loop();
         ASSERT_TRUE(WaitUntil([&] { return e.handed() >= 1; }));
         // Empties the ring so that the thread has room to go on decoding when Stop arrives.
         t.ClearSlots();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    thread.Start();
    c.reach(thread, engine);
    const auto begin = std::chrono::steady_clock::now();
    thread.Stop();
    // The base waits 5 s for a body that does not end.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
    EXPECT_FALSE(thread.HasThread());
    EXPECT_EQ(thread.SlotCount(), 0);
    EXPECT_EQ(engine.outstanding(), 0u);
    EXPECT_FALSE(engine.faults());
  }
}

TEST(VideoDecoderThread, RestartsAfterStopWithEverythingBuiltAnew) {
  const auto units = LoadAccessUnits("ch3_352x240.h264");
  const auto reference = ReferenceDecode(units);
  CQmThreadVDec thread;
  thread.Stop();  // never started: harmless
  FakeEngine engine(thread);
  engine.OneAtATime();
  int total = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Each round starts at a key unit, as the engine does after a reposition.
    engine.Add(units, 352, 240, static_cast<uint64_t>(round) * 25 * 40000, 40000, static_cast<size_t>(round % 3) * 25, 4);
    // The fake's counters and its place in the frame list carry over from round to round, so the
    // total grows by four while each round shows only its own four pictures.
    total += 4;
    ASSERT_EQ(thread.Start(), 1);
    const auto shown = CollectAll(thread, engine, total);
    thread.Stop();
    // A second Stop in a row must do nothing.
    thread.Stop();
    ASSERT_EQ(shown.size(), 4u);
    for (size_t k = 0; k < shown.size(); ++k) {
      EXPECT_EQ(shown[k].checksum, Checksum(reference[static_cast<size_t>(round % 3) * 25 + k].bytes));
    }
    EXPECT_EQ(thread.SlotCount(), 0);
  }
  EXPECT_EQ(engine.outstanding(), 0u);
}

TEST(VideoDecoderThread, RingMemoryFollowsThePicturesStoredNotTheHeaderSize) {
  // Pictures that the decoder lays out as I420 already are held as they are;
  // others are copied into a ring that exists only once one needed it.
  const bool d1Shared = 704 % (2 * static_cast<int>(av_cpu_max_align())) == 0;
  struct {
    const char* what;
    const char* stream;
    int width;
    int height;
    size_t pictures;
    // Two slots of two bytes per pixel when pictures are copied: 337920 for 352x240. The 4096x4096
    // size is accepted, but no picture fits it, so no memory is taken for it.
    size_t ringBytes;
  } cases[] = {
      {"D1 pictures", "ch0_704x480.h264", 704, 480, 10, d1Shared ? 0u : 2u * 2 * 704 * 480},
      {"352x240 pictures are copied", "ch0_352x240.h264", 352, 240, 10, 2 * 2 * 352 * 240},
      {"a header claiming 4096x4096 over a D1 stream", "ch0_704x480.h264", 4096, 4096, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto units = LoadAccessUnits(c.stream);
    const auto reference = ReferenceDecode(units);
    CQmThreadVDec thread;
    FakeEngine engine(thread);
    engine.Add(units, c.width, c.height, 0, 40000, 0, 10);
    thread.Start();
    const auto shown = CollectAll(thread, engine, 10);
    EXPECT_EQ(thread.SlotSize(), 2u * c.width * c.height);
    // Read before Stop, which frees the ring.
    EXPECT_EQ(thread.RingBytes(), c.ringBytes);
    thread.Stop();
    EXPECT_EQ(thread.RingBytes(), 0u);
    ASSERT_EQ(shown.size(), c.pictures);
    for (const auto& s : shown) EXPECT_EQ(s.checksum, Checksum(reference[UnitOf(s)].bytes)) << UnitOf(s);
  }
}

TEST(VideoDecoderThread, APictureInItsSlotStaysIntactWhileTheDecoderGoesOn) {
  struct {
    const char* name;
    int width;
    int height;
    bool keysOnly;  // key units alone, over and over: each decode frees the decoder's previous picture
  } cases[] = {{"ch0_704x480.h264", 704, 480, false},
               {"ch0_704x480.h264", 704, 480, true},
               {"ch2_352x240.h264", 352, 240, false},
               {"ch2_352x240.h264", 352, 240, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.keysOnly ? " keys" : ""));
    std::vector<AccessUnit> units;
    for (const auto& unit : LoadAccessUnits(c.name)) {
      if (!c.keysOnly || unit.key) units.push_back(unit);
    }
    // Repeats the key units in cycles by reading from the list while it grows: three keys give 0,
    // 1, 2, 0, 1, 2 and so on up to twelve.
    for (size_t k = 0; c.keysOnly && units.size() < 12; ++k) units.push_back(AccessUnit(units[k]));
    // Decoded from the rearranged list, so its indexes match the frames handed out below.
    const auto reference = ReferenceDecode(units);
    const int frames = static_cast<int>(std::min<size_t>(units.size(), 30));
    std::mutex decodedRingLock;
    CQmThreadVDec thread;
    thread.SetDecodedRingLock(&decodedRingLock);
    FakeEngine engine(thread);
    // Four slots: a picture is held while the decoder gives three more, past
    // the decoder's own use of its buffer.
    constexpr int kSlots = 4;
    // Replaces the two slots set by the fake's constructor, so it must come after that and before
    // Start.
    thread.SetSlotCount(kSlots);
    engine.Add(units, c.width, c.height, 0, 40000, 0, static_cast<size_t>(frames));
    thread.Start();
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() >= 1; })) << i;
      // The render side's way: the picture read outside the thread's lock,
      // under the decoded-ring lock, while the decoder fills the other slots.
      std::lock_guard ringLock(decodedRingLock);
      VideoSlotView view;
      ASSERT_EQ(thread.PeekReadSlot(&view), 1);
      const size_t unit = static_cast<size_t>(view.timestampUs / 40000);
      // Pictures must come without gaps, or the number of full slots expected below would be
      // wrong.
      ASSERT_EQ(unit, static_cast<size_t>(i));
      const uint64_t expected = Checksum(reference[unit].bytes);
      EXPECT_EQ(Checksum(view.picture, I420PictureBytes(view.width, view.height)), expected) << i;
      // Near the end fewer pictures remain than there are slots: at picture 28 of 30 only two can
      // be full. Waiting for this number proves that the decoder went on while the lock was held.
      const int full = std::min(kSlots, frames - i);
      ASSERT_TRUE(WaitUntil([&] { return thread.FullSlotCount() == full; })) << i;
      // The next pictures were decoded meanwhile; this one is unchanged.
      EXPECT_EQ(Checksum(view.picture, I420PictureBytes(view.width, view.height)), expected) << i;
      // Released only after the second checksum; until then the slot belongs to the reader.
      thread.ReleaseSlot();
    }
    thread.Stop();
    EXPECT_EQ(engine.outstanding(), 0u);
  }
}
