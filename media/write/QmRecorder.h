// CQmRecorder: turns the frames that one producer hands it into a file,
// without the producer ever waiting for file I/O while its queue has room.
// Frames are queued with a RecorderFrameInfo in a 40 MiB byte ring; the
// recorder's writer thread drains the ring into the AVI writer or the
// recording-file writer, starts the file at the first video key frame, rolls
// over to a new numbered file at a key frame once the file has reached its
// size limit, converts raw pictures to JPEG for MJPG files, and reports
// progress through a callback.
//
// Threads: Open, Close, OpenAvi, OpenPvf and the setters run on the owner's
// threads (one at a time; Open and Close are serialised among themselves);
// Write on the producer's thread; the callback on the writer thread.
// Lock order: lifecycle lock -> writer lock -> queue lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/base/Buffer.h"
#include "media/base/FrameHeader.h"
#include "media/write/OutputFile.h"
#include "media/write/RecordTypes.h"
#include "platform/Event.h"

namespace media {

class CQmAviWriter;
class CQmImageConverter;
class CQmPvfWriter;

using RecorderCallback = int32_t (*)(void* user, int code, const void* payload);

constexpr uint32_t kRecorderQueueBytes = 0x2800000;
constexpr int kRecorderBackPressurePercent = 95;
constexpr int kRecorderBackPressureWaitMs = 100;
constexpr uint64_t kRecorderRolloverBytes = 0x79999999;  // 95 % of 2 GiB
constexpr size_t kRecorderMaxPathBytes = 511;

class CQmRecorder {
 public:
  CQmRecorder();
  virtual ~CQmRecorder();
  CQmRecorder(const CQmRecorder&) = delete;
  CQmRecorder& operator=(const CQmRecorder&) = delete;

  // Not touched by Reset or Close.
  int32_t SetCallback(void* user, RecorderCallback callback);
  int32_t SetSkipGaps(int on);
  int32_t OpenAvi(const std::string& path, int videoCodec, int audioCodec);
  // header goes into unit 0 of the file.
  int32_t OpenPvf(const std::string& path, int audioCodec, const SourceHeader& header);
  // 1, or 0 when the path is longer than 511 bytes or the queue cannot be
  // had, and for an AVI file (which reports no progress) when no file can be
  // written at the path. The file itself is created by the writer thread at
  // the first video key frame.
  int32_t Open(int mode, int videoCodec, int audioCodec, const std::string& path);
  // Queues one frame: 1, or 0 when the recorder is not open or closing, or
  // the frame can never fit. Waits in 100 ms steps while the queue is 95 % full (or the
  // frame would overwrite what is still queued).
  int32_t Write(const void* data, uint32_t len, const RecorderFrameInfo* info, int infoLen);
  // The writer thread writes out everything queued and finishes the file;
  // then everything is freed. 1 when the recording ended here finished its
  // file with every write made (or none was open), 0 when it wrote no file
  // (no video key frame came) or a write failed.
  int32_t Close();
  static int32_t MakeFrameInfo(const FrameHeader* header, RecorderFrameInfo* out);

  uint64_t GetFileSize();
  int32_t GetProgress();
  bool IsOpen() const;

  // Plain words of the owner, read by the writer thread.
  void SetReportingOff(int off) { reportingOff_.store(off); }
  void SetIndex(int index) { index_.store(index); }
  void SetWeightPercent(int percent) { weightPercent_.store(percent); }
  // The channels of the kept header (an export updates them as it goes).
  void SetHeaderMasks(uint16_t videoMask, uint16_t audioMask);
  // The file no output may write over: the one being played ("" for none).
  void SetProtectedFile(const std::string& path);
  // Lowers the size at which the writer rolls over to a new file (tests).
  void SetRolloverBytes(uint64_t bytes) { rolloverBytes_.store(bytes); }
  // Times a Write has waited for room, since construction.
  uint64_t BackPressureWaits() const { return backPressureWaits_.load(); }

 private:
  void Reset();
  void WriterThreadProc();
  void ReportProgress(int percent);
  std::string MakeNextFileName();
  // File operations on the writer chosen by writerKind_; each takes writerLock_.
  int32_t OpenWriter(int mode, const std::string& name, int videoCodec, int audioCodec);
  int32_t WriteFileHeader(const RecorderFrameInfo& info);
  int32_t WriteFrame(const RecorderFrameInfo& info, const uint8_t* data, uint32_t len);
  int32_t FinishFile();
  int32_t WriteAviFrame(const RecorderFrameInfo& info, const uint8_t* data, uint32_t len);
  uint64_t FileSizeLocked() const;

  std::mutex lifecycleLock_;  // serialises Open and Close
  std::thread writerThread_;
  platform::Event stopEvent_;
  platform::Event producerWait_;  // nothing sets it: the back-pressure wait

  mutable std::mutex writerLock_;  // guards the writers, the header copy and protected_
  std::mutex queueLock_;           // guards queue_ (puts, gets and its deletion)

  std::atomic<int32_t> reportingOff_{0};
  int32_t mode_ = RECORD_MODE_AVI;  // set by Open before the writer thread starts
  std::string path_;
  int32_t videoCodec_ = 0;
  int32_t audioCodec_ = 0;
  int32_t writerKind_ = RECORD_MODE_AVI;  // writer thread
  std::atomic<int32_t> index_{0};
  int32_t started_ = 0;   // writer thread
  std::mutex callbackLock_;
  void* user_ = nullptr;                 // guarded by callbackLock_
  RecorderCallback callback_ = nullptr;  // guarded by callbackLock_
  int32_t fileOpen_ = 0;  // writer thread
  std::atomic<uint64_t> queuedBytes_{0};
  std::atomic<uint64_t> earlierBytes_{0};
  std::atomic<int32_t> weightPercent_{0};
  int32_t splitCounter_ = 0;  // writer thread
  std::string nextName_;      // writer thread
  std::unique_ptr<SourceHeader> header_;  // guarded by writerLock_
  std::atomic<int32_t> skipGaps_{1};
  std::unique_ptr<CQmAviWriter> aviWriter_;  // guarded by writerLock_
  std::unique_ptr<CQmPvfWriter> pvfWriter_;  // guarded by writerLock_
  std::unique_ptr<CBuffer> queue_;           // guarded by queueLock_
  std::unique_ptr<CQmImageConverter> converter_;  // MJPG files; used by the writer thread only
  std::vector<uint8_t> jpeg_;                     // writer thread: the picture last encoded
  FileIdentity protected_;                   // guarded by writerLock_
  std::atomic<uint64_t> rolloverBytes_{kRecorderRolloverBytes};
  std::atomic<uint64_t> backPressureWaits_{0};
  std::atomic<bool> open_{false};
  std::atomic<bool> fileFinished_{false};  // writer thread sets at its end: the file is whole
};

}  // namespace media
