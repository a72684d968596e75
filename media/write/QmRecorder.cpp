#include "media/write/QmRecorder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/base/EngineTypes.h"
#include "media/write/QmAviWriter.h"
#include "media/write/QmImageConverter.h"
#include "media/write/QmPvfWriter.h"
#include "platform/Thread.h"

namespace media {

namespace {

constexpr int kIdleStepMs = 100;
constexpr int kIdleMaxMs = 1000;
// Progress reports stay below this until the file is finished, so that an
// owner never takes a report for the end while frames are still being written.
constexpr int kProgressBeforeEnd = 99;

bool IsKey(const RecorderFrameInfo& info) { return info.stream == 0 && info.kind == 0; }

}  // namespace

CQmRecorder::CQmRecorder() { Reset(); }

CQmRecorder::~CQmRecorder() { Close(); }

// The callback runs under the same lock, so once this returns to another thread the old callback
// and its user pointer are no longer in use.
int32_t CQmRecorder::SetCallback(void* user, RecorderCallback callback) {
  std::lock_guard lock(callbackLock_);
  user_ = callback ? user : nullptr;
  callback_ = callback;
  return 1;
}

// Taken up when OpenWriter starts an AVI file, so a running file keeps its setting.
int32_t CQmRecorder::SetSkipGaps(int on) {
  skipGaps_.store(on);
  return 1;
}

// Works only after OpenPvf has stored a header; the masks reach the file with the next header
// write, at the latest in FinishFile.
void CQmRecorder::SetHeaderMasks(uint16_t videoMask, uint16_t audioMask) {
  std::lock_guard lock(writerLock_);
  if (!header_) return;
  header_->videoMask = videoMask;
  header_->audioMask = audioMask;
}

void CQmRecorder::SetProtectedFile(const std::string& path) {
  const FileIdentity id = path.empty() ? FileIdentity{} : IdentityOfFile(path);
  std::lock_guard lock(writerLock_);
  protected_ = id;
}

bool CQmRecorder::IsOpen() const { return open_.load(); }

void CQmRecorder::Reset() {
  mode_ = RECORD_MODE_AVI;
  path_.clear();
  nextName_.clear();
  videoCodec_ = 0;
  audioCodec_ = 0;
  writerKind_ = RECORD_MODE_AVI;
  index_.store(0);
  started_ = 0;
  fileOpen_ = 0;
  queuedBytes_.store(0);
  earlierBytes_.store(0);
  weightPercent_.store(0);
  splitCounter_ = 0;
  reportingOff_.store(0);
  skipGaps_.store(1);
}

int32_t CQmRecorder::OpenAvi(const std::string& path, int videoCodec, int audioCodec) {
  return Open(RECORD_MODE_AVI, videoCodec, audioCodec, path);
}

int32_t CQmRecorder::OpenPvf(const std::string& path, int audioCodec, const SourceHeader& header) {
  // A recording still running is finished first, with its own header.
  Close();
  {
    // Open calls Close once more; that leaves header_ alone, so the copy made here is still there
    // for the thread.
    std::lock_guard lock(writerLock_);
    header_ = std::make_unique<SourceHeader>(header);
  }
  return Open(RECORD_MODE_PVF, RECORD_VIDEO_H264, audioCodec, path);
}

int32_t CQmRecorder::Open(int mode, int videoCodec, int audioCodec, const std::string& path) {
  Close();
  std::lock_guard life(lifecycleLock_);
  if (path.empty() || path.size() > kRecorderMaxPathBytes) return 0;
  mode_ = mode;
  path_ = path;
  nextName_ = path;
  videoCodec_ = videoCodec;
  audioCodec_ = audioCodec;
  if (mode == RECORD_MODE_AVI && videoCodec == RECORD_VIDEO_MJPG && !converter_)
    converter_.reset(new (std::nothrow) CQmImageConverter);
  reportingOff_.store(0);
  auto queue = std::make_unique<CBuffer>(kRecorderQueueBytes);
  if (queue->Capacity() == 0) return 0;
  if (mode == RECORD_MODE_AVI) {
    // An AVI recording reports no progress: a path where no file can be
    // written is refused here, not found out when nothing comes of it.
    FileIdentity refused;
    {
      std::lock_guard lock(writerLock_);
      refused = protected_;
    }
    if (!CanWriteFile(path, refused)) return 0;
  }
  {
    std::lock_guard lock(queueLock_);
    queue_ = std::move(queue);
  }
  fileFinished_.store(false);
  stopEvent_.Reset();
  open_.store(true);
  writerThread_ = std::thread([this] {
    platform::SetCurrentThreadPriority(platform::kThreadPriorityHighest);
    WriterThreadProc();
  });
  return 1;
}

// Returns 1 once the entry is queued, and 0 for no data, a chunk larger than the queue or a
// closing recorder. Between tries the lock is released so that the writer thread can remove
// entries.
int32_t CQmRecorder::Write(const void* data, uint32_t len, const RecorderFrameInfo* info, int infoLen) {
  if (data == nullptr || len == 0) return 0;
  for (;;) {
    {
      std::lock_guard lock(queueLock_);
      // A closing recorder takes nothing more, so that a producer that goes on
      // cannot keep the writer's last drain from ending.
      if (!queue_ || len > queue_->Capacity() || stopEvent_.IsSet()) return 0;
      const double used = queue_->GetUsed();
      const auto percent = static_cast<int>(static_cast<float>(used / queue_->Capacity() * 100.0) + 0.5f);
      // Below the threshold a put can still be refused, when the chunk would
      // wrap onto the oldest entry; it then waits like a full queue instead
      // of being lost.
      if (percent < kRecorderBackPressurePercent && queue_->Put(data, len, info, infoLen) == 1) {
        queuedBytes_.fetch_add(len);
        return 1;
      }
    }
    backPressureWaits_.fetch_add(1);
    producerWait_.WaitFor(kRecorderBackPressureWaitMs);
  }
}

// The data flag wins over the audio flag, and without either the record is video, with kind 0 for
// a key frame, which is what IsKey tests. topDown is not set here.
int32_t CQmRecorder::MakeFrameInfo(const FrameHeader* header, RecorderFrameInfo* out) {
  if (!header || !out) return 0;
  if (header->flags & kFlagData) {
    out->stream = 2;
    out->kind = 3;
  } else if (header->flags & kFlagAudio) {
    out->stream = 1;
    out->kind = 2;
  } else {
    out->stream = 0;
    out->kind = (header->flags & kFlagKey) ? 0 : 1;
  }
  out->streamByte = header->streamByte;
  out->seconds = static_cast<int32_t>(header->seconds);
  out->microseconds = static_cast<int32_t>(header->timestamp % 1000000u);
  out->width = header->width;
  out->height = header->height;
  return 1;
}

int32_t CQmRecorder::Close() {
  std::lock_guard life(lifecycleLock_);
  int32_t result = 1;
  if (writerThread_.joinable()) {
    stopEvent_.Set();
    writerThread_.join();
    result = fileFinished_.load() ? 1 : 0;
  }
  {
    std::scoped_lock lock(writerLock_, queueLock_);
    if (queue_) queue_->Clear();
    queue_.reset();
    aviWriter_.reset();
    pvfWriter_.reset();
  }
  converter_.reset();
  jpeg_ = std::vector<uint8_t>();
  open_.store(false);
  Reset();
  return result;
}

// The AVI figure lags behind by what is still buffered, while the PVF figure includes it; rollover
// and progress both read this.
uint64_t CQmRecorder::FileSizeLocked() const {
  if (writerKind_ == RECORD_MODE_PVF) return pvfWriter_ ? pvfWriter_->ByteCount() : 0;
  return aviWriter_ ? aviWriter_->FilePosition() : 0;
}

uint64_t CQmRecorder::GetFileSize() {
  std::lock_guard lock(writerLock_);
  return FileSizeLocked();
}

int32_t CQmRecorder::GetProgress() {
  const uint64_t queued = queuedBytes_.load();
  if (queued == 0) return 0;
  // With 30 MB written of 40 MB queued this is 75, and a weight of 50 makes it 37. Headers and the
  // index count as written too, so the result is capped at 100.
  const double d = static_cast<double>(earlierBytes_.load() + GetFileSize());
  const auto p1 = static_cast<int>(static_cast<float>(d / static_cast<double>(queued) * 100.0) + 0.5f);
  return std::min(100, static_cast<int>(p1 * weightPercent_.load() / 100.0));
}

void CQmRecorder::ReportProgress(int percent) {
  if (reportingOff_.load() != 0) return;
  std::lock_guard lock(callbackLock_);
  if (!callback_) return;
  const RecordProgress p{index_.load(), percent};
  callback_(user_, ENGINE_MSG_RECORD_PROGRESS, &p);
}

std::string CQmRecorder::MakeNextFileName() {
  ++splitCounter_;
  // The number goes before the extension of the file name; a name without
  // one gets it at the end.
  const size_t slash = path_.find_last_of('/');
  const size_t dot = path_.find_last_of('.');
  // /rec/a.avi becomes /rec/a(1).avi, then /rec/a(2).avi, as the number is always put on path_. In
  // /rec/.avi the dot starts the name and counts as no extension.
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = hasExt ? path_.substr(0, dot) : path_;
  const std::string ext = hasExt ? path_.substr(dot) : std::string();
  std::string name = stem + "(" + std::to_string(splitCounter_) + ")" + ext;
  if (name.size() > kRecorderMaxPathBytes) name.clear();
  return name;
}

void CQmRecorder::WriterThreadProc() {
  int wait = 0;
  int maxReported = -1;
  bool failed = false;
  for (;;) {
    stopEvent_.WaitFor(wait);
    BufferChunk chunk;
    RecorderFrameInfo info{};
    bool have;
    {
      std::lock_guard lock(queueLock_);
      // The entry stays queued while it is written, so that no put can reuse
      // its bytes; it is taken off afterwards.
      have = queue_ && queue_->Get(&chunk, 0, &info, sizeof info) == 1;
    }
    if (!have) {
      if (stopEvent_.IsSet()) break;
      if (wait < kIdleMaxMs) wait += kIdleStepMs;
      continue;
    }
    wait = 0;
    const bool key = IsKey(info);
    if (key) started_ = 1;
    if (started_ == 1) {
      if (key && fileOpen_ == 1 && GetFileSize() >= rolloverBytes_.load()) {
        earlierBytes_.fetch_add(GetFileSize());
        // Finished here rather than by the writer's next open, so that the
        // file gets the header as it stands now.
        if (FinishFile() < 0) failed = true;
        fileOpen_ = 0;
        nextName_ = MakeNextFileName();
      }
      bool ready = fileOpen_ == 1;
      if (!ready) {
        const int32_t opened = OpenWriter(mode_, nextName_, videoCodec_, audioCodec_);
        const int32_t header = opened > 0 ? WriteFileHeader(info) : opened;
        if (opened <= 0 || header < 0) failed = true;
        ready = opened > 0 && header > 0;
        if (ready) fileOpen_ = 1;
      }
      if (ready && WriteFrame(info, chunk.data, static_cast<uint32_t>(chunk.length)) < 0) failed = true;
    }
    {
      std::lock_guard lock(queueLock_);
      if (queue_) queue_->Get(&chunk, 1, nullptr, 0);
    }
    if (started_ == 1) {
      const int p = std::min(GetProgress(), kProgressBeforeEnd);
      if (p > maxReported) {
        maxReported = p;
        ReportProgress(p);
      }
    }
  }
  if (fileOpen_ == 1 && FinishFile() < 0) failed = true;
  fileFinished_.store(started_ == 1 && !failed);
  ReportProgress(started_ == 1 && !failed ? 100 : -1);
}

int32_t CQmRecorder::OpenWriter(int mode, const std::string& name, int videoCodec, int audioCodec) {
  std::lock_guard lock(writerLock_);
  writerKind_ = mode;
  if (name.empty()) return kWriterNoFile;
  if (mode == RECORD_MODE_PVF) {
    if (!pvfWriter_) pvfWriter_.reset(new (std::nothrow) CQmPvfWriter);
    if (!pvfWriter_) return 0;
    pvfWriter_->SetRefusedFile(protected_);
    return pvfWriter_->Open(name);
  }
  if (!aviWriter_) aviWriter_.reset(new (std::nothrow) CQmAviWriter);
  if (!aviWriter_) return 0;
  aviWriter_->SetRefusedFile(protected_);
  const int32_t r = aviWriter_->Open(name, videoCodec, audioCodec);
  // Open resets the writer, gap skipping included, so the setting has to follow it.
  aviWriter_->SetSkipGaps(skipGaps_.load());
  return r;
}

int32_t CQmRecorder::WriteFileHeader(const RecorderFrameInfo& info) {
  std::lock_guard lock(writerLock_);
  if (writerKind_ == RECORD_MODE_PVF) {
    if (!pvfWriter_ || !header_) return kWriterNoFile;
    return pvfWriter_->WriteHeader(*header_);
  }
  if (!aviWriter_) return kWriterNoFile;
  if (info.stream != 0) return 0;
  return aviWriter_->WriteHeaders(static_cast<uint32_t>(info.seconds), info.width, info.height,
                                  static_cast<uint32_t>(info.microseconds));
}

int32_t CQmRecorder::WriteFrame(const RecorderFrameInfo& info, const uint8_t* data, uint32_t len) {
  std::lock_guard lock(writerLock_);
  if (writerKind_ == RECORD_MODE_PVF) {
    if (!pvfWriter_) return kWriterNoFile;
    return pvfWriter_->WriteRecord(data, len);
  }
  return WriteAviFrame(info, data, len);
}

int32_t CQmRecorder::WriteAviFrame(const RecorderFrameInfo& info, const uint8_t* data, uint32_t len) {
  if (!aviWriter_) return kWriterNoFile;
  const bool video = info.stream == 0;
  if (info.stream > 1) return 0;  // data records have no stream in an AVI file
  int key = IsKey(info) ? 1 : 0;
  // Filler is charged at the queued size, not at the JPEG size below: three fillers for a
  // 1000-byte frame add 3000 to the total that GetProgress divides by.
  const uint32_t queuedLen = len;
  if (video && videoCodec_ == RECORD_VIDEO_MJPG) {
    // A JPEG is known by its start and by not having the size of the raw
    // picture, whose first pixel could start the same way.
    const bool jpeg = len >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF &&
                      static_cast<uint64_t>(len) != static_cast<uint64_t>(info.width) * info.height * 3;
    if (!jpeg) {
      if (!converter_) return 0;
      const int64_t n = converter_->EncodeJpeg(jpeg_, static_cast<int>(len), data, info.topDown, info.width,
                                               info.height);
      if (n <= 0) return 0;  // nothing to show for this picture: it is left out
      data = jpeg_.data();
      len = static_cast<uint32_t>(jpeg_.size());
    }
    // Every JPEG picture stands alone, so every one is a key frame.
    key = 1;
  }
  int fill = 0;
  const int32_t r = aviWriter_->WriteFrame(info.stream, key, static_cast<int>(len), data,
                                           static_cast<uint32_t>(info.seconds),
                                           static_cast<uint32_t>(info.microseconds), &fill);
  if (r > 0 && fill > 0) queuedBytes_.fetch_add(static_cast<uint64_t>(queuedLen) * static_cast<uint64_t>(fill));
  // A frame dropped as too early gives 0 from the writer and must not count as a failure.
  return r < 0 ? r : 1;
}

int32_t CQmRecorder::FinishFile() {
  std::lock_guard lock(writerLock_);
  if (writerKind_ == RECORD_MODE_PVF) {
    if (!pvfWriter_) return kWriterNoFile;
    if (header_) {
      // Puts in the masks set since the file was opened; Finalize then fills in size, times and
      // last unit on top of this copy.
      const int32_t r = pvfWriter_->WriteHeader(*header_);
      if (r < 0) return r;
    }
    return pvfWriter_->Finalize();
  }
  if (!aviWriter_) return kWriterNoFile;
  return aviWriter_->Finish();
}

}  // namespace media
