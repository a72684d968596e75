/*
 * Provides a frame log that writes nothing: the folder and base path come back empty, and logging
 * a frame or closing reports 1.
 */
#include "media/FrameLog.h"

namespace media {

std::string FrameLogFolder() { return {}; }
void SetFrameLogFolder(const std::string&) {}
std::string FrameLogBasePath(const std::string&, const std::string&) { return {}; }
CQmExportFrameLogInfo::~CQmExportFrameLogInfo() = default;
int CQmExportFrameLogInfo::LogFrame(const FrameHeader&) { return 1; }
int CQmExportFrameLogInfo::Close() { return 1; }
// Channels count from 0 but names from 1: "a" and channel 0 give "a_ch1.txt".
std::string CQmExportFrameLogInfo::FileName(const std::string& basePath, int channel) {
  return basePath + "_ch" + std::to_string(channel + 1) + ".txt";
}
void CQmExportFrameLogInfo::Write(const std::string&) {}

}  // namespace media
