/*
 * Answers parser calls with fixed results and opens, reads or scans nothing; only UnitToBlock
 * computes a value, through the namespace's function. Open, Probe, IsOpen and IsIndexReady give 0,
 * as do ReadNext and the two directional key frame reads, so a caller that checks them stops
 * there. Several other calls give 1 without doing any work. No state passes between calls, so
 * their order has no effect.
 */
#include "media/QmFileParser.h"

#include "media/FrameLog.h"

namespace media {

struct CQmFileParser::ScanWorker {};

CQmFileParser::CQmFileParser() = default;
CQmFileParser::~CQmFileParser() = default;
int CQmFileParser::Open(const std::string&, int) { return 0; }
int CQmFileParser::Close() { return 1; }
int CQmFileParser::IsOpen() { return 0; }
uint64_t CQmFileParser::GetSourceSize() { return 0; }
int64_t CQmFileParser::GetRemoteTime() { return 0; }
int CQmFileParser::Probe(const std::string&) { return 0; }
int CQmFileParser::ReadHourTable(const std::string&, uint8_t*, int, int) { return 1; }
uint64_t CQmFileParser::GetHourUnit(int, int) { return 0; }
int CQmFileParser::IsIndexReady() { return 0; }
int CQmFileParser::ReleaseData(const uint8_t*) { return 1; }
int CQmFileParser::ReadNext(int, int, const uint8_t**) { return 0; }
int CQmFileParser::ReadNextKeyFrame(int, int, const uint8_t**) { return 0; }
int CQmFileParser::ReadPrevKeyFrame(int, int, const uint8_t**) { return 0; }
int CQmFileParser::SeekVideoByTime(int, uint32_t, const uint8_t**) { return 0; }
int CQmFileParser::SeekVideoByPosition(int, uint32_t, int, const uint8_t**) { return 0; }
int CQmFileParser::SetPosition(uint32_t) { return 0; }
// The output pointer is not written although the result is 1, so the caller's variable keeps
// whatever it held before the call.
int CQmFileParser::ReadUnits(uint64_t, uint64_t, const uint8_t**) { return 1; }
int CQmFileParser::SeekAudio(int) { return 0; }
int CQmFileParser::GetChannelMasks(const std::string&, uint32_t*, uint32_t*) { return 1; }
int CQmFileParser::GetTimeRange(const std::string&, uint32_t*, uint32_t*, int32_t*) { return 1; }
// Gives 1.0 for whatever time is asked and leaves both outputs as they were; initialise them
// before calling.
double CQmFileParser::FindUnitByTime(const std::string&, uint32_t, uint64_t*, uint32_t*, int) { return 1.0; }
int CQmFileParser::SeekNewestKeyFrame(int) { return 1; }
int CQmFileParser::OpenSource(const std::string&) { return 1; }
// The media:: prefix is needed: inside the class the plain name finds this member first, and the
// call would recurse without end.
int32_t CQmFileParser::UnitToBlock(int64_t unit) { return media::UnitToBlock(unit); }
int CQmFileParser::BlockRange(uint32_t*, uint32_t*, int32_t) { return 1; }
int CQmFileParser::ReadHeader() { return 1; }
int CQmFileParser::ScanUnits(uint32_t, uint32_t, std::array<CQmFrameIdx, kMaxChannels>&) { return 1; }
int CQmFileParser::SetHeader(const SourceHeader&) { return 0; }
int CQmFileParser::ReleaseAll() { return 1; }
int CQmFileParser::ReadEntry(int, int, int32_t, const uint8_t**) { return 1; }
int CQmFileParser::GetEntry(int, int, int32_t, FrameIndexEntry*) { return 0; }
int CQmFileParser::SeekData(int) { return 0; }
int CQmFileParser::MarkChannelStarted(int, int32_t) { return 0; }
void CQmFileParser::ClearChannelStarts() {}
int CQmFileParser::IsInWrappedTail(uint32_t) const { return 0; }
// Both index lookups return null, so test the result before dereferencing it.
CQmFrameIdx* CQmFileParser::FindChannelIndex(int, uint32_t) { return nullptr; }
CQmFrameIdx* CQmFileParser::FindCursorIndex(int, int) { return nullptr; }
int CQmFileParser::NotifyReadError(uint32_t) { return 0; }
uint32_t CQmFileParser::LogLastError() { return 0; }
void CQmFileParser::StartExportLog() {}
int CQmFileParser::StopExportLog() { return 1; }
std::string CQmFileParser::GetPath() const { return {}; }
std::string CQmFileParser::GetOemName() const { return {}; }
void CQmFileParser::SetOwner(void*, SourceCallbackFn) {}
size_t CQmFileParser::IndexedBlockCount() { return 0; }
bool CQmFileParser::IsIndexComplete() { return false; }

}  // namespace media
