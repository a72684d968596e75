/*
 * Keeps one in-memory index of video, audio and data entries, plus a key list that ties together
 * positions in those three. Append calls grow a list without limit, while Add calls fill it to
 * kIndexRingSlots and then overwrite it as a ring. Adding a stream entry notes its position as the
 * newest, and a later AppendKey or AddKey copies those noted positions into one key entry. The
 * Find calls search by halving and then correct the result by walking or by handling a wrapped
 * ring. The public methods take mutex_, and helpers ending in Locked expect it to be held already.
 */
#include "media/QmFrameIdx.h"

namespace media {
namespace {

// The halving probe shared by the searches: v(i) is compared with the target
// over the candidate positions [first, first + n). Returns the final i, or -1
// for an empty range. `walks` adds the walk back and forward over larger and
// smaller neighbours.
template <typename Value, typename T>
int32_t HalvingProbe(int32_t first, int32_t n, int32_t last, T target, Value v, bool walks) {
  // With walks on and ascending values, the result is the first position found at or above the
  // target, or the last position if none is. For values 10, 20, 30, 40, 50 and target 35, i goes
  // 0, 2, 3; the walk steps back to 30 and forward again to 40, returning 3.
  if (n <= 0) return -1;
  int32_t i = first;
  int32_t step = n;
  do {
    step /= 2;
    const T value = v(i);
    if (value == target) break;
    if (value < target) {
      i += step;
    } else {
      // Ends the halving instead of stepping below position 0; the walks, if asked for, finish the
      // approach.
      if (i - step < 0) break;
      i -= step;
    }
  } while (step > 0);
  if (i > last) i = last;
  if (i < 0) i = 0;
  // Steps round down, so halving alone can fall short: with five values 10 to 50 and target 50 the
  // steps are 2, 1 and 0, which reach only position 3. The forward walk covers the rest.
  if (walks) {
    while (v(i) > target && i != 0) --i;
    while (v(i) < target && i != last) ++i;
  }
  return i;
}

}  // namespace

CQmFrameIdx::~CQmFrameIdx() {
  std::lock_guard lock(mutex_);
  ClearAllLocked();
}

// The caller holds mutex_, so this must not lock it again.
void CQmFrameIdx::ClearAllLocked() {
  video_.clear();
  gopCounter_ = 0;
  frameInGopCounter_ = 0;
  audio_.clear();
  data_.clear();
  keys_.clear();
  newestKeyVideo_ = newestAudio_ = newestData_ = 0;
  dataSync_.clear();
}

void CQmFrameIdx::NumberVideo(int key, FrameIndexEntry& entry) {
  // 0 and 0 together mean not yet numbered. An entry that brings either number keeps both, and the
  // counters do not move for it.
  if (entry.gopNumber != 0 || entry.frameInGop != 0) return;
  // The order key, other, other, key yields 1/0, 1/1, 1/2, 2/0. A frame before the first key gets
  // 0/1, so a number given here is 0 within its group only for a key frame.
  if (key) {
    ++gopCounter_;
    frameInGopCounter_ = 0;
  } else {
    ++frameInGopCounter_;
  }
  entry.gopNumber = gopCounter_;
  entry.frameInGop = frameInGopCounter_;
}

int CQmFrameIdx::AppendVideo(int key, const FrameIndexEntry& entry) {
  std::lock_guard lock(mutex_);
  FrameIndexEntry e = entry;
  NumberVideo(key, e);
  video_.push_back(e);
  // Tests the number rather than the key argument, so an entry that arrives numbered 0 within its
  // group counts as a key frame too. This must run before videoWrite_ advances, to note the slot
  // just filled.
  if (e.frameInGop == 0) newestKeyVideo_ = videoWrite_;
  ++videoWrite_;
  return 1;
}

int CQmFrameIdx::AddVideo(int key, const FrameIndexEntry& entry) {
  std::lock_guard lock(mutex_);
  FrameIndexEntry e = entry;
  NumberVideo(key, e);
  if (video_.size() < static_cast<size_t>(kIndexRingSlots)) {
    video_.push_back(e);
  } else {
    // The wrap waits until the next write, so between calls the write position may equal
    // kIndexRingSlots, one past the last slot.
    if (videoWrite_ >= kIndexRingSlots) videoWrite_ = 0;
    video_[videoWrite_] = e;
  }
  if (e.frameInGop == 0) newestKeyVideo_ = videoWrite_;
  ++videoWrite_;
  return 1;
}

int CQmFrameIdx::AppendAudio(const FrameIndexEntry& entry) {
  std::lock_guard lock(mutex_);
  audio_.push_back(entry);
  // The old write position is where the entry went; the increment then moves on to the next.
  newestAudio_ = audioWrite_++;
  return 1;
}

int CQmFrameIdx::AddAudio(const FrameIndexEntry& entry) {
  std::lock_guard lock(mutex_);
  if (audio_.size() < static_cast<size_t>(kIndexRingSlots)) {
    audio_.push_back(entry);
  } else {
    if (audioWrite_ >= kIndexRingSlots) audioWrite_ = 0;
    audio_[audioWrite_] = entry;
  }
  newestAudio_ = audioWrite_++;
  return 1;
}

int CQmFrameIdx::AppendData(const FrameIndexEntry& entry, uint8_t firstPayloadByte) {
  std::lock_guard lock(mutex_);
  data_.push_back(entry);
  newestData_ = dataWrite_++;
  // A first payload byte of 1 marks an entry that FindDataByTime may return. The size is read
  // after the push, so size minus 1 is this entry.
  if (firstPayloadByte == 1) dataSync_.push_back(static_cast<int32_t>(data_.size()) - 1);
  return 1;
}

// Takes no arguments because it copies the positions noted last. Add the key frame's video entry
// first, or the key will name the previous key frame. With the newest key video at 3, audio at 5
// and data at 2, it stores 3, 5, 2.
int CQmFrameIdx::AppendKey() {
  std::lock_guard lock(mutex_);
  keys_.push_back(KeyFrameEntry{newestKeyVideo_, newestAudio_, newestData_});
  newestKey_ = keyWrite_++;
  return 1;
}

int CQmFrameIdx::AddKey() {
  std::lock_guard lock(mutex_);
  const KeyFrameEntry k{newestKeyVideo_, newestAudio_, newestData_};
  if (keys_.size() < static_cast<size_t>(kIndexRingSlots)) {
    keys_.push_back(k);
  } else {
    if (keyWrite_ >= kIndexRingSlots) keyWrite_ = 0;
    keys_[keyWrite_] = k;
  }
  newestKey_ = keyWrite_++;
  return 1;
}

namespace {
int GetFrom(std::vector<FrameIndexEntry>& list, int32_t index, FrameIndexEntry* out) {
  if (list.empty()) return kReadNoIndex;
  const auto n = static_cast<int64_t>(list.size());
  // With three entries, 0 to 2 can be read, 3 reports the list end, and -1 or 4 is out of range.
  if (index < 0 || index >= n) return index == n ? kReadAtListEnd : kReadOutOfRange;
  if (out) *out = list[static_cast<size_t>(index)];
  return 1;
}
}  // namespace

int CQmFrameIdx::GetVideo(int32_t index, FrameIndexEntry* out) {
  std::lock_guard lock(mutex_);
  const int r = GetFrom(video_, index, out);
  // Set after the copy, so the caller's entry shows the flag as it stood before this read.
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
  // Unlike the stream getters, a negative index reads the first key, and an index beyond the end
  // by however much reports the list end.
  if (index < 0) index = 0;
  if (static_cast<size_t>(index) >= keys_.size()) return kReadAtListEnd;
  if (out) *out = keys_[static_cast<size_t>(index)];
  return 1;
}

int32_t CQmFrameIdx::FindKeyByVideoIndex(int32_t videoIndex) {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(keys_.size());
  // Returns a position in keys_, whereas the searches by unit and time return the video position
  // stored in the key. Keys at video 0, 25 and 50 with videoIndex 30 give 2.
  return HalvingProbe(0, n, n - 1, videoIndex, [&](int32_t i) { return keys_[i].videoIndex; }, true);
}

// Requires mutex_ to be held; FindKeyByUnit and GetKeyTimeAtUnit share it under their own lock.
int32_t CQmFrameIdx::FindKeyByUnitLocked(uint32_t unit) const {
  if (keys_.empty() || video_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(keys_.size());
  const auto videoN = static_cast<int32_t>(video_.size());
  // A key names a video position that a ring may since have dropped; such
  // a key compares as unit 0 rather than reading outside the list.
  auto unitOf = [&](int32_t i) -> uint32_t {
    const int32_t v = keys_[i].videoIndex;
    return v >= 0 && v < videoN ? video_[v].unit : 0u;
  };
  const int32_t k = HalvingProbe(0, n, n - 1, unit, unitOf, true);
  return keys_[k].videoIndex;
}

int32_t CQmFrameIdx::FindKeyByUnit(uint32_t unit) {
  std::lock_guard lock(mutex_);
  return FindKeyByUnitLocked(unit);
}

int32_t CQmFrameIdx::FindKeyByTime(int32_t seconds) {
  std::lock_guard lock(mutex_);
  if (keys_.empty() || video_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(keys_.size());
  const auto videoN = static_cast<int32_t>(video_.size());
  auto secondsOf = [&](int32_t i) -> int32_t {
    const int32_t v = keys_[i].videoIndex;
    return v >= 0 && v < videoN ? static_cast<int32_t>(video_[v].seconds) : 0;
  };
  // For keys at 10, 12 and 14 seconds, asking for 13 picks the key at 14; a time past 14 also
  // gives that last key.
  const int32_t k = HalvingProbe(0, n, n - 1, seconds, secondsOf, true);
  return keys_[k].videoIndex;
}

int32_t CQmFrameIdx::FindDataByTime(int32_t seconds) {
  std::lock_guard lock(mutex_);
  if (dataSync_.empty() || data_.empty()) return kReadNoIndex;
  const auto n = static_cast<int32_t>(dataSync_.size());
  // Searches the marked entries only, then maps the hit back to its position in data_.
  auto secondsOf = [&](int32_t i) { return static_cast<int32_t>(data_[dataSync_[i]].seconds); };
  const int32_t k = HalvingProbe(0, n, n - 1, seconds, secondsOf, true);
  return dataSync_[k];
}

int32_t CQmFrameIdx::FindAudioByTime(int32_t seconds) {
  std::lock_guard lock(mutex_);
  if (audio_.empty()) return kReadNoIndex;
  const auto last = static_cast<int32_t>(audio_.size()) - 1;
  auto secondsOf = [&](int32_t i) { return static_cast<int32_t>(audio_[i].seconds); };
  // ClearAudio empties the list without moving audioWrite_, so the position derived from it is
  // clamped to the list before it is read.
  int32_t newest = audioWrite_ - 1;
  if (newest < 0) newest = 0;
  if (newest > last) newest = last;
  int32_t first = 0;
  int32_t rangeLast = last;
  // Take seconds 50, 60, 30, 40 with the newest at 1: since 40 is below 60 the ring has wrapped.
  // Asking for 55 searches positions 0 to 1 and finds 60; asking for 35 searches 2 to 3 and finds
  // 40.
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
  // The lookup returns the key's stored video position unchecked, and a shrunken list may no
  // longer contain it; 0 then stands for no time.
  if (v < 0 || static_cast<size_t>(v) >= video_.size()) return 0;
  return video_[static_cast<size_t>(v)].seconds;
}

// Also restarts group numbering, so the next key frame added without numbers begins group 1.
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

// Also zeroes the noted positions, so a key added before any new stream entry holds 0, 0, 0.
int CQmFrameIdx::ClearKeys() {
  std::lock_guard lock(mutex_);
  keys_.clear();
  newestKeyVideo_ = newestAudio_ = newestData_ = 0;
  return 1;
}

int CQmFrameIdx::ClearDataSync() {
  std::lock_guard lock(mutex_);
  dataSync_.clear();
  return 1;
}

// Once a ring is full its count stays constant while the write position keeps cycling.
int32_t CQmFrameIdx::VideoCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(video_.size());
}
int32_t CQmFrameIdx::AudioCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(audio_.size());
}
int32_t CQmFrameIdx::DataCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(data_.size());
}
int32_t CQmFrameIdx::KeyCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(keys_.size());
}
int32_t CQmFrameIdx::DataSyncCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(dataSync_.size());
}
int32_t CQmFrameIdx::NewestKeyVideoPosition() const {
  std::lock_guard lock(mutex_);
  return newestKeyVideo_;
}
int32_t CQmFrameIdx::NewestAudioPosition() const {
  std::lock_guard lock(mutex_);
  return newestAudio_;
}
int32_t CQmFrameIdx::NewestDataPosition() const {
  std::lock_guard lock(mutex_);
  return newestData_;
}
// A position in keys_, for GetKey, not a video position.
int32_t CQmFrameIdx::NewestKeyPosition() const {
  std::lock_guard lock(mutex_);
  return newestKey_;
}
int32_t CQmFrameIdx::VideoWritePosition() const {
  std::lock_guard lock(mutex_);
  return videoWrite_;
}
int32_t CQmFrameIdx::AudioWritePosition() const {
  std::lock_guard lock(mutex_);
  return audioWrite_;
}
int32_t CQmFrameIdx::KeyWritePosition() const {
  std::lock_guard lock(mutex_);
  return keyWrite_;
}

}  // namespace media
