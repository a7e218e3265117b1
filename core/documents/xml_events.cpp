#include "core/documents/xml_events.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace doskel::documents {
namespace {

struct Walk {
  XML_Parser parser = nullptr;
  const XmlHandlers* handlers = nullptr;
  // Expat reports <a/> as a start followed by an end of zero bytes, so a
  // start is held back until the next event shows which it was. The held
  // name and attributes keep their storage from one element to the next.
  bool pending = false;
  std::string name;
  XmlAttributes attributes;

  void flush() {
    if (!pending) return;
    pending = false;
    if (handlers->start) handlers->start(name, attributes);
  }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& walk = *static_cast<Walk*>(data);
  walk.flush();
  walk.name.assign(name);
  std::size_t count = 0;
  for (auto a = attributes; a && *a; a += 2) {
    if (walk.attributes.size() <= count) walk.attributes.emplace_back();
    walk.attributes[count].first.assign(a[0]);
    walk.attributes[count].second.assign(a[1]);
    ++count;
  }
  walk.attributes.resize(count);
  walk.pending = true;
}

void on_end(void* data, const XML_Char* name) {
  auto& walk = *static_cast<Walk*>(data);
  if (walk.pending && XML_GetCurrentByteCount(walk.parser) == 0) {
    walk.pending = false;
    if (walk.handlers->empty) walk.handlers->empty(walk.name, walk.attributes);
    return;
  }
  walk.flush();
  if (walk.handlers->end) walk.handlers->end(name);
}

void on_text(void* data, const XML_Char* text, int length) {
  auto& walk = *static_cast<Walk*>(data);
  walk.flush();
  if (walk.handlers->text) walk.handlers->text(std::string_view(text, std::size_t(length)));
}

// A declared entity could expand without bound or name a file: the document
// is refused instead.
void on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
  XML_StopParser(static_cast<Walk*>(data)->parser, XML_FALSE);
}

}  // namespace

std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool walk_xml(std::string_view xml, const XmlHandlers& handlers) {
  if (xml.size() > std::size_t(INT_MAX)) return false;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      XML_ParserFree);
  if (!parser) return false;
  Walk walk;
  walk.parser = parser.get();
  walk.handlers = &handlers;
  XML_SetUserData(parser.get(), &walk);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
  // Expat copies what it is given into a buffer of its own: fed in pieces,
  // a large document is not held twice.
  constexpr std::size_t kPiece = 1 << 20;
  std::size_t at = 0;
  do {
    const std::size_t length = std::min(kPiece, xml.size() - at);
    const bool last = at + length == xml.size();
    if (XML_Parse(parser.get(), xml.data() + at, int(length), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
      return false;
    at += length;
  } while (at < xml.size());
  return true;
}

}  // namespace doskel::documents
