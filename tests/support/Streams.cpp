/*
 * Reads test streams into memory and cuts them at boundaries found in the bytes themselves: start
 * codes and NAL unit types for H.264, header length fields for ADTS. The Load functions chain
 * DataPath, ReadFileBytes and a splitter, so a file that cannot be opened gives an empty list and
 * no error. The splitters copy bytes out, so their results do not depend on the input buffer.
 */
#include "support/Streams.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string DataPath(const std::string& name) { return std::string(DVR_TEST_DATA_DIR) + "/" + name; }

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a failed write, and the result of closing counts too, since
  // buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

std::vector<AccessUnit> SplitAccessUnits(const Bytes& s) {
  // Start offsets of every NAL unit (at its start code).
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero before 00 00 01 belongs to a four-byte start code: for 00 00 00 01 at offset 10 the
      // match comes at i = 11, and 10 is stored.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<AccessUnit> units;
  AccessUnit pending;
  bool pendingHasSlice = false;
  for (size_t n = 0; n < starts.size(); ++n) {
    const size_t begin = starts[n];
    const size_t end = n + 1 < starts.size() ? starts[n + 1] : s.size();
    size_t hdr = begin;
    while (s[hdr] == 0) ++hdr;
    ++hdr;  // past the 1 of the start code
    // A start code with nothing behind it has no type byte to read and is dropped.
    if (hdr >= end) continue;
    const int type = s[hdr] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // A slice, or a parameter set / SEI after a slice, begins a new picture.
    if (pendingHasSlice && (slice || type == 6 || type == 7 || type == 8 || type == 9)) {
      units.push_back(std::move(pending));
      pending = AccessUnit{};
      pendingHasSlice = false;
    }
    pending.bytes.insert(pending.bytes.end(), s.begin() + begin, s.begin() + end);
    if (type == 5) pending.key = true;
    if (slice) pendingHasSlice = true;
  }
  // Parameter sets or SEI at the end with no slice after them make no picture and are left out.
  if (pendingHasSlice) units.push_back(std::move(pending));
  return units;
}

std::vector<AccessUnit> LoadAccessUnits(const std::string& dataName) {
  return SplitAccessUnits(ReadFileBytes(DataPath(dataName)));
}

std::vector<Bytes> SplitAdtsFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 7 <= s.size()) {
    if (s[pos] != 0xFF || (s[pos + 1] & 0xF0) != 0xF0) break;
    // The 13-bit frame length includes the header and spans three bytes: low bits 0 of byte 3,
    // then 0x20 and 0x40, give 256 + 2 = 258.
    const size_t len = ((s[pos + 3] & 0x03) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
    // A length under 7 cannot hold the header, and 0 would keep pos in place for ever. Splitting
    // ends at the first bad or cut-off frame; those before it are kept.
    if (len < 7 || pos + len > s.size()) break;
    frames.emplace_back(s.begin() + pos, s.begin() + pos + len);
    pos += len;
  }
  return frames;
}

std::vector<Bytes> LoadAdtsFrames(const std::string& dataName) {
  return SplitAdtsFrames(ReadFileBytes(DataPath(dataName)));
}

}  // namespace testsupport
