// IniFile: a settings file in the private-profile form ("[section]" lines and
// "key=value" lines), read whole, changed in memory and written whole. Lines it
// does not change (other sections, unknown keys, comments) are written back as
// they were read.
//
// Reading rules: section and key names match without regard to ASCII case;
// blanks around names and values are dropped, and so are quotes that enclose a
// whole value; the first of two equal keys counts; lines starting with ";" are
// comments; LF and CRLF line ends both read. Text is UTF-8.
//
// Not thread-safe; one owner.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The private-profile integer reading of a value: an empty value gives def;
// otherwise leading blanks, a sign and a "0x" prefix are allowed, the leading
// digits count (0 without any) and the value wraps as a 32-bit number does.
int ParseProfileInt(std::string_view value, int def);

class IniFile {
 public:
  // Larger files are not read.
  static constexpr size_t kMaxFileBytes = 4 << 20;

  // Reads the file. A missing file gives an empty profile and true; a file that
  // exists but cannot be read (or is larger than kMaxFileBytes) gives an empty
  // profile and false.
  bool Load(const std::string& path);
  void Parse(std::string_view text);
  std::string Serialize() const;
  // Writes the whole profile through WriteWholeFile: a failed or interrupted
  // save leaves the old file as it was.
  bool Save(const std::string& path) const;

  // The value of key in section; none when the key is missing.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // Missing key: def. Present with an empty value: "".
  std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
  int GetInt(std::string_view section, std::string_view key, int def) const;

  // Sets the first key of that name in the section, adding the key (at the end
  // of the section) or the section (at the end of the file) when missing. Line
  // breaks in a value become blanks, so a value can never start a line of its own.
  void SetString(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int value);

 private:
  struct Line {
    std::string text;     // as read or as written
    std::string section;  // the section the line belongs to (names as written)
    std::string key;      // empty unless a key line
    std::string value;    // the value as read
    bool isSection = false;
  };
  int FindKey(std::string_view section, std::string_view key) const;

  std::vector<Line> lines_;
};

}  // namespace platform
