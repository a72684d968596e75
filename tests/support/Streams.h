// The committed encoded streams of tests/support/data, split into the pieces
// that a recorder would frame one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Path of a file in tests/support/data.
std::string DataPath(const std::string& name);
// The whole file; empty when it cannot be read.
Bytes ReadFileBytes(const std::string& path);
// Writes the bytes as the whole file; false when it could not be written.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);

struct AccessUnit {
  Bytes bytes;  // Annex B, start codes included; a key unit carries its SPS and PPS
  bool key = false;
};

// Splits an Annex B H.264 stream of single-slice pictures into access units.
std::vector<AccessUnit> SplitAccessUnits(const Bytes& stream);
std::vector<AccessUnit> LoadAccessUnits(const std::string& dataName);

// Splits an ADTS stream into its frames (header included).
std::vector<Bytes> SplitAdtsFrames(const Bytes& stream);
std::vector<Bytes> LoadAdtsFrames(const std::string& dataName);

}  // namespace testsupport
