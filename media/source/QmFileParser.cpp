#include "media/source/QmFileParser.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "media/source/FrameLog.h"
#include "platform/DebugOutput.h"
#include "platform/File.h"
#include "platform/SysError.h"
#include "platform/Thread.h"
#include "platform/Utf16.h"
#include "platform/WorkerMessageBox.h"

namespace media {

using namespace std::chrono_literals;

// A scan worker: one request slot, served as soon as it is set.
struct CQmFileParser::ScanWorker {
  std::thread thread;  // started and joined by the controlling thread
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;             // guarded by mutex
  IndexBlock* target = nullptr;  // guarded by mutex; set = request pending
  uint32_t first = 0;            // guarded by mutex
  uint32_t last = 0;             // guarded by mutex
};

namespace {
constexpr int kBuilderTickMs = 10;
}  // namespace

CQmFileParser::CQmFileParser() {
  for (auto& w : workers_) w = std::make_unique<ScanWorker>();
  ResetState();
}

CQmFileParser::~CQmFileParser() {
  StopThreads();
  ReleaseSource();
  std::lock_guard lock(ownerMutex_);
  owner_ = nullptr;
  callback_ = nullptr;
}

// ---------------------------------------------------------------------------
// Lifecycle

int CQmFileParser::Open(const std::string& path, int startIndexing) {
  if (IsOpen() || builderThread_.joinable()) {
    // Opened again without a Close: close first, keeping what the engine set
    // for this open, so no thread or buffer of the old source is left behind.
    const int32_t wait = waitForKeyFrame_.load();
    const int32_t log = frameLogEnabled_.load();
    Close();
    waitForKeyFrame_.store(wait);
    frameLogEnabled_.store(log);
  }
  if (platform::Utf16Length(path) > kMaxSourcePathUnits) {
    Close();
    return 0;
  }
  {
    std::lock_guard lock(nameMutex_);
    path_ = path;
  }
  if (!OpenSource(path)) {
    Close();
    return 0;
  }
  if (!ReadHeader()) {
    Close();
    return 0;
  }
  if (frameLogEnabled_.load()) StartExportLog();
  currentUnit_.store(static_cast<int32_t>(startUnit_.load()));
  if (startIndexing == 1) StartThreads();
  return 1;
}

int CQmFileParser::Close() {
  StopThreads();
  ReleaseSource();
  return 1;
}

void CQmFileParser::StartThreads() {
  {
    std::lock_guard lock(builderMutex_);
    builderStop_ = false;
    builderWake_ = false;
  }
  for (auto& w : workers_) {
    std::lock_guard lock(w->mutex);
    w->stop = false;
    w->target = nullptr;
  }
  builderThread_ = std::thread([this] {
    platform::SetCurrentThreadPriority(platform::kThreadPriorityHighest);
    IndexBuilderLoop();
  });
  for (auto& w : workers_) {
    ScanWorker* worker = w.get();
    worker->thread = std::thread([this, worker] {
      platform::SetCurrentThreadPriority(platform::kThreadPriorityHighest);
      WorkerLoop(*worker);
    });
  }
  indexing_.store(true);
}

void CQmFileParser::StopThreads() {
  indexing_.store(false);
  stopRequested_.store(1);
  {
    std::lock_guard lock(builderMutex_);
    builderStop_ = true;
  }
  builderCv_.notify_all();
  if (builderThread_.joinable()) builderThread_.join();
  for (auto& w : workers_) {
    {
      std::lock_guard lock(w->mutex);
      w->stop = true;
    }
    w->cv.notify_all();
    if (w->thread.joinable()) w->thread.join();
  }
  // A one-block builder still waiting for worker 3 sees its stop and ends; it
  // is joined before the index is cleared so that no block of this source
  // can be entered into the next one's map.
  JoinOneBlockBuilder();
  std::lock_guard lock(cursorMutex_);
  ClearIndex();
}

void CQmFileParser::JoinOneBlockBuilder() {
  std::lock_guard lock(setPositionMutex_);
  if (oneBlockThread_.joinable()) {
    workers_[2]->cv.notify_all();
    oneBlockThread_.join();
  }
}

void CQmFileParser::ReleaseSource() {
  {
    std::lock_guard lock(cursorMutex_);
    cursors_.clear();
    starts_.clear();
  }
  // Closed outside the cursor lock: the "done" box must never be raised under it.
  StopExportLog();
  ResetState();
  ReleaseAll();
}

void CQmFileParser::ResetState() {
  {
    std::lock_guard lock(nameMutex_);
    path_.clear();
  }
  videoChannels_.store(0);
  audioChannels_.store(0);
  recorderType_.store(0);
  videoMask_.store(0);
  audioMask_.store(0);
  audioCodec_.store(kAudioCodecVoice);
  sourceSize_.store(0);
  unitCount_.store(0);
  activeVideoChannels_.store(0);
  startTime_.store(0);
  endTime_.store(0);
  startUnit_.store(0);
  endUnit_.store(0);
  timeZoneIndex_.store(0);
  videoPresentMask_.store(0);
  audioPresentMask_.store(0);
  currentUnit_.store(0);
  syncUnit_.store(0);
  syncSeconds_.store(0);
  newestKeyMs_.store(0);
  for (auto& w : workers_) {
    std::lock_guard lock(w->mutex);
    w->target = nullptr;
    w->first = w->last = 0;
  }
  workers_[2]->cv.notify_all();
  requestedBlock_.store(0);
  readErrorReported_.store(0);
  stopRequested_.store(0);
  waitForKeyFrame_.store(0);
  frameLogEnabled_.store(0);
  syncChannel_.store(-1);
}

void CQmFileParser::ClearIndex() {
  std::lock_guard lock(mapMutex_);
  for (auto& [key, block] : map_) {
    for (auto& idx : block->indexes) {
      idx.ClearVideo();
      idx.ClearAudio();
      idx.ClearData();
      idx.ClearKeys();
      idx.ClearDataSync();
    }
  }
  map_.clear();
  scannedBlocks_.store(0);
}

// ---------------------------------------------------------------------------
// Base results of the operations that subclasses replace

int CQmFileParser::IsOpen() { return 0; }
uint64_t CQmFileParser::GetSourceSize() { return 0; }
uint64_t CQmFileParser::RingUnits() { return GetSourceSize() >> 16; }
int64_t CQmFileParser::GetRemoteTime() { return 0; }
int CQmFileParser::Probe(const std::string&) { return 0; }
int CQmFileParser::ReadHourTable(const std::string&, uint8_t*, int, int) { return 1; }
uint64_t CQmFileParser::GetHourUnit(int, int) { return 0; }
int CQmFileParser::ReleaseData(const uint8_t*) { return 1; }
int CQmFileParser::ReadUnits(uint64_t, uint64_t, const uint8_t**) { return 1; }
int CQmFileParser::GetChannelMasks(const std::string&, uint32_t*, uint32_t*) { return 1; }
int CQmFileParser::GetTimeRange(const std::string&, uint32_t*, uint32_t*, int32_t*) { return 1; }
double CQmFileParser::FindUnitByTime(const std::string&, uint32_t, uint64_t*, uint32_t*, int) { return 1.0; }
int CQmFileParser::SeekNewestKeyFrame(int) { return 1; }
int CQmFileParser::OpenSource(const std::string&) { return 1; }
int CQmFileParser::ReadHeader() { return 1; }
int CQmFileParser::ScanUnits(uint32_t, uint32_t, std::array<CQmFrameIdx, kMaxChannels>&) { return 1; }
int CQmFileParser::ReleaseAll() { return 1; }

int32_t CQmFileParser::UnitToBlock(int64_t unit) { return media::UnitToBlock(unit); }

int CQmFileParser::BlockRange(uint32_t* firstUnit, uint32_t* lastUnit, int32_t block) {
  const int64_t start = startUnit_.load();
  const int64_t end = endUnit_.load();
  int64_t b = block < 0 ? 0 : block;
  int64_t f = b * kUnitsPerBlock;
  if (f < start) f = 0;
  if (f > end) {
    f = 0;
    b = 0;
  }
  *firstUnit = static_cast<uint32_t>(f + start + 1);
  *lastUnit = static_cast<uint32_t>(std::min<int64_t>((b + 1) * kUnitsPerBlock, end));
  return 1;
}

int CQmFileParser::SetHeader(const SourceHeader& header) {
  const ChannelCounts counts = AdjustChannelCounts(header.videoChannels, header.audioChannels, header.videoMask);
  videoChannels_.store(counts.video);
  audioChannels_.store(counts.audio);
  recorderType_.store(header.recorderType);
  const int codec = AudioCodecForRecorderType(header.recorderType);
  if (codec < 0) return 0;
  audioCodec_.store(codec);
  videoMask_.store(header.videoMask);
  audioMask_.store(header.audioMask);
  const uint64_t size = GetSourceSize();
  sourceSize_.store(size);
  unitCount_.store(static_cast<uint32_t>(size / kUnitSize));
  activeVideoChannels_.store(std::popcount(static_cast<unsigned>(header.videoMask)));
  startTime_.store(header.startTime);
  endTime_.store(header.endTime);
  startUnit_.store(header.startUnit);
  endUnit_.store(header.endUnit);
  timeZoneIndex_.store(header.timeZoneIndex);
  std::lock_guard lock(cursorMutex_);
  if (cursors_.empty()) {
    cursors_.resize(static_cast<size_t>(counts.video));
    for (auto& c : cursors_) c.audioUnit = c.videoUnit = c.dataUnit = header.startUnit;
  }
  if (starts_.empty()) starts_.resize(static_cast<size_t>(counts.video));
  return 1;
}

void CQmFileParser::SetUnitRange(uint32_t startUnit, uint32_t endUnit) {
  startUnit_.store(startUnit);
  endUnit_.store(endUnit);
}

// ---------------------------------------------------------------------------
// Small helpers

std::string CQmFileParser::GetPath() const {
  std::lock_guard lock(nameMutex_);
  return path_;
}

std::string CQmFileParser::GetOemName() const {
  std::lock_guard lock(nameMutex_);
  return oemName_;
}

void CQmFileParser::SetOemName(const std::string& name) {
  std::lock_guard lock(nameMutex_);
  oemName_ = name;
}

void CQmFileParser::SetOwner(void* owner, SourceCallbackFn callback) {
  std::lock_guard lock(ownerMutex_);
  owner_ = owner;
  callback_ = callback;
}

void CQmFileParser::MarkPresent(int kind, int channel, bool present) {
  if (channel < 0 || channel >= kMaxChannels) return;
  std::atomic<uint32_t>* mask = kind == kKindVideo   ? &videoPresentMask_
                                : kind == kKindAudio ? &audioPresentMask_
                                                     : nullptr;
  if (mask == nullptr) return;
  const uint32_t bit = 1u << channel;
  if (present) {
    mask->fetch_or(bit);
  } else {
    mask->fetch_and(~bit);
  }
}

void CQmFileParser::SetVideoPresent(int channel) { MarkPresent(kKindVideo, channel, true); }
void CQmFileParser::ClearVideoPresent(int channel) { MarkPresent(kKindVideo, channel, false); }
void CQmFileParser::SetAudioPresent(int channel) { MarkPresent(kKindAudio, channel, true); }
void CQmFileParser::ClearAudioPresent(int channel) { MarkPresent(kKindAudio, channel, false); }

int CQmFileParser::NotifyReadError(uint32_t errorCode) {
  void* owner;
  SourceCallbackFn callback;
  {
    std::lock_guard lock(ownerMutex_);
    owner = owner_;
    callback = callback_;
  }
  if (callback == nullptr) return 0;
  if (errorCode == platform::kErrorFileGone || errorCode == platform::kErrorDeviceGone) {
    if (readErrorReported_.exchange(1) == 0) callback(owner, kSourceMessageReadError, &errorCode);
  }
  return 1;
}

uint32_t CQmFileParser::LogLastError() {
  const platform::SystemError e = platform::LastSystemError();
  const char* format = "錯誤訊息：%s\n錯誤代碼：0x%x\n";
  const int n = std::snprintf(nullptr, 0, format, e.text.c_str(), e.code);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(text.data(), text.size() + 1, format, e.text.c_str(), e.code);
  platform::DebugOutput(text);
  return e.code;
}

int CQmFileParser::MarkChannelStarted(int channel, int32_t frameInGop) {
  std::lock_guard lock(cursorMutex_);
  if (channel < 0 || static_cast<size_t>(channel) >= starts_.size()) return 0;
  ChannelStart& s = starts_[static_cast<size_t>(channel)];
  if (s.started) return 1;
  if (frameInGop != 0) return 0;
  s.started = 1;
  return 1;
}

void CQmFileParser::ClearChannelStarts() {
  std::lock_guard lock(cursorMutex_);
  for (auto& s : starts_) s = ChannelStart{0, 0, 0};
}

int CQmFileParser::IsInWrappedTail(uint32_t unit) const {
  if (!HasSplitBlock()) return 0;
  const uint32_t end = endUnit_.load();
  return unit >= BlockFirstUnit(media::UnitToBlock(end)) && unit <= end ? 1 : 0;
}

bool CQmFileParser::HasSplitBlock() const {
  return IsWrapped() && media::UnitToBlock(startUnit_.load()) == media::UnitToBlock(endUnit_.load());
}

size_t CQmFileParser::DataBlockCount() {
  const int64_t startBlock = UnitToBlock(startUnit_.load());
  const int64_t endBlock = UnitToBlock(endUnit_.load());
  const int64_t lastBlock = UnitToBlock(unitCount_.load());
  int64_t n;
  if (!IsWrapped()) {
    n = endBlock >= startBlock ? endBlock - startBlock + 1 : 1;
  } else if (startBlock == endBlock) {
    n = lastBlock + 2;  // every block, and the split block's newest part under the tail key
  } else {
    n = (endBlock + 1) + (lastBlock - startBlock + 1);
  }
  return static_cast<size_t>(std::max<int64_t>(n, 1));
}

int32_t CQmFileParser::TailKey() { return UnitToBlock(unitCount_.load()) + 2; }

uint32_t CQmFileParser::TailUnit() {
  return static_cast<uint32_t>(UnitToBlock(unitCount_.load()) * static_cast<int64_t>(kUnitsPerBlock) + 257);
}

ChannelCursor* CQmFileParser::CursorAt(int channel) {
  if (channel < 0 || static_cast<size_t>(channel) >= cursors_.size()) return nullptr;
  return &cursors_[static_cast<size_t>(channel)];
}

IndexBlock* CQmFileParser::EnterBlock(int32_t key, uint32_t firstUnit, uint32_t lastUnit) {
  std::lock_guard lock(mapMutex_);
  if (map_.count(key)) return nullptr;
  auto block = std::make_unique<IndexBlock>();
  block->firstUnit = firstUnit;
  block->lastUnit = lastUnit;
  IndexBlock* entered = block.get();
  map_.emplace(key, std::move(block));
  return entered;
}

void CQmFileParser::MarkScanned(IndexBlock* block) {
  if (block != nullptr && !block->scanned.exchange(true)) scannedBlocks_.fetch_add(1);
}

IndexBlock* CQmFileParser::EntryAt(int32_t key) {
  std::lock_guard lock(mapMutex_);
  auto it = map_.find(key);
  return it == map_.end() || !it->second->scanned.load() ? nullptr : it->second.get();
}

IndexBlock* CQmFileParser::NeighbourEntry(int32_t* key, bool forwards) {
  std::lock_guard lock(mapMutex_);
  auto it = forwards ? map_.upper_bound(*key) : map_.lower_bound(*key);
  if (forwards) {
    if (it == map_.end()) return nullptr;
  } else {
    if (it == map_.begin()) return nullptr;
    --it;
  }
  // A neighbour still being scanned ends the walk, as a missing one does.
  if (!it->second->scanned.load()) return nullptr;
  *key = it->first;
  return it->second.get();
}

IndexBlock* CQmFileParser::NeighbourInTime(int32_t* key, bool forwards) {
  if (!IsWrapped()) return NeighbourEntry(key, forwards);
  // A wrapped ring's keys in time order: the start block up to the last
  // block, then block 0 up to the end block (up to the block before it when
  // the block is split), then the tail key.
  const int32_t startBlock = UnitToBlock(startUnit_.load());
  const int32_t lastBlock = UnitToBlock(unitCount_.load());
  const bool split = HasSplitBlock();
  const int32_t tail = TailKey();
  const int32_t lowEnd = split ? startBlock - 1 : UnitToBlock(endUnit_.load());
  std::lock_guard lock(mapMutex_);
  using It = std::map<int32_t, std::unique_ptr<IndexBlock>>::iterator;
  const It none = map_.end();
  auto firstIn = [&](int32_t from, int32_t to) {
    auto it = map_.lower_bound(from);
    return it == map_.end() || it->first > to ? none : it;
  };
  auto lastIn = [&](int32_t from, int32_t to) {
    auto it = map_.upper_bound(to);
    if (it == map_.begin()) return none;
    --it;
    return it->first < from ? none : it;
  };
  auto tailEntry = [&] { return split ? map_.find(tail) : none; };
  auto orElse = [&](It a, auto b) { return a != none ? a : b(); };
  const int32_t k = *key;
  const bool upper = k >= startBlock && k <= lastBlock && k != tail;
  It it = none;
  if (forwards) {
    if (k == tail) return nullptr;
    if (upper) {
      it = orElse(firstIn(k + 1, lastBlock), [&] { return orElse(firstIn(0, lowEnd), tailEntry); });
    } else {
      it = orElse(firstIn(k + 1, lowEnd), tailEntry);
    }
  } else if (upper) {
    it = lastIn(startBlock, k - 1);
  } else {
    it = orElse(lastIn(0, k == tail ? lowEnd : k - 1), [&] { return lastIn(startBlock, lastBlock); });
  }
  // A neighbour still being scanned ends the walk, as a missing one does.
  if (it == none || !it->second->scanned.load()) return nullptr;
  *key = it->first;
  return it->second.get();
}

size_t CQmFileParser::IndexedBlockCount() {
  std::lock_guard lock(mapMutex_);
  return map_.size();
}

bool CQmFileParser::IsIndexComplete() {
  if (ScannedBlockCount() < DataBlockCount()) return false;
  for (auto& w : workers_) {
    if (!WorkerIdle(*w)) return false;
  }
  return !oneBlockActive_.load();
}

// ---------------------------------------------------------------------------
// Index lookups

CQmFrameIdx* CQmFileParser::FindChannelIndex(int channel, uint32_t unit) {
  if (channel < 0 || channel >= kMaxChannels) return nullptr;
  std::lock_guard cursorLock(cursorMutex_);
  // Units are signed in the index keys, so a cursor parked at -1 names block 0.
  IndexBlock* block = EntryAt(UnitToBlock(static_cast<int32_t>(unit)));
  return block == nullptr ? nullptr : &block->indexes[static_cast<size_t>(channel)];
}

int CQmFileParser::IsIndexReady() {
  // Counted against the blocks that hold data, so that a source with little
  // recorded data in a large ring becomes ready too.
  const size_t n = DataBlockCount();
  const size_t have = ScannedBlockCount();
  if (n > 2) return have > 2 ? 1 : 0;
  return have == n ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Index builder, scan workers, one-block builder

void CQmFileParser::WakeBuilder() {
  {
    std::lock_guard lock(builderMutex_);
    builderWake_ = true;
  }
  builderCv_.notify_all();
}

bool CQmFileParser::WorkerIdle(ScanWorker& worker) {
  std::lock_guard lock(worker.mutex);
  return worker.target == nullptr;
}

bool CQmFileParser::HandToWorker(ScanWorker& worker, IndexBlock* block) {
  {
    std::lock_guard lock(worker.mutex);
    if (worker.stop || worker.target != nullptr) return false;
    worker.first = block->firstUnit;
    worker.last = block->lastUnit;
    worker.target = block;
  }
  worker.cv.notify_all();
  return true;
}

void CQmFileParser::WorkerLoop(ScanWorker& worker) {
  // Woken at once by a request; the back-off only bounds how long an idle
  // worker sleeps between looks at its slot.
  int waitMs = 1;
  std::unique_lock lock(worker.mutex);
  while (!worker.stop) {
    if (worker.target != nullptr) {
      IndexBlock* block = worker.target;
      const uint32_t first = worker.first;
      const uint32_t last = worker.last;
      lock.unlock();
      {
        // While logs are open a block's lines are written by one scan at a
        // time, whole, so lines of two blocks never interleave.
        std::unique_lock<std::mutex> logScan;
        if (frameLogEnabled_.load()) logScan = std::unique_lock(logScanMutex_);
        ScanUnits(first, last, block->indexes);
      }
      MarkScanned(block);
      lock.lock();
      worker.target = nullptr;
      worker.cv.notify_all();
      lock.unlock();
      WakeBuilder();
      lock.lock();
      continue;
    }
    const bool woken = worker.cv.wait_for(lock, std::chrono::milliseconds(waitMs),
                                          [&] { return worker.stop || worker.target != nullptr; });
    if (!woken && waitMs < 1000) waitMs += 100;
  }
}

bool CQmFileParser::BuilderTryBlock(int32_t block) {
  uint32_t first = 0;
  uint32_t last = 0;
  BlockRange(&first, &last, block);
  int32_t key = UnitToBlock(first);
  const bool split = HasSplitBlock();
  {
    std::lock_guard lock(mapMutex_);
    if (map_.count(key)) {
      if (!(split && key == UnitToBlock(endUnit_.load()))) return true;
      if (map_.count(TailKey())) return true;
      key = TailKey();
    }
  }
  if (key == TailKey()) {
    // With frame logs, which list the frames in the order the blocks are
    // scanned, the newest part of a split block waits until every other
    // block is in, so that it is logged last, as it was recorded.
    if (frameLogEnabled_.load() && IndexedBlockCount() + 1 < DataBlockCount()) return true;
    BlockRange(&first, &last, key);
  }
  ScanWorker* worker = nullptr;
  if (WorkerIdle(*workers_[0])) {
    worker = workers_[0].get();
  } else if (!frameLogEnabled_.load() && WorkerIdle(*workers_[1])) {
    worker = workers_[1].get();
  }
  if (worker == nullptr) return false;
  // The one-block builder may have entered it since the look-up.
  if (IndexBlock* entered = EnterBlock(key, first, last)) HandToWorker(*worker, entered);
  return true;
}

void CQmFileParser::IndexBuilderLoop() {
  lastSeenBlock_ = UnitToBlock(currentUnit_.load());
  forwardBlock_ = backwardBlock_ = lastSeenBlock_;
  for (;;) {
    const int32_t lastBlock = UnitToBlock(unitCount_.load());
    const int32_t current = UnitToBlock(currentUnit_.load());
    if (current != lastSeenBlock_) {
      forwardBlock_ = backwardBlock_ = current;
      lastSeenBlock_ = current;
    }
    const size_t before = IndexedBlockCount();
    const bool forwardDone = BuilderTryBlock(forwardBlock_);
    const bool backwardDone = forwardDone && BuilderTryBlock(backwardBlock_);
    const bool logging = frameLogEnabled_.load() != 0;
    if (forwardDone && backwardDone) {
      forwardBlock_ = forwardBlock_ + 1 > lastBlock ? 0 : forwardBlock_ + 1;
      if (logging) {
        // One block ahead of the forward cursor, wrapping as it does: past the
        // last block the range would fall back to block 0 anyway, except for
        // a source of whole blocks, whose range there is empty and would be
        // entered as a block of its own.
        backwardBlock_ = forwardBlock_ + 1 > lastBlock ? 0 : forwardBlock_ + 1;
      } else {
        backwardBlock_ = backwardBlock_ - 1 < 0 ? lastBlock : backwardBlock_ - 1;
      }
    }
    if (logging && IndexedBlockCount() >= DataBlockCount() && WorkerIdle(*workers_[0]) &&
        WorkerIdle(*workers_[1]) && WorkerIdle(*workers_[2]) && !oneBlockActive_.load()) {
      StopExportLog();
    }
    // Until every block is in the map, a tick that entered a block or moved
    // its cursors goes on at once; otherwise the builder waits for its tick,
    // a finished scan, a new position or stop.
    const size_t have = IndexedBlockCount();
    const bool complete = have >= DataBlockCount();
    const bool progressed = have != before || (forwardDone && backwardDone);
    std::unique_lock lock(builderMutex_);
    if (builderStop_) return;
    if (progressed && !complete) continue;
    builderCv_.wait_for(lock, std::chrono::milliseconds(kBuilderTickMs),
                        [this] { return builderStop_ || builderWake_; });
    builderWake_ = false;
    if (builderStop_) return;
  }
}

int CQmFileParser::SetPosition(uint32_t unit) {
  std::lock_guard positionLock(setPositionMutex_);
  const int32_t key = UnitToBlock(static_cast<int32_t>(unit));
  const bool split = HasSplitBlock();
  int32_t toBuild = -1;
  {
    std::lock_guard lock(mapMutex_);
    if (!map_.count(key)) {
      toBuild = key;
    } else if (split && key == UnitToBlock(startUnit_.load()) && !map_.count(TailKey())) {
      toBuild = TailKey();
    }
  }
  if (!WorkerIdle(*workers_[2])) return 0;
  if (oneBlockThread_.joinable()) {
    oneBlockThread_.join();
    return 0;
  }
  if (toBuild >= 0) {
    // A unit outside every block of the source has nothing to build; so has a
    // source whose workers are not running.
    const int32_t lastBlock = UnitToBlock(unitCount_.load());
    const bool buildable = toBuild <= lastBlock || (split && toBuild == TailKey());
    if (!buildable || !indexing_.load() || stopRequested_.load()) return 0;
    requestedBlock_.store(toBuild);
    oneBlockActive_.store(true);
    oneBlockThread_ = std::thread([this, toBuild] {
      platform::SetCurrentThreadPriority(platform::kThreadPriorityHighest);
      OneBlockBuilderRun(toBuild);
      oneBlockActive_.store(false);
      WakeBuilder();
    });
    return 0;
  }
  currentUnit_.store(static_cast<int32_t>(unit));
  WakeBuilder();
  return 1;
}

void CQmFileParser::OneBlockBuilderRun(int32_t key) {
  uint32_t first = 0;
  uint32_t last = 0;
  BlockRange(&first, &last, key);
  const int32_t entryKey = key == TailKey() ? key : UnitToBlock(first);
  // Present already: the index builder entered it and its worker scans it.
  IndexBlock* entered = EnterBlock(entryKey, first, last);
  if (entered == nullptr) return;
  ScanWorker& worker = *workers_[2];
  if (!HandToWorker(worker, entered)) return;
  std::unique_lock lock(worker.mutex);
  worker.cv.wait(lock, [&] { return worker.target == nullptr || worker.stop; });
}

// ---------------------------------------------------------------------------
// Frame logs

void CQmFileParser::StartExportLog() {
  StopExportLog();
  const std::string folder = FrameLogFolder();
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);  // one level; a failure is not reported
  const std::string base = LogBasePath(folder);
  std::lock_guard lock(logMutex_);
  logs_.clear();
  for (int c = 0; c < videoChannels_.load(); ++c) logs_.push_back(std::make_unique<CQmExportFrameLogInfo>(base));
}

std::vector<std::unique_ptr<CQmExportFrameLogInfo>> CQmFileParser::TakeLogs() {
  std::lock_guard lock(logMutex_);
  return std::move(logs_);
}

int CQmFileParser::StopExportLog() {
  auto logs = TakeLogs();
  if (logs.empty()) return 1;
  for (auto& log : logs) log->Close();
  logs.clear();
  PostLogDoneMessage();
  return 1;
}

std::string CQmFileParser::LogBasePath(const std::string& folder) { return FrameLogBasePath(folder, GetPath()); }

void CQmFileParser::PostLogDoneMessage() { platform::PostWorkerMessageBox("Export Log done.", "Export Log"); }

void CQmFileParser::LogVideoFrame(int channel, const FrameHeader& header) {
  if (!frameLogEnabled_.load()) return;
  std::lock_guard lock(logMutex_);
  if (channel < 0 || static_cast<size_t>(channel) >= logs_.size()) return;
  logs_[static_cast<size_t>(channel)]->LogFrame(header);
}

}  // namespace media
