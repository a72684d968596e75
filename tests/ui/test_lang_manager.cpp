/*
 * Checks how interface texts are found: in the tables compiled into the program, through the UTF-8
 * decoder, and in the XML file that Load picks by language id. GetText asks the loaded file first
 * and the tables second, and a key unknown to both gives an empty string, so the expected values
 * show which source answered. The LangFolder tests write their own files and then call Load, whose
 * paths are relative to the current directory. The last test turns to the language files of the
 * build and holds them against the same tables.
 */
#include "ui/LangManager.h"
#include "ui/LangTables.h"
#include "support/QtTestApp.h"
#include "support/LangFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <tinyxml2.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::LangFolder;

// Reads up to the terminating zero, so a literal with a zero character inside would be cut there.
QString U(const char16_t* s)
{
    return QString::fromUtf16(s);
}

TEST(BuiltInTexts, FourteenTablesOf175Records)
{
    // A lost or added row changes the total. Keys may have at most 63 characters, which with the
    // terminator makes 64 bytes.
    size_t rows = 0;
    for (const BuiltInTable& t : kBuiltInTables) {
        rows += t.count;
        for (size_t i = 0; i < t.count; ++i)
            EXPECT_LT(std::strlen(t.rows[i].key), 64u) << t.rows[i].key;
    }
    EXPECT_EQ(rows, 175u);
}

TEST(BuiltInTexts, EveryKeyGivesTheFirstNonEmptyTextInSearchOrder)
{
    for (const BuiltInTable& t : kBuiltInTables) {
        for (size_t i = 0; i < t.count; ++i) {
            const char* key = t.rows[i].key;
            // Finds the answer a second way, by a plain walk over the tables in their array order,
            // so that order is part of what is tested.
            QString expected;
            for (const BuiltInTable& u : kBuiltInTables) {
                for (size_t j = 0; j < u.count; ++j) {
                    if (std::strcmp(u.rows[j].key, key) == 0) {
                        // An empty text does not end the search: the next table is tried, and
                        // expected stays empty if none has a text. The break leaves the current
                        // table at its first matching row, so a duplicate further down in that
                        // table does not count.
                        if (expected.isEmpty())
                            expected = QString::fromUtf16(u.rows[j].text);
                        break;
                    }
                }
            }
            EXPECT_EQ(CLangManager::GetDefaultText(key), expected) << key;
        }
    }
}

TEST(BuiltInTexts, TextsAreKeptExactly)
{
    // Texts must come back without trimming or normalising: trailing blanks, tabs, full-width
    // characters and doubled ampersands are part of the expected values.
    struct Case {
        const char* key;
        const char16_t* text;
    } cases[] = {
        {"PopOpenFile", u"&ファイルを開く．．． \tCtrl+O"},
        {"PopExit", u"閉じる \tAlt+F4"},
        {"PopAbout", u"バージョン情報 \tF10"},
        {"DesMuteOnOff", u"消音　オン／オフ"},
        {"DesItemEdit", u"Edit  "},
        {"DesTitleAbout", u"バージョン情報 "},
        {"PopScSplit4", u"４分割画面"},
        {"DvrKeyCh2", u"カメラ 9"},
        {"DvrKeyCh4", u"Split 9"},
        {"DvrKeyChAll", u"Split 16"},
        {"KeyCh16", u"カメラ 16"},
        {"MouseHidden", u"Enable && Hidden cusor on DVR side"},
        {"StReady", u"READY"},
        {"Version", u"バージョン:"},
        {"LangCht", u"繁體中文"},
        {"ProductName", u""},  // empty, and no later table has it
        {"Copyright2", u""},
        {"popplay", u""},       // keys are compared exactly
        {"PopPlay ", u""},
        {"", u""},
        {"NoSuchKey", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLangManager::GetDefaultText(c.key), U(c.text)) << c.key;
    // A null QString compares equal to an empty one, so either result passes for a null key.
    EXPECT_EQ(CLangManager::GetDefaultText(nullptr), QString());
}

TEST(DecodeUtf8, FollowsTheDecodingTable)
{
    // The odd results follow from arithmetic without masking. For C3 41 the lead byte gives 3 * 64
    // = 0xC0, and adding 0x41 - 0x80 makes 0x81; masking the second byte to six bits would give
    // 0xC1 instead. C1 BF gives 0x40 + 0x3F = 0x7F, so that character can come out of an overlong
    // form although the single byte 7F is dropped.
    struct Case {
        const char* bytes;
        std::u16string units;
    } cases[] = {
        {"", u""},
        {"Abc", u"Abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE6\x97\xA5", u"\u65E5"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"x\xE6", u"x"},              // a sequence cut off by the end: dropped
        {"x\xE6\x97", u"x"},
        {"\x41\x7F\x42", u"AB"},      // 0x7F gives nothing
        {"\xC3\x41", u"\x0081"},      // continuation bytes are not checked
        {"\x80\xBF\xFE\xFFz", u"z"},  // stray bytes give nothing
        {"\xC1\xBF", u"\x007F"},      // overlong forms give what they compute
        {"\xF4\x90\x80\x80q", u"\xFFFDq"},            // above U+10FFFF
        {"\xF8\x88\x80\x80\x80q", u"\xFFFDq"},        // five-byte form, consumed whole
        {"\xFC\x84\x80\x80\x80\x80q", u"\xFFFDq"},    // six-byte form
        {"\xFC\x84\x80", u""},                         // cut off
    };
    for (const Case& c : cases) {
        const QString got = CLangManager::DecodeUtf8(c.bytes);
        // Comparing as std::u16string checks each unit and the length, with surrogate pairs
        // counted as two units.
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got.utf16()), got.size()), c.units)
            << testing::PrintToString(std::string(c.bytes));
    }
    // C0 80 decodes to one zero character. It stands outside the table because a u16string built
    // from a literal ends at the first zero, so the expected value would have been empty.
    const QString nul = CLangManager::DecodeUtf8("\xC0\x80");
    ASSERT_EQ(nul.size(), 1);
    EXPECT_EQ(nul[0].unicode(), 0);
    EXPECT_EQ(CLangManager::DecodeUtf8(nullptr), QString());
}

TEST(LanguageFiles, PathsByLanguage)
{
    EXPECT_EQ(CLangManager::GetLanguageFile(1), "Lang_XML/lang_zh-tw.xml");
    EXPECT_EQ(CLangManager::GetLanguageFile(2), "Lang_XML/lang_en.xml");
    EXPECT_EQ(CLangManager::GetLanguageFile(14), "Lang_XML/lang_jp.xml");
    // Ids without a file of their own, negative ones included, get the English path.
    EXPECT_EQ(CLangManager::GetLanguageFile(3), "Lang_XML/lang_en.xml");
    EXPECT_EQ(CLangManager::GetLanguageFile(-1), "Lang_XML/lang_en.xml");
}

TEST_F(LangFolder, TextsComeFromTheFileThenTheTablesThenNothing)
{
    // The hexadecimal 958B and the decimal 38283 are the same number, so DesOpen must start with
    // the same character twice. StPlay occurs twice at different depths to show which one wins,
    // and popstop differs from PopStop in case alone.
    WriteEnglish(R"(<?xml version="1.0" encoding="UTF-8"?>
<Language>
  <Menu>
    <PopPlay>Play</PopPlay>
    <PopPause></PopPause>
    <PopPlayR/>
    <Deep><Deeper><StPlay>first</StPlay></Deeper></Deep>
    <StPlay>second</StPlay>
    <PopExit>Exit&#9;Alt+F4</PopExit>
    <DesOpen>&#x958B;&#38283;&amp;&lt;</DesOpen>
    <DesItemEdit>Edit  </DesItemEdit>
    <DesCapture><![CDATA[hidden]]></DesCapture>
    <Mixed>x<b>y</b>z</Mixed>
    <popstop>lower case</popstop>
  </Menu>
</Language>
)");
    CLangManager lang;
    ASSERT_TRUE(lang.Load(CLangManager::kLanguageEnglish));
    EXPECT_EQ(lang.CurrentLanguage(), 2);
    struct Case {
        const char* key;
        const char16_t* text;
    } cases[] = {
        {"PopPlay", u"Play"},             // from the file
        {"PopPause", u""},                // present but empty: not looked up further
        {"PopPlayR", u""},
        {"StPlay", u"first"},             // first in document order, whatever its depth
        {"PopExit", u"Exit\tAlt+F4"},
        {"DesOpen", u"開開&<"},           // references and entities decoded
        {"DesItemEdit", u"Edit  "},       // blanks kept
        {"DesCapture", u""},              // CDATA is not text here
        {"Mixed", u"x"},                  // the first text only
        {"PopStop", u""},                 // not in the file nor the tables
        {"PopPlayFF", u"早送り"},          // not in the file: the tables
        {"StReady", u"READY"},
        {"popplay", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lang.GetText(c.key), U(c.text)) << c.key;
}

TEST_F(LangFolder, ABrokenOrMissingFileFallsBackToTheTables)
{
    // 900 * 1024 is 921600 letters, which together with the tags must still be within
    // kMaxFileBytes.
    const QByteArray hugeText = "<L><PopPlay>" + QByteArray(900 * 1024, 'a') + "</PopPlay></L>";
    QByteArray utf16le("\xFF\xFE", 2);
    // Each unit is written low byte first, as the mark FF FE announces: U+518D becomes 8D 51.
    for (QChar c : QString::fromUtf16(u"<L><PopPlay>再生する</PopPlay></L>")) {
        utf16le.append(static_cast<char>(c.unicode() & 0xFF));
        utf16le.append(static_cast<char>(c.unicode() >> 8));
    }
    // 2000 open tags take just 6000 bytes, so this input has to be refused for its structure and
    // not for its size.
    QByteArray deep;
    for (int i = 0; i < 2000; ++i)
        deep += "<a>";
    // A true result does not mean that texts were found: a missing or an empty file also counts as
    // loaded, and the tables answer. The "too large" row exceeds the limit by the 7 bytes of its
    // tags. In the row that is not UTF-8, E9 74 E9 is taken as one three-byte sequence: 0x9000 -
    // 0x300 + 0x69 = 0x8D69. Rows with zero bytes pass their length, since a plain literal would
    // end at the first zero.
    struct Case {
        const char* what;
        bool write;
        QByteArray bytes;
        bool loaded;
        const char16_t* popPlay;
    } cases[] = {
        {"missing file", false, {}, true, u"再生"},
        {"empty file", true, {}, true, u"再生"},
        {"not XML", true, "this is not XML <", false, u"再生"},
        {"unclosed element", true, "<L><PopPlay>x</L>", false, u"再生"},
        {"no root element", true, "<?xml version=\"1.0\"?><!-- nothing -->", false, u"再生"},
        {"too large", true, "<L>" + QByteArray(CLangManager::kMaxFileBytes, ' ') + "</L>", false, u"再生"},
        {"nested without end", true, deep, false, u"再生"},
        {"big text within the limit", true, hugeText, true, nullptr},
        {"UTF-16 little-endian with its mark", true, utf16le, true, u"再生する"},
        {"UTF-16 big-endian", true, QByteArray("\xFE\xFF\0<\0L\0/\0>", 10), false, u"再生"},
        {"text not in UTF-8", true, "<L><PopPlay>\xE9t\xE9</PopPlay></L>", true, u"\x8D69"},
        {"a NUL inside", true, QByteArray("<L><PopPlay>a\0b</PopPlay></L>", 29), false, u"再生"},
    };
    for (const Case& c : cases) {
        // Removes what the previous row left, so a row with write set to false really finds no
        // file.
        QFile::remove("Lang_XML/lang_en.xml");
        if (c.write)
            WriteEnglish(c.bytes);
        // A new manager for each row, because one that already holds language 2 would not read the
        // file again.
        CLangManager lang;
        EXPECT_EQ(lang.Load(2), c.loaded) << c.what;
        EXPECT_EQ(lang.CurrentLanguage(), c.loaded ? 2 : -1) << c.what;
        // A null popPlay marks the big text, which is checked by its length instead of its
        // content.
        if (c.popPlay)
            EXPECT_EQ(lang.GetText("PopPlay"), U(c.popPlay)) << c.what;
        else
            EXPECT_EQ(lang.GetText("PopPlay").size(), 900 * 1024) << c.what;
        // None of the files has StPause, so this falls through to the tables even after a
        // successful load.
        EXPECT_EQ(lang.GetText("StPause"), U(u"一時停止")) << c.what;
    }
}

TEST_F(LangFolder, LoadReadsAFileOnlyWhenTheLanguageChanges)
{
    WriteEnglish("<L><PopPlay>one</PopPlay></L>");
    // The two files hold different texts for one key, so the text alone tells which file was read,
    // and when.
    Write("lang_jp.xml", "<L><PopPlay>jp</PopPlay></L>");
    CLangManager lang;
    ASSERT_TRUE(lang.Load(2));
    WriteEnglish("<L><PopPlay>two</PopPlay></L>");
    ASSERT_TRUE(lang.Load(2));  // the same language: not read again
    EXPECT_EQ(lang.GetText("PopPlay"), "one");

    ASSERT_TRUE(lang.Load(3));  // another id reads the English file, recorded as 3
    EXPECT_EQ(lang.CurrentLanguage(), 3);
    EXPECT_EQ(lang.GetText("PopPlay"), "two");
    WriteEnglish("<L><PopPlay>three</PopPlay></L>");
    ASSERT_TRUE(lang.Load(2));  // 2 is not 3: read again
    EXPECT_EQ(lang.GetText("PopPlay"), "three");

    ASSERT_TRUE(lang.Load(14));
    EXPECT_EQ(lang.GetText("PopPlay"), "jp");
    // A failed switch leaves no file at all, and the next Load of it reads again.
    Write("lang_zh-tw.xml", "<broken");
    EXPECT_FALSE(lang.Load(1));
    EXPECT_EQ(lang.CurrentLanguage(), -1);
    EXPECT_EQ(lang.GetText("PopPlay"), U(u"再生"));
    // The failed switch left the current language at -1, so asking for 1 again counts as a change
    // and picks up the repaired file.
    Write("lang_zh-tw.xml", "<L><PopPlay>zh</PopPlay></L>");
    EXPECT_TRUE(lang.Load(1));
    EXPECT_EQ(lang.GetText("PopPlay"), "zh");

    EXPECT_TRUE(lang.Unload());
    EXPECT_EQ(lang.CurrentLanguage(), -1);
    EXPECT_EQ(lang.GetText("PopPlay"), U(u"再生"));
}

// The files the build writes: every key of the tables in each of the three
// languages, with a text of its own for every key the interface shows.
TEST(ShippedLanguageFiles, HoldEveryKeyInEveryLanguage)
{
    testsupport::QtApp();
    // The language paths are relative, so the test moves to the build directory and goes back at
    // the end.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(DVR_BUILD_DIR));
    struct Language {
        int id;
        const char* file;
        const char16_t* play;
        const char16_t* pause;
    } languages[] = {
        {2, "Lang_XML/lang_en.xml", u"Play", u"Pause"},
        {1, "Lang_XML/lang_zh-tw.xml", u"播放", u"暫停"},
        {14, "Lang_XML/lang_jp.xml", u"再生", u"一時停止"},
    };
    for (const Language& l : languages) {
        // The file is parsed here without the manager, so the key counts do not depend on the code
        // under test.
        tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(doc.LoadFile(l.file), tinyxml2::XML_SUCCESS) << l.file;
        std::vector<std::string> names;
        std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
        // Walks the tree with a stack of its own instead of recursion. Children come off in
        // reverse order, which does not matter because names are just counted.
        while (!stack.empty()) {
            const tinyxml2::XMLElement* e = stack.back();
            stack.pop_back();
            names.emplace_back(e->Name());
            for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
                stack.push_back(c);
        }
        for (const BuiltInTable& t : kBuiltInTables) {
            for (size_t i = 0; i < t.count; ++i) {
                const std::string key = t.rows[i].key;
                // Exactly one is required: with none, GetText would quietly answer from the
                // tables, and with two, the later element could not be reached.
                EXPECT_EQ(std::count(names.begin(), names.end(), key), 1) << l.file << " " << key;
            }
        }
        CLangManager lang;
        ASSERT_TRUE(lang.Load(l.id));
        EXPECT_EQ(lang.GetText("PopPlay"), U(l.play)) << l.file;
        EXPECT_EQ(lang.GetText("StPause"), U(l.pause)) << l.file;
        // Trimmed first, so a text of blanks alone counts as missing.
        for (const char* key : {"PopOpenFile", "PopExit", "DesMinimize", "DvrKeySelect", "DesTitleOption",
                                "SysCancel", "DesItemPwd", "Version", "DesItemEdit"})
            EXPECT_FALSE(lang.GetText(key).trimmed().isEmpty()) << l.file << " " << key;
        // The tab separates the menu text from its shortcut, as in the built-in text that ends in
        // Ctrl+O, so translations have to keep it.
        EXPECT_TRUE(lang.GetText("PopOpenFile").contains('\t')) << l.file;
    }
    QDir::setCurrent(saved);
}

}  // namespace
