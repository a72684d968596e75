// fake_recorder CHANNELS SECONDS [key|mid-gop|together] [SENT_FILE]
//
// The tests' recorder on 127.0.0.1, for watching the live path by hand (for
// example with engine_probe --connect): user "admin", password "1234",
// CHANNELS channels of 352x240 video at 25 pictures a second with a key frame
// every second, for SECONDS, sent once from where the join point says (at a
// key frame, inside a group on each channel's own point, or inside a group
// with every channel's key frames together). Prints "port=N" and serves until
// its standard input closes; then writes one line per video frame sent to
// SENT_FILE: "LINK CHANNEL TIMESTAMP_US KEY".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/RecorderPeer.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: fake_recorder CHANNELS SECONDS [key|mid-gop|together] [SENT_FILE]\n");
    return 2;
  }
  const int channels = std::atoi(argv[1]);
  const int seconds = std::atoi(argv[2]);
  const std::string join = argc > 3 ? argv[3] : "key";
  if (channels < 1 || channels > 16 || seconds < 1 || (join != "key" && join != "mid-gop" && join != "together")) {
    std::fprintf(stderr, "fake_recorder: 1 to 16 channels, at least a second, join key, mid-gop or together\n");
    return 2;
  }
  using testsupport::JoinPoint;
  const JoinPoint point = join == "mid-gop" ? JoinPoint::MidGop : join == "together" ? JoinPoint::MidGopTogether : JoinPoint::KeyFrame;
  testsupport::RecorderPeer::Behaviour b;
  b.portXml = testsupport::PortXml(501, std::to_string(channels), "0");
  b.loop = point == JoinPoint::KeyFrame;
  testsupport::RecorderPeer peer(b, testsupport::MakeLiveStream(channels, 0, seconds, point));
  std::printf("port=%d\n", peer.Port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  if (argc > 4) {
    std::FILE* f = std::fopen(argv[4], "w");
    if (f == nullptr) return 1;
    for (const auto& s : peer.SentFrames())
      if (s.kind == media::kKindVideo)
        std::fprintf(f, "%d %d %llu %d\n", s.link, s.channel, static_cast<unsigned long long>(s.timestampUs), s.key ? 1 : 0);
    std::fclose(f);
  }
  return 0;
}
