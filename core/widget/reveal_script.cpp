#include "core/widget/reveal_script.hpp"

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "base/diagnostics.hpp"
#include "core/privacy/placeholder_pattern.hpp"

namespace doskel::core {

std::optional<std::string> build_reveal_script(std::string_view html, PlaceholderLookup* store,
                                               std::string_view reveal_body) {
  const re2::RE2& pattern = privacy::placeholder_pattern();
  const re2::StringPiece page(html.data(), html.size());
  if (!store || !re2::RE2::PartialMatch(page, pattern) || !store->available()) return std::nullopt;
  if (!store->open()) return std::nullopt;
  std::map<std::string, std::string> found;
  re2::StringPiece rest = page;
  re2::StringPiece match;
  while (pattern.Match(rest, 0, rest.size(), re2::RE2::UNANCHORED, &match, 1)) {
    rest.remove_prefix(static_cast<std::size_t>(match.data() + match.size() - rest.data()));
    std::string placeholder(match.data(), match.size());
    if (found.contains(placeholder)) continue;
    if (auto value = store->lookup(placeholder)) found.emplace(std::move(placeholder), std::move(*value));
  }
  if (auto saved = store->save_pending(); !saved) {
    // This line names the product as the privacy store's own diagnostics do.
    log_line_as_written("Doskel: could not save privacy placeholders: " + saved.error().message);
  }
  if (found.empty()) return std::nullopt;
  std::string json = nlohmann::json(found).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3))
    json.replace(at, 2, "<\\/");
  return "<script>window.__qemoReveal=" + json + ";</script><script>" + std::string(reveal_body) +
         "</script>";
}

}  // namespace doskel::core
