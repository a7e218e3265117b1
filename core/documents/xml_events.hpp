// One pass over an XML text that tells empty elements apart from start and
// end tags, as the document readers need. Only the five predefined entities
// and numeric references are replaced: a document type that declares any
// entity is refused, and nothing outside the text is ever loaded.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doskel::documents {

using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

struct XmlHandlers {
  std::function<void(std::string_view name, const XmlAttributes&)> start;
  std::function<void(std::string_view name)> end;
  std::function<void(std::string_view name, const XmlAttributes&)> empty;
  std::function<void(std::string_view text)> text;
};

// False on malformed markup (after the events up to the fault were given).
bool walk_xml(std::string_view xml, const XmlHandlers& handlers);

// The part of a qualified name after its first colon.
std::string_view local_name(std::string_view name);

}  // namespace doskel::documents
