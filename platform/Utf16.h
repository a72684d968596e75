// UTF-8 paths measured and cut in UTF-16 units, the units in which the
// system's length bounds were set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// UTF-16 units of a UTF-8 text; a malformed byte counts as one unit.
size_t Utf16Length(std::string_view utf8);
// Malformed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace platform
