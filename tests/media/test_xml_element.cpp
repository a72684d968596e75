/*
 * Runs CQmXmlElement against small XML literals: each test builds a root with CopyOf, then reads
 * it back through FindText, Children, GetText and the attribute list. CopyOf's tinyxml2 document
 * is gone by the time the root is returned, so these reads work on names and text the element has
 * to own itself.
 */
#include "media/net/QmXmlElement.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

namespace {

// Parses text and copies its root; the document goes away before the copy is used.
std::unique_ptr<CQmXmlElement> CopyOf(const char* xml)
{
    tinyxml2::XMLDocument doc;
    // EXPECT, not ASSERT: the ASSERT macros return without a value and so don't compile in a
    // function that returns one. A failed parse is reported and the code still goes on to the
    // copy.
    EXPECT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS) << xml;
    auto root = std::make_unique<CQmXmlElement>();
    EXPECT_TRUE(root->CopyFrom(doc.RootElement()));
    return root;
}

TEST(XmlElement, FindTextTakesTheFirstInDocumentOrder)
{
    // The nested 16 lies deeper but opens before the sibling 4, so the search has to go down into
    // each child before moving to the next. A level-by-level search would give 4.
    auto root = CopyOf("<Port><a><b><NUM_CAM>16</NUM_CAM></b></a><NUM_CAM>4</NUM_CAM></Port>");
    std::string out = "untouched";
    EXPECT_EQ(root->FindText("NUM_CAM", out), 1);
    EXPECT_EQ(out, "16");
}

TEST(XmlElement, FindTextNeverComparesTheElementItselfAndLeavesOutAlone)
{
    auto root = CopyOf("<Port><x>1</x></Port>");
    std::string out = "untouched";
    EXPECT_EQ(root->FindText("Port", out), 0);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(root->FindText("port", out), 0) << "names compare with case";
    EXPECT_EQ(root->FindText("X", out), 0);
}

TEST(XmlElement, TextRules)
{
    struct Case {
        const char* xml;
        // Expected text is what stands before the first child element, with a leading comment
        // passed over: "x<g>y</g>z" gives "x", and a "tail" after <i/> is not picked up. CDATA
        // yields an empty string, and blanks beside real text are kept.
        const char* text;
    } cases[] = {
        {"<r><e/></r>", ""},
        {"<r><e>1 &amp; 2</e></r>", "1 & 2"},
        {"<r><e>&#26085;&#x65E5;</e></r>", "\xE6\x97\xA5\xE6\x97\xA5"},
        {"<r><e>x<g>y</g>z</e></r>", "x"},
        {"<r><e>\n<i/>tail</e></r>", ""},
        {"<r><e><!--c-->16</e></r>", "16"},
        {"<r><e><![CDATA[16]]></e></r>", ""},
        {"<r><e>  Edit  </e></r>", "  Edit  "},
    };
    for (const Case& c : cases) {
        auto root = CopyOf(c.xml);
        std::string out = "untouched";
        // An element without text still counts as found: the result is 1 and out is overwritten
        // with "", unlike a miss, which returns 0.
        ASSERT_EQ(root->FindText("e", out), 1) << c.xml;
        EXPECT_EQ(out, c.text) << c.xml;
        auto children = root->Children();
        ASSERT_EQ(children.size(), 1u);
        // The length is in UTF-8 bytes, not characters: the two character references give 3 bytes
        // each, so 6.
        EXPECT_EQ(CQmXmlElement::GetText(children[0], out), static_cast<int32_t>(std::string(c.text).size()));
    }
}

TEST(XmlElement, CopyReproducesTheTreeAndOutlivesTheDocument)
{
    auto root = CopyOf("<root k=\"v &amp; w\"><a><a1>1</a1><a2>2</a2></a><b>3</b><c><c1><c2>deep</c2></c1></c></root>");
    EXPECT_EQ(root->Name(), "root");
    ASSERT_EQ(root->Attributes().size(), 1u);
    EXPECT_EQ(root->Attributes()[0].second, "v & w");
    auto kids = root->Children();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[0]->Name(), "a");
    EXPECT_EQ(kids[0]->Children().size(), 2u);
    EXPECT_EQ(kids[0]->Parent(), root.get());
    EXPECT_EQ(kids[2]->Children()[0]->Children()[0]->Name(), "c2");
    std::string out;
    EXPECT_EQ(root->FindText("c2", out), 1);
    EXPECT_EQ(out, "deep");

    // A second copy over a filled element replaces all of it.
    tinyxml2::XMLDocument other;
    ASSERT_EQ(other.Parse("<other><z>9</z></other>"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(root->CopyFrom(other.RootElement()));
    EXPECT_EQ(root->Name(), "other");
    EXPECT_TRUE(root->Attributes().empty());
    EXPECT_EQ(root->Children().size(), 1u);
    EXPECT_EQ(root->FindText("c2", out), 0);
}

TEST(XmlElement, CopyFromNothingFailsAndKeepsTheElement)
{
    auto root = CopyOf("<r><e>1</e></r>");
    EXPECT_FALSE(root->CopyFrom(nullptr));
    std::string out;
    // The refused copy must not have cleared the old children first.
    EXPECT_EQ(root->FindText("e", out), 1);
    CQmXmlElement fresh;
    EXPECT_FALSE(fresh.Name().empty());
    EXPECT_TRUE(fresh.Children().empty());
    EXPECT_EQ(CQmXmlElement::GetText(&fresh, out), 0);
}

}  // namespace
