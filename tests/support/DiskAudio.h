// Sound tests: SDL's disk driver writes every byte the sound device plays
// into a file, so the output can be compared sample for sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Routes the sound device into `path` for the life of the object. Construct
// it before any device opens; each device open starts the file anew.
class DiskAudio {
 public:
  explicit DiskAudio(const std::string& path);
  ~DiskAudio();
  DiskAudio(const DiskAudio&) = delete;
  DiskAudio& operator=(const DiskAudio&) = delete;

  // The 16-bit samples the device has played so far.
  std::vector<int16_t> Samples() const;

 private:
  std::string path_;
  std::string oldDriver_;
  std::string oldFile_;
  bool hadDriver_ = false;
  bool hadFile_ = false;
};

// Drops the frames (one sample per channel) that are all zero: the silence a
// device plays while it has nothing. For outputs whose sound never has one.
std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& samples, int channels);

// The samples scaled as the device's volume scales them.
std::vector<int16_t> Scaled(const std::vector<int16_t>& samples, int channels, uint32_t volume);

}  // namespace testsupport
