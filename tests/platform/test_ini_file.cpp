#include "platform/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using platform::IniFile;
using platform::ParseProfileInt;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(ProfileInt, ReadsAsThePrivateProfileReaderDoes) {
  struct Case {
    const char* value;
    int def;
    int expected;
  } cases[] = {
      {"", 7, 7},             // present but empty: the default
      {"42", 7, 42},
      {"-42", 7, -42},
      {"+5", 7, 5},
      {"  12", 7, 12},        // leading blanks
      {"12abc", 7, 12},       // leading digits count
      {"abc", 7, 0},          // no digits: 0, not the default
      {"-", 7, 0},
      {"0x1F", 7, 31},
      {"0X1f", 7, 31},
      {"0x", 7, 0},
      {"4294967295", 7, -1},  // wraps as a 32-bit number
      {"4294967296", 7, 0},
      {"65535", 0, 65535},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseProfileInt(c.value, c.def), c.expected) << '"' << c.value << '"';
}

TEST(IniFileRead, FollowsThePrivateProfileRules) {
  const std::string text =
      "top=before any section\n"
      "[Viewer]\r\n"
      "  Port = 8841  \r\n"
      "Name=\"  quoted  \"\n"
      "Single='x'\n"
      "Half=\"open\n"
      "Empty=\n"
      "; Commented=1\n"
      "Dup=first\n"
      "dup=second\n"
      "no equals sign here\n"
      "Eq=a=b\n"
      "[ Other ]\n"
      "Port=1\n";
  IniFile ini;
  ini.Parse(text);
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"Viewer", "Port", "8841"},
      {"VIEWER", "port", "8841"},          // names match without regard to case
      {"Viewer", "Name", "  quoted  "},    // enclosing quotes dropped, inner blanks kept
      {"Viewer", "Single", "x"},
      {"Viewer", "Half", "\"open"},        // no closing quote: kept as it is
      {"Viewer", "Empty", ""},             // present and empty
      {"Viewer", "Commented", std::nullopt},
      {"Viewer", "Dup", "first"},          // the first of two equal keys
      {"Viewer", "Eq", "a=b"},
      {"Viewer", "top", std::nullopt},     // keys before any section belong to none
      {"Other", "Port", "1"},              // blanks round a section name dropped
      {"Missing", "Port", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.Value(c.section, c.key), c.expected) << c.section << "/" << c.key;
  EXPECT_EQ(ini.GetString("Viewer", "Empty", "def"), "");
  EXPECT_EQ(ini.GetString("Viewer", "Nope", "def"), "def");
  EXPECT_EQ(ini.GetInt("Viewer", "Empty", 9), 9);
  EXPECT_EQ(ini.GetInt("Viewer", "Nope", 9), 9);
}

TEST(IniFileWrite, ChangesOnlyTheLinesItSets) {
  const std::string text =
      "; settings\n"
      "[A]\n"
      "Keep = as written \n"
      "Port=1\n"
      "\n"
      "[B]\n"
      "X=1\n";
  IniFile ini;
  ini.Parse(text);
  EXPECT_EQ(ini.Serialize(), text);  // nothing set: written back byte for byte

  ini.SetInt("a", "PORT", 2);          // existing key, other case: the same line
  ini.SetString("A", "New", "n");      // new key: after the section's last key
  ini.SetString("C", "Fresh", "f");    // new section: at the end
  EXPECT_EQ(ini.Serialize(),
            "; settings\n"
            "[A]\n"
            "Keep = as written \n"
            "Port=2\n"
            "New=n\n"
            "\n"
            "[B]\n"
            "X=1\n"
            "\n"
            "[C]\n"
            "Fresh=f\n");
}

TEST(IniFileWrite, ValuesReadBackAsTheyWereSet) {
  const char* values[] = {"plain", "", "  edge blanks  ", "\"quoted\"", "'single'", "a=b;c", "日本語 パス",
                          "x\"y"};
  for (const char* v : values) {
    IniFile ini;
    ini.SetString("S", "K", v);
    IniFile back;
    back.Parse(ini.Serialize());
    EXPECT_EQ(back.Value("S", "K"), std::string(v)) << ini.Serialize();
  }
  // A line break cannot smuggle a key of its own into the file.
  IniFile ini;
  ini.SetString("S", "K", "a\nPort=1\rb");
  IniFile back;
  back.Parse(ini.Serialize());
  EXPECT_EQ(back.Value("S", "K"), "a Port=1 b");
  EXPECT_EQ(back.Value("S", "Port"), std::nullopt);
}

TEST(IniFileLoad, MissingFileIsEmptyAndUnreadableFileIsRefused) {
  testsupport::TempDir dir;
  IniFile ini;
  EXPECT_TRUE(ini.Load(dir.File("none.INI")));
  EXPECT_EQ(ini.Serialize(), "");
  ::mkdir(dir.File("folder.INI").c_str(), 0700);
  EXPECT_FALSE(ini.Load(dir.File("folder.INI")));
  WriteAll(dir.File("big.INI"), std::string(IniFile::kMaxFileBytes + 1, ';'));
  EXPECT_FALSE(ini.Load(dir.File("big.INI")));
  WriteAll(dir.File("bom.INI"), "\xEF\xBB\xBF[S]\nK=v\n");
  EXPECT_TRUE(ini.Load(dir.File("bom.INI")));
  EXPECT_EQ(ini.Value("S", "K"), "v");
}

TEST(IniFileSave, ReplacesTheFileOrLeavesItAlone) {
  testsupport::TempDir dir;
  const std::string path = dir.File("s.INI");
  WriteAll(path, "old\n");
  IniFile ini;
  ini.SetString("S", "K", "v");
  ASSERT_TRUE(ini.Save(path));
  EXPECT_EQ(ReadAll(path), "[S]\nK=v\n");
  // Into a folder that does not exist: refused.
  EXPECT_FALSE(ini.Save(dir.File("no/such/s.INI")));
}

// The process dies (the file-size limit kills it) with part of the new text
// written: the old file is still there, whole.
TEST(IniFileSave, ACrashMidWriteLeavesTheOldFileWhole) {
  testsupport::TempDir dir;
  const std::string path = dir.File("s.INI");
  const std::string old = "[S]\nK=old\n";
  WriteAll(path, old);
  IniFile big;
  big.SetString("S", "K", std::string(1 << 20, 'x'));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    big.Save(path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not cut short";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(ReadAll(path), old);
  // The next save still succeeds and replaces it whole.
  ASSERT_TRUE(big.Save(path));
  IniFile back;
  ASSERT_TRUE(back.Load(path));
  EXPECT_EQ(back.Value("S", "K")->size(), 1u << 20);
}

}  // namespace
