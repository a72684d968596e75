// The player's rules that need no source: speed steps, page masks and the
// folder walk of MakeDirectories.
#include "player/Player.h"

#include <gtest/gtest.h>

#include <QString>
#include <filesystem>

#include "support/TempDir.h"

using namespace player;

TEST(PlayerRules, SpeedSteps) {
  struct Case {
    double current, next;
  };
  for (const Case c : {Case{1.0, 2.0}, Case{2.0, 8.0}, Case{8.0, 32.0}, Case{32.0, 2.0}, Case{1.5, 2.0},
                       Case{0.0, 2.0}, Case{64.0, 2.0}})
    EXPECT_EQ(CPlayer::NextSpeed(c.current), c.next) << c.current;
}

TEST(PlayerRules, PageChannelMasks) {
  struct Case {
    int split, page, mask;
  };
  const Case cases[] = {
      {16, 0, 0xFFFF}, {4, 0, 0x000F}, {4, 1, 0x00F0}, {4, 2, 0x0F00}, {9, 0, 0x00FF}, {9, 1, 0xFF00},
      {1, 5, 0x0020},  {1, 15, 0x8000}, {0, 0, 0},
      // Pages whose bits lie past the 32 a mask has give no channels, never a
      // shifted-out garbage mask.
      {4, 8, 0},       {16, 2, 0},     {1, 40, 0},   {4, -1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CPlayer::GetPageChannelMask(c.split, c.page), c.mask) << c.split << "/" << c.page;
}

TEST(PlayerRules, MakeDirectoriesCreatesOneLevelAtATime) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::string tail;  // below the temporary folder
    std::vector<std::string> made, notMade;
  };
  const Case cases[] = {
      {"ending with a separator", "a/b/", {"a", "a/b"}, {}},
      {"without the final separator", "a/b", {"a"}, {"a/b"}},
      {"an empty component stops the walk", "a//b/", {"a"}, {"b", "a/b"}},
      {"backslashes too", "a\\b\\", {"a", "a/b"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    CPlayer::MakeDirectories(QString::fromStdString(dir.path() + "/" + c.tail));
    for (const auto& m : c.made) EXPECT_TRUE(fs::is_directory(dir.path() + "/" + m)) << m;
    for (const auto& m : c.notMade) EXPECT_FALSE(fs::exists(dir.path() + "/" + m)) << m;
  }
  // An existing folder is no failure.
  testsupport::TempDir dir;
  CPlayer::MakeDirectories(QString::fromStdString(dir.path() + "/x/"));
  CPlayer::MakeDirectories(QString::fromStdString(dir.path() + "/x/y/"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/x/y"));
}
