/*
 * Turns an errno value into an engine code and the system's text; LastSystemError feeds the
 * current errno to DescribeSystemError, which gets the code from SystemErrorCode.
 */
#include "platform/SysError.h"

#include <cerrno>
#include <cstring>

namespace platform {

uint32_t SystemErrorCode(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return 0;
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
      return kErrorFileGone;
    case ENODEV:
    case ENXIO:
    case EIO:
    case ENOMEDIUM:
      return kErrorDeviceGone;
    default:
      // The added high bit keeps the errno readable: EACCES, 13 on Linux, gives 0x2000000D.
      return 0x20000000u | static_cast<uint32_t>(errnoValue);
  }
}

SystemError DescribeSystemError(int errnoValue) {
  SystemError e;
  e.errnoValue = errnoValue;
  e.code = SystemErrorCode(errnoValue);
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(errnoValue, buf, sizeof buf);
  e.text = text ? text : "";
  return e;
}

SystemError LastSystemError() { return DescribeSystemError(errno); }

}  // namespace platform
