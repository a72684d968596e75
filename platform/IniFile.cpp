/*
 * Keeps the profile as a list of lines, each holding its text beside the section, key and value
 * parsed from it. Load fills the list through Parse, lookups scan it through FindKey, and Save
 * writes out the joined texts. SetString changes a line's text and its parsed value together, so
 * that lookups before a save agree with what the saved file will read back as.
 */
#include "platform/IniFile.h"

#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters must match
// exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Removes one pair at most, and only when both ends are the same quote; the size test keeps a lone
// quote from counting as a pair.
std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The value as it goes into the file: quoted when reading would otherwise
// change it (edge blanks, or quotes round the whole of it).
std::string Quote(std::string_view v) {
  std::string clean;
  clean.reserve(v.size());
  for (char c : v) clean.push_back(c == '\n' || c == '\r' || c == '\0' ? ' ' : c);
  // Tested after the replacement above, since a line break at the edge has become a blank by now:
  // "a" plus LF is written as "a " inside quotes. A value such as 'x' gets an outer pair, which is
  // the one Unquote takes off again.
  const bool edgeBlank = !clean.empty() && (IsBlank(clean.front()) || IsBlank(clean.back()));
  const bool enclosed = clean.size() >= 2 && (clean.front() == '"' || clean.front() == '\'') &&
                        clean.back() == clean.front();
  if (edgeBlank || enclosed) return "\"" + clean + "\"";
  return clean;
}

std::string Clean(std::string_view name) {
  std::string out;
  for (char c : name) out.push_back(c == '\n' || c == '\r' || c == '\0' ? ' ' : c);
  return out;
}

}  // namespace

int ParseProfileInt(std::string_view value, int def) {
  // Only an empty value gives def; text without leading digits, such as "abc", gives 0.
  if (value.empty()) return def;
  size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '-' || value[i] == '+')) negative = value[i++] == '-';
  unsigned base = 10;
  if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Unsigned, so that too many digits wrap without undefined behaviour: "4294967295" comes out as
  // -1, and "-0x10" as 0 - 16 = -16.
  uint32_t result = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f')
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    else
      break;
    result = result * base + digit;
  }
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

bool IniFile::Load(const std::string& path) {
  lines_.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR counts as missing too, because no file can exist below something that is not a folder.
  // Other errors return false, which lets the caller tell unreadable settings from absent ones.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return false;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked again while reading, as the file may have grown since fstat.
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  Parse(text);
  return true;
}

void IniFile::Parse(std::string_view text) {
  lines_.clear();
  // Every leading byte-order mark: an editor that added one to a file that
  // had one leaves the section line behind the second.
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string section;
  bool inSection = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line;
    line.text = std::string(raw);
    const std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      const size_t close = t.find(']');
      // Without a "]" the name runs to the end of the line; text after a "]" is ignored. For "[
      // Main ] x", close is 7, so the six characters from index 1 are trimmed to "Main".
      section = std::string(Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      inSection = true;
      line.isSection = true;
    } else if (inSection && !t.empty() && t.front() != ';') {
      const size_t eq = t.find('=');
      // Splits at the first "=", so "a=b=c" has the value "b=c". A line that begins with "=" has
      // no name and is kept as plain text.
      if (eq != std::string_view::npos && eq > 0) {
        line.key = std::string(Trim(t.substr(0, eq)));
        line.value = Unquote(Trim(t.substr(eq + 1)));
      }
    }
    // Lines ahead of the first section line carry no key, so FindKey passes over them, but their
    // text is still saved.
    line.section = inSection ? section : std::string();
    if (!inSection) line.key.clear();
    lines_.push_back(std::move(line));
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const Line& line : lines_) {
    // Each line ends in LF here, including those read with CRLF, whose CR Parse took off.
    out += line.text;
    out += '\n';
  }
  return out;
}

bool IniFile::Save(const std::string& path) const {
  const std::string text = Serialize();
  return WriteWholeFile(path, text.data(), text.size());
}

int IniFile::FindKey(std::string_view section, std::string_view key) const {
  // Scans the whole list, so a section that appears in several blocks is searched as one and its
  // earliest match wins.
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (!line.isSection && !line.key.empty() && SameName(line.section, section) && SameName(line.key, key))
      return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
  const int i = FindKey(section, key);
  if (i < 0) return std::nullopt;
  return lines_[static_cast<size_t>(i)].value;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  const auto v = Value(section, key);
  return v ? *v : std::string(def);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
  const auto v = Value(section, key);
  // A key that is present but empty also gives def here, through ParseProfileInt, whereas
  // GetString returns "" for it.
  return v ? ParseProfileInt(*v, def) : def;
}

void IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string written = Quote(value);
  Line line;
  line.key = Clean(key);
  // Stores what reading the written form would give, not the raw argument, so line breaks already
  // show as blanks.
  line.value = Unquote(written);
  const int found = FindKey(section, key);
  if (found >= 0) {
    Line& old = lines_[static_cast<size_t>(found)];
    // Keeps the key as the file spells it: setting "WIDTH" to 5 over "width=3" writes "width=5".
    old.text = old.key + "=" + written;
    old.value = line.value;
    return;
  }
  line.text = line.key + "=" + written;
  // After the last key line of the section's first block, or a new section at the end.
  size_t header = 0;
  while (header < lines_.size() && !(lines_[header].isSection && SameName(lines_[header].section, section))) ++header;
  if (header == lines_.size()) {
    // Sets the new section off with an empty line, unless the file is empty or already ends in a
    // blank one.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) lines_.push_back(Line{});
    Line head;
    head.section = Clean(section);
    head.text = "[" + head.section + "]";
    head.isSection = true;
    lines_.push_back(head);
    line.section = head.section;
    lines_.push_back(std::move(line));
    return;
  }
  line.section = lines_[header].section;
  // Starts right below the section line, for a section without keys. Otherwise the new key follows
  // the last one, ahead of trailing comments and blank lines: with the header at 0, a key at 1 and
  // a comment at 2, it goes in at 2.
  size_t insertAt = header + 1;
  for (size_t i = header + 1; i < lines_.size() && !lines_[i].isSection; ++i)
    if (!lines_[i].key.empty()) insertAt = i + 1;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
}

void IniFile::SetInt(std::string_view section, std::string_view key, int value) {
  SetString(section, key, std::to_string(value));
}

}  // namespace platform
