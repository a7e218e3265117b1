#include "core/documents/xml_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doskel::documents {
namespace {

// Large documents reach expat in pieces of a mebibyte: an element or a text
// cut by a piece's end still comes as one event, and an empty element is
// still told from a start and an end tag.
TEST(XmlEvents, ElementsAcrossThePiecesOfALargeDocumentKeepTheirEvents) {
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t shift = 0; shift < 12; ++shift) {
    const std::string head = "<r a=\"1\">";
    const std::string padding(kPiece - head.size() - shift, 'x');
    const std::string xml = head + padding + "<e k=\"v\"/><t>text</t></r>";
    std::vector<std::string> events;
    std::string text;
    XmlHandlers handlers;
    handlers.start = [&](std::string_view name, const XmlAttributes&) {
      events.push_back("start " + std::string(name));
    };
    handlers.end = [&](std::string_view name) { events.push_back("end " + std::string(name)); };
    handlers.empty = [&](std::string_view name, const XmlAttributes& attributes) {
      events.push_back("empty " + std::string(name) + " " + attributes.at(0).second);
    };
    handlers.text = [&](std::string_view piece) { text += piece; };
    ASSERT_TRUE(walk_xml(xml, handlers)) << shift;
    EXPECT_EQ(events, (std::vector<std::string>{"start r", "empty e v", "start t", "end t", "end r"}))
        << shift;
    EXPECT_EQ(text, padding + "text") << shift;
  }
  XmlHandlers none;
  EXPECT_FALSE(walk_xml("<r>" + std::string(kPiece, 'x') + "</q>", none));
  EXPECT_FALSE(walk_xml("", none));
}

}  // namespace
}  // namespace doskel::documents
