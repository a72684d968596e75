// The built-in language tables that answer every key a language file lacks.
#pragma once

#include <cstddef>

struct BuiltInText {
    const char* key;      // ASCII, at most 63 characters
    const char16_t* text;  // may be empty
};

struct BuiltInTable {
    const BuiltInText* rows;
    std::size_t count;
};

inline constexpr int kBuiltInTableCount = 14;
// In search order.
extern const BuiltInTable kBuiltInTables[kBuiltInTableCount];
