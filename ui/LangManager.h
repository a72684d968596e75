// CLangManager: the interface texts by key, from the language file of the
// current language and otherwise from the built-in tables. It never fails: a
// key nobody knows gives an empty text. Owned by the main window; UI thread only.
#pragma once

#include <QString>

#include <memory>

class CQmXmlElement;
namespace tinyxml2 {
class XMLDocument;
}

class CLangManager {
public:
    static constexpr int kLanguageChinese = 1;
    static constexpr int kLanguageEnglish = 2;
    static constexpr int kLanguageJapanese = 14;
    // A language file larger than this is refused as damaged.
    static constexpr qint64 kMaxFileBytes = 1 << 20;

    CLangManager();
    virtual ~CLangManager();
    CLangManager(const CLangManager&) = delete;
    CLangManager& operator=(const CLangManager&) = delete;

    // Makes the language current (any id other than 1 and 14 reads the English
    // file but is recorded as asked). True when a document is in place afterwards:
    // a missing or empty file gives an empty one; a file that does not parse, is
    // too large or has no root element gives none (false, current id -1).
    bool Load(int id);
    // Releases the document; current id -1. Always true.
    bool Unload();
    int CurrentLanguage() const { return current_; }

    // "Lang_XML/lang_en.xml" and the like, relative. Load looks for it in the
    // working directory first, then beside the executable.
    static QString GetLanguageFile(int id);

    // The loaded file's text for key (even an empty one), else GetDefaultText.
    QString GetText(const char* key) const;
    // The built-in tables alone: the first non-empty answer of the fourteen
    // tables in order, else empty. Keys are compared exactly.
    static QString GetDefaultText(const char* key);
    // UTF-8 bytes (zero-terminated) to UTF-16, never failing: malformed input gives
    // some units, a cut-off sequence at the end is dropped, and forms beyond
    // what UTF-16 holds become U+FFFD.
    static QString DecodeUtf8(const char* text);

private:
    int current_ = -1;
    std::unique_ptr<tinyxml2::XMLDocument> document_;
    std::unique_ptr<CQmXmlElement> root_;
};
