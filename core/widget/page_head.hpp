// The head every generated page is served with: links to the kit's style
// sheet (theme tokens and block styles) and to the bridge and helper
// scripts, the reveal script and the OpenUI tag. The kit's files are the
// same for every page, so they are year-long cached files of the one kit
// host that every page shares instead of being parsed out of every page.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

// The "?v=" stamps of the files the head links to.
struct PageHeadParts {
  std::string kit_styles;  // "_kit.css"
  std::string bridge;      // "_bridge.js"
  std::string helper;      // "_helper.js"
  std::string openui;      // "_openui.js", linked by OpenUI pages only
};

// The stamps of these texts: the kit's style sheet (theme tokens followed by
// block styles), the bridge, the helper and the OpenUI bundle.
PageHeadParts page_head_parts(std::string_view kit_styles, std::string_view bridge, std::string_view helper,
                              std::string_view openui);

// The page carries an OpenUI program element (exact, case-sensitive text).
bool is_openui_page(std::string_view html);

// Puts `head` into the page's head element, making one (and the whole
// document around a fragment) when there is none. Plain text search: a
// "<head" inside a comment or script counts.
std::string insert_page_head(std::string_view html, std::string_view head);

// The document served for a page; `reveal` is the reveal script or empty.
std::string build_page_head(std::string_view html, std::string_view reveal, const PageHeadParts& parts);

}  // namespace doskel::core
