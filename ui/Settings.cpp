/*
 * Carries the viewer's settings between a ViewerSettings and one section of an INI file. Reading
 * passes each key through a small reader that supplies the default and, for switches, ports,
 * volume and folders, brings the value into its permitted form. Writing does no such checks and
 * stores the fields as they stand. Saving loads the existing file first and changes only its own
 * keys, because the file is then written back as a whole.
 */
#include "ui/Settings.h"

#include "platform/IniFile.h"
#include "ui/LoginDlg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// These spellings are the file format, shared by ReadSettings and WriteSettings. Changing one
// makes the value already stored under the old key read as its default.
constexpr const char* kShowTime = "Show Time";
constexpr const char* kCapturePath = "Capture Path";
constexpr const char* kAlwaysOnTop = "AlwaysOnTop";
constexpr const char* kRepeat = "Repeat";
constexpr const char* kTimeFormat = "Time Format";
constexpr const char* kVolume = "Volume";
constexpr const char* kMute = "Mute";
constexpr const char* kIpAddress = "IP Address";
constexpr const char* kPort = "Port";
constexpr const char* kDynamicIp = "DynamicIp";
constexpr const char* kUseDDraw = "Use DDraw";
constexpr const char* kAutoReconnection = "Auto Reconnection";
constexpr const char* kDdnsIp = "Ddns Ip";
constexpr const char* kDdnsPort = "Ddns Port";
constexpr const char* kLocalRecordingPath = "Local Recording Path";
constexpr const char* kDvrName = "DvrName";
// The doubled ampersand and the spelling are part of the key and have to stay for existing files
// to be read.
constexpr const char* kHiddenCursor = "Enable && Hidden cusor on DVR side";
constexpr const char* kDefaultCodec = "DefaultCodec";

constexpr const char* kDefaultTimeFormat = "%Y/%m/%d %H:%M:%S";
constexpr const char* kDefaultRecorderName = "DVR000";

// toStdString gives UTF-8, which ReadString turns back with fromStdString, so non-ASCII folders
// and names survive a save and a load.
std::string Utf8(const QString& s)
{
    return s.toStdString();
}

QString ReadString(const platform::IniFile& file, const char* key, const QString& def)
{
    // The test is for presence, not content: a key with nothing after it yields an empty string
    // instead of def.
    const auto value = file.Value(kSettingsSection, key);
    return value ? QString::fromStdString(*value) : def;
}

int ReadSwitch(const platform::IniFile& file, const char* key, int def)
{
    // The default goes through the same test, so the result is 0 or 1 whatever def is; a stored 5
    // or -1 gives 1.
    return file.GetInt(kSettingsSection, key, def) != 0 ? 1 : 0;
}

// A value kept as it was written: the viewer carries it without acting on it,
// or (the mouse remote-control mode) it holds more than two states.
int ReadNumber(const platform::IniFile& file, const char* key, int def)
{
    return file.GetInt(kSettingsSection, key, def);
}

int ReadPort(const platform::IniFile& file, const char* key, int def)
{
    const int port = file.GetInt(kSettingsSection, key, def);
    // An unusable port is replaced, not moved to the nearest limit: 70000 under "Port" gives 8841,
    // not 65535.
    return port >= 1 && port <= 65535 ? port : def;
}

// Folders written by the Windows form of the viewer sit under "C:\Viewer";
// here that folder is ~/Viewer and the separator is "/".
QString MapWindowsFolder(const QString& path)
{
    static const QString kWindowsRoot = QStringLiteral("C:\\Viewer");
    // The case is ignored as Windows paths do, so "c:\viewer\video" is mapped too.
    if (!path.startsWith(kWindowsRoot, Qt::CaseInsensitive))
        return path;
    QString rest = path.mid(kWindowsRoot.size());
    // The empty test comes first because rest[0] needs a character; the root folder alone leaves
    // rest empty and maps to ~/Viewer.
    if (!rest.isEmpty() && rest[0] != '\\')
        return path;  // "C:\Viewers" is another folder
    // Separators are turned before the trimming, so the loop has one kind to look for: "\video\"
    // becomes "/video/", then "/video", and the result is ~/Viewer/video.
    rest.replace('\\', '/');
    while (rest.endsWith('/'))
        rest.chop(1);
    return ViewerHomeFolder() + rest;
}

}  // namespace

QString ViewerHomeFolder()
{
    return QDir::homePath() + QStringLiteral("/Viewer");
}

ViewerSettings DefaultSettings()
{
    // The numbers come from the member initialisers in the struct. The strings are set here, so a
    // plain ViewerSettings has them empty and is not a set of defaults.
    ViewerSettings s;
    s.aviFolder = ViewerHomeFolder() + QStringLiteral("/video");
    s.capturePath = ViewerHomeFolder() + QStringLiteral("/capture");
    s.timeFormat = QString::fromLatin1(kDefaultTimeFormat);
    // The address the login dialog offers first.
    s.recorderAddress = QString::fromLatin1(CLoginDlg::kDefaultAddress);
    // Copies the address just set, so it has to follow that line.
    s.ddnsAddress = s.recorderAddress;
    s.recorderName = QString::fromLatin1(kDefaultRecorderName);
    return s;
}

ViewerSettings ReadSettings(const platform::IniFile& file)
{
    const ViewerSettings d = DefaultSettings();
    ViewerSettings s;
    // The default passes through the mapping as well and comes out unchanged, as it does not start
    // with the Windows root.
    s.aviFolder = MapWindowsFolder(ReadString(file, kLocalRecordingPath, d.aviFolder));
    s.capturePath = MapWindowsFolder(ReadString(file, kCapturePath, d.capturePath));
    s.alwaysOnTop = ReadSwitch(file, kAlwaysOnTop, d.alwaysOnTop);
    s.showStatusTime = ReadSwitch(file, kShowTime, d.showStatusTime);
    s.repeat = ReadSwitch(file, kRepeat, d.repeat);
    s.timeFormat = ReadString(file, kTimeFormat, d.timeFormat);
    // Unlike a port, a volume out of range goes to the nearest limit: 70000 gives 65535 and -5
    // gives 0.
    s.volume = std::clamp(file.GetInt(kSettingsSection, kVolume, d.volume), 0, 65535);
    s.mute = ReadSwitch(file, kMute, d.mute);
    s.recorderAddress = ReadString(file, kIpAddress, d.recorderAddress);
    s.recorderPort = ReadPort(file, kPort, d.recorderPort);
    s.dynamicIp = ReadNumber(file, kDynamicIp, d.dynamicIp);
    s.useDirectDraw = ReadSwitch(file, kUseDDraw, d.useDirectDraw);
    s.autoReconnect = ReadSwitch(file, kAutoReconnection, d.autoReconnect);
    s.ddnsAddress = ReadString(file, kDdnsIp, d.ddnsAddress);
    s.ddnsPort = ReadPort(file, kDdnsPort, d.ddnsPort);
    s.recorderName = ReadString(file, kDvrName, d.recorderName);
    s.hiddenCursor = ReadNumber(file, kHiddenCursor, d.hiddenCursor);
    s.defaultCodec = ReadNumber(file, kDefaultCodec, d.defaultCodec);
    return s;
}

// The folder mapping is not reversed: a file that held "C:\Viewer\video" holds the path under the
// home folder after a load and a save.
void WriteSettings(platform::IniFile& file, const ViewerSettings& s)
{
    const char* section = kSettingsSection;
    file.SetString(section, kCapturePath, Utf8(s.capturePath));
    file.SetString(section, kLocalRecordingPath, Utf8(s.aviFolder));
    file.SetInt(section, kAlwaysOnTop, s.alwaysOnTop);
    file.SetInt(section, kShowTime, s.showStatusTime);
    file.SetInt(section, kRepeat, s.repeat);
    file.SetString(section, kTimeFormat, Utf8(s.timeFormat));
    file.SetInt(section, kVolume, s.volume);
    file.SetInt(section, kMute, s.mute);
    file.SetString(section, kIpAddress, Utf8(s.recorderAddress));
    file.SetInt(section, kPort, s.recorderPort);
    file.SetInt(section, kDynamicIp, s.dynamicIp);
    file.SetInt(section, kUseDDraw, s.useDirectDraw);
    file.SetInt(section, kAutoReconnection, s.autoReconnect);
    file.SetString(section, kDdnsIp, Utf8(s.ddnsAddress));
    file.SetInt(section, kDdnsPort, s.ddnsPort);
    file.SetString(section, kDvrName, Utf8(s.recorderName));
    file.SetInt(section, kHiddenCursor, s.hiddenCursor);
    file.SetInt(section, kDefaultCodec, s.defaultCodec);
}

QString SettingsFilePath()
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable reads as empty and takes the ~/.config branch, as does a relative path,
    // which would otherwise depend on the working directory.
    const QString folder =
        !config.isEmpty() && QDir::isAbsolutePath(config) ? config : QDir::homePath() + QStringLiteral("/.config");
    return folder + "/" + QString::fromLatin1(kSettingsFileName);
}

ViewerSettings LoadSettingsFile(const QString& path)
{
    platform::IniFile file;
    // The result is not looked at: keys the object does not hold take their defaults, so the
    // caller gets a full set either way.
    file.Load(QFile::encodeName(path).toStdString());
    return ReadSettings(file);
}

bool SaveSettingsFile(const QString& path, const ViewerSettings& settings)
{
    const std::string name = QFile::encodeName(path).toStdString();
    platform::IniFile file;
    // A file that exists but cannot be read is not replaced: its other
    // sections would be lost.
    if (!file.Load(name))
        return false;
    WriteSettings(file, settings);
    // The folder has to exist before Save can create a file in it. mkpath also makes missing
    // parents and accepts a folder that is already there; the result reported is that of Save.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return file.Save(name);
}
