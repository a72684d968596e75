#include "support/RecordingEngine.h"

#include "support/Wait.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

std::vector<FixtureFrame> EngineRecording::Video(int channel) const {
  std::vector<FixtureFrame> out;
  for (const auto& r : records)
    if (r.frame.kind == media::kKindVideo && r.frame.channel == channel) out.push_back(r.frame);
  return out;
}

std::vector<FixtureFrame> EngineRecording::Keys(int channel) const {
  std::vector<FixtureFrame> out;
  for (const auto& f : Video(channel))
    if (f.key) out.push_back(f);
  return out;
}

RecordingPlan FourChannelPlan(int repeat) {
  RecordingPlan plan;
  plan.videoStreams = {"ch0_352x240.h264", "ch1_352x240.h264", "ch2_352x240.h264", "ch3_352x240.h264"};
  plan.adtsStream = "tone_32k_stereo.aac";
  plan.audioMask = 0x0001;
  plan.repeat = repeat;
  plan.timeZone = 32;  // UTC + 8 h
  return plan;
}

EngineRecording WriteEngineRecording(const std::string& path, const RecordingPlan& plan, bool data,
                                     const std::function<void(std::vector<FixtureFrame>&)>& damage) {
  const Bytes built = BuildRecording(plan);
  if (built.size() < sizeof(media::SourceHeader)) return {};
  media::SourceHeader header;
  std::memcpy(&header, built.data(), sizeof header);
  std::vector<FixtureFrame> frames;
  uint64_t lastVideoUs = 0;
  for (auto& r : ReadRecords(built)) {
    if (r.frame.kind == media::kKindVideo) lastVideoUs = std::max(lastVideoUs, r.frame.timestampUs);
    frames.push_back(std::move(r.frame));
  }
  if (data) {
    for (uint64_t s = 0; plan.startUs + s * 1000000 <= lastVideoUs; ++s) {
      FixtureFrame f;
      f.channel = 0;
      f.kind = media::kKindData;
      f.timestampUs = plan.startUs + s * 1000000 + 500000;
      f.timeZone = plan.timeZone;
      f.payload = {1, 1, static_cast<uint8_t>(s), 2, 4, 0xDE, 0xAD, 0xBE, 0xEF};
      frames.push_back(std::move(f));
    }
  }
  if (damage) damage(frames);
  EngineRecording out;
  out.records = WriteFrames(path, header, std::move(frames));
  if (out.records.empty()) return {};
  out.path = path;
  bool first = true;
  for (const auto& r : out.records) {
    if (r.frame.kind != media::kKindVideo || !r.frame.key) continue;
    const auto seconds = static_cast<uint32_t>(r.frame.timestampUs / 1000000);
    if (first) out.startSeconds = seconds;
    first = false;
    out.endSeconds = seconds;
  }
  return out;
}

namespace {
media::CQmFrameProcCore::Options OptionsFor(bool full) {
  media::CQmFrameProcCore::Options o;
  o.startDecoders = full;
  o.startOutputThreads = full;
  return o;
}
}  // namespace

RecordingEngine::RecordingEngine(bool full) : media::CQmFrameProcCore(OptionsFor(full)) {}

int RecordingEngine::FetchOne(int channel, int kind, media::FrameHeader* header) {
  int length = 0;
  uint8_t* payload = nullptr;
  uint8_t h[media::kSlotHeaderSize];
  if (FetchLocked(channel, kind, &length, &payload, h) != 1 || !payload) return 0;
  if (header) std::memcpy(header, h, sizeof *header);
  ReleaseLocked(payload);
  return 1;
}

media::CQmFileParser* RecordingEngine::SourceForMode(int32_t mode) {
  if (mode == media::SOURCE_FILE && flaky_.load()) return &flakySource_;
  return media::CQmFrameProcCore::SourceForMode(mode);
}

int64_t RecordingEngine::SinceStartMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

int32_t RecordingEngine::OnMessage(int code, const void* payload) {
  Message m{code, {}};
  std::memcpy(m.payload.data(), payload, m.payload.size());
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
  }
  if (code != 0 && code == echoCode_.load()) PostEngineMessage(code + 1, nullptr);
  return 1;
}

int32_t RecordingEngine::OnTick() {
  ticks_.fetch_add(1);
  return 1;
}
int32_t RecordingEngine::FlushAudioOut() {
  flushAudio_.fetch_add(1);
  return 1;
}
int32_t RecordingEngine::PauseAudioOut() {
  pauseAudio_.fetch_add(1);
  return 1;
}
int32_t RecordingEngine::ResumeAudioOut() {
  resumeAudio_.fetch_add(1);
  return 1;
}

int32_t RecordingEngine::OnAudioOut(int, const uint8_t*, int) { return 1; }

int32_t RecordingEngine::OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) {
  volatile uint8_t sink = bytes > 0 ? pcm[0] ^ pcm[bytes - 1] : 0;
  (void)sink;
  std::lock_guard lock(mutex_);
  sounds_.push_back({SinceStartMs(), channel, header ? header->timestamp : 0, bytes, GetPlayState()});
  return 1;
}

int32_t RecordingEngine::OnVideoFrame(int channel, uint64_t timestampUs, const uint8_t* picture, int width,
                                      int height, int allBlank) {
  // Touch the picture's first and last byte: a freed slot shows up under asan.
  volatile uint8_t sink = 0;
  if (picture && width > 0 && height > 0) sink = picture[0] ^ picture[media::I420PictureBytes(width, height) - 1];
  (void)sink;
  std::lock_guard lock(mutex_);
  pictures_.push_back({SinceStartMs(), channel, timestampUs, width, height, timestampUs == 0, allBlank,
                       GetPlayState()});
  return 1;
}

int32_t RecordingEngine::OnDataRecord(int, const uint8_t* record, int bytes) {
  std::lock_guard lock(mutex_);
  records_.push_back({SinceStartMs(), DataRecordTime(), std::vector<uint8_t>(record, record + bytes)});
  return 1;
}

std::vector<RecordingEngine::Message> RecordingEngine::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}
std::vector<RecordingEngine::Picture> RecordingEngine::Pictures() const {
  std::lock_guard lock(mutex_);
  return pictures_;
}
std::vector<RecordingEngine::Sound> RecordingEngine::Sounds() const {
  std::lock_guard lock(mutex_);
  return sounds_;
}
std::vector<RecordingEngine::Record> RecordingEngine::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}
void RecordingEngine::ClearRecords() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  pictures_.clear();
  sounds_.clear();
  records_.clear();
}

bool RecordingEngine::WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  return testsupport::WaitUntil(cond, std::chrono::milliseconds(timeoutMs));
}

}  // namespace testsupport
