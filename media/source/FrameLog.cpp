/*
 * Writes a text log of frames, grouped into blocks by the whole second of their microsecond
 * timestamps, and builds the names of the log files. LogFrame opens the file at the first frame
 * and keeps the current block in windowStart_, lastTime_ and count_. A block's summary is written
 * when a frame of another second arrives, or by Close for the last one. The folder override is
 * shared by the whole process.
 */
#include "media/source/FrameLog.h"

#include <cstdlib>
#include <mutex>

#include "platform/File.h"
#include "platform/Utf16.h"

namespace media {
namespace {

std::mutex folderMutex;
std::string folderOverride;  // guarded by folderMutex

const char kTopLine[] = "//== Frame count / Slice type / Timestamp (GMT) ==// \n";

std::string Summary(int32_t count, uint64_t windowStart, uint64_t lastTime) {
  // Measures from the block's first frame to its last, not a full second: 25 frames spaced 40 ms
  // apart give 0.960000.
  const float seconds = static_cast<float>(static_cast<double>(lastTime - windowStart) / 1000000.0);
  char line[128];
  std::snprintf(line, sizeof line, "===== FPS:%ld === Time:%f Second =====\n\n\n", static_cast<long>(count),
                static_cast<double>(seconds));
  return line;
}

}  // namespace

std::string FrameLogFolder() {
  {
    std::lock_guard lock(folderMutex);
    if (!folderOverride.empty()) return folderOverride;
  }
  const char* home = std::getenv("HOME");
  return platform::JoinPath(home && *home ? home : ".", "Viewer/Log");
}

void SetFrameLogFolder(const std::string& folder) {
  std::lock_guard lock(folderMutex);
  folderOverride = folder;
}

std::string FrameLogBasePath(const std::string& folder, const std::string& sourcePath) {
  // The name after the last separator of either kind, so no separator is
  // left in it and the log always lands in the log folder.
  const size_t cut = sourcePath.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? sourcePath : sourcePath.substr(cut + 1);
  std::u16string units = platform::Utf8ToUtf16(name);
  // Drops the last four UTF-16 units as the extension, so clip.mp4 becomes clip; a name of four
  // units or fewer becomes empty.
  units.resize(units.size() > 4 ? units.size() - 4 : 0);
  return platform::JoinPath(folder, platform::Utf16ToUtf8(units));
}

std::string FrameLogDiskBasePath(const std::string& folder, const std::string& diskPath) {
  const size_t cut = diskPath.find_last_of("/\\");
  std::string name = cut == std::string::npos ? diskPath : diskPath.substr(cut + 1);
  const size_t dot = name.find_last_of('.');
  // A dot in first place is kept as part of the name, which would otherwise end up empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return platform::JoinPath(folder, name);
}

std::string CQmExportFrameLogInfo::FileName(const std::string& basePath, int channel) {
  // Sized for the whole name: a long base path is never cut nor overrun.
  const char* format = "%s_ch%d.txt";
  // The first call only measures. The second may write size() + 1 bytes because the terminating
  // NUL falls on the string's own terminator. Channel 0 is named ch1.
  const int n = std::snprintf(nullptr, 0, format, basePath.c_str(), channel + 1);
  if (n <= 0) return std::string();
  std::string name(static_cast<size_t>(n), '\0');
  std::snprintf(name.data(), name.size() + 1, format, basePath.c_str(), channel + 1);
  return name;
}

CQmExportFrameLogInfo::~CQmExportFrameLogInfo() { Close(); }

void CQmExportFrameLogInfo::Write(const std::string& text) {
  // The logs are text files of the system they were first written on: every
  // line ends in CR LF.
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    if (ch == '\n') out.push_back('\r');
    out.push_back(ch);
  }
  std::fwrite(out.data(), 1, out.size(), file_);
}

int CQmExportFrameLogInfo::LogFrame(const FrameHeader& header) {
  if (file_ == nullptr) {
    // The name comes from the first frame's channel and later frames are not checked against it,
    // so each channel needs its own object. After a failed open, the next frame tries again.
    file_ = std::fopen(FileName(basePath_, header.channel).c_str(), "wb");
    if (file_ == nullptr) return 0;
  }
  const uint64_t ts = header.timestamp;
  if (windowStart_ == 0) {
    Write(kTopLine);
    windowStart_ = lastTime_ = ts;
  }
  const uint64_t s = ts / 1000000;
  std::string summary;
  // Whole seconds are compared, so 1,999,999 and 2,000,000 fall into different blocks. The summary
  // must be built here, while count_ and lastTime_ still describe the finished block; the new
  // frame then counts as number 1.
  if (s != windowStart_ / 1000000) {
    summary = Summary(count_, windowStart_, lastTime_);
    count_ = 0;
  }
  ++count_;
  if (!summary.empty()) {
    Write(summary);
    Write(kTopLine);
    windowStart_ = ts;
  }
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "Timestamp(%ld)", static_cast<long>(static_cast<int32_t>(s)));
  char line[96];
  std::snprintf(line, sizeof line, "   (%2d),   %s,   %s \n", count_, (header.flags & kFlagKey) ? "I frame" : "P frame",
                stamp);
  Write(line);
  lastTime_ = ts;
  return 1;
}

int CQmExportFrameLogInfo::Close() {
  if (file_ != nullptr) {
    // An open file has had at least one frame logged, so the block's times are set here.
    Write(Summary(count_, windowStart_, lastTime_));
    std::fclose(file_);
    file_ = nullptr;
  }
  // Zero makes the next LogFrame begin a new block; since the file is opened with "wb", the same
  // name would then be overwritten.
  windowStart_ = 0;
  count_ = 0;
  return 1;
}

}  // namespace media
