// CQmXmlElement: a parsed XML element copied out of its reader's document, so that
// the recorder's configuration and the language files can be looked up by element
// name after the document is gone. Texts are the reader's 8-bit bytes with entity
// references decoded (ANSI for the recorder, UTF-8 for the language files).
//
// Not thread-safe; each caller owns its tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

class CQmXmlElement {
public:
    CQmXmlElement();
    ~CQmXmlElement();
    CQmXmlElement(const CQmXmlElement&) = delete;
    CQmXmlElement& operator=(const CQmXmlElement&) = delete;

    // Replaces everything this element holds by a deep copy of source: its name,
    // attributes, child elements in order and text contents in order. Comments and
    // CDATA sections are not copied. False (and nothing changed) without a source.
    bool CopyFrom(const tinyxml2::XMLElement* source);

    // The element's first content when it is plain text, else empty; the result is
    // the text's length in bytes (0 when empty).
    static int32_t GetText(const CQmXmlElement* element, std::string& out);

    // Depth-first search of this element's descendants (not the element itself) for
    // the first whose name equals name byte for byte; 1 with its GetText in out,
    // or 0 with out unchanged.
    int FindText(const std::string& name, std::string& out) const;

    const std::string& Name() const { return name_; }
    const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }
    // Child elements in document order.
    std::vector<const CQmXmlElement*> Children() const;
    const CQmXmlElement* Parent() const { return parent_; }

private:
    // One content item in document order: a child element or a text.
    struct Content {
        std::unique_ptr<CQmXmlElement> element;  // null for a text
        std::string text;
    };

    void Clear();
    const CQmXmlElement* FindDescendant(const std::string& name) const;

    std::string name_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<Content> contents_;
    CQmXmlElement* parent_ = nullptr;
};
