// The viewer program itself, started as a shell starts it (offscreen, sound
// through SDL's dummy driver), playing a recording with sound, then sent the
// signals that a terminal, `kill` and a desktop logout send.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/PvfBuilder.h"
#include "support/TempDir.h"
#include "support/Wait.h"

extern char** environ;

namespace {

using testsupport::WaitUntil;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The signals the process catches, from /proc (bit n - 1 for signal n).
uint64_t CaughtSignals(pid_t pid) {
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

// Whether one of the process's threads is SDL's sound thread: the sound has
// started, and with it the library that used to take the signals.
bool SoundThreadRuns(pid_t pid) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    if (ReadWhole(task.path().string() + "/comm").rfind("SDLAudio", 0) == 0) return true;
  return false;
}

class Viewer {
 public:
  Viewer(const std::string& home, const std::string& file) {
    std::vector<std::string> env;
    auto replaced = [](const std::string& entry) {
      for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "QT_QPA_PLATFORM=", "SDL_AUDIODRIVER="})
        if (entry.rfind(name, 0) == 0) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.push_back(*e);
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = DVR_VIEWER;
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The language files lie in the build folder, where ./run starts it.
    posix_spawn_file_actions_addchdir_np(&actions, DVR_BUILD_DIR);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    started_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Viewer() {
    if (started_ && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return started_; }
  pid_t Pid() const { return pid_; }
  // Waits for the process to end; its wait status in *status.
  bool WaitForExit(std::chrono::milliseconds timeout, int* status) {
    return WaitUntil([&] {
      if (reaped_) return true;
      const pid_t r = ::waitpid(pid_, status, WNOHANG);
      reaped_ = r == pid_;
      return reaped_;
    }, timeout);
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool reaped_ = false;
};

TEST(ViewerProcess, EndsOnTerminationSignalsThroughItsExitPathAndSavesTheSettings) {
  struct Case {
    int sig;
    const char* what;
  } cases[] = {{SIGTERM, "kill"}, {SIGINT, "Ctrl+C in its terminal"}, {SIGHUP, "a logout"}};
  const uint64_t handled = (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
  for (const Case& c : cases) {
    testsupport::TempDir home;
    std::filesystem::create_directories(home.path() + "/config");
    const std::string settings = home.path() + "/config/dvrviewer.INI";
    {
      std::ofstream out(settings, std::ios::binary);
      out << "[DVR-K720 Series viewer]\r\nVolume=12345\r\nCapture Path=" << home.path() << "/capture\r\n";
    }
    testsupport::RecordingPlan plan;
    plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264"};
    plan.adtsStream = "tone_32k_stereo.aac";
    plan.audioMask = 0x0001;
    plan.repeat = 8;
    const std::string file = home.File("sound.PVF");
    ASSERT_TRUE(testsupport::WriteRecording(file, plan));

    Viewer viewer(home.path(), file);
    ASSERT_TRUE(viewer.Started()) << c.what;
    ASSERT_TRUE(WaitUntil([&] { return (CaughtSignals(viewer.Pid()) & handled) == handled; },
                          std::chrono::seconds(60)))
        << c.what << ": the viewer never took its signals";
    ASSERT_TRUE(WaitUntil([&] { return SoundThreadRuns(viewer.Pid()); }, std::chrono::seconds(60)))
        << c.what << ": the recording's sound never started";
    EXPECT_EQ(CaughtSignals(viewer.Pid()) & handled, handled) << c.what << ": the sound took a signal";

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(viewer.Pid(), c.sig), 0);
    int status = 0;
    ASSERT_TRUE(viewer.WaitForExit(std::chrono::seconds(30), &status)) << c.what << ": still running";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::printf("%s: ended %lld ms after the signal\n", c.what, static_cast<long long>(took.count()));
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;

    // The exit path wrote every setting, keeping what the file held.
    const std::string saved = ReadWhole(settings);
    for (const char* line : {"Volume=12345", "Use DDraw=1", "Port=8841", "Mute=0", "Repeat=0"})
      EXPECT_NE(saved.find(line), std::string::npos) << c.what << ": " << line << " in\n" << saved;
  }
}

}  // namespace
