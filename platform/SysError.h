// The one place where errno becomes the error codes that the engine reports.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The file or drive is gone.
constexpr uint32_t kErrorFileGone = 2;
// The device is no longer available.
constexpr uint32_t kErrorDeviceGone = 55;

struct SystemError {
  int errnoValue = 0;
  // kErrorFileGone, kErrorDeviceGone, or 0x20000000 | errno for every other
  // error, so no other errno can pass for one of the two reported codes.
  uint32_t code = 0;
  std::string text;  // the system's message text
};

uint32_t SystemErrorCode(int errnoValue);
SystemError DescribeSystemError(int errnoValue);
// The calling thread's errno, described.
SystemError LastSystemError();

}  // namespace platform
