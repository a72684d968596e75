/*
 * Captures what SDL's disk audio driver plays and prepares samples for comparison. The constructor
 * saves two environment variables and points them at the capture; the destructor puts them back,
 * or unsets those that were absent. The environment belongs to the whole process, so objects whose
 * lives overlap must end in reverse order.
 */
#include "support/DiskAudio.h"

#include <cstdlib>
#include <cstring>

#include "support/Streams.h"

namespace testsupport {

namespace {

bool Save(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (v == nullptr) return false;
  *value = v;
  return true;
}

void Restore(const char* name, bool had, const std::string& value) {
  if (had) setenv(name, value.c_str(), 1);
  else unsetenv(name);
}

}  // namespace

DiskAudio::DiskAudio(const std::string& path) : path_(path) {
  hadDriver_ = Save("SDL_AUDIODRIVER", &oldDriver_);
  hadFile_ = Save("SDL_DISKAUDIOFILE", &oldFile_);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
}

DiskAudio::~DiskAudio() {
  Restore("SDL_AUDIODRIVER", hadDriver_, oldDriver_);
  Restore("SDL_DISKAUDIOFILE", hadFile_, oldFile_);
}

std::vector<int16_t> DiskAudio::Samples() const {
  const Bytes bytes = ReadFileBytes(path_);
  std::vector<int16_t> out(bytes.size() / 2);
  // An odd byte at the end is left out: 7 bytes give 3 samples.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::vector<int16_t> WithoutSilence(const std::vector<int16_t>& samples, int channels) {
  std::vector<int16_t> out;
  out.reserve(samples.size());
  // An incomplete frame at the end is dropped; one with sound in a single channel stays whole.
  for (size_t i = 0; i + channels <= samples.size(); i += channels) {
    bool silent = true;
    for (int c = 0; c < channels; ++c) silent = silent && samples[i + c] == 0;
    if (!silent) out.insert(out.end(), samples.begin() + i, samples.begin() + i + channels);
  }
  return out;
}

std::vector<int16_t> Scaled(const std::vector<int16_t>& samples, int channels, uint32_t volume) {
  std::vector<int16_t> out(samples.size());
  // The low half is the left level; at 0x8000 a sample of 1000 becomes 32768000 / 65535 = 500.
  const int64_t left = volume & 0xFFFF;
  const int64_t right = channels == 2 ? (volume >> 16) & 0xFFFF : left;
  for (size_t i = 0; i < samples.size(); ++i) {
    const int64_t level = (channels == 2 && i % 2 == 1) ? right : left;
    out[i] = static_cast<int16_t>(samples[i] * level / 65535);  // C++ division truncates toward zero
  }
  return out;
}

}  // namespace testsupport
