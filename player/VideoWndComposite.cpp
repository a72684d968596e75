// CVideoWnd: the hooks of the composite picture for recording. The window
// calls them with layoutLock_ and surfaceLock_ held; they take compositeLock_.
#include "player/VideoWnd.h"

namespace player {

int CVideoWnd::UpdateComposite(int, const SystemTime*) {
  std::lock_guard<std::recursive_mutex> g(compositeLock_);
  return 0;
}

void CVideoWnd::ClearComposite() { std::lock_guard<std::recursive_mutex> g(compositeLock_); }

void CVideoWnd::ReleaseComposite() { std::lock_guard<std::recursive_mutex> g(compositeLock_); }

}  // namespace player
