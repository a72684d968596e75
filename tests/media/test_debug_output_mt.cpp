// Debugger output stays off standard error unless DVRVIEWER_DEBUG asks for
// it: opening and playing a recording with sound, which makes the source log
// a system error for the unit past the file's end, prints nothing on a normal
// run and the error text with the variable set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "media/base/EngineTypes.h"
#include "support/RecordingEngine.h"
#include "support/Streams.h"
#include "support/TempDir.h"

using testsupport::RecordingEngine;

namespace {

// Sends what the process writes to standard error into a file while alive.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  }
  ~StderrCapture() { Restore(); }
  // Ends the capture: what was written meanwhile.
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    const auto bytes = testsupport::ReadFileBytes(path_);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  std::string path_;
  int saved_ = -1;
};

struct Case {
  const char* name;
  const char* debugValue;  // nullptr: the variable is not set
  bool printed;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DebugOutputRun : public ::testing::TestWithParam<Case> {};

TEST_P(DebugOutputRun, OpenAndPlayPrintOnlyWhenAsked) {
  const Case& c = GetParam();
  testsupport::TempDir dir;
  const auto file = testsupport::WriteEngineRecording(dir.File("play.pvf"), testsupport::FourChannelPlan());
  ASSERT_FALSE(file.path.empty());
  if (c.debugValue)
    setenv("DVRVIEWER_DEBUG", c.debugValue, 1);
  else
    unsetenv("DVRVIEWER_DEBUG");

  std::string written;
  {
    StderrCapture capture(dir.File("stderr.txt"));
    {
      RecordingEngine engine;
      ASSERT_EQ(engine.OpenFile(file.path, 0), 1);
      EXPECT_TRUE(RecordingEngine::WaitUntil([&] { return !engine.Sounds().empty() && !engine.Pictures().empty(); }));
      engine.Close();
    }
    written = capture.Restore();
  }
  unsetenv("DVRVIEWER_DEBUG");

  if (c.printed)
    EXPECT_NE(written.find("錯誤代碼：0x"), std::string::npos) << written;
  else
    EXPECT_EQ(written, "");
}

INSTANTIATE_TEST_SUITE_P(Env, DebugOutputRun,
                         ::testing::Values(Case{"Unset", nullptr, false}, Case{"Empty", "", false},
                                           Case{"Set", "1", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
