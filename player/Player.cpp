#include "player/Player.h"

#include <algorithm>

#include <sys/stat.h>

#include <QWidget>
#include <cstring>

#include "player/RecorderTime.h"
#include "platform/WorkerMessageBox.h"

namespace player {

namespace {

int CellsForChannels(int channels) {
  if (channels >= 10) return 16;
  if (channels >= 5) return 9;
  if (channels >= 2) return 4;
  return 1;
}

}  // namespace

CPlayer::CPlayer(SurfaceDevice* device, CVideoWnd::MessageBoxFn messageBox)
    : videoWnd_(device, std::move(messageBox)) {
  StartMmTimer();
}

CPlayer::~CPlayer() {
  StopOutput();
  // No engine thread may call a hook of a player that is going away.
  StopEngine();
  StopMmTimer();
}

// ---- set-up ------------------------------------------------------------------------

int32_t CPlayer::Create(QWidget* parent, const QRect& rect, const StreamFormat& format) {
  videoWnd_.SetChannelCount(CellsForChannels(format.channels));
  videoWnd_.SetUseDirectDraw(false);
  return CreateVideoWindow(parent, rect);
}

int32_t CPlayer::CreateVideoWindow(QWidget* parent, const QRect& rect) {
  videoWnd_.Create(parent, rect);
  videoWnd_.SetChannelCount(1);
  videoWnd_.EnableOverlay(false);
  return 1;
}

// ---- sources -----------------------------------------------------------------------

// The previous source is closed before the decoder choice is set: the engine
// would close it in the open anyway, and its threads must not run while the
// choice changes.
void CPlayer::CloseBeforeOpen() {
  if (!IsOpen()) return;
  StopOutput();
  Close();
}

int32_t CPlayer::OpenSource(const QString& path, int isDisk) {
  CloseBeforeOpen();
  SetVideoOutput(0, kVideoFormatI420);
  if (!OpenFile(path.toStdString(), isDisk != 0 ? 1 : 0)) return 0;
  AfterOpen(isDisk != 0 ? 1 : 0);
  return 1;
}

int32_t CPlayer::Connect(const QString& host, int port, const QString& user, const QString& password) {
  CloseBeforeOpen();
  SetVideoOutput(0, kVideoFormatI420);
  if (!OpenNetwork(host.toStdString(), port, user.toStdString(), password.toStdString())) return 0;
  AfterOpen(1);
  return 1;
}

void CPlayer::AfterOpen(int allActive) {
  activeChannels_ = GetActiveChannelCount();
  videoChannels_.store(GetVideoChannelCount(), std::memory_order_release);
  const int videoMask = GetVideoChannelMask();
  const int audioMask = GetAudioChannelMask();
  audioCodec_.store(GetAudioCodec(), std::memory_order_release);
  videoWnd_.SetStatusDotHidden(true);
  SetupAudioFormat();
  ApplySourceLayout(audioMask, videoMask, allActive);
  SetFrameRepeatCheck(0);
  SetAutoPlayAfterSeek(0);
}

int32_t CPlayer::CloseSource() {
  if (IsOpen()) {
    StopOutput();
    Close();
  }
  return 1;
}

int32_t CPlayer::StopOutput() {
  StopAllRecord();
  StopAviRecord();
  StopExport();
  {
    // Once the gate is closed under its lock, no sound hook is between its
    // check and its write: the output can be stopped for good.
    std::lock_guard<std::mutex> gate(audioGateLock_);
    audioOff_.store(1, std::memory_order_release);
  }
  waveOut_.Stop();
  {
    std::lock_guard<std::mutex> gate(videoGateLock_);
    videoOff_.store(1, std::memory_order_release);
  }
  videoWnd_.ClearFrameBuffers();
  return 1;
}

int32_t CPlayer::SetupAudioFormat() {
  platform::WaveFormat format;
  format.bitsPerSample = 16;
  // The codec family fixes the format, whatever a stream may say of itself.
  if (audioCodec_.load(std::memory_order_acquire) == media::AUDIO_CODEC_AAC) {
    format.channels = 2;
    format.samplesPerSec = 32000;
  } else {
    format.channels = 1;
    format.samplesPerSec = 8000;
  }
  waveOut_.SetFormat(format);
  std::lock_guard<std::mutex> gate(audioGateLock_);
  audioOff_.store(0, std::memory_order_release);
  return 1;
}

int32_t CPlayer::ApplySourceLayout(int audioMask, int videoMask, int allActive) {
  const int channels = videoChannels_.load(std::memory_order_acquire);
  if (channels > kMaxChannels) return 0;
  videoWnd_.ClearSelection();
  if (audioCodec_.load(std::memory_order_acquire) == media::AUDIO_CODEC_VOICE) {
    bool first = true;
    for (int i = 0; i < channels; ++i) {
      const bool active = allActive != 0 || (audioMask & (1 << i)) != 0;
      videoWnd_.SetChannelActive(i, active);
      if (active && first) {
        savedAudioChannel_.store(i, std::memory_order_release);
        first = false;
      }
    }
  }
  if (!waveOut_.GetMute()) videoWnd_.SetChannelSelected(savedAudioChannel_.load(std::memory_order_acquire), true);
  videoWnd_.EnableCellMarks(false);
  videoWnd_.SetChannelCount(channels);
  int split = channels;
  int page = 0;
  if (activeChannels_ == 1) {
    split = 1;
    // A mask that names no channel of the source: the one channel of the
    // first page is shown instead of an empty window.
    page = std::max(0, PageFromVideoMask(static_cast<uint32_t>(videoMask), channels));
  }
  videoWnd_.SetSplit(split, page);
  videoWnd_.ResetPictures();
  videoWnd_.FillCellsBlack();
  std::lock_guard<std::mutex> gate(videoGateLock_);
  videoOff_.store(0, std::memory_order_release);
  return 1;
}

// ---- modes and layout --------------------------------------------------------------

int32_t CPlayer::SetMode(int mode, int split) {
  if (mode == PLAYER_MODE_PLAYER) {
    if (static_cast<unsigned>(split) <= 16u) split_ = split;
  } else if (mode == PLAYER_MODE_VIEWER) {
    if (IsOpen()) {
      StopOutput();
      Close();
    }
  } else {
    return 0;
  }
  videoWnd_.SetChannelCount(split_);
  videoWnd_.EnableOverlay(true);
  videoWnd_.ResetPictures();
  mode_ = mode;
  videoWnd_.FillCellsBlack();
  return 1;
}

int32_t CPlayer::SetSplit(int split, int page) { return videoWnd_.SetSplit(split, page) ? 1 : 0; }

int32_t CPlayer::GetSplit(int* split, int* page) { return videoWnd_.GetSplit(split, page) ? 1 : 0; }

int32_t CPlayer::SetSplitMode(int command) {
  if (!IsOpen()) return 0;
  int split = 0;
  switch (command & 0xFF) {
    case kSplitCommand1: split = 1; break;
    case kSplitCommand4: split = 4; break;
    case kSplitCommand9: split = 9; break;
    case kSplitCommand16: split = 16; break;
    default: return 0;
  }
  videoWnd_.SetSplit(split, -1);
  int shownSplit = 0, shownPage = 0;
  videoWnd_.GetSplit(&shownSplit, &shownPage);
  const int mask = GetPageChannelMask(shownSplit, shownPage);
  // A connected recorder is told which channels are visible (it may spend
  // its bandwidth on them); with a file or disk there is nobody to tell.
  SendLayout(mask);
  MarkPageChannels(mask);
  return 1;
}

int32_t CPlayer::GetPageChannelMask(int split, int page) {
  return static_cast<int32_t>(PageChannelMask(split, page));
}

int32_t CPlayer::MarkPageChannels(int mask) {
  for (int i = 0; i < kMaxChannels; ++i) videoWnd_.SetChannelInPage(i, (mask >> i) & 1);
  return 1;
}

// ---- play control --------------------------------------------------------------------

double CPlayer::NextSpeed(double current) {
  for (int i = 0; i < 3; ++i)
    if (kPlaySpeeds[i] == current) return kPlaySpeeds[i + 1];
  return 2.0;
}

int32_t CPlayer::CycleFast(int state, bool forward) {
  const double current = GetPlayState() == state ? GetSpeed() : 1.0;
  const double next = NextSpeed(current);
  if (forward) FastForward(next);
  else FastReverse(next);
  return 1;
}

int32_t CPlayer::CycleFastForward() { return CycleFast(media::PLAY_STATE_FAST, true); }

int32_t CPlayer::CycleFastReverse() { return CycleFast(media::PLAY_STATE_REVERSE, false); }

// Keys and play commands go to a connected recorder; with a file or disk open
// the engine has no link to send them on and answers 0.
int32_t CPlayer::SendDvrKey(int code) { return IsOpen() ? SendKey(code & 0xFF) : 0; }

// The reserved argument is not sent; callers pass 255.
int32_t CPlayer::SendDvrPlayCommand(int command, int, int fast) {
  return IsOpen() ? SendPlayCommand(command, fast) : 0;
}

// ---- sound -----------------------------------------------------------------------------

int32_t CPlayer::SetVolume(int level) { return waveOut_.SetVolume(level); }

int32_t CPlayer::GetVolume() const { return waveOut_.GetVolume(); }

int32_t CPlayer::SetMute(int on) {
  if (on != 0) {
    savedAudioChannel_.store(audioChannel_.load(std::memory_order_acquire), std::memory_order_release);
    videoWnd_.ClearSelection();
    return waveOut_.SetMute(1);
  }
  videoWnd_.SetChannelSelected(savedAudioChannel_.load(std::memory_order_acquire), true);
  return waveOut_.SetMute(0);
}

int32_t CPlayer::GetMute() const { return waveOut_.GetMute(); }

// ---- capture, recording, export ----------------------------------------------------------

int32_t CPlayer::SaveSnapshot(const QString& path) {
  if (path.isEmpty() || path.size() > kSnapshotPathChars) return 0;
  const std::string file = path.toStdString();
  std::lock_guard<std::recursive_mutex> exportHold(ExportLock());
  std::vector<uint8_t> pixels;
  int bytes = 0, width = 0, height = 0;
  videoWnd_.GrabComposite(&pixels, &bytes, &width, &height);
  // A window that has composed nothing has no picture to save: no file is
  // written and the still is not reported as saved.
  if (bytes <= 0 || width <= 0 || height <= 0) return 0;
  return imageConverter_.SaveBmp(file, pixels.data(), 24, 0, width, height, bytes) == 1 ? 1 : 0;
}

int32_t CPlayer::StartAviRecord(const QString& path) {
  // The recorder is the export's too, and takes one recording at a time: a
  // start while it is open for anything (an export still finishing its file
  // included) would end that recording.
  media::CQmRecorder& recorder = GetRecorder();
  if (IsExporting() || recorder.IsOpen()) return 0;
  // What is recorded is the composed picture, which only drawing through
  // surfaces makes: without one the file would hold nothing.
  int bytes = 0, width = 0, height = 0;
  if (videoWnd_.GetUseDirectDraw()) videoWnd_.GrabComposite(nullptr, &bytes, &width, &height);
  if (bytes <= 0 || width <= 0 || height <= 0) return 0;
  recorder.SetCallback(nullptr, nullptr);  // a recording sends no progress
  const int audio = audioCodec_.load(std::memory_order_acquire) == media::AUDIO_CODEC_AAC
                        ? media::RECORD_AUDIO_PCM32K_STEREO
                        : media::RECORD_AUDIO_PCM8K_MONO;
  if (recorder.OpenAvi(path.toStdString(), media::RECORD_VIDEO_MJPG, audio) != 1) return 0;
  // Time jumps of a played file or disk are cuts; a live stream's are filled.
  recorder.SetSkipGaps(GetSourceMode() == media::SOURCE_NETWORK ? 0 : 1);
  SetMessagePath(path);
  aviResult_.store(0, std::memory_order_release);
  aviRecording_.store(1, std::memory_order_release);
  return 1;
}

int32_t CPlayer::StopAviRecord() {
  int32_t was;
  {
    // Under the export lock no recording hook is between its check and its write.
    std::lock_guard<std::recursive_mutex> exportHold(ExportLock());
    was = aviRecording_.exchange(0, std::memory_order_acq_rel);
  }
  // Only a recording of what is shown is closed here, never an export; a
  // recording that the source's close has already ended keeps its answer.
  if (was == 1) aviResult_.store(GetRecorder().Close() == 1 ? 1 : 0, std::memory_order_release);
  return aviResult_.load(std::memory_order_acquire);
}

int32_t CPlayer::StartExport(uint64_t firstUnit, uint64_t lastUnit, const char* outPath, int singleFile,
                             int noAudio) {
  SetMessagePath(QString::fromUtf8(outPath != nullptr ? outPath : ""));
  return CQmFrameProcCore::StartExport(firstUnit, lastUnit, outPath, singleFile, noAudio);
}

int32_t CPlayer::StartExport(uint64_t firstUnit, uint64_t lastUnit, const QString& outPath, int singleFile,
                             int noAudio) {
  const std::string path = outPath.toStdString();
  return StartExport(firstUnit, lastUnit, path.c_str(), singleFile, noAudio);
}

int32_t CPlayer::StopExport() { return CQmFrameProcCore::StopExport(); }

int32_t CPlayer::RunExport() { return CQmFrameProcCore::RunExport(); }

void CPlayer::SetMessagePath(const QString& path) {
  std::lock_guard<std::mutex> hold(messagePathLock_);
  messagePath_ = path.left(kMessagePathChars);
}

QString CPlayer::GetMessagePath() const {
  std::lock_guard<std::mutex> hold(messagePathLock_);
  return messagePath_;
}

void CPlayer::MakeDirectories(const QString& path) {
  // Either separator is taken, so that a path written the other way works too.
  auto nextSeparator = [](const QString& s) {
    for (int i = 0; i < s.size(); ++i)
      if (s[i] == QLatin1Char('/') || s[i] == QLatin1Char('\\')) return i;
    return -1;
  };
  const int first = nextSeparator(path);
  QString prefix = first < 0 ? QString() : path.left(first + 1);
  QString rest = first < 0 ? path : path.mid(first + 1);
  while (!rest.isEmpty()) {
    const int at = nextSeparator(rest);
    // No separator left, or an empty component: the walk ends.
    if (at < 1) break;
    prefix += rest.left(at + 1);
    rest = rest.mid(at + 1);
    QString folder = prefix;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    ::mkdir(folder.toStdString().c_str(), 0777);  // an existing folder is fine
  }
}

// ---- display settings ----------------------------------------------------------------------

int32_t CPlayer::SetOsdFont(int, int, int, int, const QString&) { return videoWnd_.RecreateFonts(); }

int32_t CPlayer::SetSelectedMarkBitmap(unsigned id) {
  videoWnd_.LoadSelectedMark(id);
  return 1;
}

int32_t CPlayer::SetUnselectedMarkBitmap(unsigned id) {
  videoWnd_.LoadUnselectedMark(id);
  return 1;
}

int32_t CPlayer::SetAutoReconnect(int on) {
  autoReconnect_ = on != 0 ? 1 : 0;
  return autoReconnect_;
}

// ---- hooks -----------------------------------------------------------------------------------

int32_t CPlayer::OnMessage(int code, const void* payload) {
  if (code != media::ENGINE_MSG_RECORD_PROGRESS || payload == nullptr) return 1;
  media::RecordProgress progress{};
  std::memcpy(&progress, payload, sizeof progress);
  // Queued to the GUI thread: the message thread never waits for the user.
  if (progress.percent == 100) platform::PostWorkerMessageBox(GetMessagePath().toStdString(), " ");
  return 1;
}

int32_t CPlayer::OnTick() {
  if (audioCodec_.load(std::memory_order_acquire) == media::AUDIO_CODEC_AAC) {
    audioChannel_.store(waveOut_.GetMute() ? -1 : 0, std::memory_order_release);
    return 1;
  }
  int chosen = -1;
  const int channels = videoChannels_.load(std::memory_order_acquire);
  for (int i = 0; i < channels && i < kMaxChannels; ++i) {
    if (videoWnd_.IsChannelSelected(i)) {
      chosen = i;
      break;
    }
  }
  audioChannel_.store(chosen, std::memory_order_release);
  return 1;
}

int32_t CPlayer::GetAudioOutLevel() { return waveOut_.GetBufferLevel(); }

int32_t CPlayer::FlushAudioOut() {
  waveOut_.Reset();
  return 1;
}

int32_t CPlayer::PauseAudioOut() {
  waveOut_.Pause();
  return 1;
}

int32_t CPlayer::ResumeAudioOut() {
  waveOut_.Resume();
  return 1;
}

int32_t CPlayer::OnAudioOut(int channel, const uint8_t* pcm, int bytes) {
  std::lock_guard<std::mutex> gate(audioGateLock_);
  if (audioOff_.load(std::memory_order_acquire)) return 0;
  if (channel == audioChannel_.load(std::memory_order_acquire)) {
    waveOut_.Start();
    waveOut_.Write(pcm, bytes);
  }
  return 1;
}

int32_t CPlayer::OnVideoFrame(int channel, uint64_t timestampUs, const uint8_t* picture, int width, int height,
                              int) {
  std::lock_guard<std::mutex> gate(videoGateLock_);
  if (videoOff_.load(std::memory_order_acquire)) return 0;
  const SystemTime time = RecorderWallTime(timestampUs, GetTimeZoneOffset());
  // The picture lies in a decoder's ring only for this call: the window
  // converts it before returning. The engine hands on its blank, every pass
  // for a channel without a picture, with the time 0.
  if (timestampUs == 0) {
    videoWnd_.ShowBlank(channel, &time, picture, width, height);
  } else {
    videoWnd_.ShowFrame(channel, &time, picture, width, height);
  }
  return 1;
}

int32_t CPlayer::OnChannelState(int channel, int hasPicture) {
  const bool has = hasPicture != 0;
  if (videoWnd_.IsChannelActive(channel) != has) videoWnd_.SetChannelActive(channel, has);
  return 1;
}

int32_t CPlayer::OnFrameShown(int, const uint8_t*, int, const media::FrameHeader* header) {
  std::lock_guard<std::recursive_mutex> exportHold(ExportLock());
  if (aviRecording_.load(std::memory_order_acquire) != 1) return 0;
  if (header == nullptr) return 1;
  media::RecorderFrameInfo info{};
  media::CQmRecorder::MakeFrameInfo(header, &info);
  info.topDown = 0;
  int bytes = 0, width = 0, height = 0;
  videoWnd_.GrabComposite(&recordPixels_, &bytes, &width, &height);
  info.width = width;
  info.height = height;
  // Only the picture's own rows go to the recorder, which tells a JPEG from
  // a raw picture by its size.
  const int64_t pictureBytes = media::CQmImageConverter::BmpRowBytes(width, 24) * height;
  if (bytes > 0 && pictureBytes > 0 && pictureBytes <= bytes)
    GetRecorder().Write(recordPixels_.data(), static_cast<uint32_t>(pictureBytes), &info, sizeof info);
  return 1;
}

int32_t CPlayer::OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) {
  if (channel != audioChannel_.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::recursive_mutex> exportHold(ExportLock());
  if (aviRecording_.load(std::memory_order_acquire) != 1 || header == nullptr || pcm == nullptr || bytes <= 0)
    return 0;
  media::RecorderFrameInfo info{};
  media::CQmRecorder::MakeFrameInfo(header, &info);
  return GetRecorder().Write(pcm, static_cast<uint32_t>(bytes), &info, sizeof info) == 1 ? 1 : 0;
}

}  // namespace player
