// CQmExportFrameLogInfo: one channel's text log of every video frame that the
// scans index while frame logging is on: per frame its number within its
// second, whether it is a key frame, and its second; each second closes with
// its frame count and the time its frames spanned.
//
// Not locked itself: the source serialises LogFrame and Close on its log
// array's lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "media/base/FrameHeader.h"

namespace media {

// The folder the logs go to: ~/Viewer/Log unless set (tests set their own).
std::string FrameLogFolder();
// An empty folder restores the default.
void SetFrameLogFolder(const std::string& folder);

// The base path of the logs of a source: the log folder joined with the file
// name of the source path (after its last '/' or '\') less its last four
// UTF-16 units. No separator is left in the name, so the logs always land in
// the folder.
std::string FrameLogBasePath(const std::string& folder, const std::string& sourcePath);
// The same for a recorder disk, whose path names a device ("/dev/sdb") or a
// disk image ("/srv/recorder.img"): the name after the last separator, less
// its extension when it has one, so that the logs are "sdb_ch1.txt" or
// "recorder_ch1.txt".
std::string FrameLogDiskBasePath(const std::string& folder, const std::string& diskPath);

class CQmExportFrameLogInfo {
 public:
  CQmExportFrameLogInfo() = default;
  explicit CQmExportFrameLogInfo(std::string basePath) : basePath_(std::move(basePath)) {}
  virtual ~CQmExportFrameLogInfo();
  CQmExportFrameLogInfo(const CQmExportFrameLogInfo&) = delete;
  CQmExportFrameLogInfo& operator=(const CQmExportFrameLogInfo&) = delete;

  // 0 only when the log file cannot be created (the next frame tries again).
  int LogFrame(const FrameHeader& header);
  // Writes the last window's summary and closes the file.
  int Close();

  // The file of channel c (0-based): "<base>_ch<c+1>.txt".
  static std::string FileName(const std::string& basePath, int channel);

 private:
  void Write(const std::string& text);

  std::string basePath_;
  uint64_t windowStart_ = 0;
  uint64_t lastTime_ = 0;
  int32_t count_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace media
