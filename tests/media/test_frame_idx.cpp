// The per-channel frame index: numbering, read codes, rings and the searches.
#include "media/source/QmFrameIdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace media;

namespace {

// Leaves gopNumber and frameInGop at their defaults, which the index takes as not yet numbered and
// fills in itself.
FrameIndexEntry Entry(uint32_t seconds, uint32_t unit = 1, uint32_t offset = 0) {
  FrameIndexEntry e;
  e.seconds = seconds;
  e.unit = unit;
  e.offset = offset;
  e.frameLength = 100;
  return e;
}

// Video frames with a key every `gop`, one per unit from `firstUnit`.
void FillVideo(CQmFrameIdx& idx, int frames, int gop, uint32_t firstUnit, uint32_t firstSecond) {
  for (int i = 0; i < frames; ++i) {
    const bool key = i % gop == 0;
    idx.AppendVideo(key, Entry(firstSecond + static_cast<uint32_t>(i), firstUnit + static_cast<uint32_t>(i)));
    // The key entry points at the newest video frame, so it has to be appended straight after that
    // frame.
    if (key) idx.AppendKey();
  }
}

}  // namespace

TEST(FrameIdx, NumbersFramesIntoGroupsUnlessAlreadyNumbered) {
  CQmFrameIdx idx;
  idx.AppendVideo(0, Entry(1));  // before any key frame
  idx.AppendVideo(1, Entry(2));
  idx.AppendVideo(0, Entry(3));
  FrameIndexEntry numbered = Entry(4);
  // An entry that brings its own numbers keeps them and leaves the running counters alone: the
  // next plain frame becomes 1/2, not 7/4. Frames before the first key count from 1 in group 0,
  // since place 0 belongs to the key.
  numbered.gopNumber = 7;
  numbered.frameInGop = 3;
  idx.AppendVideo(0, numbered);
  idx.AppendVideo(0, Entry(5));

  struct {
    int index;
    int gop;
    int inGop;
  } expected[] = {{0, 0, 1}, {1, 1, 0}, {2, 1, 1}, {3, 7, 3}, {4, 1, 2}};
  for (const auto& x : expected) {
    FrameIndexEntry e;
    ASSERT_EQ(idx.GetVideo(x.index, &e), 1);
    EXPECT_EQ(e.gopNumber, x.gop) << x.index;
    EXPECT_EQ(e.frameInGop, x.inGop) << x.index;
  }
  EXPECT_EQ(idx.NewestKeyVideoPosition(), 1);
}

TEST(FrameIdx, ReadCodesAtTheEndsOfTheLists) {
  CQmFrameIdx idx;
  FrameIndexEntry e;
  KeyFrameEntry k;
  // An empty list answers kReadNoIndex whatever the index, even for 0, which would otherwise be
  // the end of the list.
  EXPECT_EQ(idx.GetVideo(0, &e), kReadNoIndex);
  EXPECT_EQ(idx.GetVideo(5, &e), kReadNoIndex);
  EXPECT_EQ(idx.GetAudio(0, &e), kReadNoIndex);
  EXPECT_EQ(idx.GetKey(0, &k), kReadNoIndex);
  FillVideo(idx, 3, 3, 1, 100);
  idx.AppendAudio(Entry(100));
  struct {
    int index;
    int code;
  } cases[] = {{0, 1}, {2, 1}, {3, kReadAtListEnd}, {4, kReadOutOfRange}, {-1, kReadOutOfRange}};
  // With three entries, index 3 is the next one to come and has its own code, so a reader that has
  // caught up can be told from one with a bad index such as 4 or -1.
  for (const auto& c : cases) EXPECT_EQ(idx.GetVideo(c.index, &e), c.code) << c.index;
  EXPECT_EQ(idx.GetAudio(1, &e), kReadAtListEnd);
  EXPECT_EQ(idx.GetAudio(-1, &e), kReadOutOfRange);
  EXPECT_EQ(idx.GetKey(-5, &k), 1);  // a negative key index reads key 0
  EXPECT_EQ(k.videoIndex, 0);
  EXPECT_EQ(idx.GetKey(1, &k), kReadAtListEnd);
}

TEST(FrameIdx, ReadFlagTellsAVideoEntryWasHandedOut) {
  CQmFrameIdx idx;
  idx.AppendVideo(1, Entry(1));
  FrameIndexEntry first, second;
  ASSERT_EQ(idx.GetVideo(0, &first), 1);
  ASSERT_EQ(idx.GetVideo(0, &second), 1);
  // The caller's copy is taken before the stored entry is marked, so the first read still shows 0
  // and the second shows 1.
  EXPECT_EQ(first.readFlag, 0);
  EXPECT_EQ(second.readFlag, 1);
}

TEST(FrameIdx, KeyEntriesReferToTheNewestAudioAndData) {
  CQmFrameIdx idx;
  idx.AppendAudio(Entry(1));
  idx.AppendAudio(Entry(1));
  idx.AppendData(Entry(1), 0);
  idx.AppendVideo(1, Entry(1));
  // Stores the positions of the newest entries at this moment: two audio entries give 1, one data
  // entry gives 0. Audio appended later does not belong to this key.
  idx.AppendKey();
  KeyFrameEntry k;
  ASSERT_EQ(idx.GetKey(0, &k), 1);
  EXPECT_EQ(k.videoIndex, 0);
  EXPECT_EQ(k.audioIndex, 1);
  EXPECT_EQ(k.dataIndex, 0);
}

TEST(FrameIdx, NetworkListsRunAsRingsOf2048) {
  CQmFrameIdx idx;
  // The 2049th entry goes back to slot 0 and replaces second 0 with second 2048. The count stays
  // at 2048 while the write position moves on to 1.
  for (int i = 0; i < 2049; ++i) idx.AddVideo(i % 25 == 0, Entry(static_cast<uint32_t>(i)));
  EXPECT_EQ(idx.VideoCount(), 2048);
  EXPECT_EQ(idx.VideoWritePosition(), 1);
  FrameIndexEntry e;
  ASSERT_EQ(idx.GetVideo(0, &e), 1);
  EXPECT_EQ(e.seconds, 2048u);
  for (int i = 0; i < 2050; ++i) idx.AddAudio(Entry(static_cast<uint32_t>(i)));
  EXPECT_EQ(idx.AudioCount(), 2048);
  EXPECT_EQ(idx.AudioWritePosition(), 2);
  // The newest entry sits one slot before the write position: 2050 entries fill slots 0 and 1 a
  // second time.
  EXPECT_EQ(idx.NewestAudioPosition(), 1);
}

TEST(FrameIdx, FindKeyByUnit) {
  CQmFrameIdx idx;
  // Keys in units 10, 20, 30 at video positions 0, 2, 4.
  const uint32_t units[] = {10, 15, 20, 25, 30};
  for (int i = 0; i < 5; ++i) {
    idx.AppendVideo(i % 2 == 0, Entry(100, units[i]));
    if (i % 2 == 0) idx.AppendKey();
  }
  struct {
    uint32_t target;
    int32_t video;
  } cases[] = {{1, 0}, {10, 0}, {11, 2}, {15, 2}, {20, 2}, {21, 4}, {30, 4}, {31, 4}, {1000, 4}};
  // The result is a video position, not a key number: that of the first key at or after the unit,
  // or of the last key when none follows. Unit 11 therefore gives position 2 (unit 20), and 31
  // gives 4.
  for (const auto& c : cases) EXPECT_EQ(idx.FindKeyByUnit(c.target), c.video) << c.target;
  EXPECT_EQ(idx.GetKeyTimeAtUnit(11), 100u);
  CQmFrameIdx empty;
  EXPECT_EQ(empty.FindKeyByUnit(5), kReadNoIndex);
  // An empty index answers 0 here, not kReadNoIndex, because the result is a time.
  EXPECT_EQ(empty.GetKeyTimeAtUnit(5), 0u);
}

TEST(FrameIdx, FindKeyByTimeAndByVideoIndex) {
  CQmFrameIdx idx;
  FillVideo(idx, 100, 25, 1, 1000);  // keys at seconds 1000, 1025, 1050, 1075
  struct {
    int32_t seconds;
    int32_t video;
  } byTime[] = {{0, 0}, {1000, 0}, {1001, 25}, {1025, 25}, {1060, 75}, {1075, 75}, {5000, 75}};
  // This search returns a video position, whereas FindKeyByVideoIndex below returns a key number.
  // Second 1060 lies between the keys at 1050 and 1075 and gives position 75; video index 26 gives
  // key 2, which is position 50.
  for (const auto& c : byTime) EXPECT_EQ(idx.FindKeyByTime(c.seconds), c.video) << c.seconds;
  struct {
    int32_t videoIndex;
    int32_t key;
  } byIndex[] = {{0, 0}, {1, 1}, {25, 1}, {26, 2}, {74, 3}, {75, 3}, {99, 3}};
  // The key at or after the position; past the last key, the last key.
  for (const auto& c : byIndex) EXPECT_EQ(idx.FindKeyByVideoIndex(c.videoIndex), c.key) << c.videoIndex;
}

TEST(FrameIdx, FindDataByTimeSeesOnlySyncRecords) {
  CQmFrameIdx idx;
  idx.AppendData(Entry(10), 1);
  idx.AppendData(Entry(20), 2);  // indexed, but never found by time
  idx.AppendData(Entry(30), 1);
  EXPECT_EQ(idx.DataCount(), 3);
  EXPECT_EQ(idx.DataSyncCount(), 2);
  EXPECT_EQ(idx.FindDataByTime(5), 0);
  // The result counts all data records, not just the sync ones: the record at index 1 has the very
  // second asked for, but it is passed over and index 2 is returned.
  EXPECT_EQ(idx.FindDataByTime(20), 2);
  EXPECT_EQ(idx.FindDataByTime(30), 2);
  CQmFrameIdx none;
  none.AppendData(Entry(10), 0);
  // A record of type 0 is left out of the time search just like type 2, so a list without any sync
  // record counts as empty.
  EXPECT_EQ(none.FindDataByTime(10), kReadNoIndex);
}

TEST(FrameIdx, FindAudioByTimeInOrderAndAfterTheRingWrapped) {
  CQmFrameIdx ordered;
  for (uint32_t s : {10u, 11u, 11u, 11u, 12u, 13u}) ordered.AppendAudio(Entry(s));
  EXPECT_EQ(ordered.FindAudioByTime(11), 1);  // the first of the equal seconds
  // Without the walks the probe may stop next to the target; the caller chooses.
  FrameIndexEntry e;
  for (int32_t target : {10, 12, 13, 99}) {
    ASSERT_EQ(ordered.GetAudio(ordered.FindAudioByTime(target), &e), 1);
    // The target is capped at 13, the last second in the list, so 99 is expected to land within a
    // second of the end.
    EXPECT_LE(std::abs(static_cast<int32_t>(e.seconds) - std::min(target, 13)), 1) << target;
  }

  // A ring of 2048 where slots 0..9 hold the newest seconds.
  CQmFrameIdx ring;
  // 2058 entries overwrite the first ten, so second 1000 is gone. The seconds now drop once in
  // slot order, between slots 9 and 10, and a plain binary search over all slots would go wrong
  // there.
  for (int i = 0; i < 2048 + 10; ++i) ring.AddAudio(Entry(static_cast<uint32_t>(1000 + i / 10)));
  // Slots 0..9 hold entries 2048..2057 (seconds 1204, 1204, 1205 x 8); slots
  // 10..2047 the older entries (seconds 1001..1204). A target above the last
  // slot's second is searched among the newest slots only, others among the older.
  const int32_t newest = ring.FindAudioByTime(1205);
  ASSERT_EQ(ring.GetAudio(newest, &e), 1);
  EXPECT_EQ(e.seconds, 1205u);
  // The slot number is checked as well as the second, as it shows which side of the wrap was
  // searched.
  EXPECT_LT(newest, 10);
  const int32_t older = ring.FindAudioByTime(1100);
  ASSERT_EQ(ring.GetAudio(older, &e), 1);
  EXPECT_LE(std::abs(static_cast<int32_t>(e.seconds) - 1100), 1);
  EXPECT_GE(older, 10);
}

TEST(FrameIdx, ClearsEmptyTheListsButKeepWritePositions) {
  CQmFrameIdx idx;
  FillVideo(idx, 10, 5, 1, 1);
  idx.ClearVideo();
  // Keys are cleared separately; left in place, they would hold positions in a video list that is
  // now empty.
  idx.ClearKeys();
  EXPECT_EQ(idx.VideoCount(), 0);
  EXPECT_EQ(idx.KeyCount(), 0);
  EXPECT_EQ(idx.VideoWritePosition(), 10);
  // The new entry is read back at index 0 although the write position stood at 10, so appending
  // goes by the count and not by that position.
  idx.AppendVideo(0, Entry(1));
  FrameIndexEntry e;
  ASSERT_EQ(idx.GetVideo(0, &e), 1);
  EXPECT_EQ(e.gopNumber, 0);  // the counters restarted
  EXPECT_EQ(e.frameInGop, 1);
}
