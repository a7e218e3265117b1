// A model sometimes writes a whole page into its answer instead of calling
// `render_ui`; the turn then shows that page as the app. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::core {

struct PageInAnswer {
  std::string page;
  std::string rest;  // the answer without the page, trimmed
};

// A fenced html block, an answer that is a page from its start, or a page
// starting on a line after some words. Only the first candidate is tried.
std::optional<PageInAnswer> extract_page_from_text(std::string_view text);

}  // namespace doskel::core
