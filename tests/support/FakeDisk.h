// A disk device for tests: reads go to a real disk image, through faults that
// the test injects (read errors over byte ranges, a drive that vanishes after
// some reads, an open that fails) and a log of every read. One FakeDisk stands
// for the drive; every device the source opens on it shares its faults and
// its log. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/source/QmDiskParser.h"

namespace testsupport {

class FakeDisk : public std::enable_shared_from_this<FakeDisk> {
 public:
  struct Read {
    uint64_t offset;
    uint64_t length;
  };

  static std::shared_ptr<FakeDisk> Make() { return std::shared_ptr<FakeDisk>(new FakeDisk()); }

  // Reads that touch [from, to) fail with err.
  void FailRange(uint64_t from, uint64_t to, int err);
  // After `reads` more successful reads, every read fails with err (0: never).
  void VanishAfter(uint64_t reads, int err);
  // The n-th open (0-based) fails with err.
  void FailOpen(int n, int err);
  void ClearFaults();

  std::vector<Read> Reads() const;
  uint64_t ReadCount() const;
  // Reads that touched [from, to).
  uint64_t ReadsTouching(uint64_t from, uint64_t to) const;
  void ClearLog();

  // Opens the image at the path and puts this fake in front of it.
  media::DiskDeviceOpener Opener();

  // For the devices: the error for a read, or 0.
  int Admit(uint64_t offset, uint64_t length);

 private:
  FakeDisk() = default;
  struct Fault {
    uint64_t from;
    uint64_t to;
    int err;
  };
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;      // guarded by mutex_
  uint64_t vanishCountdown_ = 0;   // guarded by mutex_
  int vanishErr_ = 0;              // guarded by mutex_
  bool vanished_ = false;          // guarded by mutex_
  int failOpenAt_ = -1;            // guarded by mutex_
  int failOpenErr_ = 0;            // guarded by mutex_
  int opens_ = 0;                  // guarded by mutex_
  std::vector<Read> reads_;        // guarded by mutex_
};

}  // namespace testsupport
