// Text put into generated HTML.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

// "&", "<", ">" and the quotation mark as entities, the ampersand first so
// an entity already in the text is escaped again; the apostrophe is kept.
std::string escape_html(std::string_view text);

}  // namespace doskel::core
