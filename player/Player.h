// CPlayer: the media engine specialised for the user interface. The main
// window holds one and drives it from the GUI thread: open a recording file or
// a recorder disk, connect to a recorder, close, choose the split, play
// controls, volume and mute, still pictures, recordings of what is shown and
// exports. It owns the video window, the audio output and an image converter,
// and fills in the engine's hooks: pictures go to the video window, the sound
// of the channel that is heard goes to the audio output, and a finished export
// is announced with a message box queued to the GUI thread.
//
// Threads: every operation but the hooks runs on the GUI thread. The hooks
// run on the engine's threads (see CQmFrameProcCore); each output gate is
// checked and acted on under its own lock, which StopOutput takes to close
// it, so no hook is still writing once StopOutput goes on to stop the output.
// Lock order: the engine's decoded-ring lock, then a gate lock, then the
// video window's or the audio output's own locks; the export lock, then the
// video window's composite lock.
#pragma once

#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/engine/QmFrameProcCore.h"
#include "media/write/QmImageConverter.h"
#include "player/DisplayTypes.h"
#include "player/VideoWnd.h"
#include "player/WaveOut.h"

class QWidget;

namespace player {

constexpr int32_t PLAYER_MODE_PLAYER = 1;
constexpr int32_t PLAYER_MODE_VIEWER = 2;
constexpr int32_t kVideoFormatI420 = 0;
// The split commands the main window passes: 1, 4, 9 and 16 cells.
constexpr int32_t kSplitCommand1 = 11;
constexpr int32_t kSplitCommand4 = 12;
constexpr int32_t kSplitCommand9 = 13;
constexpr int32_t kSplitCommand16 = 14;
// The fast-play steps.
constexpr double kPlaySpeeds[4] = {1.0, 2.0, 8.0, 32.0};
// Longest paths, in UTF-16 units as the interface counts them.
constexpr int kMessagePathChars = 255;
constexpr int kSnapshotPathChars = 511;

struct StreamFormat {
  int32_t videoFormat = 0;
  int32_t audioFormat = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t reserved = 0;
};

class CPlayer : public media::CQmFrameProcCore {
 public:
  // `device` and `messageBox` go to the video window (null: the process-wide
  // drawing device and real boxes).
  explicit CPlayer(SurfaceDevice* device = nullptr, CVideoWnd::MessageBoxFn messageBox = nullptr);
  ~CPlayer() override;

  // ---- set-up ----
  // Sets the cell count from format.channels and creates the video window.
  int32_t Create(QWidget* parent, const QRect& rect, const StreamFormat& format);
  int32_t CreateVideoWindow(QWidget* parent, const QRect& rect);
  CVideoWnd* GetVideoWnd() { return &videoWnd_; }

  // ---- sources ----
  int32_t OpenSource(const QString& path, int isDisk);
  int32_t Connect(const QString& host, int port, const QString& user, const QString& password);
  // Who hears the live source's notices (a refused login, a recorder that
  // does not answer); called on the thread that met them.
  void SetNetworkNoticeHook(std::function<void(media::CQmNetParser::Notice)> hook) {
    NetworkSource().SetNoticeHook(std::move(hook));
  }
  int32_t CloseSource();
  // Ends recordings and the export, closes the audio output and both output
  // gates; no hook acts on the output once this returns.
  int32_t StopOutput();
  int32_t SetupAudioFormat();
  // 1, or 0 when the source has more than 16 channels.
  int32_t ApplySourceLayout(int audioMask, int videoMask, int allActive);

  // ---- modes and layout ----
  int32_t SetMode(int mode, int split);
  int32_t GetMode() const { return mode_; }
  int32_t SetSplit(int split, int page);
  int32_t GetSplit(int* split, int* page);
  int32_t SetSplitMode(int command);
  // The channels of a page: n bits from n x page, n the split (9 counts as 8);
  // 0 for a page whose bits would lie beyond 32.
  static int32_t GetPageChannelMask(int split, int page);
  int32_t MarkPageChannels(int mask);

  // ---- play control (Pause, PlayReverse and the steps are the engine's) ----
  int32_t CycleFastForward();
  int32_t CycleFastReverse();
  static double NextSpeed(double current);
  // 1 with a source open (only a connected recorder is sent anything), else 0.
  int32_t SendDvrKey(int code);
  int32_t SendDvrPlayCommand(int command, int reserved, int fast);

  // ---- sound ----
  int32_t SetVolume(int level);
  int32_t GetVolume() const;
  int32_t SetMute(int on);
  int32_t GetMute() const;
  // The channel whose sound is played, -1 for none.
  int32_t GetAudioChannel() const { return audioChannel_.load(std::memory_order_acquire); }

  // ---- capture, recording, export ----
  // 1 when the shown page was written as a BMP file, else 0.
  int32_t SaveSnapshot(const QString& path);
  // Records what is shown into an AVI file: the composed page once per
  // render pass as MJPG, and the sound of the channel heard. 1, or 0 when
  // the recorder is open (an export, or a recording already), the window has
  // no composed picture, or no file can be written at the path. The file is
  // created at the first shown picture of a key frame.
  int32_t StartAviRecord(const QString& path);
  // Finishes the file of a recording of what is shown; an export is left
  // alone. 1 when the recording's file is finished and whole, 0 when it wrote
  // no file or a write failed.
  int32_t StopAviRecord();
  // Keeps the output path for the completion box, then starts the engine's export.
  int32_t StartExport(uint64_t firstUnit, uint64_t lastUnit, const char* outPath, int singleFile,
                      int noAudio) override;
  int32_t StartExport(uint64_t firstUnit, uint64_t lastUnit, const QString& outPath, int singleFile, int noAudio);
  // Creates the folders of a path one level at a time; the last component
  // only when the path ends with a separator.
  static void MakeDirectories(const QString& path);
  QString GetMessagePath() const;

  // ---- display settings, forwarded to the video window ----
  void SetTimeFormat(const QString& format) { videoWnd_.SetTimeFormat(format); }
  QString GetTimeFormat() const { return videoWnd_.GetTimeFormat(); }
  void SetShowTime(int on) { videoWnd_.SetShowTime(on != 0); }
  int32_t GetShowTime() const { return videoWnd_.GetShowTime() ? 1 : 0; }
  COLORREF SetOsdTextColor(COLORREF c) { return videoWnd_.SetOsdTextColor(c); }
  COLORREF SetOsdOutlineColor(COLORREF c) { return videoWnd_.SetOsdOutlineColor(c); }
  void SetUseDirectDraw(int on) { videoWnd_.SetUseDirectDraw(on != 0); }
  int32_t GetUseDirectDraw() const { return videoWnd_.GetUseDirectDraw() ? 1 : 0; }
  void SetDefaultCodec(int codec) { videoWnd_.SetDefaultCodec(codec); }
  int32_t GetDefaultCodec() const { return videoWnd_.GetDefaultCodec(); }
  // The label font follows the cell size, so the arguments are not used.
  int32_t SetOsdFont(int height, int width, int weight, int flag, const QString& face);
  // The window keeps the marks; cell marks stay switched off, so they are never drawn.
  int32_t SetSelectedMarkBitmap(unsigned id);
  int32_t SetUnselectedMarkBitmap(unsigned id);
  int32_t SetAutoReconnect(int on);
  int32_t GetAutoReconnect() const { return autoReconnect_; }

  // ---- hooks ----
  int32_t RunExport() override;
  int32_t StopExport() override;
  int32_t OnMessage(int code, const void* payload) override;
  int32_t OnTick() override;
  int32_t GetAudioOutLevel() override;
  int32_t FlushAudioOut() override;
  int32_t PauseAudioOut() override;
  int32_t ResumeAudioOut() override;
  int32_t OnAudioOut(int channel, const uint8_t* pcm, int bytes) override;
  int32_t OnVideoFrame(int channel, uint64_t timestampUs, const uint8_t* picture, int width, int height,
                       int allBlank) override;
  int32_t OnChannelState(int channel, int hasPicture) override;
  int32_t OnFrameShown(int zero, const uint8_t* picture, int bytes, const media::FrameHeader* header) override;
  int32_t OnAudioFrame(int channel, const uint8_t* pcm, int bytes, const media::FrameHeader* header) override;

 private:
  // Steps 4 to 9 of an open: read the source's layout and open the gates.
  void AfterOpen(int allActive);
  void CloseBeforeOpen();
  int32_t CycleFast(int state, bool forward);
  void SetMessagePath(const QString& path);

  CVideoWnd videoWnd_;
  CWaveOut waveOut_;
  media::CQmImageConverter imageConverter_;

  // GUI thread only.
  int32_t mode_ = PLAYER_MODE_PLAYER;
  int32_t split_ = 4;
  int32_t activeChannels_ = 0;
  int32_t autoReconnect_ = 1;
  std::atomic<int32_t> audioCodec_{media::AUDIO_CODEC_VOICE};  // read by the engine thread's tick
  std::atomic<int32_t> videoChannels_{0};                      // read by the engine thread's tick

  std::mutex audioGateLock_;  // held by the sound hooks and while the sound gate closes
  std::atomic<int32_t> audioOff_{1};
  std::mutex videoGateLock_;  // held by the picture hook and while the picture gate closes
  std::atomic<int32_t> videoOff_{1};
  std::atomic<int32_t> aviRecording_{0};
  // 1 when the last AVI recording ended with its file finished and every write made.
  std::atomic<int32_t> aviResult_{0};
  std::atomic<int32_t> audioChannel_{0};
  std::atomic<int32_t> savedAudioChannel_{0};

  std::vector<uint8_t> recordPixels_;  // guarded by the export lock: the composite being recorded

  mutable std::mutex messagePathLock_;  // guards messagePath_ (read by the message thread)
  QString messagePath_;
};

}  // namespace player
