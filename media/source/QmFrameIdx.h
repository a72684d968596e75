// CQmFrameIdx: where the frames of one channel lie inside one index block
// (128 units) of a source. The recorded sources' scan threads fill it; the
// readers of the source interface find frames in it by position, key frame,
// unit and time without touching the source's bytes. Holds no frame data.
//
// Every operation takes the object's own lock, so one scan thread may fill it
// while reader threads read it. Callers that hold a source's cursor or map
// lock take this lock inside theirs, never the other way round.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace media {

// Result codes of the source interface's reading operations. -2 to -4 come
// from the frame index; the others from the source.
constexpr int kReadOk = 1;          // a frame was read (or audio/data re-aligned)
constexpr int kReadNothing = 0;     // nothing now; call again later
constexpr int kReadAtListEnd = -2;  // position equals the list length
constexpr int kReadNoIndex = -3;    // no index block, or the list needed is empty
constexpr int kReadOutOfRange = -4;
constexpr int kReadMovedBlock = -5;  // the cursor moved into the neighbouring block
constexpr int kReadNoFurther = -6;   // end or beginning of the data; no key frame for a time
constexpr int kReadNotYet = -7;      // the frame cannot be delivered yet: a network frame, or a block being scanned

// Lists of the network source run as rings of this many slots.
constexpr int kIndexRingSlots = 2048;

struct FrameIndexEntry {
  int32_t gopNumber = 0;   // video: group of pictures; 0 on audio and data
  int32_t frameInGop = 0;  // video: 0 for a key frame, then 1, 2, ...
  uint32_t frameLength = 0;
  uint32_t seconds = 0;
  uint32_t microseconds = 0;  // timestamp % 1,000,000
  uint32_t unit = 0;          // the unit in which the header starts
  uint32_t offset = 0;        // of the header inside that unit (network: inside the ring)
  uint32_t streamByte = 0;
  int32_t readFlag = 0;  // 1 once GetVideo has handed the stored video entry out
};

struct KeyFrameEntry {
  int32_t videoIndex = 0;  // the key frame's position in the video list
  int32_t audioIndex = 0;  // newest audio position when the key frame was indexed
  int32_t dataIndex = 0;   // newest data position at that moment
};

class CQmFrameIdx {
 public:
  CQmFrameIdx() = default;
  virtual ~CQmFrameIdx();
  CQmFrameIdx(const CQmFrameIdx&) = delete;
  CQmFrameIdx& operator=(const CQmFrameIdx&) = delete;

  // ---- filling (recorded sources: Append*; network source: Add*) ----
  // An entry with gopNumber and frameInGop both 0 is numbered from the
  // counters; otherwise it keeps its numbers.
  int AppendVideo(int key, const FrameIndexEntry& entry);
  int AddVideo(int key, const FrameIndexEntry& entry);
  int AppendAudio(const FrameIndexEntry& entry);
  int AddAudio(const FrameIndexEntry& entry);
  // A record whose first payload byte is 1 also enters the data sync list.
  int AppendData(const FrameIndexEntry& entry, uint8_t firstPayloadByte);
  // Records {newest key video, newest audio, newest data position}.
  int AppendKey();
  int AddKey();

  // ---- reading: 1, or kReadNoIndex / kReadAtListEnd / kReadOutOfRange ----
  int GetVideo(int32_t index, FrameIndexEntry* out);  // marks the stored entry read
  int GetAudio(int32_t index, FrameIndexEntry* out);
  int GetData(int32_t index, FrameIndexEntry* out);
  int GetKey(int32_t index, KeyFrameEntry* out);  // a negative index counts as 0

  // Halving probes; a negative result is a code (kReadNoIndex).
  int32_t FindKeyByVideoIndex(int32_t videoIndex);  // key position
  int32_t FindKeyByUnit(uint32_t unit);             // video position of that key
  int32_t FindKeyByTime(int32_t seconds);           // video position of that key
  int32_t FindAudioByTime(int32_t seconds);         // audio position (ring-aware)
  int32_t FindDataByTime(int32_t seconds);          // data position of a sync record
  // Seconds of the key frame FindKeyByUnit finds; 0 when none.
  uint32_t GetKeyTimeAtUnit(uint32_t unit);

  // The write positions survive the clears; a cleared object is not refilled.
  int ClearVideo();  // also resets the GOP and frame-in-GOP counters
  int ClearAudio();
  int ClearData();
  int ClearKeys();  // also resets the newest key video, audio and data positions
  int ClearDataSync();

  // ---- counts and positions (for sources and tests) ----
  int32_t VideoCount() const { return Count(video_); }
  int32_t AudioCount() const { return Count(audio_); }
  int32_t DataCount() const { return Count(data_); }
  int32_t KeyCount() const { return Count(keys_); }
  int32_t DataSyncCount() const { return Count(dataSync_); }
  int32_t NewestKeyVideoPosition() const { return Locked(newestKeyVideo_); }
  int32_t NewestAudioPosition() const { return Locked(newestAudio_); }
  int32_t NewestDataPosition() const { return Locked(newestData_); }
  int32_t NewestKeyPosition() const { return Locked(newestKey_); }
  int32_t VideoWritePosition() const { return Locked(videoWrite_); }
  int32_t AudioWritePosition() const { return Locked(audioWrite_); }
  int32_t KeyWritePosition() const { return Locked(keyWrite_); }

 private:
  // The fillers: appending (ring false) or running the list as a ring.
  int PutVideo(int key, const FrameIndexEntry& entry, bool ring);
  int PutAudio(const FrameIndexEntry& entry, bool ring);
  int PutKey(bool ring);
  void NumberVideo(int key, FrameIndexEntry& entry);  // needs mutex_
  int32_t FindKeyByUnitLocked(uint32_t unit) const;   // needs mutex_
  // A guarded field, and a list's length, read under the lock.
  int32_t Locked(const int32_t& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }
  template <typename T>
  int32_t Count(const std::vector<T>& list) const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(list.size());
  }

  mutable std::mutex mutex_;
  std::vector<FrameIndexEntry> video_;  // guarded by mutex_
  std::vector<FrameIndexEntry> audio_;  // guarded by mutex_
  std::vector<FrameIndexEntry> data_;   // guarded by mutex_
  std::vector<KeyFrameEntry> keys_;     // guarded by mutex_
  std::vector<int32_t> dataSync_;       // guarded by mutex_
  int32_t gopCounter_ = 0;              // guarded by mutex_
  int32_t frameInGopCounter_ = 0;       // guarded by mutex_
  int32_t newestKeyVideo_ = 0;          // guarded by mutex_
  int32_t newestAudio_ = 0;             // guarded by mutex_
  int32_t newestData_ = 0;              // guarded by mutex_
  int32_t newestKey_ = 0;               // guarded by mutex_
  int32_t videoWrite_ = 0;              // guarded by mutex_
  int32_t audioWrite_ = 0;              // guarded by mutex_
  int32_t dataWrite_ = 0;               // guarded by mutex_
  int32_t keyWrite_ = 0;                // guarded by mutex_
};

}  // namespace media
