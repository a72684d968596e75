/*
 * Checks how viewer settings pass between a ViewerSettings value and an INI file, in both
 * directions. The rules for single values are tested on text parsed in memory, while the file
 * tests write, load, change and save in a temporary folder that belongs to one test. They then
 * compare either the settings or the text itself, because a key can load correctly and still be
 * written twice or in the wrong section. The last test changes the process environment instead and
 * has to put it back for whatever runs after it.
 */
#include "ui/Settings.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

// A file that cannot be opened gives a null string, which compares equal to an empty one. There is
// no text translation, so carriage returns stay in the result.
QString ReadText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// ASSERT_TRUE returns from this helper alone; the calling test runs on after a failed open. The
// QFile destructor flushes and closes, so the caller can load the file at once.
void WriteText(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

ViewerSettings FromSection(const QString& lines)
{
    platform::IniFile ini;
    ini.Parse(("[DVR-K720 Series viewer]\n" + lines).toStdString());
    return ReadSettings(ini);
}

class SettingsFile : public ::testing::Test {
protected:
    QString Path(const char* name = "dvrviewer.INI") const
    {
        return QString::fromStdString(dir_.File(name));
    }
    testsupport::TempDir dir_;
};

TEST_F(SettingsFile, NoFileGivesTheDefaultsAndTheFirstSaveWritesAll18Keys)
{
    const ViewerSettings s = LoadSettingsFile(Path());
    // Comparing with DefaultSettings() alone would still pass after a default was changed; the
    // literal values are what pins them.
    EXPECT_EQ(s.volume, 39322);
    EXPECT_EQ(s.recorderPort, 8841);
    EXPECT_EQ(s.useDirectDraw, 1);
    EXPECT_EQ(s.showStatusTime, 1);
    EXPECT_EQ(s.capturePath, QDir::homePath() + "/Viewer/capture");
    EXPECT_EQ(s.aviFolder, QDir::homePath() + "/Viewer/video");
    EXPECT_EQ(s.timeFormat, "%Y/%m/%d %H:%M:%S");
    EXPECT_EQ(s.recorderAddress, "192.168.1.100");
    EXPECT_EQ(s.ddnsAddress, "192.168.1.100");
    EXPECT_EQ(s.ddnsPort, 1800);
    EXPECT_EQ(s.recorderName, "DVR000");
    EXPECT_EQ(s.alwaysOnTop, 0);
    EXPECT_EQ(s.repeat, 0);
    EXPECT_EQ(s.mute, 0);
    EXPECT_EQ(s.autoReconnect, 1);
    EXPECT_EQ(s.hiddenCursor, 1);
    EXPECT_EQ(s.defaultCodec, 1);
    EXPECT_EQ(s, DefaultSettings());

    const QString path = QString::fromStdString(dir_.File("new/folder/dvrviewer.INI"));
    ASSERT_TRUE(SaveSettingsFile(path, s));
    const QString home = QDir::homePath();
    // The whole text is compared, which fixes key order, spelling and LF line ends. The key with
    // "cusor" in it is part of the file format: under another spelling, files that hold this one
    // would lose their value.
    EXPECT_EQ(ReadText(path),
              "[DVR-K720 Series viewer]\n"
              "Capture Path=" + home + "/Viewer/capture\n"
              "Local Recording Path=" + home + "/Viewer/video\n"
              "AlwaysOnTop=0\n"
              "Show Time=1\n"
              "Repeat=0\n"
              "Time Format=%Y/%m/%d %H:%M:%S\n"
              "Volume=39322\n"
              "Mute=0\n"
              "IP Address=192.168.1.100\n"
              "Port=8841\n"
              "DynamicIp=0\n"
              "Use DDraw=1\n"
              "Auto Reconnection=1\n"
              "Ddns Ip=192.168.1.100\n"
              "Ddns Port=1800\n"
              "DvrName=DVR000\n"
              "Enable && Hidden cusor on DVR side=1\n"
              "DefaultCodec=1\n");
}

TEST_F(SettingsFile, EverySettingRoundTrips)
{
    // Several values hold characters that an INI parser may treat specially. "Shop=1;door" comes
    // back whole only if the line is split at its first = and the ; does not start a comment. Edge
    // blanks and quotes must survive, and an empty string must not turn into the default.
    struct Case {
        const char* what;
        std::function<void(ViewerSettings&)> change;
    } cases[] = {
        {"avi folder", [](ViewerSettings& s) { s.aviFolder = "/media/rec  videos"; }},
        {"capture path with edge blanks", [](ViewerSettings& s) { s.capturePath = " /tmp/cap "; }},
        {"capture path not ASCII", [](ViewerSettings& s) { s.capturePath = QString::fromUtf16(u"/home/u/静止画"); }},
        {"empty capture path", [](ViewerSettings& s) { s.capturePath = ""; }},
        {"always on top", [](ViewerSettings& s) { s.alwaysOnTop = 1; }},
        {"show time off", [](ViewerSettings& s) { s.showStatusTime = 0; }},
        {"repeat", [](ViewerSettings& s) { s.repeat = 1; }},
        {"empty time format", [](ViewerSettings& s) { s.timeFormat = ""; }},
        {"quoted time format", [](ViewerSettings& s) { s.timeFormat = "\"%H:%M\""; }},
        {"volume full", [](ViewerSettings& s) { s.volume = 65535; }},
        {"volume off", [](ViewerSettings& s) { s.volume = 0; }},
        {"mute", [](ViewerSettings& s) { s.mute = 1; }},
        {"address", [](ViewerSettings& s) { s.recorderAddress = "10.0.0.7"; }},
        {"port", [](ViewerSettings& s) { s.recorderPort = 65535; }},
        {"port 1", [](ViewerSettings& s) { s.recorderPort = 1; }},
        {"dynamic ip", [](ViewerSettings& s) { s.dynamicIp = 1; }},
        {"gdi drawing", [](ViewerSettings& s) { s.useDirectDraw = 0; }},
        {"no reconnect", [](ViewerSettings& s) { s.autoReconnect = 0; }},
        {"ddns address", [](ViewerSettings& s) { s.ddnsAddress = "dvr.example.net"; }},
        {"ddns port", [](ViewerSettings& s) { s.ddnsPort = 80; }},
        {"recorder name", [](ViewerSettings& s) { s.recorderName = "Shop=1;door"; }},
        {"cursor shown", [](ViewerSettings& s) { s.hiddenCursor = 0; }},
        {"codec", [](ViewerSettings& s) { s.defaultCodec = 0; }},
    };
    for (const Case& c : cases) {
        ViewerSettings s = DefaultSettings();
        c.change(s);
        // A case that left the settings at their defaults would pass below even if its key were
        // never saved. This also fails if the comparison overlooks the changed field.
        ASSERT_NE(s, DefaultSettings()) << c.what;
        // Without this, keys left in the file by the previous case could stand in for one that
        // this save failed to write.
        QFile::remove(Path());
        ASSERT_TRUE(SaveSettingsFile(Path(), s)) << c.what;
        EXPECT_EQ(LoadSettingsFile(Path()), s) << c.what << "\n" << ReadText(Path()).toStdString();
        // Saving what was read changes nothing.
        const QString once = ReadText(Path());
        ASSERT_TRUE(SaveSettingsFile(Path(), LoadSettingsFile(Path())));
        EXPECT_EQ(ReadText(Path()), once) << c.what;
    }
}

// A port outside 1 to 65535 gives the default, so 70000 and 0 both end as 8841. Switches such as
// Repeat turn nonzero into 1: 0x10 is read as hex 16 and gives 1, where a decimal reader would
// stop at the x and give 0. Volume is clamped instead, 70000 to 65535 and -5 to 0.
TEST(SettingsRules, ValuesAreReadWithTheViewerRules)
{
    const QString home = QDir::homePath();
    struct Case {
        const char* line;
        std::function<QString(const ViewerSettings&)> field;
        QString expected;
    } cases[] = {
        {"Port=70000", [](auto& s) { return QString::number(s.recorderPort); }, "8841"},
        {"Port=0", [](auto& s) { return QString::number(s.recorderPort); }, "8841"},
        {"Port=-80", [](auto& s) { return QString::number(s.recorderPort); }, "8841"},
        {"Port=abc", [](auto& s) { return QString::number(s.recorderPort); }, "8841"},
        {"Port=65535", [](auto& s) { return QString::number(s.recorderPort); }, "65535"},
        {"Port= 80x", [](auto& s) { return QString::number(s.recorderPort); }, "80"},
        {"Ddns Port=65536", [](auto& s) { return QString::number(s.ddnsPort); }, "1800"},
        {"Ddns Port=1", [](auto& s) { return QString::number(s.ddnsPort); }, "1"},
        {"AlwaysOnTop=5", [](auto& s) { return QString::number(s.alwaysOnTop); }, "1"},
        {"AlwaysOnTop=-1", [](auto& s) { return QString::number(s.alwaysOnTop); }, "1"},
        {"AlwaysOnTop=yes", [](auto& s) { return QString::number(s.alwaysOnTop); }, "0"},
        {"Mute=2", [](auto& s) { return QString::number(s.mute); }, "1"},
        {"Repeat=0x10", [](auto& s) { return QString::number(s.repeat); }, "1"},
        {"Use DDraw=0", [](auto& s) { return QString::number(s.useDirectDraw); }, "0"},
        {"Use DDraw=", [](auto& s) { return QString::number(s.useDirectDraw); }, "1"},  // empty int: default
        {"Show Time=", [](auto& s) { return QString::number(s.showStatusTime); }, "1"},
        {"Show Time=0", [](auto& s) { return QString::number(s.showStatusTime); }, "0"},
        // Carried as written: numbers, not switches.
        {"DefaultCodec=7", [](auto& s) { return QString::number(s.defaultCodec); }, "7"},
        {"DefaultCodec=0", [](auto& s) { return QString::number(s.defaultCodec); }, "0"},
        {"DynamicIp=5", [](auto& s) { return QString::number(s.dynamicIp); }, "5"},
        {"DynamicIp=-2", [](auto& s) { return QString::number(s.dynamicIp); }, "-2"},
        {"Enable && Hidden cusor on DVR side=0", [](auto& s) { return QString::number(s.hiddenCursor); }, "0"},
        {"Enable && Hidden cusor on DVR side=2", [](auto& s) { return QString::number(s.hiddenCursor); }, "2"},
        {"Enable && Hidden cusor on DVR side=", [](auto& s) { return QString::number(s.hiddenCursor); }, "1"},
        {"Volume=70000", [](auto& s) { return QString::number(s.volume); }, "65535"},
        {"Volume=-5", [](auto& s) { return QString::number(s.volume); }, "0"},
        {"Volume=65535", [](auto& s) { return QString::number(s.volume); }, "65535"},
        {"Time Format=", [](auto& s) { return s.timeFormat; }, ""},  // empty string: empty, not the default
        {"IP Address=", [](auto& s) { return s.recorderAddress; }, ""},
        {"Capture Path=C:\\Viewer\\capture", [](auto& s) { return s.capturePath; }, home + "/Viewer/capture"},
        {"Capture Path=c:\\viewer\\Shots\\", [](auto& s) { return s.capturePath; }, home + "/Viewer/Shots"},
        {"Capture Path=C:\\Viewer", [](auto& s) { return s.capturePath; }, home + "/Viewer"},
        {"Capture Path=C:\\Viewers\\x", [](auto& s) { return s.capturePath; }, "C:\\Viewers\\x"},
        {"Local Recording Path=C:\\Viewer\\video", [](auto& s) { return s.aviFolder; }, home + "/Viewer/video"},
        {"Local Recording Path=/srv/avi", [](auto& s) { return s.aviFolder; }, "/srv/avi"},
        {"volume=12", [](auto& s) { return QString::number(s.volume); }, "12"},  // names without regard to case
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.field(FromSection(QString(c.line) + "\n")), c.expected) << c.line;
}

TEST_F(SettingsFile, SavingKeepsOtherSectionsUnknownKeysAndComments)
{
    // The section header and VOLUME differ in case from what a new file gets. Saving has to find
    // both anyway and edit them in place, and must leave the Volume in [Other] alone.
    const QString before =
        "; kept\n"
        "[Other]\n"
        "Volume=1\n"
        "\n"
        "[dvr-k720 series VIEWER]\n"
        "Multiscreen=1\n"
        "Video Width=720\n"
        "VOLUME=5\n"
        "Video Height=480\n"
        "Timeout=30\n"
        "Password=left by someone else\n"
        "\n"
        "[Tail]\n"
        "x=y\n";
    WriteText(Path(), before);
    ViewerSettings s = LoadSettingsFile(Path());
    EXPECT_EQ(s.volume, 5);
    s.volume = 6;
    ASSERT_TRUE(SaveSettingsFile(Path(), s));
    const QString after = ReadText(Path());
    // The first piece runs unbroken from the start of the file to VOLUME=6, so no new key may go
    // ahead of it. Keys the file lacked can go between the pieces, not inside them.
    for (const char* line : {"; kept\n[Other]\nVolume=1\n\n[dvr-k720 series VIEWER]\nMultiscreen=1\nVideo Width=720\nVOLUME=6\n",
                             "Video Height=480\nTimeout=30\nPassword=left by someone else\n",
                             "\n[Tail]\nx=y\n"})
        EXPECT_TRUE(after.contains(line)) << line << "\n---\n" << after.toStdString();
    EXPECT_EQ(after.count("[DVR-K720", Qt::CaseInsensitive), 1);
    EXPECT_EQ(after.count("volume=", Qt::CaseInsensitive), 2);  // one in each section
    // Keys added at the very end of the file would fall under [Tail].
    EXPECT_TRUE(after.endsWith("\n[Tail]\nx=y\n"));
}

// A byte order mark before the bracket can hide the section from a parser. The load would then
// give defaults and the save would add a second section. The runs go from no mark, the plain file,
// to three, which put nine bytes before the bracket.
TEST_F(SettingsFile, WhatIsSavedIsReadBackHoweverManyMarksTheFileStartsWith)
{
    const QByteArray mark("\xEF\xBB\xBF");
    for (int marks : {0, 1, 2, 3}) {
        QFile f(Path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(mark.repeated(marks) + "[DVR-K720 Series viewer]\r\nVolume=100\r\nRepeat=1\r\n");
        // f lives to the end of the loop body and buffers its writes, so without this close the
        // load could find an empty file.
        f.close();
        ViewerSettings s = LoadSettingsFile(Path());
        EXPECT_EQ(s.volume, 100) << marks << " marks";
        EXPECT_EQ(s.repeat, 1) << marks << " marks";
        s.volume = 200;
        ASSERT_TRUE(SaveSettingsFile(Path(), s));
        EXPECT_EQ(LoadSettingsFile(Path()).volume, 200) << marks << " marks";
        const QString after = ReadText(Path());
        // The value alone proves too little: with two sections in the file, a load could still
        // return the 200 just saved.
        EXPECT_EQ(after.count("[DVR-K720 Series viewer]"), 1) << after.toStdString();
        EXPECT_EQ(after.count("Volume="), 1) << after.toStdString();
    }
}

TEST_F(SettingsFile, WritesOnlyTheSettingsNeverALogin)
{
    ViewerSettings s = DefaultSettings();
    s.recorderAddress = "10.1.2.3";
    s.recorderPort = 9000;
    ASSERT_TRUE(SaveSettingsFile(Path(), s));
    const QStringList lines = ReadText(Path()).split('\n', Qt::SkipEmptyParts);
    // SkipEmptyParts drops the empty piece after the last newline, leaving 1 + 18 lines.
    ASSERT_EQ(lines.size(), 19);  // the section and its 18 keys
    for (const QString& line : lines) {
        // Leaving off the first letter lets a fragment match more spellings: "assw" is found in
        // both Password and passwd.
        EXPECT_FALSE(line.contains("ccount", Qt::CaseInsensitive)) << line.toStdString();
        EXPECT_FALSE(line.contains("assw", Qt::CaseInsensitive)) << line.toStdString();
    }
    EXPECT_TRUE(lines.contains("IP Address=10.1.2.3"));
    EXPECT_TRUE(lines.contains("Port=9000"));
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsNotReplaced)
{
    QDir().mkpath(Path());  // a folder where the file should be
    EXPECT_EQ(LoadSettingsFile(Path()), DefaultSettings());
    // The load above answers a failed read with defaults. A save that went ahead would put those
    // in place of contents that merely could not be read.
    EXPECT_FALSE(SaveSettingsFile(Path(), DefaultSettings()));
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

TEST(SettingsLocation, FollowsXdgConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so the
    // restore needs this flag.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    struct Case {
        const char* value;  // null: unset
        QString expected;
    } cases[] = {
        {"/tmp/cfg", "/tmp/cfg/dvrviewer.INI"},
        {nullptr, QDir::homePath() + "/.config/dvrviewer.INI"},
        {"", QDir::homePath() + "/.config/dvrviewer.INI"},
        {"relative/cfg", QDir::homePath() + "/.config/dvrviewer.INI"},  // not absolute: ignored
    };
    for (const Case& c : cases) {
        if (c.value)
            qputenv("XDG_CONFIG_HOME", c.value);
        else
            qunsetenv("XDG_CONFIG_HOME");
        // EXPECT lets the loop go on after a failure, so the restore is reached; ASSERT would
        // return with the variable still changed.
        EXPECT_EQ(SettingsFilePath(), c.expected) << (c.value ? c.value : "(unset)");
    }
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
