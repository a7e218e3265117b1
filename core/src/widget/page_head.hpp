// The head every generated page is served with: theme tokens, block styles,
// the bridge and helper scripts, the reveal script and the OpenUI tag.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

// The fixed texts injected into every page, as the shell carries them.
struct PageHeadParts {
  std::string_view theme_tokens;
  std::string_view block_styles;
  std::string_view bridge_script;
  std::string_view helper_script;
  std::string_view openui_script;  // the bundle served as "_openui.js"
};

// The page carries an OpenUI program element (exact, case-sensitive text).
bool is_openui_page(std::string_view html);

// Puts `head` into the page's head element, making one (and the whole
// document around a fragment) when there is none. Plain text search: a
// "<head" inside a comment or script counts.
std::string insert_page_head(std::string_view html, std::string_view head);

// The document served for a page; `reveal` is the reveal script or empty.
std::string build_page_head(std::string_view html, std::string_view reveal, const PageHeadParts& parts);

// The OpenUI bundle's stamp, worked out once per process on first use.
const std::string& openui_script_stamp(std::string_view openui_script);

}  // namespace doskel::core
