#include "ui/MainApp.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include "ui/CommandIds.h"
#include "ui/MainDlg.h"

namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe through which the handler wakes the GUI thread;
// a handler may do nothing more than write to it.
int exitSignalPipe[2] = {-1, -1};

void OnExitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(exitSignalPipe[1], &byte, 1);
  errno = saved;
}

// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C in the terminal, a logout) end
// the window through its close button's exit path, so that the settings are
// saved; the handlers go again once the window has ended, so that a second
// signal during the shutdown ends the process at once.
class ExitSignals {
 public:
  explicit ExitSignals(CMainDlg* window) {
    if (::pipe2(exitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(exitSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, window, [window] {
      char bytes[16];
      while (::read(exitSignalPipe[0], bytes, sizeof bytes) > 0) {
      }
      window->OnCommand(cmd::kClose);
    });
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kExitSignals) ::sigaction(sig, &action, nullptr);
  }
  ~ExitSignals() {
    if (!notifier_) return;
    for (int sig : kExitSignals) ::signal(sig, SIG_DFL);
    notifier_.reset();
    ::close(exitSignalPipe[0]);
    ::close(exitSignalPipe[1]);
    exitSignalPipe[0] = exitSignalPipe[1] = -1;
  }
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

int CMainApp::InitInstance() {
  CMainDlg window;
  ExitSignals exitSignals(&window);
  // The command line is the arguments joined by single spaces.
  window.SetCommandLine(arguments_.mid(1).join(QLatin1Char(' ')));
  window.SetProcessCommandLine(arguments_.join(QLatin1Char(' ')));
  window.OnInitDialog();
  window.exec();
  return 0;
}
