// CQmFileParser: the one interface through which the engine reads every kind
// of source (recording file, recorder disk, network stream), and the base that
// the recorded sources share: the source state the engine reads, one read
// cursor per channel, and the index map of index blocks (128 units each) with
// the threads that fill it in the background (an index builder and three scan
// workers) or on demand (the one-block builder of SetPosition).
//
// Who calls what:
// - The engine's controlling thread opens and closes a source (Open, Close),
//   sets syncChannel, waitForKeyFrame, frameLogEnabled and the owner callback.
// - Reading operations (ReadNext, the key-frame steps, the seeks, ReadEntry,
//   GetEntry, ReleaseData) run under the engine's frame-fetch lock, so only one
//   reader at a time; they take the cursor lock inside it.
// - SetPosition may be called from any engine thread; calls are serialised.
// - The state getters may be called from any thread without a lock.
//
// Lock order: the engine's frame-fetch lock, then the cursor lock, then the
// map lock, then a CQmFrameIdx's own lock. No code takes the cursor lock while
// it holds the map lock.
//
// A read that returns kReadOk hands out a pointer to the frame's FrameHeader
// with its payload behind it; the bytes are owned by the source and stay valid
// until the pointer is passed to ReleaseData (or the source is closed).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/FrameHeader.h"
#include "media/source/QmFrameIdx.h"

namespace media {

class CQmExportFrameLogInfo;

// The engine's message for a vanished file or drive.
constexpr int kSourceMessageReadError = 1100;
// Paths count at most this many UTF-16 units.
constexpr size_t kMaxSourcePathUnits = 511;

// The owner's event callback: (owner, code, payload).
using SourceCallbackFn = int32_t (*)(void* user, int code, const void* payload);

struct ChannelCursor {
  int32_t audioIndex = 0;
  uint32_t audioUnit = 0;  // the audio position is in the block of this unit
  int32_t videoIndex = 0;
  uint32_t videoUnit = 0;
  int32_t dataIndex = 0;
  uint32_t dataUnit = 0;
  int32_t keyIndex = 0;  // position in the key list of the video block
  int32_t keyStale = 1;  // keyIndex must be derived again from videoIndex
};

struct ChannelStart {
  int32_t gopNumber = -1;
  int32_t frameInGop = -1;
  int32_t started = 0;  // the channel's first key frame has been delivered
};

struct IndexBlock {
  uint32_t firstUnit = 0;
  uint32_t lastUnit = 0;
  std::array<CQmFrameIdx, kMaxChannels> indexes;  // one per channel number
  // Set once the block's scan has ended. Until then its indexes are still
  // being filled, so the block counts as not indexed: reads pass it by as if
  // it were not in the map, and it does not count towards ready or complete.
  std::atomic<bool> scanned{false};
};

class CQmFileParser {
 public:
  CQmFileParser();
  // ---- virtual operations, in slot order ----
  virtual ~CQmFileParser();
  // path: UTF-8. With startIndexing 1 the index builder and workers start.
  virtual int Open(const std::string& path, int startIndexing);
  virtual int Close();
  virtual int IsOpen();
  virtual uint64_t GetSourceSize();
  virtual int64_t GetRemoteTime();
  virtual int Probe(const std::string& path);
  virtual int ReadHourTable(const std::string& path, uint8_t* table, int month, int year);
  virtual uint64_t GetHourUnit(int day, int hour);
  virtual int IsIndexReady();
  virtual int ReleaseData(const uint8_t* frame);
  // kind: kKindVideo, kKindAudio or kKindData. Result: kReadOk .. kReadNotYet.
  virtual int ReadNext(int channel, int kind, const uint8_t** out);
  virtual int ReadNextKeyFrame(int channel, int count, const uint8_t** out);
  virtual int ReadPrevKeyFrame(int channel, int count, const uint8_t** out);
  virtual int SeekVideoByTime(int channel, uint32_t seconds, const uint8_t** out);
  virtual int SeekVideoByPosition(int channel, uint32_t unit, int ignored, const uint8_t** out);
  // 1 when currentUnit moved; 0 while the unit's block is being built (call again).
  virtual int SetPosition(uint32_t unit);
  // Whole units [first, last) in one buffer (last == first: to the end of the
  // source); release with ReleaseData.
  virtual int ReadUnits(uint64_t firstUnit, uint64_t lastUnit, const uint8_t** out);
  virtual int SeekAudio(int channel);
  virtual int GetChannelMasks(const std::string& path, uint32_t* videoMask, uint32_t* audioMask);
  virtual int GetTimeRange(const std::string& path, uint32_t* start, uint32_t* end, int32_t* zoneOffset);
  virtual double FindUnitByTime(const std::string& path, uint32_t seconds, uint64_t* unit, uint32_t* secondValue,
                                int ignored);
  virtual int SeekNewestKeyFrame(int channel);
  virtual int OpenSource(const std::string& path);
  virtual int32_t UnitToBlock(int64_t unit);
  virtual int BlockRange(uint32_t* firstUnit, uint32_t* lastUnit, int32_t block);
  virtual int ReadHeader();
  // Scans the units into the block's 16 indexes (one per channel number).
  virtual int ScanUnits(uint32_t firstUnit, uint32_t lastUnit, std::array<CQmFrameIdx, kMaxChannels>& indexes);
  virtual int SetHeader(const SourceHeader& header);
  virtual int ReleaseAll();
  virtual int ReadEntry(int channel, int kind, int32_t index, const uint8_t** out);
  virtual int GetEntry(int channel, int kind, int32_t index, FrameIndexEntry* out);

  CQmFileParser(const CQmFileParser&) = delete;
  CQmFileParser& operator=(const CQmFileParser&) = delete;

  // The units an export's ranges run over: the source's size in units; a
  // disk's whole ring, unit 0 to its last unit inclusive.
  virtual uint64_t RingUnits();

  // ---- non-virtual operations ----
  int SeekData(int channel);
  int MarkChannelStarted(int channel, int32_t frameInGop);
  void ClearChannelStarts();
  // The unit lies in the newest part of a split block (see HasSplitBlock).
  int IsInWrappedTail(uint32_t unit) const;
  // The ring has wrapped and its oldest and newest units share a block: the
  // block's oldest part (from startUnit up) is entered under its own key and
  // its newest part (up to endUnit) under the tail key.
  bool HasSplitBlock() const;
  // The number of map entries that hold the source's data: the blocks from
  // startUnit's to endUnit's, in ring order, and the tail of a split block.
  size_t DataBlockCount();
  // The first unit of a block: 0 for block 0 (unit 0 counts to it).
  static uint32_t BlockFirstUnit(int32_t block) {
    return block <= 0 ? 0 : static_cast<uint32_t>(block) * kUnitsPerBlock + 1;
  }
  // The channel's index in the block of `unit`, or null. The pointer stays
  // valid while the source is open.
  CQmFrameIdx* FindChannelIndex(int channel, uint32_t unit);
  CQmFrameIdx* FindCursorIndex(int channel, int kind);
  // 0 without an owner callback; reports errors 2 and 55 once per opened source.
  int NotifyReadError(uint32_t errorCode);
  // Writes the calling thread's last system error to the debugger output.
  static uint32_t LogLastError();
  void StartExportLog();
  int StopExportLog();

  // ---- source state: any thread, no lock ----
  int32_t VideoChannels() const { return videoChannels_.load(); }
  int32_t AudioChannels() const { return audioChannels_.load(); }
  int32_t RecorderType() const { return recorderType_.load(); }
  int32_t AudioCodec() const { return audioCodec_.load(); }
  int32_t VideoMask() const { return videoMask_.load(); }
  int32_t AudioMask() const { return audioMask_.load(); }
  uint64_t SourceSize() const { return sourceSize_.load(); }
  int32_t ActiveVideoChannels() const { return activeVideoChannels_.load(); }
  uint32_t StartTime() const { return startTime_.load(); }
  uint32_t EndTime() const { return endTime_.load(); }
  uint32_t StartUnit() const { return startUnit_.load(); }
  uint32_t EndUnit() const { return endUnit_.load(); }
  uint32_t UnitCount() const { return unitCount_.load(); }
  int32_t TimeZoneIndex() const { return timeZoneIndex_.load(); }
  uint32_t VideoPresentMask() const { return videoPresentMask_.load(); }
  uint32_t AudioPresentMask() const { return audioPresentMask_.load(); }
  // The unit where playback stands.
  int32_t CurrentUnit() const { return currentUnit_.load(); }
  int32_t SyncChannel() const { return syncChannel_.load(); }
  uint32_t SyncUnit() const { return syncUnit_.load(); }
  uint32_t SyncSeconds() const { return syncSeconds_.load(); }
  int64_t NewestKeyMs() const { return newestKeyMs_.load(); }
  int32_t WaitForKeyFrame() const { return waitForKeyFrame_.load(); }
  int32_t FrameLogEnabled() const { return frameLogEnabled_.load(); }
  int32_t StopRequested() const { return stopRequested_.load(); }
  std::string GetPath() const;
  std::string GetOemName() const;

  // ---- set by the engine ----
  void SetSyncChannel(int32_t channel) { syncChannel_.store(channel); }
  void SetWaitForKeyFrame(int32_t on) { waitForKeyFrame_.store(on); }
  // Before Open.
  void SetFrameLogEnabled(int32_t on) { frameLogEnabled_.store(on); }
  void SetNewestKeyMs(int64_t ms) { newestKeyMs_.store(ms); }
  void SetOwner(void* owner, SourceCallbackFn callback);

  // ---- index progress (tests, benchmarks) ----
  // Blocks entered into the map, scanned or not.
  size_t IndexedBlockCount();
  // Blocks whose scan has ended.
  size_t ScannedBlockCount() const { return scannedBlocks_.load(); }
  // Every block of the source is scanned and no scan is running or pending.
  bool IsIndexComplete();

 protected:
  // Stops the index builder, the workers and a one-block builder, then clears
  // the index. Called by Close before ReleaseSource.
  void StopThreads();
  void ReleaseSource();
  void ResetState();
  void ClearIndex();

  // The key under which a split block's newest part is indexed.
  int32_t TailKey();
  // For subclasses that read frames under the cursor lock.
  std::recursive_mutex& CursorMutex() { return cursorMutex_; }
  // Needs the cursor lock; null for a bad channel or without cursors.
  ChannelCursor* CursorAt(int channel);
  // Enters a new block under the map lock and returns it for its scan; null
  // when the key is in the map already (that block is scanned by whoever
  // entered it, never twice).
  IndexBlock* EnterBlock(int32_t key, uint32_t firstUnit, uint32_t lastUnit);
  // The block's indexes are complete from now on: it counts as indexed. A
  // scan worker marks its block when the scan ends; a source that fills its
  // indexes as frames arrive marks its blocks when it enters them.
  void MarkScanned(IndexBlock* block);
  // What a read answers when the cursor's block has no index: kReadNotYet
  // while that block is entered and still being scanned, else kReadNoIndex.
  int MissingIndexResult(int channel, int kind);

  // Sets or clears the channel's bit in the present mask of the kind (video
  // or audio; data has none).
  void MarkPresent(int kind, int channel, bool present);
  void SetVideoPresent(int channel);
  void ClearVideoPresent(int channel);
  void SetAudioPresent(int channel);
  void ClearAudioPresent(int channel);
  void SetSyncSeconds(uint32_t seconds) { syncSeconds_.store(seconds); }
  void SetUnitRange(uint32_t startUnit, uint32_t endUnit);
  void SetOemName(const std::string& name);
  // The base path of the frame logs of the open source in the log folder.
  virtual std::string LogBasePath(const std::string& folder);
  // Adds a video frame to the channel's frame log while logging is on.
  void LogVideoFrame(int channel, const FrameHeader& header);

  // Steps 1 to 3 of every ReadEntry: the entry, the key-frame wait and the
  // present bits. 1 when the frame's bytes are to be read next; else the result.
  int PrepareEntryRead(int channel, int kind, int32_t index, FrameIndexEntry* entry);
  // Sets the channel's cursor unit for the kind (takes the cursor lock).
  void SetCursorUnit(int channel, int kind, uint32_t unit);

  // The shared unit walk of the recorded sources' scans. ReadSourceBytes reads
  // source bytes at a byte offset (bytes read, or -1 with errno); RecordRoom
  // tells how many bytes from an offset a record starting there may use.
  virtual int64_t ReadSourceBytes(uint64_t offset, void* buffer, size_t len);
  virtual uint64_t RecordRoom(uint64_t offset);
  // Walks the records of one unit from offset d, indexing them when
  // `indexes` is given. False when a stop was requested. On return d is where
  // the walk ended and runPast tells that the last record ran past the unit.
  bool WalkUnit(const uint8_t* bytes, uint32_t unit, uint64_t& d, bool& runPast,
                std::array<CQmFrameIdx, kMaxChannels>* indexes);
  // The offset at which a single pass over the units would start the scan of
  // `unit`: past a record that began in an earlier unit (not below floorUnit,
  // at most a block back) and runs into it.
  uint64_t CarriedOffset(uint32_t unit, uint32_t floorUnit);

 private:
  struct ScanWorker;

  // The data ring has wrapped: endUnit lies below startUnit. An area whose
  // ends are equal is a plain range.
  bool IsWrapped() const { return endUnit_.load() < startUnit_.load(); }
  // A unit whose block is the tail key.
  uint32_t TailUnit();
  // The map entry of `key`, or null. Takes the map lock.
  IndexBlock* EntryAt(int32_t key);
  // The map entry after (forwards) or before `key` in key order, with its key;
  // null past either end. Takes the map lock.
  IndexBlock* NeighbourEntry(int32_t* key, bool forwards);
  // The same in time order, which for a wrapped ring runs on from the last
  // block to block 0 and ends at the tail.
  IndexBlock* NeighbourInTime(int32_t* key, bool forwards);
  int ReadKeyStep(int channel, int count, const uint8_t** out);
  int MoveToNeighbourBlock(int r, int kind, int channel, int step);
  void RememberSyncPosition(int channel, int kind, int32_t index);
  // The shared walk of SeekVideoByTime, SeekAudio and SeekData.
  bool TimeWalk(int channel, int kind, uint32_t startUnit, int64_t target, int32_t* bestIndex,
                uint32_t* bestUnit);
  // SeekAudio and SeekData: the kind's cursor of the channel to the sync time.
  int SeekToSyncTime(int channel, int kind);

  void StartThreads();
  void IndexBuilderLoop();
  // One cursor of a builder tick: true when its block is done.
  bool BuilderTryBlock(int32_t block);
  void WakeBuilder();
  void WorkerLoop(ScanWorker& worker);
  bool WorkerIdle(ScanWorker& worker);
  bool HandToWorker(ScanWorker& worker, IndexBlock* block);
  void OneBlockBuilderRun(int32_t key);
  void JoinOneBlockBuilder();
  void PostLogDoneMessage();
  std::vector<std::unique_ptr<CQmExportFrameLogInfo>> TakeLogs();

  // ---- source state ----
  std::atomic<int32_t> videoChannels_{0};
  std::atomic<int32_t> audioChannels_{0};
  std::atomic<int32_t> recorderType_{0};
  std::atomic<int32_t> audioCodec_{kAudioCodecVoice};
  std::atomic<int32_t> videoMask_{0};
  std::atomic<int32_t> audioMask_{0};
  std::atomic<uint64_t> sourceSize_{0};
  std::atomic<int32_t> activeVideoChannels_{0};
  std::atomic<uint32_t> startTime_{0};
  std::atomic<uint32_t> endTime_{0};
  std::atomic<uint32_t> startUnit_{0};
  std::atomic<uint32_t> endUnit_{0};
  std::atomic<uint32_t> unitCount_{0};
  std::atomic<int32_t> timeZoneIndex_{0};
  std::atomic<uint32_t> videoPresentMask_{0};
  std::atomic<uint32_t> audioPresentMask_{0};
  std::atomic<int32_t> currentUnit_{0};
  std::atomic<int32_t> syncChannel_{-1};
  std::atomic<uint32_t> syncUnit_{0};
  std::atomic<uint32_t> syncSeconds_{0};
  std::atomic<int64_t> newestKeyMs_{0};
  std::atomic<int32_t> waitForKeyFrame_{0};
  std::atomic<int32_t> frameLogEnabled_{0};
  std::atomic<int32_t> stopRequested_{0};
  std::atomic<int32_t> readErrorReported_{0};

  mutable std::mutex nameMutex_;
  std::string path_;     // guarded by nameMutex_
  std::string oemName_;  // guarded by nameMutex_

  std::mutex ownerMutex_;
  void* owner_ = nullptr;                  // guarded by ownerMutex_
  SourceCallbackFn callback_ = nullptr;    // guarded by ownerMutex_

  // Re-entered: GetEntry runs under it and calls FindCursorIndex, which takes it too.
  std::recursive_mutex cursorMutex_;
  std::vector<ChannelCursor> cursors_;  // guarded by cursorMutex_
  std::vector<ChannelStart> starts_;    // guarded by cursorMutex_

  std::mutex mapMutex_;
  std::map<int32_t, std::unique_ptr<IndexBlock>> map_;  // guarded by mapMutex_

  // Frame logs: LogFrame and StopExportLog both take logMutex_, so a log is
  // never written by two scans at once nor after it is closed.
  std::mutex logMutex_;
  std::vector<std::unique_ptr<CQmExportFrameLogInfo>> logs_;  // guarded by logMutex_
  // Held by a scan for a whole block while logs are open.
  std::mutex logScanMutex_;

  // Index builder. It is woken by a worker that finished, by SetPosition and by
  // stop; otherwise it ticks every 10 ms.
  std::thread builderThread_;  // started and joined by the controlling thread
  std::mutex builderMutex_;
  std::condition_variable builderCv_;
  bool builderStop_ = false;   // guarded by builderMutex_
  bool builderWake_ = false;   // guarded by builderMutex_
  // Builder-thread state.
  int32_t forwardBlock_ = 0;
  int32_t backwardBlock_ = 0;
  int32_t lastSeenBlock_ = -1;

  std::unique_ptr<ScanWorker> workers_[3];

  // SetPosition and the one-block builder's thread slot.
  std::mutex setPositionMutex_;
  std::thread oneBlockThread_;          // guarded by setPositionMutex_
  std::atomic<int32_t> requestedBlock_{0};
  std::atomic<bool> oneBlockActive_{false};
  // Blocks of the map whose scan has ended; cleared with the map.
  std::atomic<size_t> scannedBlocks_{0};
  // The workers run: SetPosition may hand a block to worker 3.
  std::atomic<bool> indexing_{false};
};

}  // namespace media
