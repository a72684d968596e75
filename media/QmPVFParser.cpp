/*
 * Answers each call with a constant: no source opens, reads and maps yield 0, and the close and
 * release calls report 1. The object keeps no state here, so calls may come in any order.
 */
#include "media/QmPVFParser.h"

namespace media {

CQmPVFParser::~CQmPVFParser() = default;
int CQmPVFParser::Close() { return 1; }
int CQmPVFParser::IsOpen() { return 0; }
uint64_t CQmPVFParser::GetSourceSize() { return 0; }
int CQmPVFParser::ReleaseData(const uint8_t*) { return 1; }
int CQmPVFParser::ReadUnits(uint64_t, uint64_t, const uint8_t**) { return 0; }
int CQmPVFParser::OpenSource(const std::string&) { return 0; }
int CQmPVFParser::ReadHeader() { return 0; }
// Returns 1 yet leaves the index array untouched, so the caller's entries keep their earlier
// values.
int CQmPVFParser::ScanUnits(uint32_t, uint32_t, std::array<CQmFrameIdx, kMaxChannels>&) { return 1; }
int CQmPVFParser::ReleaseAll() { return 1; }
int CQmPVFParser::ReadEntry(int, int, int32_t, const uint8_t**) { return 0; }
int CQmPVFParser::MapFrame(uint32_t, uint32_t, const uint8_t**) { return 0; }
size_t CQmPVFParser::OutstandingBuffers() { return 0; }
uint64_t CQmPVFParser::CarriedOffset(uint32_t) { return 0; }

}  // namespace media
