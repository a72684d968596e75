/*
 * WriteEngineRecording builds a recording in memory, reads its records back, lets the caller add
 * to or damage them, lays them into a file and computes reference checksums from the frames as
 * laid. RecordingEngine is the playback engine with its callbacks overridden to log what is
 * delivered, with the time and play state, under mutex_. ContentMismatches brings the two
 * together, looking up each delivered picture or sound by channel and timestamp and comparing
 * checksums.
 */
#include "support/RecordingEngine.h"

#include "support/AudioOracle.h"
#include "support/H264Reference.h"
#include "support/Wait.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace testsupport {

// Gives copies, payloads included, in file order; Keys filters this result.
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
  // Channel n starts n staggers late, so the channels do not begin together.
  plan.channelOffsetUs = {0, kChannelStaggerUs, 2 * kChannelStaggerUs, 3 * kChannelStaggerUs};
  return plan;
}

namespace {

// Each channel is decoded by itself and from its first unit on, because pictures build on earlier
// ones of the same stream. Channels 16 and above get no reference. The i-th picture is filed under
// the i-th timestamp, and of two with the same time the later one stays.
ContentSums ReferencePictureSums(const std::vector<LaidRecord>& records) {
  ContentSums out;
  for (int c = 0; c < 16; ++c) {
    std::vector<AccessUnit> units;
    std::vector<uint64_t> times;
    for (const auto& r : records) {
      if (r.frame.kind != media::kKindVideo || r.frame.channel != c) continue;
      units.push_back(AccessUnit{r.frame.payload, r.frame.key});
      times.push_back(r.frame.timestampUs);
    }
    if (units.empty()) continue;
    // Without B-frames every unit gives its picture in order; a channel whose
    // decode gives another count has no reference, so its pictures mismatch.
    const auto pictures = ReferenceDecode(units);
    if (pictures.size() != units.size()) continue;
    for (size_t i = 0; i < units.size(); ++i) out[{c, times[i]}] = Checksum(pictures[i].bytes);
  }
  return out;
}

// The samples are laid out low byte first, whatever the host's order, to match the PCM bytes that
// OnAudioFrame sums: -2 is 0xFFFE and becomes FE FF. A frame that decodes to nothing gets no
// entry, so a sound delivered for it is reported as unknown.
ContentSums ReferenceVoiceSums(const std::vector<LaidRecord>& records) {
  ContentSums out;
  for (const auto& r : records) {
    if (r.frame.kind != media::kKindAudio) continue;
    const std::vector<int16_t> pcm = DecodeVoiceReference(r.frame.payload);
    if (pcm.empty()) continue;
    Bytes bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
      const auto v = static_cast<uint16_t>(pcm[i]);
      bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    out[{r.frame.channel, r.frame.timestampUs}] = Checksum(bytes);
  }
  return out;
}

// One line for each delivered item that is unknown or differs; an empty result means that all that
// came was right. It does not tell that everything came: a reference frame never delivered is not
// reported, so tests must count separately.
template <typename Item>
std::vector<std::string> Mismatches(const std::vector<Item>& items, const ContentSums& reference, bool skipBlanks) {
  std::vector<std::string> out;
  for (const Item& item : items) {
    // Blank pictures carry time 0 and have no reference. Sounds are not excused: one logged
    // without a header also has time 0 and is looked up like the rest.
    if (skipBlanks && item.ts == 0) continue;
    const auto it = reference.find({item.channel, item.ts});
    if (it != reference.end() && it->second == item.sum) continue;
    std::ostringstream line;
    line << "channel " << item.channel << " at " << item.ts << " (state " << item.state << "): "
         << (it == reference.end() ? "no such frame" : "content differs");
    out.push_back(line.str());
  }
  return out;
}

}  // namespace

std::vector<std::string> ContentMismatches(const std::vector<RecordingEngine::Picture>& pictures,
                                           const ContentSums& reference) {
  return Mismatches(pictures, reference, true);
}

std::vector<std::string> ContentMismatches(const std::vector<RecordingEngine::Sound>& sounds,
                                           const ContentSums& reference) {
  return Mismatches(sounds, reference, false);
}

// Returns an empty EngineRecording, with no path, when the built recording cannot hold a source
// header or the file cannot be written.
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
    // One data record per second, at the half second, for each second begun by the last picture.
    // With that picture at 1,960,000 us after the start there are two, at 0.5 and 1.5 s; the last
    // record may lie after the last picture.
    for (uint64_t s = 0; plan.startUs + s * 1000000 <= lastVideoUs; ++s) {
      FixtureFrame f;
      f.channel = 0;
      f.kind = media::kKindData;
      f.timestampUs = plan.startUs + s * 1000000 + 500000;
      f.timeZone = plan.timeZone;
      // The third byte is the number of the second, starting again at 0 after 255, so neighbouring
      // records differ.
      f.payload = {1, 1, static_cast<uint8_t>(s), 2, 4, 0xDE, 0xAD, 0xBE, 0xEF};
      frames.push_back(std::move(f));
    }
  }
  // Data frames are still at the end of the list here; WriteFrames sorts by timestamp afterwards,
  // so a changed timestamp also moves its frame in the file. The reference sums come later and
  // describe the damaged frames.
  if (damage) damage(frames);
  EngineRecording out;
  out.records = WriteFrames(path, header, std::move(frames));
  if (out.records.empty()) return {};
  out.path = path;
  out.pictureSums = ReferencePictureSums(out.records);
  // Only explicit audio frames have a reference decoder here; with an ADTS stream soundSums stays
  // empty.
  if (plan.adtsStream.empty() && !plan.audioFrames.empty()) out.soundSums = ReferenceVoiceSums(out.records);
  bool first = true;
  // The span runs from the first to the last video key frame of any channel, in whole seconds
  // rounded down, as the header times that PvfBuilder fills in.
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
// A function because the base class takes its options in the initializer list. One flag sets both,
// so decoders and output threads are switched together.
media::CQmFrameProcCore::Options OptionsFor(bool full) {
  media::CQmFrameProcCore::Options o;
  o.startDecoders = full;
  o.startOutputThreads = full;
  return o;
}
}  // namespace

RecordingEngine::RecordingEngine(bool full) : media::CQmFrameProcCore(OptionsFor(full)) {}

// Takes one frame straight from the engine's queue: 1 if there was one, else 0. The header is
// copied out and the payload handed back before returning, so no pointer into the engine survives
// the call; header may be null.
int RecordingEngine::FetchOne(int channel, int kind, media::FrameHeader* header) {
  int length = 0;
  uint8_t* payload = nullptr;
  uint8_t h[media::kSlotHeaderSize];
  if (FetchLocked(channel, kind, &length, &payload, h) != 1 || !payload) return 0;
  if (header) std::memcpy(header, h, sizeof *header);
  ReleaseLocked(payload);
  return 1;
}

// Puts a test source in place of the engine's own for file or disk mode while its flag is set. The
// flags are read at each call, so a change counts from the next lookup.
media::CQmFileParser* RecordingEngine::SourceForMode(int32_t mode) {
  if (mode == media::SOURCE_FILE && flaky_.load()) return &flakySource_;
  if (mode == media::SOURCE_DISK && testDisk_.load()) return &testDiskSource_;
  return media::CQmFrameProcCore::SourceForMode(mode);
}

int64_t RecordingEngine::SinceStartMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

// Copies the full size of the payload array whatever the code, so the sender must supply that many
// bytes.
int32_t RecordingEngine::OnMessage(int code, const void* payload) {
  Message m{code, {}};
  std::memcpy(m.payload.data(), payload, m.payload.size());
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
  }
  // Posted after the lock is released, so the engine is never called with mutex_ held. An echo
  // code of 7 posts 8, which does not match again, so there is no endless chain; code 0 is never
  // echoed.
  if (code != 0 && code == echoCode_.load()) PostEngineMessage(code + 1, nullptr);
  return 1;
}

int32_t RecordingEngine::OnTick() {
  ticks_.fetch_add(1);
  // The tick follows each application on the engine thread, so every
  // generation is seen here with the state it made.
  const uint32_t g = AppliedCommandCount();
  std::lock_guard lock(mutex_);
  // Ticks that find the same generation add nothing. After ClearRecords the list is empty, so the
  // next tick logs the current generation again.
  if (generations_.empty() || generations_.back().generation != g)
    generations_.push_back({g, GetPlayState(), GetPreviousState(), ChannelResetTime(0), GetSpeed(), SinceStartMs()});
  return 1;
}
// This and the next two only count calls, so tests can check that the engine controlled the audio
// output.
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

// The PCM is dropped here; its content is checked in OnAudioFrame.
int32_t RecordingEngine::OnAudioOut(int, const uint8_t*, int) { return 1; }

int32_t RecordingEngine::OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) {
  // Summed before taking the lock, so hashing does not hold up the other callbacks. Missing or
  // empty PCM gets sum 0.
  const uint64_t sum = bytes > 0 && pcm ? Checksum(pcm, static_cast<size_t>(bytes)) : 0;
  std::lock_guard lock(mutex_);
  sounds_.push_back(
      {SinceStartMs(), channel, header ? header->timestamp : 0, bytes, GetPlayState(), sum, AppliedCommandCount()});
  return 1;
}

int32_t RecordingEngine::OnVideoFrame(int channel, uint64_t timestampUs, const uint8_t* picture, int width,
                                      int height, int allBlank) {
  // Every byte of a decoded picture is read: a freed or rewritten slot shows
  // up under asan, or as a checksum that is not the reference's.
  uint64_t sum = 0;
  // A blank picture, with timestamp 0, keeps sum 0 and its bytes are not read. A 352x240 picture
  // is summed over 126,720 bytes, luma and both quarter-size chroma planes.
  if (timestampUs != 0 && picture && width > 0 && height > 0)
    sum = Checksum(picture, media::I420PictureBytes(width, height));
  std::lock_guard lock(mutex_);
  pictures_.push_back({SinceStartMs(), channel, timestampUs, width, height, timestampUs == 0, allBlank,
                       GetPlayState(), sum, AppliedCommandCount()});
  return 1;
}

int32_t RecordingEngine::OnDataRecord(int, const uint8_t* record, int bytes) {
  std::lock_guard lock(mutex_);
  // The bytes are copied because the pointer is only lent for the call, and the record's time is
  // asked for while the engine is still delivering it.
  records_.push_back({SinceStartMs(), DataRecordTime(), std::vector<uint8_t>(record, record + bytes)});
  return 1;
}

// The getters return copies made under the lock, so a test can look through them while the engine
// goes on logging.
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
std::vector<RecordingEngine::Generation> RecordingEngine::Generations() const {
  std::lock_guard lock(mutex_);
  return generations_;
}
std::vector<RecordingEngine::Record> RecordingEngine::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}
// Empties the five logs in one step; the tick and audio counters and the start time stay, so tests
// compare those with earlier values.
void RecordingEngine::ClearRecords() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  pictures_.clear();
  sounds_.clear();
  records_.clear();
  generations_.clear();
}

bool RecordingEngine::WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
  // The namespace is needed: the bare name would find this member instead of the free function.
  return testsupport::WaitUntil(cond, std::chrono::milliseconds(timeoutMs));
}

}  // namespace testsupport
