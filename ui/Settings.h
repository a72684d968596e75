// The viewer's settings: the values kept between runs, their defaults and the
// rules they are read with, and the settings file
// ${XDG_CONFIG_HOME:-~/.config}/dvrviewer.INI (one section). The main window
// reads them once at start and writes them once at exit; the login account
// and password are never among them.
#pragma once

#include <QString>

namespace platform {
class IniFile;
}

inline constexpr const char* kSettingsSection = "DVR-K720 Series viewer";
inline constexpr const char* kSettingsFileName = "dvrviewer.INI";
inline constexpr int kDefaultRecorderPort = 8841;

struct ViewerSettings {
    QString aviFolder;                  // "Local Recording Path"
    QString capturePath;                // "Capture Path"
    int alwaysOnTop = 0;                // "AlwaysOnTop"
    int showStatusTime = 1;             // "Show Time"
    int repeat = 0;                     // "Repeat"
    QString timeFormat;                 // "Time Format"
    int volume = 39322;                 // "Volume", 0..65535
    int mute = 0;                       // "Mute"
    QString recorderAddress;            // "IP Address"
    int recorderPort = kDefaultRecorderPort;  // "Port", 1..65535
    int dynamicIp = 0;                  // "DynamicIp"
    int useDirectDraw = 1;              // "Use DDraw"
    int autoReconnect = 1;              // "Auto Reconnection"
    QString ddnsAddress;                // "Ddns Ip"
    int ddnsPort = 1800;                // "Ddns Port", 1..65535
    QString recorderName;               // "DvrName"
    int hiddenCursor = 1;               // "Enable && Hidden cusor on DVR side": 0, 1 or 2
    int defaultCodec = 1;               // "DefaultCodec"

    bool operator==(const ViewerSettings&) const = default;
};

// The folder the viewer keeps its files under: ~/Viewer.
QString ViewerHomeFolder();
// Every setting at its default (folders ~/Viewer/video and ~/Viewer/capture).
ViewerSettings DefaultSettings();

// Reads every setting from the section: a missing key gives its default, an
// empty string value stays empty. Switches read as 0 or 1 (any non-zero is 1);
// "DynamicIp", "DefaultCodec" and the mouse remote-control mode are numbers
// carried as they are;
// a port outside 1..65535 gives the default port; the volume is held to
// 0..65535; a folder under "C:\Viewer" names the same folder under ~/Viewer.
ViewerSettings ReadSettings(const platform::IniFile& file);
// Writes the 18 settings into the section, leaving every other line as it was.
void WriteSettings(platform::IniFile& file, const ViewerSettings& settings);

// ${XDG_CONFIG_HOME}/dvrviewer.INI when that variable holds an absolute path,
// else ~/.config/dvrviewer.INI.
QString SettingsFilePath();
// The settings in the file; all defaults when there is no file.
ViewerSettings LoadSettingsFile(const QString& path);
// Writes the settings into the file as a whole (through a new file renamed over
// the old one), keeping its other sections and keys; creates the folder.
bool SaveSettingsFile(const QString& path, const ViewerSettings& settings);
