// Writes the sample recording that ./run opens when no file is named: four
// channels of the committed streams, each with its own picture, and AAC sound
// on every channel, one minute long.
#include <cstdio>

#include "support/PvfBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.PVF\n");
    return 2;
  }
  testsupport::RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264", "ch3_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x000F;
  plan.recorderType = 501;
  plan.repeat = 20;
  plan.timeZone = 0;
  testsupport::RecordingSummary summary;
  if (!testsupport::WriteRecording(argv[1], plan, &summary)) {
    std::fprintf(stderr, "make_sample: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
