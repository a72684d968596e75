/*
 * Keeps one channel's lists of video, audio, data and key frame positions within a block, and
 * answers lookups by position, unit or time. A scan puts frames in as it meets them; a key entry
 * then ties together the newest key video, audio and data slots, so a reader landing on a key
 * frame can line up all three cursors. Searches run over lists in rising order and give the
 * closest candidate rather than a guaranteed match, so callers check the entry they get. One mutex
 * guards all the lists.
 */
#include "media/source/QmFrameIdx.h"

namespace media {
namespace {

// The halving probe shared by the searches: v(i) is compared with the target
// over the candidate positions [first, first + n). Returns the final i, or -1
// for an empty range. `walks` adds the walk back and forward over larger and
// smaller neighbours.
template <typename Value, typename T>
int32_t HalvingProbe(int32_t first, int32_t n, int32_t last, T target, Value v, bool walks) {
  if (n <= 0) return -1;
  int32_t i = first;
  int32_t step = n;
  do {
    // With values 10, 20, 30, 40, 50 and target 35, step goes 2, 1, 0 and i goes 0, 2, 3. The last
    // round has step 0 and moves nothing, but still tests for an exact hit.
    step /= 2;
    const T value = v(i);
    if (value == target) break;
    if (value < target) {
      i += step;
    } else {
      if (i - step < 0) break;
      i -= step;
    }
  } while (step > 0);
  if (i > last) i = last;
  if (i < 0) i = 0;
  // In a rising list this ends on the first position above the target, or on last when every value
  // is smaller. An exact hit stays where the probe met it, so among equal values it need not be
  // the first.
  if (walks) {
    while (v(i) > target && i != 0) --i;
    while (v(i) < target && i != last) ++i;
  }
  return i;
}

// Stores a value at the write position and returns the slot it went to.
// Appending lists grow without limit; ring lists grow to kIndexRingSlots and
// then overwrite, the write position wrapping to 0.
template <typename T>
int32_t Put(std::vector<T>& list, int32_t& write, const T& value, bool ring) {
  if (!ring || list.size() < static_cast<size_t>(kIndexRingSlots)) {
    list.push_back(value);
  } else {
    // The wrap waits until the next store, so write - 1 is the newest slot even when the ring has
    // just filled. FindAudioByTime depends on that.
    if (write >= kIndexRingSlots) write = 0;
    list[static_cast<size_t>(write)] = value;
  }
  return write++;
}

// A field of the video entry that key i names. A key may name a video
// position that a ring has since dropped; it then compares as 0 rather than
// reading outside the list.
template <typename Field>
auto KeyVideoField(const std::vector<KeyFrameEntry>& keys, const std::vector<FrameIndexEntry>& video, Field field) {
  return [&keys, &video, field](int32_t i) {
    const int32_t v = keys[static_cast<size_t>(i)].videoIndex;
    using Value = decltype(field(video[0]));
    return v >= 0 && static_cast<size_t>(v) < video.size() ? field(video[static_cast<size_t>(v)]) : Value{0};
  };
}

}  // namespace

CQmFrameIdx::~CQmFrameIdx() {
  ClearVideo();
  ClearAudio();
  ClearData();
  ClearKeys();
  ClearDataSync();
}

// Runs under the caller's lock. Entries that already carry numbers keep them and leave the
// counters alone. From zeroed counters, key, delta, delta, key become 1/0, 1/1, 1/2, 2/0; a delta
// before any key gets 0/1.
void CQmFrameIdx::NumberVideo(int key, FrameIndexEntry& entry) {
  if (entry.gopNumber != 0 || entry.frameInGop != 0) return;
  if (key) {
    ++gopCounter_;
    frameInGopCounter_ = 0;
  } else {
    ++frameInGopCounter_;
  }
  entry.gopNumber = gopCounter_;
  entry.frameInGop = frameInGopCounter_;
}

int CQmFrameIdx::PutVideo(int key, const FrameIndexEntry& entry, bool ring) {
  std::lock_guard lock(mutex_);
  FrameIndexEntry e = entry;
  NumberVideo(key, e);
  const int32_t slot = Put(video_, videoWrite_, e, ring);
  // Position 0 in its group marks a key frame, which also covers entries that arrived numbered,
  // whatever the key argument says.
  if (e.frameInGop == 0) newestKeyVideo_ = slot;
  return 1;
}

int CQmFrameIdx::PutAudio(const FrameIndexEntry& entry, bool ring) {
  std::lock_guard lock(mutex_);
  newestAudio_ = Put(audio_, audioWrite_, entry, ring);
  return 1;
}

// Snapshots the newest slots, so the key's video frame must be put first; otherwise the entry
// would name the previous key frame.
int CQmFrameIdx::PutKey(bool ring) {
  std::lock_guard lock(mutex_);
  newestKey_ = Put(keys_, keyWrite_, KeyFrameEntry{newestKeyVideo_, newestAudio_, newestData_}, ring);
  return 1;
}

int CQmFrameIdx::AppendVideo(int key, const FrameIndexEntry& entry) { return PutVideo(key, entry, false); }
int CQmFrameIdx::AddVideo(int key, const FrameIndexEntry& entry) { return PutVideo(key, entry, true); }
int CQmFrameIdx::AppendAudio(const FrameIndexEntry& entry) { return PutAudio(entry, false); }
int CQmFrameIdx::AddAudio(const FrameIndexEntry& entry) { return PutAudio(entry, true); }
int CQmFrameIdx::AppendKey() { return PutKey(false); }
int CQmFrameIdx::AddKey() { return PutKey(true); }

int CQmFrameIdx::AppendData(const FrameIndexEntry& entry, uint8_t firstPayloadByte) {
  std::lock_guard lock(mutex_);
  data_.push_back(entry);
  newestData_ = dataWrite_++;
  // dataSync_ holds positions in data_, not entries, and is the only list that FindDataByTime
  // probes.
  if (firstPayloadByte == 1) dataSync_.push_back(static_cast<int32_t>(data_.size()) - 1);
  return 1;
}

namespace {
int GetFrom(std::vector<FrameIndexEntry>& list, int32_t index, FrameIndexEntry* out) {
  if (list.empty()) return kReadNoIndex;
  const auto n = static_cast<int64_t>(list.size());
  // With three entries, index 3 is the list end, where a sequential reader arrives, while -1 or 4
  // is out of range.
  if (index < 0 || index >= n) return index == n ? kReadAtListEnd : kReadOutOfRange;
  if (out) *out = list[static_cast<size_t>(index)];
  return 1;
}
}  // namespace

int CQmFrameIdx::GetVideo(int32_t index, FrameIndexEntry* out) {
  std::lock_guard lock(mutex_);
  const int r = GetFrom(video_, index, out);
  // Set after the copy, so the caller's entry shows the flag as it was before this read.
  if (r == 1) video_[static_cast<size_t>(index)].readFlag = 1;
  return r;
}

int CQmFrameIdx::GetAudio(int32_t index, FrameIndexEntry* out) {
  std::lock_guard lock(mutex_);
  return GetFrom(audio_, index, out);
}

int CQmFrameIdx::GetData(int32_t index, FrameIndexEntry* out) {
  std::lock_guard lock(mutex_);
  return GetFrom(data_, index, out);
}

int CQmFrameIdx::GetKey(int32_t index, KeyFrameEntry* out) {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return kReadNoIndex;
  // Unlike the other getters, a negative index reads the first key.
  if (index < 0) index = 0;
  if (static_cast<size_t>(index) >= keys_.size()) return kReadAtListEnd;
  if (out) *out = keys_[static_cast<size_t>(index)];
  return 1;
}

// Returns a position in the key list, whereas the unit and time searches return a video position.
// With keys at video 0, 25 and 50, index 30 gives key 2, and so does 60, although that key lies
// behind it; ReadKeyStep checks for this case.
int32_t CQmFrameIdx::FindKeyByVideoIndex(int32_t videoIndex) {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(keys_.size());
  return HalvingProbe(0, n, n - 1, videoIndex, [&](int32_t i) { return keys_[i].videoIndex; }, true);
}

// Caller holds mutex_, which lets GetKeyTimeAtUnit search and read the entry under one lock.
int32_t CQmFrameIdx::FindKeyByUnitLocked(uint32_t unit) const {
  if (keys_.empty() || video_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(keys_.size());
  auto unitOf = KeyVideoField(keys_, video_, [](const FrameIndexEntry& e) { return e.unit; });
  const int32_t k = HalvingProbe(0, n, n - 1, unit, unitOf, true);
  return keys_[k].videoIndex;
}

int32_t CQmFrameIdx::FindKeyByUnit(uint32_t unit) {
  std::lock_guard lock(mutex_);
  return FindKeyByUnitLocked(unit);
}

// When every key is earlier than the target the last one is returned, so TimeWalk compares the
// entry's own seconds before accepting it.
int32_t CQmFrameIdx::FindKeyByTime(int32_t seconds) {
  std::lock_guard lock(mutex_);
  if (keys_.empty() || video_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(keys_.size());
  auto secondsOf =
      KeyVideoField(keys_, video_, [](const FrameIndexEntry& e) { return static_cast<int32_t>(e.seconds); });
  const int32_t k = HalvingProbe(0, n, n - 1, seconds, secondsOf, true);
  return keys_[k].videoIndex;
}

int32_t CQmFrameIdx::FindDataByTime(int32_t seconds) {
  std::lock_guard lock(mutex_);
  if (dataSync_.empty() || data_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(dataSync_.size());
  auto secondsOf = [&](int32_t i) { return static_cast<int32_t>(data_[dataSync_[i]].seconds); };
  const int32_t k = HalvingProbe(0, n, n - 1, seconds, secondsOf, true);
  return dataSync_[k];
}

int32_t CQmFrameIdx::FindAudioByTime(int32_t seconds) {
  std::lock_guard lock(mutex_);
  if (audio_.empty()) return kReadNoIndex;
  const auto last = static_cast<int32_t>(audio_.size()) - 1;
  auto secondsOf = [&](int32_t i) { return static_cast<int32_t>(audio_[i].seconds); };
  int32_t newest = audioWrite_ - 1;
  if (newest < 0) newest = 0;
  if (newest > last) newest = last;
  int32_t first = 0;
  int32_t rangeLast = last;
  // Slots with seconds 50, 60, 10, 20, 30, 40 have newest 1 and last 5. Target 55 is above 40, so
  // slots 0 to 1 are probed and 60 is found; target 25 probes slots 2 to 5 and ends on 20. Without
  // the walks, the result can fall on either side of the target.
  if (secondsOf(last) < secondsOf(newest)) {
    // The ring has wrapped: [newest + 1, last] is older than [0, newest].
    if (seconds > secondsOf(last)) {
      rangeLast = newest;
    } else {
      first = newest + 1;
    }
  }
  // The probe may move below the range's first position (it stops only below
  // 0), but never past the list.
  int32_t i = HalvingProbe(first, rangeLast - first + 1, last, seconds, secondsOf, false);
  while (i - 1 > 0 && secondsOf(i - 1) == seconds) --i;
  return i;
}

uint32_t CQmFrameIdx::GetKeyTimeAtUnit(uint32_t unit) {
  std::lock_guard lock(mutex_);
  const int32_t v = FindKeyByUnitLocked(unit);
  // A time of 0 thus also stands for no usable key.
  if (v < 0 || static_cast<size_t>(v) >= video_.size()) return 0;
  return video_[static_cast<size_t>(v)].seconds;
}

int CQmFrameIdx::ClearVideo() {
  std::lock_guard lock(mutex_);
  video_.clear();
  gopCounter_ = 0;
  frameInGopCounter_ = 0;
  return 1;
}

int CQmFrameIdx::ClearAudio() {
  std::lock_guard lock(mutex_);
  audio_.clear();
  return 1;
}

int CQmFrameIdx::ClearData() {
  std::lock_guard lock(mutex_);
  data_.clear();
  return 1;
}

int CQmFrameIdx::ClearKeys() {
  std::lock_guard lock(mutex_);
  keys_.clear();
  newestKeyVideo_ = newestAudio_ = newestData_ = 0;
  return 1;
}

// The stored positions are only valid for the current data_, so clear both before appending new
// data.
int CQmFrameIdx::ClearDataSync() {
  std::lock_guard lock(mutex_);
  dataSync_.clear();
  return 1;
}

}  // namespace media
