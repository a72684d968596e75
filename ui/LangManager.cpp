/*
 * Answers text lookups in two stages: first the XML language file, then the built-in tables. Load
 * finds the file, reads it up to a size limit, turns it into UTF-8 and parses it into local
 * objects; document_, root_ and current_ are set together only when that has worked. GetText
 * therefore needs no successful Load before it: without root_, or without the key in it,
 * GetDefaultText answers. File texts pass through DecodeUtf8, while table texts are UTF-16
 * already.
 */
#include "ui/LangManager.h"

#include "media/net/QmXmlElement.h"
#include "platform/Utf16.h"
#include "ui/LangTables.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <tinyxml2.h>

#include <cstring>
#include <string>

namespace {

// When neither place has the file, the relative path comes back unchanged and the read then
// reports Missing. applicationDirPath needs an application object, so without one only the working
// directory is tried.
QString ResolveLanguagePath(const QString& relative)
{
    if (QFileInfo(relative).isFile() || !QCoreApplication::instance())
        return relative;
    const QString besideExecutable = QCoreApplication::applicationDirPath() + "/" + relative;
    return QFileInfo(besideExecutable).isFile() ? besideExecutable : relative;
}

// Missing and TooLarge are kept apart because Load accepts a missing file with an empty root but
// fails on an oversized one.
enum class ReadResult { Missing, Read, TooLarge };

ReadResult ReadLanguageFile(const QString& path, QByteArray& bytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return ReadResult::Missing;
    if (file.size() > CLangManager::kMaxFileBytes)
        return ReadResult::TooLarge;
    // Asks for one byte beyond the limit, so a file that grew after the size test, or whose size
    // is reported too small, still shows up: 1048576 bytes pass, 1048577 do not.
    bytes = file.read(CLangManager::kMaxFileBytes + 1);
    if (bytes.size() > CLangManager::kMaxFileBytes)
        return ReadResult::TooLarge;
    return ReadResult::Read;
}

// A UTF-16 little-endian file with its byte-order mark becomes UTF-8 for the
// reader; anything else is handed on as it is.
std::string AsUtf8(const QByteArray& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string units;
        units.reserve(static_cast<size_t>(bytes.size() / 2));
        // Starts behind the two mark bytes and takes the low byte first: 41 00 gives 0x0041, "A".
        // An odd last byte has no partner and is dropped.
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return platform::Utf16ToUtf8(units);
    }
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

CLangManager::CLangManager() = default;

CLangManager::~CLangManager()
{
    Unload();
}

// Releases root_ before the document it was filled from. With current_ at -1, the next Load of a
// language id reads its file again.
bool CLangManager::Unload()
{
    root_.reset();
    document_.reset();
    current_ = -1;
    return true;
}

QString CLangManager::GetLanguageFile(int id)
{
    switch (id) {
    case kLanguageChinese:
        return QStringLiteral("Lang_XML/lang_zh-tw.xml");
    case kLanguageJapanese:
        return QStringLiteral("Lang_XML/lang_jp.xml");
    default:
        return QStringLiteral("Lang_XML/lang_en.xml");
    }
}

bool CLangManager::Load(int id)
{
    // The language already in place is not read again; changes to its file show only after Unload
    // or a switch to another id.
    if (id == current_)
        return true;
    // The old language goes before the new file is read, so after a failed Load the texts come
    // from the built-in tables, not from the previous language.
    Unload();

    QByteArray bytes;
    const ReadResult read = ReadLanguageFile(ResolveLanguagePath(GetLanguageFile(id)), bytes);
    if (read == ReadResult::TooLarge)
        return false;

    // Blanks inside texts are part of them ("Edit  "), so whitespace is kept.
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    auto root = std::make_unique<CQmXmlElement>();
    if (read == ReadResult::Read && !bytes.isEmpty()) {
        const std::string text = AsUtf8(bytes);
        if (document->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
            return false;
        if (!root->CopyFrom(document->RootElement()))
            return false;
    }
    // A missing, unreadable or empty file leaves an empty root: every text then
    // comes from the built-in tables.
    document_ = std::move(document);
    root_ = std::move(root);
    current_ = id;
    return true;
}

QString CLangManager::GetText(const char* key) const
{
    if (!key)
        return QString();
    if (root_) {
        std::string text;
        if (root_->FindText(key, text))
            return DecodeUtf8(text.c_str());
    }
    return GetDefaultText(key);
}

QString CLangManager::GetDefaultText(const char* key)
{
    if (!key)
        return QString();
    // A linear search by strcmp. An empty text ends only the search of its own table, so a later
    // table can still supply the key.
    for (const BuiltInTable& table : kBuiltInTables) {
        for (size_t i = 0; i < table.count; ++i) {
            if (std::strcmp(table.rows[i].key, key) == 0) {
                if (table.rows[i].text[0] != u'\0')
                    return QString::fromUtf16(table.rows[i].text);
                break;  // this table's answer is empty: go on to the next table
            }
        }
    }
    return QString();
}

// The lead byte fixes the sequence length, and the value is built by arithmetic from the bytes
// less 0x80. E6 97 A5 gives 6 * 4096 + 23 * 64 + 37 = 26085, U+65E5.
QString CLangManager::DecodeUtf8(const char* text)
{
    QString out;
    if (!text)
        return out;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    size_t i = 0;
    // Negative when the byte is below 0x80, hence the signed arithmetic and the masks after it: C2
    // 41 gives 2 * 64 - 63 = 65.
    auto next = [&](size_t k) { return static_cast<int>(s[i + k]) - 0x80; };
    while (i < n) {
        const unsigned b = s[i];
        if (b >= 0x01 && b <= 0x7E) {
            out.append(QChar(static_cast<char16_t>(b)));
            i += 1;
        } else if (b >= 0xC0 && b <= 0xDF) {
            if (i + 2 > n)
                break;
            out.append(QChar(static_cast<char16_t>((static_cast<int>(b - 0xC0) * 64 + next(1)) & 0xFFFF)));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (i + 3 > n)
                break;
            out.append(QChar(static_cast<char16_t>(
                (static_cast<int>(b - 0xE0) * 4096 + next(1) * 64 + next(2)) & 0xFFFF)));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF7) {
            if (i + 4 > n)
                break;
            const uint32_t c =
                static_cast<uint32_t>(static_cast<int>(b - 0xF0) * 262144 + next(1) * 4096 + next(2) * 64 + next(3)) &
                0x1FFFFF;
            // Values from 0x10000 up need a surrogate pair: F0 9F 98 80 is 0x1F600, less 0x10000
            // leaves 0xF600, which splits into D83D and DE00.
            if (c < 0x10000) {
                out.append(QChar(static_cast<char16_t>(c)));
            } else if (c <= 0x10FFFF) {
                out.append(QChar(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10))));
                out.append(QChar(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))));
            } else {
                out.append(QChar(QChar::ReplacementCharacter));
            }
            i += 4;
        } else if (b >= 0xF8 && b <= 0xFD) {
            // Lead bytes F8 to FB announce five bytes, FC and FD six; the whole sequence is
            // skipped and leaves one replacement character.
            const size_t need = b <= 0xFB ? 5 : 6;
            if (i + need > n)
                break;
            out.append(QChar(QChar::ReplacementCharacter));
            i += need;
        } else {
            i += 1;  // 0x7F, a stray continuation byte, 0xFE, 0xFF
        }
    }
    return out;
}
