/*
 * Copies a tinyxml2 element recursively into a tree of its own and searches that tree by name.
 * Each element owns its children through contents_, while parent_ is a plain back pointer.
 * Pointers returned by Children and the search therefore last only until an element above them is
 * copied into again or destroyed.
 */
#include "media/net/QmXmlElement.h"

#include <tinyxml2.h>

namespace {
// The name a constructed element carries until CopyFrom names it.
constexpr const char* kPlaceholderName = "QmXmlElement";
}

CQmXmlElement::CQmXmlElement() : name_(kPlaceholderName) {}

CQmXmlElement::~CQmXmlElement() = default;

void CQmXmlElement::Clear()
{
    contents_.clear();
    attributes_.clear();
    name_.clear();
}

bool CQmXmlElement::CopyFrom(const tinyxml2::XMLElement* source)
{
    if (!source)
        return false;
    Clear();
    // tinyxml2 hands out names, attribute values and texts with entity
    // references already decoded.
    name_ = source->Name() ? source->Name() : "";
    for (const tinyxml2::XMLAttribute* a = source->FirstAttribute(); a; a = a->Next())
        attributes_.emplace_back(a->Name() ? a->Name() : "", a->Value() ? a->Value() : "");
    for (const tinyxml2::XMLNode* node = source->FirstChild(); node; node = node->NextSibling()) {
        if (const tinyxml2::XMLElement* child = node->ToElement()) {
            Content c;
            c.element = std::make_unique<CQmXmlElement>();
            c.element->CopyFrom(child);
            c.element->parent_ = this;
            // Moving the item moves only the unique_ptr; the child keeps its address, so the
            // parent_ pointers of its own children stay valid.
            contents_.push_back(std::move(c));
        } else if (const tinyxml2::XMLText* text = node->ToText()) {
            // ToText also succeeds for CDATA sections, hence the separate test.
            if (text->CData())
                continue;
            Content c;
            c.text = text->Value() ? text->Value() : "";
            contents_.push_back(std::move(c));
        }
        // Comments, declarations and unknown nodes are not copied.
    }
    return true;
}

int32_t CQmXmlElement::GetText(const CQmXmlElement* element, std::string& out)
{
    out.clear();
    // Only the first content item counts: an element that begins with a child yields an empty text
    // even if text follows.
    if (!element || element->contents_.empty() || element->contents_.front().element)
        return 0;
    out = element->contents_.front().text;
    return static_cast<int32_t>(out.size());
}

const CQmXmlElement* CQmXmlElement::FindDescendant(const std::string& name) const
{
    for (const Content& c : contents_) {
        if (!c.element)
            continue;
        // A child is tested before its descendants, and its whole subtree before the next sibling.
        // An x nested in the first child is thus found ahead of an x that follows that child.
        if (c.element->name_ == name)
            return c.element.get();
        if (const CQmXmlElement* found = c.element->FindDescendant(name))
            return found;
    }
    return nullptr;
}

int CQmXmlElement::FindText(const std::string& name, std::string& out) const
{
    const CQmXmlElement* found = FindDescendant(name);
    if (!found)
        return 0;
    GetText(found, out);
    // An element that is found but has no leading text still gives 1, with out empty.
    return 1;
}

std::vector<const CQmXmlElement*> CQmXmlElement::Children() const
{
    std::vector<const CQmXmlElement*> children;
    for (const Content& c : contents_)
        if (c.element)
            children.push_back(c.element.get());
    return children;
}
